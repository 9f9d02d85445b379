// `LocalFavoriteService`: the teacher's favourite addresses (the browser's bookmarks and quick links), kept in local
// storage in their own order. Nothing here throws: failures are logged and give null, false, 0 or an empty list.
import { JsonListStore, migrateVersionKey, pageListStoreDeps, type ListStoreDeps } from './jsonListStore';
import { defaultFaviconFor, normalizeUrlForCompare } from './urlHelpers';
import type { FavoriteType, LocalFavorite, SyncStatus } from './types';

const TAG = '[LocalFavoriteService]';
export const FAVORITES_KEY = '@tovanta_shared_url_favorites';
export const FAVORITES_VERSION_KEY = '@tovanta_shared_url_data_version';

export interface NewFavorite {
  url: string;
  name: string;
  description?: string;
  faviconUrl?: string;
  type?: FavoriteType;
  autoLoginConfig?: unknown;
  pinRoomConfig?: unknown;
}

export interface LocalFavoriteServiceDeps extends ListStoreDeps {
  newId: () => string;
}

const bySortOrder = (a: LocalFavorite, b: LocalFavorite) => a.sortOrder - b.sortOrder;
const nextSortOrder = (list: LocalFavorite[]) =>
  list.reduce((max, favorite) => Math.max(max, favorite.sortOrder), 0) + 1;
// Case, a missing "https://" and trailing slashes do not make a different favourite.
const sameAddress = (a: string, b: string) => normalizeUrlForCompare(a) === normalizeUrlForCompare(b);
const afterEdit = (status: SyncStatus): SyncStatus => (status === 'synced' ? 'pending' : status);

export class LocalFavoriteService {
  private readonly store: JsonListStore<LocalFavorite>;
  private readonly deps: LocalFavoriteServiceDeps;

  constructor(deps: Partial<LocalFavoriteServiceDeps> = {}) {
    this.deps = { ...pageListStoreDeps, newId: () => crypto.randomUUID(), ...deps };
    this.store = new JsonListStore<LocalFavorite>(FAVORITES_KEY, this.deps);
  }

  async getAllFavorites(): Promise<LocalFavorite[]> {
    return this.reading('getAllFavorites', [], (list) => list.slice().sort(bySortOrder));
  }

  async getFavoriteById(id: string): Promise<LocalFavorite | null> {
    return this.reading('getFavoriteById', null, (list) => list.find((favorite) => favorite.id === id) ?? null);
  }

  async getFavoriteByUrl(url: string): Promise<LocalFavorite | null> {
    return this.reading(
      'getFavoriteByUrl',
      null,
      (list) => list.find((favorite) => sameAddress(favorite.url, url)) ?? null,
    );
  }

  // An address already kept gives the kept entry back unchanged.
  async addFavorite(input: NewFavorite): Promise<LocalFavorite | null> {
    return this.writing('addFavorite', null, (list) => {
      const existing = list.find((favorite) => sameAddress(favorite.url, input.url));
      if (existing) {
        console.warn(`${TAG} URL already exists in favorites`);
        return { list: null, result: existing };
      }
      const now = this.deps.now();
      const favorite: LocalFavorite = {
        ...input,
        id: this.deps.newId(),
        faviconUrl: input.faviconUrl || defaultFaviconFor(input.url),
        type: input.type ?? 'normal',
        sortOrder: nextSortOrder(list),
        createdAt: now,
        updatedAt: now,
        syncStatus: 'local_only',
      };
      return { list: [...list, favorite], result: favorite };
    });
  }

  async updateFavorite(id: string, changes: Partial<LocalFavorite>): Promise<LocalFavorite | null> {
    return this.writing('updateFavorite', null, (list) => {
      const index = list.findIndex((favorite) => favorite.id === id);
      const current = list[index];
      if (!current) {
        console.warn(`${TAG} Favorite not found:`, id);
        return { list: null, result: null };
      }
      const newUrl = changes.url;
      const urlChanged = newUrl !== undefined && newUrl !== current.url;
      if (urlChanged && list.some((favorite) => favorite.id !== id && sameAddress(favorite.url, newUrl))) {
        console.warn(`${TAG} URL already exists`);
        return { list: null, result: null };
      }
      const next: LocalFavorite = {
        ...current,
        ...changes,
        id: current.id,
        updatedAt: this.deps.now(),
        syncStatus: afterEdit(current.syncStatus),
      };
      if (urlChanged && !changes.faviconUrl) next.faviconUrl = defaultFaviconFor(next.url);
      list[index] = next;
      return { list, result: next };
    });
  }

