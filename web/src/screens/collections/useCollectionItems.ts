// The items of one collection: add a PDF or video (copied into the collection's folder), add a link, remove an
// item with its copy, open one as a tab. Operations run one at a time, each after the one before has finished.
import { useMemo } from 'react';
import { documentKindOf } from '../../browser/collections/fileNames';
import { defaultFaviconFor } from '../../browser/collections/urlHelpers';
import type { CollectionItem, LocalCollection } from '../../services/collections/records';
import { SerialQueue } from '../../services/collections/serialQueue';
import type { CollectionManagerDeps } from './collectionManagerDeps';

type T = (key: string, values?: Record<string, unknown>) => string;

export function collectionItemActions(
  deps: CollectionManagerDeps,
  collectionId: string,
  changed: (collection: LocalCollection | null) => void,
  t: T,
) {
  const queue = new SerialQueue();
  const settle = async (update: Promise<LocalCollection | null>) => {
    const collection = await update;
    changed(collection);
    return collection;
  };
  return {
    addFile: () =>
      queue.run(async () => {
        const path = await deps.pickFile();
        if (!path) return null;
        const info = await deps.fileInfo(path);
        const kind = documentKindOf(info.name);
        if (!kind) {
          deps.alert(t('common.error'), t('collectionManager.detail.unsupportedFile'));
          return null;
        }
        const id = deps.newId();
        const localPath = await deps.files.copyFileToCollection(path, collectionId, id, info.name);
        const item: CollectionItem = { kind, id, localPath, fileName: info.name, size: info.size };
        return settle(deps.collections.addItemToCollection(collectionId, item));
      }),
    addLink: (urlText: string, nameText: string) =>
      queue.run(async () => {
        const url = urlText.trim();
        if (url === '') return null;
        const item: CollectionItem = {
          kind: 'url',
          id: deps.newId(),
          url,
          name: nameText.trim() || url,
          faviconUrl: defaultFaviconFor(url),
          browserType: 'inapp',
        };
        return settle(deps.collections.addItemToCollection(collectionId, item));
      }),
    remove: (item: CollectionItem) =>
      queue.run(async () => {
        const collection = await settle(deps.collections.removeItemFromCollection(collectionId, item.id));
        if (item.kind !== 'url') await deps.files.deleteCollectionItemFile(item.localPath);
        return collection;
      }),
    open: (item: CollectionItem) => {
      if (item.kind === 'url') {
        deps.openUrlInTab(item.url, item.name);
        return;
      }
      const opened = deps.openFileInTab(item.localPath, item.fileName);
      if (!opened.ok) deps.alert(t('common.error'), opened.reason);
    },
  };
}

export function useCollectionItems(
  deps: CollectionManagerDeps,
  collectionId: string,
  changed: (collection: LocalCollection | null) => void,
  t: T,
) {
  // One queue per shown collection.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => collectionItemActions(deps, collectionId, changed, t), [deps, collectionId]);
}
