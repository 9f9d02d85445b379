// `CollectionManager`: the teacher's lesson collections sorted into folders; create, import, export, move and
// delete them, and open one to edit its items.
import { useCallback, useMemo, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import type { LocalCollection } from '../../services/collections/records';
import { pageCollectionManagerDeps, type CollectionManagerDeps } from './collectionManagerDeps';
import { CollectionDetail } from './CollectionDetail';
import {
  ALL_FOLDERS,
  filterCollections,
  NO_FOLDER,
  useCollectionManager,
  type FolderFilter,
} from './useCollectionManager';
import { FolderBar } from './FolderBar';
import { sizeText } from './sizeText';

export interface CollectionManagerProps {
  canGoBack: boolean;
  goBack(): void;
  deps?: CollectionManagerDeps;
}

let pageDeps: CollectionManagerDeps | null = null;

export function CollectionManager({ canGoBack, goBack, deps }: CollectionManagerProps) {
  const { t } = useLocale();
  const used = useMemo(() => deps ?? (pageDeps ??= pageCollectionManagerDeps()), [deps]);
  const manager = useCollectionManager(used, t);
  const [filter, setFilter] = useState<FolderFilter>(ALL_FOLDERS);
  const [newName, setNewName] = useState('');
  const [openId, setOpenId] = useState<string | null>(null);
  const shown = filterCollections(manager.collections, filter);
  const open = manager.collections.find((c) => c.id === openId) ?? null;
  const reload = manager.reload;
  const changed = useCallback(() => void reload(), [reload]);

  const create = async () => {
    if (newName.trim() === '') return;
    setNewName('');
    await manager.createCollection(newName, filter);
  };

  if (open) {
    return <CollectionDetail deps={used} collection={open} changed={changed} onClose={() => setOpenId(null)} t={t} />;
  }
  return (
    <section
      data-testid="collection-manager"
      data-loading={manager.loading}
      style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}
    >
      <header style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        {canGoBack && (
          <button type="button" data-testid="collection-manager-back" onClick={goBack}>
            ‹
          </button>
        )}
        <h1 style={{ margin: 0, fontSize: 20 }}>{t('collectionManager.title')}</h1>
        <button
          type="button"
          data-testid="collection-import"
          disabled={manager.importing}
          onClick={() => void manager.importInto(filter)}
        >
          {manager.importing ? t('collectionManager.importing') : t('common.import')}
        </button>
      </header>
      <FolderBar manager={manager} filter={filter} setFilter={setFilter} t={t} />
      <div style={{ display: 'flex', gap: 8 }}>
        <input
          data-testid="collection-new-name"
          aria-label={t('collectionManager.contentName')}
          placeholder={t('collectionManager.namePlaceholder')}
          value={newName}
          onChange={(event) => setNewName(event.target.value)}
        />
        <button type="button" data-testid="collection-create" onClick={() => void create()}>
          {t('collectionManager.addContent')}
        </button>
      </div>
      {shown.length === 0 && !manager.loading ? (
        <p data-testid="collection-manager-empty">
          {filter === ALL_FOLDERS ? t('collectionManager.empty') : t('collectionManager.folderEmpty')}
        </p>
      ) : (
        <ul style={{ listStyle: 'none', padding: 0, margin: 0, display: 'flex', flexDirection: 'column', gap: 8 }}>
          {shown.map((collection) => (
            <CollectionRow
              key={collection.id}
              collection={collection}
              size={manager.sizes[collection.id] ?? 0}
              folders={manager.folders}
              onOpen={() => setOpenId(collection.id)}
              onExport={() => void manager.exportOne(collection)}
              onMove={(folderId) => void manager.moveToFolder(collection.id, folderId)}
              onDelete={() => void manager.deleteCollection(collection.id)}
              t={t}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

interface RowProps {
  collection: LocalCollection;
  size: number;
  folders: { id: string; name: string }[];
  onOpen(): void;
  onExport(): void;
  onMove(folderId: string | null): void;
  onDelete(): void;
  t: (key: string) => string;
}

function CollectionRow({ collection, size, folders, onOpen, onExport, onMove, onDelete, t }: RowProps) {
  const files = collection.items.filter((item) => item.kind !== 'url').length;
  const links = collection.items.length - files;
  return (
    <li
      data-testid="collection-row"
      data-id={collection.id}
      data-files={files}
      data-links={links}
      data-size={size}
      style={{ display: 'flex', gap: 8, alignItems: 'center', border: '1px solid #ddd', borderRadius: 8, padding: 8 }}
    >
      <button type="button" data-testid="collection-open" onClick={onOpen} style={{ flex: 1, textAlign: 'left' }}>
        <strong data-testid="collection-name">{collection.name}</strong>
        <span data-testid="collection-summary" style={{ marginLeft: 8, color: '#666' }}>
          {`📄 ${files} · 🔗 ${links} · ${sizeText(size)}`}
        </span>
      </button>
      <select
        data-testid="collection-move"
        aria-label={t('collectionManager.moveFolder.title')}
        value={collection.folderId ?? NO_FOLDER}
        onChange={(event) => onMove(event.target.value === NO_FOLDER ? null : event.target.value)}
      >
        <option value={NO_FOLDER}>{t('collectionManager.folder.unassigned')}</option>
        {folders.map((folder) => (
          <option key={folder.id} value={folder.id}>
            {folder.name}
          </option>
        ))}
      </select>
      <button type="button" data-testid="collection-export" onClick={onExport}>
        {t('common.export')}
      </button>
      <button type="button" data-testid="collection-delete" onClick={onDelete}>
        {t('common.delete')}
      </button>
    </li>
  );
}
