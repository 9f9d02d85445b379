// The text catalogue in Korean and English, and the locale provider.
export { createLocaleState, localeState, type LanguageStore, type LocaleState } from './localeState';
export { dictionaries, fillPlaceholders, isLocaleCode, translate, type LocaleCode } from './translate';
