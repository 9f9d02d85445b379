import { act, cleanup, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import en from '../i18n/en.json';
import { KEY_AREAS, catalogueKeys, expandArea } from '../i18n/keyAreas';
import ko from '../i18n/ko.json';
import { createLocaleState } from '../i18n/localeState';
import { LocaleProvider, useLocale } from './LocaleProvider';
import quoted from '../i18n/quotedTexts.fixture.json';
import { dictionaries, translate } from '../i18n/translate';
import { MemoryKeyValueStore } from '../testing/memoryKeyValueStore';

afterEach(cleanup);

describe('catalogue', () => {
  it('has the same 1,563 keys in both languages, exactly the listed ones, area by area', () => {
    const listed = catalogueKeys();
    expect(listed).toHaveLength(1563);
    expect(new Set(listed).size).toBe(1563);
    expect(KEY_AREAS).toHaveLength(51);
    for (const area of KEY_AREAS) expect([area.area, expandArea(area).length]).toEqual([area.area, area.count]);
    expect(Object.keys(ko).sort()).toEqual([...listed].sort());
    expect(Object.keys(en).sort()).toEqual([...listed].sort());
  });

  it('only the two named texts are empty', () => {
    const empty = (dict: Record<string, string>) => Object.keys(dict).filter((key) => dict[key] === '');
    expect(empty(ko)).toEqual(['common.emptyListIcon']);
    expect(empty(en).sort()).toEqual(['common.emptyListIcon', 'fileTransfer.unified.students']);
  });

  it('every quoted row is exact', () => {
    const rows = Object.entries(quoted as Record<string, { ko: string; en: string }>);
    expect(rows.length).toBe(86);
    for (const [key, texts] of rows) {
      expect([key, dictionaries.ko?.[key], dictionaries.en?.[key]]).toEqual([key, texts.ko, texts.en]);
    }
    expect(ko['errors.ipNotAllowed.body']).toBe(
      '등록되지 않은 IP({ip})에서\n수업 개설이 차단되었습니다.\n학교 관리자에게 IP 등록을 요청하세요.',
    );
    expect([ko['brand.name'], en['brand.name']]).toEqual(['Tovanta', 'Tovanta']);
  });
});

describe('t', () => {
  it.each([
    ['missing key', 'en', 'no.such.key', [], 'no.such.key'],
    ['empty English falls back to Korean', 'en', 'fileTransfer.unified.students', [], '명'],
    ['empty in both gives the key', 'ko', 'common.emptyListIcon', [], 'common.emptyListIcon'],
    ['no arguments leave placeholders', 'ko', 'handRaise.toast.raised', [], '{name}이(가) 손을 들었습니다'],
    ['named', 'en', 'otaUpdate.downloading', [{ percent: 40 }], 'Downloading update... 40%'],
    ['named zero', 'en', 'otaUpdate.downloading', [{ percent: 0 }], 'Downloading update... 0%'],
    ['named null', 'en', 'otaUpdate.downloading', [{ percent: null }], 'Downloading update... %'],
    ['named missing', 'en', 'otaUpdate.downloading', [{}], 'Downloading update... %'],
    ['alias en_us', 'en_us', 'quit.cancel', [], 'Cancel'],
  ] as const)('%s', (_name, locale, key, args, expected) => {
    expect(translate(locale, key, ...args)).toBe(expected);
  });

  it('positional placeholders: a missing or null argument gives an empty text', async () => {
    const { fillPlaceholders } = await import('../i18n/translate');
    expect(fillPlaceholders('{1}{2}', ['a'])).toBe('a');
    expect(fillPlaceholders('{1}-{2}-{3}', ['a', null, 0])).toBe('a--0');
    expect(fillPlaceholders('{1} {name}', [['x']])).toBe('x {name}');
  });
});

describe('language at start', () => {
  it.each([
    ['nothing stored', {}, 'ko', false],
    ['en_us stored', { language: 'en_us' }, 'en_us', false],
    ['fr stored is ignored', { language: 'fr' }, 'ko', false],
    ['a failing store is ignored', { language: 'en' }, 'ko', true],
  ])('%s', async (_name, values, expected, failing) => {
    const store = new MemoryKeyValueStore(values);
    store.failGet = failing;
    const state = createLocaleState(store);
    await state.loadStored();
    expect(state.getLocale()).toBe(expected);
    if (expected === 'en_us') expect(state.t('quit.confirm')).toBe('Exit');
  });

  it('setLocale switches at once, stores "language" and survives a failing store', async () => {
    const store = new MemoryKeyValueStore();
    const state = createLocaleState(store);
    await state.setLocale('en');
    expect(store.values.language).toBe('en');
    store.failSet = true;
    await expect(state.setLocale('ko')).resolves.toBeUndefined();
    expect(state.getLocale()).toBe('ko');
    await state.setLocale('fr');
    expect(state.getLocale()).toBe('ko');
  });

  it('without a store a choice holds for the page; the store handed in later is read and written', async () => {
    const state = createLocaleState();
    await state.loadStored();
    await state.setLocale('en');
    expect(state.getLocale()).toBe('en');
    const store = new MemoryKeyValueStore({ language: 'en_us' });
    state.setStore(store);
    await state.loadStored();
    expect(state.getLocale()).toBe('en_us');
    await state.setLocale('ko');
    expect(store.values.language).toBe('ko');
  });
});

describe('LocaleProvider', () => {
  it('outside a provider useLocale gives the fallback record', () => {
    const { result } = renderHook(() => useLocale());
    expect(result.current.locale).toBe('ko');
    expect(result.current.t('quit.cancel')).toBe('quit.cancel');
    expect(() => result.current.setLocale('en')).not.toThrow();
  });

  it('re-renders its tree when the locale changes', async () => {
    const state = createLocaleState(new MemoryKeyValueStore());
    function Title() {
      const { t } = useLocale();
      return <span data-testid="title">{t('quit.confirmTitle')}</span>;
    }
    const view = render(
      <LocaleProvider state={state}>
        <Title />
      </LocaleProvider>,
    );
    await act(async () => {});
    expect(view.getByTestId('title').textContent).toBe('앱을 종료하시겠습니까?');
    await act(() => state.setLocale('en'));
    expect(view.getByTestId('title').textContent).toBe('Do you want to exit the app?');
  });
});

// A fresh copy of the catalogue modules, with no dictionary loaded yet (the test set-up loads both in the shared one).
async function freshCatalogue() {
  vi.resetModules();
  const translateModule = await import('../i18n/translate');
  const stateModule = await import('../i18n/localeState');
  return { ...translateModule, ...stateModule };
}

describe('texts loaded on demand', () => {
  it('a lookup finds only what has been loaded; an alias loads its language and no other', async () => {
    const { translate: lookup, loadDictionary, isDictionaryLoaded } = await freshCatalogue();
    expect(lookup('en', 'quit.cancel')).toBe('quit.cancel');
    await loadDictionary('en_us');
    expect([lookup('en', 'quit.cancel'), isDictionaryLoaded('en'), isDictionaryLoaded('ko')]).toEqual([
      'Cancel',
      true,
      false,
    ]);
    // The Korean fallback of an empty English text arrives with the Korean dictionary.
    expect(lookup('en', 'fileTransfer.unified.students')).toBe('fileTransfer.unified.students');
    await loadDictionary('ko');
    expect(lookup('en', 'fileTransfer.unified.students')).toBe('명');
  });

  it('a switch keeps the old language on show until the new texts are loaded; a later choice wins', async () => {
    const { createLocaleState: make } = await freshCatalogue();
    const state = make(new MemoryKeyValueStore());
    await state.ready();
    const seen: string[] = [];
    state.subscribe((code) => seen.push(code));

    const toEnglish = state.setLocale('en');
    expect([state.getLocale(), state.t('quit.cancel')]).toEqual(['ko', '취소']);
    await toEnglish;
    expect([state.getLocale(), state.t('quit.cancel'), seen]).toEqual(['en', 'Cancel', ['en']]);

    // A choice of English whose texts are still loading, then Korean: the slower English load is dropped.
    const { createLocaleState: makeAgain } = await freshCatalogue();
    const racing = makeAgain(new MemoryKeyValueStore());
    await racing.ready();
    const order: string[] = [];
    racing.subscribe((code) => order.push(code));
    const slow = racing.setLocale('en');
    await racing.setLocale('ko');
    await slow;
    expect([racing.getLocale(), order]).toEqual(['ko', []]);
  });

  it.each([
    ['a stored English', 'en', 'en', 'Cancel'],
    ['an unknown code keeps Korean', 'fr', 'ko', '취소'],
    ['nothing stored', undefined, 'ko', '취소'],
  ])('begin with %s', async (_name, stored, locale, text) => {
    const { createLocaleState: make } = await freshCatalogue();
    const state = make();
    await state.begin(stored);
    expect([state.getLocale(), state.t('quit.cancel')]).toEqual([locale, text]);
  });
});
