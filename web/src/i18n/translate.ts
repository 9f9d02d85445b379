// The catalogue lookup: the current locale's text, else the Korean one, else the key itself; then placeholders.
import en from './en.json';
import ko from './ko.json';

export type Dictionary = Record<string, string>;

export const dictionaries: { ko: Dictionary; en: Dictionary } = { ko, en };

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
