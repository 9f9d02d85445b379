// The share panel's "collection" tab: search the teacher's collections, choose one, and hand it to the chosen
// students (every student of the room when all are chosen); a dialog follows the distribution.
import { useEffect, useState } from 'react';
import { useCollectionDistributor } from '../../hooks/useCollectionDistributor';
import type { DistributionDeps } from '../../services/collections/distribution';
import type { LocalCollection } from '../../services/collections/records';
import { useShareSelection } from '../landing/share/ShareSelection';
import { DistributeDialog } from './DistributeDialog';

type T = (key: string, values?: Record<string, unknown>) => string;

export interface LessonShareDeps {
  list(): Promise<LocalCollection[]>;
  distribution(): DistributionDeps | null;
}

/** Case-insensitive search over collection names, link names and addresses, and file names. */
export function matchesSearch(collection: LocalCollection, query: string): boolean {
  const needle = query.trim().toLowerCase();
  if (needle === '') return true;
  const texts = [
    collection.name,
    ...collection.items.flatMap((item) => (item.kind === 'url' ? [item.name, item.url] : [item.fileName])),
  ];
  return texts.some((text) => text.toLowerCase().includes(needle));
}

export interface ShareCollectionTabProps {
  roomId: string | number;
  deps: LessonShareDeps;
  t: T;
}

export function ShareCollectionTab({ roomId, deps, t }: ShareCollectionTabProps) {
  const selection = useShareSelection();
  const distributor = useCollectionDistributor(deps.distribution);
  const [collections, setCollections] = useState<LocalCollection[] | null>(null);
  const [query, setQuery] = useState('');
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [shown, setShown] = useState<LocalCollection | null>(null);
  useEffect(() => {
    let live = true;
    void deps.list().then((list) => live && setCollections(list));
    return () => {
      live = false;
    };
  }, [deps]);

  const chosen = collections?.find((c) => c.id === chosenId) ?? null;
  const everyone = selection.allIds.length > 0 && selection.allIds.every((id) => selection.selectedIds.includes(id));
  const noStudent = selection.selectedIds.length === 0;
  const visible = (collections ?? []).filter((c) => matchesSearch(c, query));

  const start = () => {
    if (!chosen || noStudent) return;
    setShown(chosen);
    void distributor.distribute(chosen, everyone ? [] : [...selection.selectedIds], roomId);
  };

  return (
    <section
      data-testid="share-collection-tab"
      style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}
    >
      <h3 style={{ margin: 0 }}>{t('shareModal.collection.title')}</h3>
      <p style={{ margin: 0 }}>{t('shareModal.collection.helper')}</p>
      <input
        data-testid="share-collection-search"
        placeholder={t('shareModal.collection.searchPlaceholder')}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      {collections !== null && collections.length === 0 ? (
        <p data-testid="share-collection-empty">{t('shareModal.collection.empty')}</p>
      ) : collections !== null && visible.length === 0 ? (
        <p data-testid="share-collection-search-empty">{t('shareModal.collection.searchEmpty')}</p>
      ) : (
        <ul role="listbox" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
          {visible.map((collection) => (
            <li key={collection.id}>
              <label style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
                <input
                  type="radio"
                  name="share-collection"
                  data-testid="share-collection-option"
                  data-id={collection.id}
                  checked={collection.id === chosenId}
                  onChange={() => setChosenId(collection.id)}
                />
                {collection.name} ({collection.items.length})
              </label>
            </li>
          ))}
        </ul>
      )}
      <p data-testid="share-collection-target">
        {noStudent
          ? t('shareModal.collection.targetNone')
          : everyone
            ? t('shareModal.collection.targetAll')
            : t('shareModal.collection.targetSelected')}
      </p>
      <button
        type="button"
        data-testid="share-collection-distribute"
        disabled={
          !chosen || noStudent || distributor.status === 'broadcasting' || distributor.status === 'transferring'
        }
        onClick={start}
      >
        {chosen ? t('shareModal.collection.distributeSelected') : t('shareModal.collection.selectContent')}
      </button>
      {shown && distributor.status !== 'idle' && (
        <DistributeDialog
          collection={shown}
          status={distributor.status}
          progress={distributor.progress}
          error={distributor.error}
          onClose={() => {
            distributor.reset();
            setShown(null);
          }}
          t={t}
        />
      )}
    </section>
  );
}
