// One JSON list under one local-storage key, shared by every window of the application. Reads keep the parsed
// list for a while; writes always start from what is stored now, because the other window keeps a cache of its own
// and may have saved since this one last read. A change made by another window drops the cache at once.
import { pageLocalStorage } from '../../services/storage/localStore';

export const LIST_CACHE_MS = 30_000;

export interface ListStoreDeps {
  storage: () => Storage | null;
  now: () => number;
  // Calls the listener with the key another window changed (null: everything cleared); returns an unsubscribe.
  watchOtherWindows: (listener: (key: string | null) => void) => () => void;
}

function watchStorageEvents(listener: (key: string | null) => void): () => void {
  if (typeof window === 'undefined') return () => {};
  const onStorage = (event: StorageEvent) => listener(event.key);
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}

export const pageListStoreDeps: ListStoreDeps = {
  storage: pageLocalStorage,
  now: () => Date.now(),
  watchOtherWindows: watchStorageEvents,
};

export class JsonListStore<T> {
  private cache: { list: T[]; readAt: number } | null = null;
  private readonly unwatch: () => void;

  constructor(
    private readonly key: string,
    private readonly deps: ListStoreDeps,
  ) {
    this.unwatch = deps.watchOtherWindows((changed) => {
      if (changed === null || changed === key) this.cache = null;
    });
  }

  // The list as cached; a missing key is an empty list. Throws on storage or parse failures.
  read(): T[] {
    const cached = this.cache;
    if (cached && this.deps.now() - cached.readAt < LIST_CACHE_MS) return cached.list;
    return this.readFresh();
  }

  // Read-modify-write from the stored list, never from the cache.
  update<R>(change: (list: T[]) => { list: T[]; result: R } | null): R | null {
    const outcome = change(this.readFresh().slice());
    if (outcome === null) return null;
    this.write(outcome.list);
    return outcome.result;
  }

  write(list: T[]): void {
    const storage = this.deps.storage();
    if (!storage) throw new Error('local storage is not available');
    storage.setItem(this.key, JSON.stringify(list));
    this.cache = null;
  }

  clear(): void {
    this.deps.storage()?.removeItem(this.key);
    this.cache = null;
  }

  invalidate(): void {
    this.cache = null;
  }

  dispose(): void {
    this.unwatch();
  }

  private readFresh(): T[] {
    const storage = this.deps.storage();
    if (!storage) throw new Error('local storage is not available');
    const raw = storage.getItem(this.key);
    const parsed: unknown = raw === null ? [] : JSON.parse(raw);
    const list = Array.isArray(parsed) ? (parsed as T[]) : [];
    this.cache = { list, readAt: this.deps.now() };
    return list;
  }
}

// "1" once migrated; an older or missing version is brought up to it.
export function migrateVersionKey(storage: Storage | null, key: string): void {
  if (!storage) throw new Error('local storage is not available');
  const stored = Number(storage.getItem(key) ?? '0');
  if (!(stored >= 1)) storage.setItem(key, '1');
}
