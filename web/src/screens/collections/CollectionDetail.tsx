// One collection's items: add a file or a link, open an item as a tab, remove it.
import { useState } from 'react';
import type { LocalCollection } from '../../services/collections/records';
import type { CollectionManagerDeps } from './collectionManagerDeps';
import { useCollectionItems } from './useCollectionItems';
import { sizeText } from './sizeText';

type T = (key: string, values?: Record<string, unknown>) => string;

export interface CollectionDetailProps {
  deps: CollectionManagerDeps;
  collection: LocalCollection;
  changed(collection: LocalCollection | null): void;
  onClose(): void;
  t: T;
}

export function CollectionDetail({ deps, collection, changed, onClose, t }: CollectionDetailProps) {
  const actions = useCollectionItems(deps, collection.id, changed, t);
  const [url, setUrl] = useState('');
  const [name, setName] = useState('');
  const addLink = async () => {
    const text = url;
    const label = name;
    setUrl('');
    setName('');
    await actions.addLink(text, label);
  };
  return (
    <section data-testid="collection-detail" style={{ display: 'flex', flexDirection: 'column', gap: 8, padding: 16 }}>
      <header style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        <button type="button" data-testid="collection-detail-close" onClick={onClose}>
          ‹
        </button>
        <h2 data-testid="collection-detail-name" style={{ margin: 0 }}>
          {collection.name}
        </h2>
      </header>
      <p>{t('collectionManager.detail.description')}</p>
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
        <button type="button" data-testid="collection-add-file" onClick={() => void actions.addFile()}>
          {t('collectionManager.detail.addFile')}
        </button>
        <input
          data-testid="collection-link-url"
          aria-label={t('collectionManager.detail.url')}
          placeholder={t('collectionManager.detail.urlPlaceholder')}
          value={url}
          onChange={(event) => setUrl(event.target.value)}
        />
        <input
          data-testid="collection-link-name"
          aria-label={t('collectionManager.detail.nameOptional')}
          placeholder={t('collectionManager.detail.namePlaceholder')}
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
        <button type="button" data-testid="collection-add-link" onClick={() => void addLink()}>
          {t('collectionManager.detail.addUrl')}
        </button>
      </div>
      {collection.items.length === 0 ? (
        <p data-testid="collection-detail-empty">{t('collectionManager.detail.empty')}</p>
      ) : (
        <ul data-testid="collection-items" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
          {collection.items.map((item) => (
            <li key={item.id} data-testid="collection-item" data-kind={item.kind} style={{ display: 'flex', gap: 8 }}>
              <button type="button" data-testid="collection-item-open" onClick={() => actions.open(item)}>
                {item.kind === 'url' ? item.name : `${item.fileName} (${sizeText(item.size)})`}
              </button>
              {item.kind === 'url' && <span style={{ color: '#666' }}>{item.url}</span>}
              <button
                type="button"
                data-testid="collection-item-remove"
                aria-label={t('common.delete')}
                onClick={() => void actions.remove(item)}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