  async deleteFavorite(id: string): Promise<boolean> {
    return this.writing('deleteFavorite', false, (list) => ({
      list: list.filter((favorite) => favorite.id !== id),
      result: true,
    }));
  }

  // Each listed favourite takes its place in the list as its order; the others keep theirs.
  async reorderFavorites(ids: string[]): Promise<boolean> {
    return this.writing('reorderFavorites', false, (list) => {
      const now = this.deps.now();
      const position = new Map(ids.map((id, index) => [id, index]));
      const next = list.map((favorite) => {
        const sortOrder = position.get(favorite.id);
        if (sortOrder === undefined) return favorite;
        return { ...favorite, sortOrder, updatedAt: now, syncStatus: afterEdit(favorite.syncStatus) };
      });
      return { list: next.sort(bySortOrder), result: true };
    });
  }

  async searchFavorites(text: string): Promise<LocalFavorite[]> {
    const needle = text.toLowerCase();
    return (await this.getAllFavorites()).filter((favorite) =>
      [favorite.name, favorite.url, favorite.description ?? ''].some((field) => field.toLowerCase().includes(needle)),
    );
  }

  async getFavoritesByType(type: FavoriteType): Promise<LocalFavorite[]> {
    return (await this.getAllFavorites()).filter((favorite) => favorite.type === type);
  }

  async clearAllFavorites(): Promise<boolean> {
    try {
      this.store.clear();
      return true;
    } catch (error) {
      console.error(`${TAG} clearAllFavorites failed:`, error);
      return false;
    }
  }

  async getFavoritesCount(): Promise<number> {
    return (await this.getAllFavorites()).length;
  }

  async updateSyncStatus(id: string, status: SyncStatus, serverId?: string): Promise<boolean> {
    return this.writing('updateSyncStatus', false, (list) => {
      const index = list.findIndex((favorite) => favorite.id === id);
      const current = list[index];
      if (!current) return { list: null, result: false };
      const next: LocalFavorite = { ...current, syncStatus: status };
      if (serverId !== undefined) next.serverId = serverId;
      if (status === 'synced') next.lastSyncedAt = this.deps.now();
      list[index] = next;
      return { list, result: true };
    });
  }

  async getPendingSyncFavorites(): Promise<LocalFavorite[]> {
    return (await this.getAllFavorites()).filter(
      (favorite) => favorite.syncStatus === 'pending' || favorite.syncStatus === 'local_only',
    );
  }

  async migrateDataIfNeeded(): Promise<void> {
    try {
      migrateVersionKey(this.deps.storage(), FAVORITES_VERSION_KEY);
    } catch (error) {
      console.error(`${TAG} migrateDataIfNeeded failed:`, error);
    }
  }

  async exportData(): Promise<LocalFavorite[]> {
    return this.getAllFavorites();
  }

  // Adds the imported favourites whose address is not kept yet; gives how many were added.
  async importData(favorites: LocalFavorite[], replace = false): Promise<number> {
    return this.writing('importData', 0, (stored) => {
      const list = replace ? [] : stored;
      const now = this.deps.now();
      let added = 0;
      for (const imported of favorites) {
        if (list.some((favorite) => sameAddress(favorite.url, imported.url))) continue;
        const { serverId: _serverId, lastSyncedAt: _lastSyncedAt, ...rest } = imported;
        list.push({
          ...rest,
          id: this.deps.newId(),
          sortOrder: nextSortOrder(list),
          createdAt: now,
          updatedAt: now,
          syncStatus: 'local_only',
        });
        added += 1;
      }
      return { list, result: added };
    });
  }

  invalidateCache(): void {
    this.store.invalidate();
  }

  private reading<R>(operation: string, fallback: R, work: (list: LocalFavorite[]) => R): R {
    try {
      return work(this.store.read());
    } catch (error) {
      console.error(`${TAG} ${operation} failed:`, error);
      return fallback;
    }
  }

  // A null list leaves the store unwritten.
  private writing<R>(
    operation: string,
    fallback: R,
    change: (list: LocalFavorite[]) => { list: LocalFavorite[] | null; result: R },
  ): R {
    try {
      let result = fallback;
      this.store.update((list) => {
        const outcome = change(list);
        result = outcome.result;
        return outcome.list === null ? null : { list: outcome.list, result: true };
      });
      return result;
    } catch (error) {
      console.error(`${TAG} ${operation} failed:`, error);
      return fallback;
    }
  }
}
