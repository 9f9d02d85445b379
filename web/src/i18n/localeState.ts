// The page's current locale: Korean until a stored choice says otherwise. Screens read it through the provider;
// services and tests through this module. Page thread only.
import { isLocaleCode, translate, type LocaleCode } from './translate';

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
  const listeners = new Set<Listener>();

  function switchTo(code: LocaleCode): void {
    if (code === current) return;
    current = code;
    for (const listener of [...listeners]) listener(code);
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
    getLocale: (): LocaleCode => current,
    t: (key: string, ...args: unknown[]): string => translate(current, key, ...args),
    // Unknown codes are ignored.
    setLocale(code: string): Promise<void> {
      if (!isLocaleCode(code)) return Promise.resolve();
      switchTo(code);
      return save(code);
    },
    subscribe(listener: Listener): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // The start: a stored known code wins; otherwise Korean stays (the desktop web view offers no better match).
    async loadStored(): Promise<void> {
      try {
        const stored = await store.get(LANGUAGE_KEY);
        if (isLocaleCode(stored)) {
          switchTo(stored);
          await save(stored);
        }
      } catch {
        // Read failures keep the current language.
      }
    },
  };
}

export type LocaleState = ReturnType<typeof createLocaleState>;

export const localeState: LocaleState = createLocaleState();
