// The page's current locale: Korean until a stored choice says otherwise. Screens read it through the provider;
// services and tests through this module. A locale becomes current only once its dictionary is loaded, so a switch
// keeps the old language on show until the new one can be drawn whole. Page thread only.
import { isDictionaryLoaded, isLocaleCode, loadDictionary, translate, type LocaleCode } from './translate';

const LANGUAGE_KEY = 'language';

export interface LanguageStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<unknown>;
}

// Until start-up hands in the page storage there is nothing to read, and a choice holds for this page only.
const noStore: LanguageStore = {
  get: () => Promise.resolve(undefined),
  set: () => Promise.resolve(undefined),
};

type Listener = (locale: LocaleCode) => void;

export function createLocaleState(initialStore: LanguageStore = noStore) {
  let store = initialStore;
  let current: LocaleCode = 'ko';
  // The locale last asked for; a switch whose dictionary arrives after a later request is dropped.
  let wanted: LocaleCode = current;
  const listeners = new Set<Listener>();

  // At once when the dictionary is there; otherwise once it has loaded.
  function switchTo(code: LocaleCode): Promise<void> {
    wanted = code;
    const apply = () => {
      if (wanted !== code || code === current) return;
      current = code;
      for (const listener of [...listeners]) listener(code);
    };
    if (isDictionaryLoaded(code)) {
      apply();
      return Promise.resolve();
    }
    return loadDictionary(code).then(apply);
  }

  async function save(code: LocaleCode): Promise<void> {
    try {
      await store.set(LANGUAGE_KEY, code);
    } catch {
      // A language that could not be stored still applies to this page.
    }
  }

  return {
    // Start-up hands in the page storage before the provider loads the stored choice.
    setStore(next: LanguageStore): void {
      store = next;
    },
    // Start-up: the language the page storage holds, read before the stored choice is loaded properly, becomes
    // current at once (nothing is drawn yet) and its dictionary starts loading; settles once it is loaded.
    begin(code: unknown): Promise<void> {
      if (isLocaleCode(code) && listeners.size === 0) current = wanted = code;
      return loadDictionary(current);
    },
    // Settles once the current locale's dictionary is loaded.
    ready: (): Promise<void> => loadDictionary(current),
    getLocale: (): LocaleCode => current,
    t: (key: string, ...args: unknown[]): string => translate(current, key, ...args),
    // Unknown codes are ignored.
    async setLocale(code: string): Promise<void> {
      if (!isLocaleCode(code)) return;
      await Promise.all([switchTo(code), save(code)]);
    },
    subscribe(listener: Listener): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // The start: a stored known code wins; otherwise Korean stays (the desktop web view offers no better match).
    async loadStored(): Promise<void> {
      try {
        const stored = await store.get(LANGUAGE_KEY);
        if (isLocaleCode(stored)) await Promise.all([switchTo(stored), save(stored)]);
      } catch {
        // Read failures keep the current language.
      }
    },
  };
}

export type LocaleState = ReturnType<typeof createLocaleState>;

export const localeState: LocaleState = createLocaleState();
