import { describe, expect, it, vi } from 'vitest';
import { appDisplayName, favoriteDisplayName, isSvgIcon, launchConfigOf, type CatalogApp } from './appInfo';
import { ALREADY_EXISTS, AUTH_REQUIRED, createFavoriteAppsService, type AppsHttp } from './favoriteAppsService';

const quiet = () => ({ warn: vi.fn(), error: vi.fn() });

describe('app names', () => {
  it.each([
    ['an object', { ko: '계산기', en: 'Calculator' }, '계산기', false],
    ['JSON text', '{"en":"Calculator"}', 'Calculator', false],
    ['unreadable text', '{ko:', 'calc', true],
    ['an object without names', {}, 'calc', false],
  ])('name_i18n as %s', (_, i18n, shown, logged) => {
    const log = quiet();
    expect(appDisplayName({ app_id: 'x', name: 'calc', name_i18n: i18n }, log)).toBe(shown);
    expect(log.warn).toHaveBeenCalledTimes(logged ? 1 : 0);
  });

  it('names a favourite by its custom name, else its catalogue name, else its app id', () => {
    const app = { app_id: 'a', name: 'Atlas' };
    expect(favoriteDisplayName({ id: '1', app_id: 'a', custom_name: 'Maps', app_catalog: app })).toBe('Maps');
    expect(favoriteDisplayName({ id: '1', app_id: 'a', custom_name: '', app_catalog: app })).toBe('Atlas');
    expect(favoriteDisplayName({ id: '1', app_id: 'a', app_catalog: null })).toBe('a');
  });
});

describe('launch configuration', () => {
  const methods = '{"methods":[{"type":"exe","value":"calc.exe","priority":1}]}';
  it.each<[string, Partial<CatalogApp>, Record<string, unknown> | null]>([
    ['all five empty', { android_config: null, ios_config: '', windows_config: undefined }, null],
    [
      'one unparsable field skipped',
      { windows_config: methods, linux_config: '{not json', android_config: '{"methods":[]}' },
      { windows: JSON.parse(methods), android: { methods: [] } },
    ],
    ['every platform', { ios_config: '{}', macos_config: '{}' }, { ios: {}, macos: {} }],
  ])('%s', (_, fields, expected) => {
    expect(launchConfigOf({ app_id: 'x', ...fields }, quiet())).toEqual(expected);
  });
});

it.each([
  ['https://cdn/x.svg', true],
  ['https://cdn/x.svg?v=2', true],
  ['x.SVG', true],
  ['https://cdn/x.png', false],
  ['https://cdn/svg/x.png?svg', false],
])('icon %s drawn as SVG: %s', (url, svg) => {
  expect(isSvgIcon(url)).toBe(svg);
});

function fakeHttp(answers: Partial<Record<keyof AppsHttp, unknown>>) {
  const calls: [string, string, unknown][] = [];
  const answer = (method: keyof AppsHttp) => (path: string, body?: unknown) => {
    calls.push([method, path, body]);
    const value = answers[method];
    return value instanceof Error ? Promise.reject(value) : Promise.resolve(value);
  };
  const http: AppsHttp = {
    get: answer('get') as AppsHttp['get'],
    post: answer('post') as AppsHttp['post'],
    put: answer('put') as AppsHttp['put'],
    delete: answer('delete') as AppsHttp['delete'],
  };
  return { http, calls };
}

const httpError = (status: number) => Object.assign(new Error(`HTTP ${status}`), { response: { status } });

describe('favourite-apps service', () => {
  it('sends each call to its path and reads its data', async () => {
    const { http, calls } = fakeHttp({
      get: { status: 'success', data: { favorites: [{ id: '1', app_id: 'a' }] } },
      post: { status: 'success', data: { favorite: { id: '2', app_id: 'b' } } },
      put: { status: 'success' },
      delete: { status: 'success' },
    });
    const service = createFavoriteAppsService(http, quiet());
    expect(await service.getTeacherFavorites()).toEqual([{ id: '1', app_id: 'a' }]);
    expect(await service.addFavoriteApp('b')).toEqual({ id: '2', app_id: 'b' });
    await service.reorderFavorites(['b', 'a']);
    await service.removeFavoriteApp('7');
    expect(calls).toEqual([
      ['get', '/admin/apps/teacher/favorites', undefined],
      ['post', '/admin/apps/teacher/favorites', { app_id: 'b' }],
      ['put', '/admin/apps/teacher/favorites/reorder', { app_ids: ['b', 'a'] }],
      ['delete', '/admin/apps/teacher/favorites/7', undefined],
    ]);
  });

  it('maps categories with their names and counts, and asks the catalogue by category', async () => {
    const { http, calls } = fakeHttp({
      get: {
        status: 'success',
        data: {
          categories: [
            { category_id: 'tools', app_count: '3', name_i18n: '{"ko":"도구","en":"Tools"}', icon: 't' },
            { category_id: 'misc', app_count: 'x', name_i18n: { en: 'Misc' } },
            { category_id: 'bare', app_count: 1 },
          ],
        },
      },
    });
    const service = createFavoriteAppsService(http, quiet());
    expect(await service.getCategories()).toEqual([
      { category: 'tools', count: 3, categoryName: '도구', icon: 't' },
      { category: 'misc', count: 0, categoryName: 'Misc', icon: '' },
      { category: 'bare', count: 1, categoryName: 'bare', icon: '' },
    ]);
    await service.getAllApps('tools').catch(() => undefined);
    expect(calls[1]).toEqual(['get', '/admin/apps/catalog', { category: 'tools' }]);
  });

  it.each([
    ['a reply without status success', { success: true, data: { apps: [] } }, 'Failed to fetch apps'],
    ['a success without data', { status: 'success' }, 'Failed to fetch apps'],
  ])('refuses %s', async (_, reply, message) => {
    const log = quiet();
    const service = createFavoriteAppsService(fakeHttp({ get: reply }).http, log);
    await expect(service.getAllApps()).rejects.toThrow(message);
    expect(log.error.mock.calls[0][0]).toBe('[FavoriteAppsService] Failed to fetch apps:');
  });

  it('turns 401 and, on adding, 409 into their own errors; other failures pass through', async () => {
    const service = (answers: Parameters<typeof fakeHttp>[0]) =>
      createFavoriteAppsService(fakeHttp(answers).http, quiet());
    await expect(service({ get: httpError(401) }).getTeacherFavorites()).rejects.toMatchObject({
      message: AUTH_REQUIRED,
      code: 'AUTH_REQUIRED',
      status: 401,
    });
    await expect(service({ post: httpError(409) }).addFavoriteApp('a')).rejects.toMatchObject({
      message: ALREADY_EXISTS,
      code: 'ALREADY_EXISTS',
      status: 409,
    });
    await expect(service({ put: httpError(409) }).reorderFavorites([])).rejects.toThrow('HTTP 409');
    await expect(service({ get: httpError(500) }).getCategories()).rejects.toThrow('HTTP 500');
  });
});
