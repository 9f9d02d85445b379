// `PrefixedKeyStore`: raw text values under "@tovanta:" + key in the page's local storage, for code that expects a
// simple asynchronous key-value store. Whether local storage accepts writes is tested once, when the store is made;
// without it every operation warns and answers null, an empty list or pairs with null values. Errors are logged
// and swallowed.
import { pageLocalStorage } from './localStore';

const KEY_PREFIX = '@tovanta:';
const TAG = '[PrefixedKeyStore]';

function probe(storage: Storage | null): Storage | null {
  if (!storage) return null;
  try {
    storage.setItem('__test__', '__test__');
    storage.removeItem('__test__');
    return storage;
  } catch {
    return null;
  }
}

function createPrefixedKeyStore(storage: Storage | null = pageLocalStorage()) {
  const usable = probe(storage);
  const withStorage = async <T>(what: string, fallback: T, act: (s: Storage) => T): Promise<T> => {
    if (!usable) {
      console.warn(`${TAG} localStorage is not available (${what})`);
      return fallback;
    }
    try {
      return act(usable);
    } catch (error) {
      console.error(`${TAG} ${what} failed:`, error);
      return fallback;
    }
  };
  const ownKeys = (s: Storage) => {
    const keys: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const key = s.key(i);
      if (key !== null && key.startsWith(KEY_PREFIX)) keys.push(key);
    }
    return keys;
  };

  return {
    getItem: (key: string) => withStorage<string | null>('getItem', null, (s) => s.getItem(KEY_PREFIX + key)),
    setItem: (key: string, value: string) =>
      withStorage<void>('setItem', undefined, (s) => s.setItem(KEY_PREFIX + key, value)),
    removeItem: (key: string) => withStorage<void>('removeItem', undefined, (s) => s.removeItem(KEY_PREFIX + key)),
    clear: () => withStorage<void>('clear', undefined, (s) => ownKeys(s).forEach((key) => s.removeItem(key))),
    getAllKeys: () =>
      withStorage<string[]>('getAllKeys', [], (s) => ownKeys(s).map((key) => key.slice(KEY_PREFIX.length))),
    multiGet: (keys: string[]) =>
      withStorage<[string, string | null][]>(
        'multiGet',
        keys.map((key) => [key, null]),
        (s) => keys.map((key) => [key, s.getItem(KEY_PREFIX + key)]),
      ),
    multiSet: (pairs: [string, string][]) =>
      withStorage<void>('multiSet', undefined, (s) =>
        pairs.forEach(([key, value]) => s.setItem(KEY_PREFIX + key, value)),
      ),
    multiRemove: (keys: string[]) =>
      withStorage<void>('multiRemove', undefined, (s) => keys.forEach((key) => s.removeItem(KEY_PREFIX + key))),
  };
}

export type PrefixedKeyStoreApi = ReturnType<typeof createPrefixedKeyStore>;

export const PrefixedKeyStore: PrefixedKeyStoreApi = createPrefixedKeyStore();
