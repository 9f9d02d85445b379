// Saving the browser's open tabs into a collection: address tabs become address items, document tabs have their
// file copied into the collection's folder first. Used by the save-to-collection dialog.
import type { CollectionFileStore } from './collectionFileStore';
import type { LocalCollectionService } from './localCollectionService';
import type { CollectionItem, LocalCollection } from './types';

export type SaveSourceTab =
  | { kind: 'browser'; url: string; title?: string; faviconUrl?: string }
  | { kind: 'document'; documentKind: 'pdf' | 'video'; uri: string; fileName: string };

export type SaveTarget = { mode: 'new'; name: string } | { mode: 'choose'; collectionId: string };

export interface SaveTabsDeps {
  collections: LocalCollectionService;
  files: CollectionFileStore;
  newId: () => string;
}

// The dialog shows the message, or the catalogue text `textKey` names when there is one.
export class SaveTabsError extends Error {
  constructor(
    message: string,
    readonly textKey?: string,
  ) {
    super(message);
  }
}

async function itemsFromTabs(collectionId: string, tabs: SaveSourceTab[], deps: SaveTabsDeps) {
  const items: CollectionItem[] = [];
  for (const tab of tabs) {
    if (tab.kind === 'browser') {
      if (!tab.url) continue;
      items.push({
        kind: 'url',
        id: deps.newId(),
        url: tab.url,
        name: tab.title || tab.url,
        faviconUrl: tab.faviconUrl ?? '',
        browserType: 'inapp',
      });
    } else if (tab.uri) {
      const id = deps.newId();
      const localPath = await deps.files.copyFileToCollection(tab.uri, collectionId, id, tab.fileName);
      items.push({ kind: tab.documentKind, id, localPath, fileName: tab.fileName, size: 0 });
    }
  }
  return items;
}

export async function saveTabsToCollection(
  target: SaveTarget,
  tabs: SaveSourceTab[],
  deps: SaveTabsDeps,
): Promise<LocalCollection> {
  let base: LocalCollection | null;
  if (target.mode === 'new') {
    base = await deps.collections.createCollection({ name: target.name.trim(), items: [] });
    if (!base) throw new SaveTabsError('collection could not be created', 'collection.save.createFailed');
  } else {
    base = await deps.collections.getCollectionById(target.collectionId);
    if (!base) throw new SaveTabsError(`collection not found: ${target.collectionId}`);
  }
  const added = await itemsFromTabs(base.id, tabs, deps);
  // Copying takes a while; append to the items as stored now, which another window may have changed.
  deps.collections.invalidateCache();
  const current = (await deps.collections.getCollectionById(base.id)) ?? base;
  const saved = await deps.collections.updateCollection(base.id, { items: [...current.items, ...added] });
  if (!saved) throw new SaveTabsError(`collection could not be saved: ${base.id}`);
  return saved;
}
