// The locale of the component tree: {locale, t, setLocale}, following the page's locale state.
import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from 'react';
import { localeState as pageLocaleState, type LocaleState } from '../i18n/localeState';
import { translate, type LocaleCode } from '../i18n/translate';

export interface LocaleContextValue {
  locale: LocaleCode;
  t: (key: string, ...args: unknown[]) => string;
  setLocale: (code: string) => void;
}

const fallback: LocaleContextValue = {
  locale: 'ko',
  t: (key) => key,
  setLocale: () => {},
};

const LocaleContext = createContext<LocaleContextValue | null>(null);

export function LocaleProvider({ children, state = pageLocaleState }: { children?: ReactNode; state?: LocaleState }) {
  const locale = useSyncExternalStore(state.subscribe, state.getLocale);
  useEffect(() => {
    void state.loadStored();
  }, [state]);
  const value = useMemo<LocaleContextValue>(
    () => ({
      locale,
      t: (key, ...args) => translate(locale, key, ...args),
      setLocale: (code) => void state.setLocale(code),
    }),
    [locale, state],
  );
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}

export function useLocale(): LocaleContextValue {
  return useContext(LocaleContext) ?? fallback;
}
