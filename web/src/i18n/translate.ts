// The catalogue lookup: the current locale's text, else the Korean one, else the key itself; then placeholders.
// Each language's dictionary is a chunk of its own (together about 200 KB of script), loaded when a locale first
// needs it: the page loads the stored language's before its first screen, and no other.

export type Dictionary = Record<string, string>;
type DictionaryName = 'ko' | 'en';

const loaders: Record<DictionaryName, () => Promise<Dictionary>> = {
  ko: () => import('./ko.json').then((module) => module.default as Dictionary),
  en: () => import('./en.json').then((module) => module.default as Dictionary),
};

// The dictionaries loaded so far; a lookup in one not yet loaded finds nothing.
export const dictionaries: Partial<Record<DictionaryName, Dictionary>> = {};
const loading = new Map<DictionaryName, Promise<void>>();

// The known locale codes and the dictionary each one reads.
const LOCALE_DICTIONARY = { ko: 'ko', ko_kr: 'ko', en: 'en', en_us: 'en' } as const;
export type LocaleCode = keyof typeof LOCALE_DICTIONARY;

// Settles once the dictionary of `locale` is loaded. A failed load settles too (its lookups then fall back), and
// the next call tries again.
export function loadDictionary(locale: LocaleCode): Promise<void> {
  const name = LOCALE_DICTIONARY[locale] ?? 'ko';
  if (dictionaries[name]) return Promise.resolve();
  let pending = loading.get(name);
  if (!pending) {
    pending = loaders[name]()
      .then((dictionary) => {
        dictionaries[name] = dictionary;
      })
      .catch((error: unknown) => console.error(`[i18n] Loading the ${name} texts failed:`, error))
      .finally(() => loading.delete(name));
    loading.set(name, pending);
  }
  return pending;
}

export const isDictionaryLoaded = (locale: LocaleCode): boolean =>
  dictionaries[LOCALE_DICTIONARY[locale] ?? 'ko'] !== undefined;

export function isLocaleCode(code: unknown): code is LocaleCode {
  return typeof code === 'string' && Object.prototype.hasOwnProperty.call(LOCALE_DICTIONARY, code);
}

const asText = (value: unknown): string => (value === undefined || value === null ? '' : String(value));

export function fillPlaceholders(text: string, args: readonly unknown[]): string {
  if (args.length === 0) return text;
  const first = args[0];
  if (typeof first === 'object' && first !== null && !Array.isArray(first)) {
    const values = first as Record<string, unknown>;
    return text.replace(/\{(\w+)\}/g, (_match, name: string) =>
      asText(Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined),
    );
  }
  return text.replace(/\{(\d+)\}/g, (_match, n: string) => asText(args[Number(n) - 1]));
}

export function translate(locale: LocaleCode, key: string, ...args: unknown[]): string {
  const own = dictionaries[LOCALE_DICTIONARY[locale] ?? 'ko']?.[key];
  const text = own || dictionaries.ko?.[key] || key;
  return fillPlaceholders(text, args);
}
