// `LocalCollectionService`: the teacher's collections of addresses and files, kept in local storage, each with its
// class-pack archive rebuilt after every change. Nothing here throws: failures are logged and give null, false, 0 or
// an empty list. A failed rebuild keeps the saved data; the next write of the collection rebuilds the archive.
import { JsonListStore, migrateVersionKey, pageListStoreDeps, type ListStoreDeps } from './jsonListStore';
import { CollectionFileStore } from './collectionFileStore';
import type { CollectionItem, LocalCollection } from './types';

const TAG = '[LocalCollectionService]';
export const COLLECTIONS_KEY = '@tovanta_collections';
export const COLLECTIONS_VERSION_KEY = '@tovanta_collections_data_version';

export interface NewCollection {
  name: string;
  description?: string;
  items?: CollectionItem[];
  folderId?: string | null;
}

export interface LocalCollectionServiceDeps extends ListStoreDeps {
  files: CollectionFileStore;
  newId: () => string;
}

const defaultDeps = (): LocalCollectionServiceDeps => ({
  ...pageListStoreDeps,
  files: new CollectionFileStore(),
  newId: () => crypto.randomUUID(),
});

export class LocalCollectionService {
  private readonly store: JsonListStore<LocalCollection>;
  private readonly deps: LocalCollectionServiceDeps;

  constructor(deps: Partial<LocalCollectionServiceDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
    this.store = new JsonListStore<LocalCollection>(COLLECTIONS_KEY, this.deps);
  }

  async getAllCollections(): Promise<LocalCollection[]> {
    try {
      return this.store
        .read()
        .slice()
        .sort((a, b) => b.updatedAt - a.updatedAt);
    } catch (error) {
      console.error(`${TAG} getAllCollections failed:`, error);
      return [];
    }
  }

  async getCollectionById(id: string): Promise<LocalCollection | null> {
    try {
      return this.store.read().find((collection) => collection.id === id) ?? null;
    } catch (error) {
      console.error(`${TAG} getCollectionById failed:`, error);
      return null;
    }
  }

  async createCollection(input: NewCollection): Promise<LocalCollection | null> {
    let created: LocalCollection;
    try {
      const now = this.deps.now();
      created = {
        id: this.deps.newId(),
        name: input.name,
        description: input.description,
        items: input.items ?? [],
        createdAt: now,
        updatedAt: now,
        syncStatus: 'local_only',
        folderId: input.folderId ?? null,
      };
      this.store.update((list) => ({ list: [...list, created], result: true }));
    } catch (error) {
      console.error(`${TAG} createCollection failed:`, error);
      return null;
    }
    await this.repackage(created, 'create');
    return created;
  }

  updateCollection(id: string, changes: Partial<LocalCollection>): Promise<LocalCollection | null> {
    return this.updateWith(id, () => changes);
  }

  // Changes worked out from the stored collection inside the same read-modify-write; null changes write nothing.
  private async updateWith(
    id: string,
    changesOf: (current: LocalCollection) => Partial<LocalCollection> | null,
  ): Promise<LocalCollection | null> {
    let updated: LocalCollection | null;
    let unchanged: LocalCollection | null = null;
    try {
      updated = this.store.update((list) => {
        const index = list.findIndex((collection) => collection.id === id);
        const current = list[index];
        if (!current) return null;
        const changes = changesOf(current);
        if (changes === null) {
          unchanged = current;
          return null;
        }
        const next: LocalCollection = {
          ...current,
          ...changes,
          id: current.id,
          updatedAt: this.deps.now(),
          syncStatus: current.syncStatus === 'synced' ? 'pending' : current.syncStatus,
        };
        list[index] = next;
        return { list, result: next };
      });
    } catch (error) {
      console.error(`${TAG} updateCollection failed:`, error);
      return null;
    }
    if (updated) await this.repackage(updated, 'update');
    return updated ?? unchanged;
  }

  async insertCollectionRaw(collection: LocalCollection, options: { skipRepackage?: boolean } = {}): Promise<boolean> {
    try {
      this.store.update((list) => {
        const index = list.findIndex((existing) => existing.id === collection.id);
        if (index < 0) list.push(collection);
        else list[index] = collection;
        return { list, result: true };
      });
    } catch (error) {
      console.error(`${TAG} insertCollectionRaw failed:`, error);
      return false;
    }
    if (!options.skipRepackage) await this.repackage(collection, 'insertRaw');
    return true;
  }

  // The entry goes first; its files and archive after. Left-over files do not make the delete fail.
  async deleteCollection(id: string): Promise<boolean> {
    try {
      this.store.update((list) => ({ list: list.filter((collection) => collection.id !== id), result: true }));
    } catch (error) {
      console.error(`${TAG} deleteCollection failed:`, error);
      return false;
    }
    try {
      await this.deps.files.deleteCollectionFiles(id);
    } catch (error) {
      console.warn(`${TAG} Failed to clean up files (metadata already removed):`, error);
    }
    try {
      await this.deps.files.deleteCollectionPackage(id);
    } catch (error) {
      console.warn(`${TAG} Failed to clean up package:`, error);
    }
    return true;
  }

  addItemToCollection(id: string, item: CollectionItem): Promise<LocalCollection | null> {
    return this.updateWith(id, (current) => ({ items: [...current.items, item] }));
  }

  removeItemFromCollection(id: string, itemId: string): Promise<LocalCollection | null> {
    return this.updateWith(id, (current) => {
      const items = current.items.filter((item) => item.id !== itemId);
      return items.length === current.items.length ? null : { items };
    });
  }

  // The listed items first in the given order, the others after them in their old order.
  reorderItems(id: string, orderedItemIds: string[]): Promise<LocalCollection | null> {
    return this.updateWith(id, (current) => {
      const byId = new Map(current.items.map((item) => [item.id, item]));
      const listed = orderedItemIds.flatMap((itemId) => {
        const item = byId.get(itemId);
        return item ? [item] : [];
      });
      const listedIds = new Set(listed.map((item) => item.id));
      return { items: [...listed, ...current.items.filter((item) => !listedIds.has(item.id))] };
    });
  }

  async getCollectionsCount(): Promise<number> {
    return (await this.getAllCollections()).length;
  }

  async clearAllCollections(): Promise<boolean> {
    try {
      this.store.clear();
      return true;
    } catch (error) {
      console.error(`${TAG} clearAllCollections failed:`, error);
      return false;
    }
  }

  async migrateDataIfNeeded(): Promise<void> {
    try {
      migrateVersionKey(this.deps.storage(), COLLECTIONS_VERSION_KEY);
    } catch (error) {
      console.error(`${TAG} migrateDataIfNeeded failed:`, error);
    }
  }

  invalidateCache(): void {
    this.store.invalidate();
  }

  private async repackage(collection: LocalCollection, operation: string): Promise<void> {
    try {
      await this.deps.files.repackageCollection(collection);
    } catch (error) {
      console.error(`${TAG} repackage failed (${operation}):`, error);
    }
  }
}
