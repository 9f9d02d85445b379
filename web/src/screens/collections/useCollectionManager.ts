// The collection manager's state: the collections, folders and package sizes, and every change the screen makes,
// each followed by a reload. Export and import tell their outcome; a closed chooser tells nobody.
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { CollectionFolder } from '../../services/collections/localFolderService';
import { CANCELLED, exportCollection, importCollection } from '../../services/collections/packTransfer';
import type { LocalCollection } from '../../services/collections/records';
import type { CollectionManagerDeps } from './collectionManagerDeps';

type T = (key: string, values?: Record<string, unknown>) => string;

/** "all", "none" (collections without folder) or a folder id. */
export type FolderFilter = string;
export const ALL_FOLDERS = 'all';
export const NO_FOLDER = 'none';

export const folderOfFilter = (filter: FolderFilter): string | null =>
  filter === ALL_FOLDERS || filter === NO_FOLDER ? null : filter;

export function filterCollections(collections: LocalCollection[], filter: FolderFilter): LocalCollection[] {
  if (filter === ALL_FOLDERS) return collections;
  if (filter === NO_FOLDER) return collections.filter((c) => !c.folderId);
  return collections.filter((c) => c.folderId === filter);
}

// A reason is an error key or the shell's own text; the key's text when there is one.
const translated = (t: T, reason: string) => (reason ? t(reason) : t('common.unknown'));

export function useCollectionManager(deps: CollectionManagerDeps, t: T) {
  const [loading, setLoading] = useState(true);
  const [importing, setImporting] = useState(false);
  const [collections, setCollections] = useState<LocalCollection[]>([]);
  const [folders, setFolders] = useState<CollectionFolder[]>([]);
  const [sizes, setSizes] = useState<Record<string, number>>({});

  const reload = useCallback(async () => {
    const [all, folderList] = await Promise.all([deps.collections.getAllCollections(), deps.folders.getAll()]);
    const measured = await Promise.all(all.map(async (c) => [c.id, await deps.files.getCollectionFileSize(c.id)]));
    setCollections(all);
    setFolders(folderList);
    setSizes(Object.fromEntries(measured));
    setLoading(false);
  }, [deps]);

  useEffect(() => {
    void reload();
  }, [reload]);

  return useMemo(() => {
    const afterwards = async <R>(change: Promise<R>): Promise<R> => {
      const result = await change;
      await reload();
      return result;
    };
    return {
      loading,
      importing,
      collections,
      folders,
      sizes,
      reload,
      createCollection: (name: string, filter: FolderFilter) =>
        afterwards(deps.collections.createCollection({ name: name.trim(), folderId: folderOfFilter(filter) })),
      deleteCollection: (id: string) => afterwards(deps.collections.deleteCollection(id)),
      moveToFolder: (id: string, folderId: string | null) =>
        afterwards(deps.collections.updateCollection(id, { folderId })),
      createFolder: (name: string) => afterwards(deps.folders.create(name)),
      renameFolder: (id: string, name: string) => afterwards(deps.folders.rename(id, name)),
      confirmDeleteFolder: async (folder: CollectionFolder): Promise<boolean> => {
        const sure = await deps.confirm(
          t('collectionManager.folder.deleteTitle'),
          t('collectionManager.folder.deleteMessage', { name: folder.name }),
          t('common.cancel'),
          t('common.delete'),
        );
        if (!sure) return false;
        // Its collections stay, without a folder.
        for (const collection of collections.filter((c) => c.folderId === folder.id)) {
          await deps.collections.updateCollection(collection.id, { folderId: null });
        }
        return afterwards(deps.folders.delete(folder.id));
      },
      exportOne: async (collection: LocalCollection) => {
        const result = await exportCollection(deps.packs, collection, {
          filterName: t('collectionExportImport.filterName'),
        });
        if (result.ok) {
          deps.alert(t('common.success'), t('collectionManager.export.success', { path: result.destination }));
        } else if (result.reason !== CANCELLED) {
          deps.alert(t('common.error'), t('collectionManager.export.failed', { reason: translated(t, result.reason) }));
        }
        return result;
      },
      importInto: async (filter: FolderFilter) => {
        setImporting(true);
        try {
          const result = await importCollection(deps.packs, folderOfFilter(filter), {
            defaultName: t('collectionManager.import.defaultName'),
            filterName: t('collectionExportImport.filterName'),
          });
          if (result.ok) {
            await reload();
            deps.alert(t('common.success'), t('collectionManager.import.success', { name: result.collection.name }));
          } else if (result.reason !== CANCELLED) {
            deps.alert(
              t('common.error'),
              t('collectionManager.import.failed', { reason: translated(t, result.reason) }),
            );
          }
          return result;
        } finally {
          setImporting(false);
        }
      },
    };
  }, [deps, t, loading, importing, collections, folders, sizes, reload]);
}

export type CollectionManagerState = ReturnType<typeof useCollectionManager>;
