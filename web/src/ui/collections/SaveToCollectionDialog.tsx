// The browser's save-to-collection dialog: the open tabs go into an existing collection or a new one. While the
// files are copied and the archive rebuilt, a busy layer covers the dialog and it cannot be closed.
import { useEffect, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import type { LocalCollectionService } from '../../browser/collections/localCollectionService';
import type { CollectionFileStore } from '../../browser/collections/collectionFileStore';
import {
  saveTabsToCollection,
  SaveTabsError,
  type SaveSourceTab,
  type SaveTarget,
} from '../../browser/collections/saveTabs';
import type { LocalCollection } from '../../browser/collections/types';
import { DialogFrame } from '../DialogFrame';

export interface SaveToCollectionDialogProps {
  open: boolean;
  tabs: SaveSourceTab[];
  collections: LocalCollectionService;
  files: CollectionFileStore;
  newId?: () => string;
  onClose(): void;
  onSaved(collection: LocalCollection): void;
}

type Mode = 'choose' | 'new';

export function SaveToCollectionDialog(props: SaveToCollectionDialogProps) {
  const { open, tabs, collections, files, onClose, onSaved } = props;
  const { t } = useLocale();
  const theme = useHalvTheme();
  const [mode, setMode] = useState<Mode>('choose');
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [list, setList] = useState<LocalCollection[]>([]);

  useEffect(() => {
    if (!open) return;
    let current = true;
    setMode('choose');
    setName('');
    setError(null);
    void collections.getAllCollections().then((all) => {
      if (current) setList(all);
    });
    return () => {
      current = false;
    };
  }, [open, collections]);

  if (!open) return null;

  const save = async (target: SaveTarget) => {
    setBusy(true);
    setError(null);
    try {
      const saved = await saveTabsToCollection(target, tabs, {
        collections,
        files,
        newId: props.newId ?? (() => crypto.randomUUID()),
      });
      onSaved(saved);
      onClose();
    } catch (failure) {
      if (failure instanceof SaveTabsError && failure.textKey) setError(t(failure.textKey));
      else setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };

  const close = () => {
    if (!busy) onClose();
  };
  const button = (active: boolean) => ({
    padding: '8px 14px',
    borderRadius: 8,
    border: `1px solid ${theme.colors.border}`,
    background: active ? theme.colors.primary : 'transparent',
    color: theme.colors.text,
    cursor: 'pointer',
  });

  return (
    <DialogFrame
      label={t('collection.save.title')}
      testId="save-to-collection-dialog"
      onBackdrop={close}
      cardStyle={{ width: 420, maxHeight: '80vh', position: 'relative' }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <h2 style={{ margin: 0, fontSize: 18 }}>{t('collection.save.title')}</h2>
        <button type="button" aria-label={t('common.close')} onClick={close} disabled={busy} style={button(false)}>
          {t('common.close')}
        </button>
      </div>
      <p style={{ margin: 0, color: theme.colors.textSecondary }}>{t('collection.save.subtitle')}</p>
      <div style={{ display: 'flex', gap: 8 }}>
        <button
          type="button"
          data-testid="collection-mode-choose"
          onClick={() => setMode('choose')}
          style={button(mode === 'choose')}
        >
          {t('collection.save.existingContent')}
        </button>
        <button
          type="button"
          data-testid="collection-mode-new"
          onClick={() => setMode('new')}
          style={button(mode === 'new')}
        >
          {t('collection.save.newContent')}
        </button>
      </div>
      {mode === 'choose' ? (
        <ul data-testid="collection-list" style={{ listStyle: 'none', margin: 0, padding: 0, overflowY: 'auto' }}>
          {list.length === 0 ? (
            <li style={{ color: theme.colors.textSecondary }}>{t('collection.save.empty')}</li>
          ) : (
            list.map((collection) => (
              <li
                key={collection.id}
                data-collection-id={collection.id}
                style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 0' }}
              >
                <span style={{ flex: 1 }}>{collection.name}</span>
                <span style={{ color: theme.colors.textSecondary }}>
                  {t('collection.itemCount', { count: collection.items.length })}
                </span>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void save({ mode: 'choose', collectionId: collection.id })}
                  style={button(true)}
                >
                  {t('common.add')}
                </button>
              </li>
            ))
          )}
        </ul>
      ) : (
        <div style={{ display: 'flex', gap: 8 }}>
          <input
            data-testid="collection-name"
            value={name}
            placeholder={t('collection.save.contentNamePlaceholder')}
            onChange={(event) => setName(event.target.value)}
            style={{ flex: 1, padding: 8 }}
          />
          <button
            type="button"
            data-testid="collection-create"
            disabled={busy || name.trim() === ''}
            onClick={() => void save({ mode: 'new', name })}
            style={button(true)}
          >
            {t('collection.save.createAndSave')}
          </button>
        </div>
      )}
      {error !== null && (
        <p role="alert" style={{ margin: 0, color: theme.colors.error }}>
          {error}
        </p>
      )}
      {busy && (
        <div
          data-testid="collection-busy"
          style={{
            position: 'absolute',
            inset: 0,
            borderRadius: 16,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            background: theme.colors.overlay,
          }}
        >
          {t('collection.save.packaging')}
        </div>
      )}
    </DialogFrame>
  );
}
