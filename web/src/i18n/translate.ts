// The catalogue lookup: the current locale's text, else the Korean one, else the key itself; then placeholders.
// Korean is the default and every lookup's fallback, so it comes with the page; English is a chunk of its own, loaded
// the first time it is chosen (until then its lookups read Korean).
import ko from './ko.json';

export type Dictionary = Record<string, string>;

export const dictionaries: { ko: Dictionary; en: Dictionary } = { ko, en: {} };

let englishLoaded = false;
let englishLoading: Promise<void> | null = null;

/** Whether the locale's own texts are at hand. */
export const isDictionaryLoaded = (locale: LocaleCode): boolean => LOCALE_DICTIONARY[locale] !== 'en' || englishLoaded;

/** Loads the locale's own texts once; a failed load is tried again by the next call. */
export function loadDictionary(locale: LocaleCode): Promise<void> {
  if (isDictionaryLoaded(locale)) return Promise.resolve();
  englishLoading ??= import('./en.json').then(
    (module) => {
      dictionaries.en = module.default;
      englishLoaded = true;
    },
    (error: unknown) => {
      englishLoading = null;
      throw error;
    },
  );
  return englishLoading;
}

// The known locale codes and the dictionary each one reads.
const LOCALE_DICTIONARY = { ko: 'ko', ko_kr: 'ko', en: 'en', en_us: 'en' } as const;
export type LocaleCode = keyof typeof LOCALE_DICTIONARY;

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
  const own = dictionaries[LOCALE_DICTIONARY[locale] ?? 'ko'][key];
  const text = own || dictionaries.ko[key] || key;
  return fillPlaceholders(text, args);
}
