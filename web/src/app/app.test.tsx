import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { createLocaleState } from '../i18n/localeState';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { HalvThemeProvider } from '../theme/ThemeProvider';
import { LoadingRoot } from './LoadingRoot';
import { dismissSplash } from './splash';

afterEach(cleanup);

const memory = (values: Record<string, unknown> = {}) => ({
  get: async (key: string) => values[key] ?? null,
  set: async (key: string, value: unknown) => void (values[key] = value),
  remove: async (key: string) => void delete values[key],
});

describe('the start-up root', () => {
  it('shows the start-up texts on the theme background, in Korean, then in English', async () => {
    const locale = createLocaleState(memory());
    const view = render(
      <HalvThemeProvider store={memory({ palette_id: 'halv' })}>
        <LocaleProvider state={locale}>
          <LoadingRoot onShown={() => {}} />
        </LocaleProvider>
      </HalvThemeProvider>,
    );
    await act(async () => {});
    const root = view.getByTestId('app-root');
    expect(root.dataset.palette).toBe('halv');
    expect(root.style.background).toBe('rgb(10, 14, 39)');
    expect(view.getByTestId('loading-title').textContent).toBe('앱을 준비하는 중');
    expect(view.getByTestId('loading-subtitle').textContent).toBe('잠시만 기다려 주세요');
    await act(() => locale.setLocale('en'));
    expect(view.getByTestId('loading-title').textContent).toBe('Getting the app ready');
  });

  it('the splash fades to transparent and is removed 500 ms later', () => {
    document.body.innerHTML = '<div id="pre-app-loading" style="opacity: 1"></div><div id="root"></div>';
    const later: [() => void, number][] = [];
    dismissSplash(document, (fn, ms) => later.push([fn, ms]));
    const splash = document.getElementById('pre-app-loading')!;
    expect(splash.style.opacity).toBe('0');
    expect(later.map(([, ms]) => ms)).toEqual([500]);
    later[0][0]();
    expect(document.getElementById('pre-app-loading')).toBeNull();
    dismissSplash(document, () => {
      throw new Error('nothing to remove');
    });
    document.body.innerHTML = '';
  });
});
