import { describe, expect, it, vi } from 'vitest';
import { HttpError } from '../http/client';
import { camelize, createSharedUrlService, FAVORITE_URL_ALREADY_EXISTS, type SharedUrlHttp } from './sharedUrlService';

const httpError = (status: number) =>
  new HttpError(`Request failed with status ${status}`, { url: '/x' }, { response: { status, data: {} } as never });

function fakeHttp(replies: Partial<Record<keyof SharedUrlHttp, unknown>>) {
  const calls: [string, string, unknown][] = [];
  const answer = (method: keyof SharedUrlHttp) => async (path: string, arg?: unknown) => {
    calls.push([method, path, arg]);
    const reply = replies[method];
    if (reply instanceof Error) throw reply;
    return typeof reply === 'function' ? (reply as (path: string) => unknown)(path) : reply;
  };
  const http: SharedUrlHttp = {
    get: answer('get'),
    post: answer('post'),
    put: answer('put'),
    delete: answer('delete'),
  };
  return { http, calls };
}

const log = () => ({ error: vi.fn(), warn: vi.fn() });

describe('SharedUrlService', () => {
  it('turns snake case into camel case through objects and lists, leaving other values alone', () => {
    const date = new Date(0);
    expect(
      camelize({
        auto_login_config: { teacher_config: { login_page_url: 'u', form_selectors: [{ user_field: '#id' }] } },
        created_at: date,
      }),
    ).toEqual({
      autoLoginConfig: { teacherConfig: { loginPageUrl: 'u', formSelectors: [{ userField: '#id' }] } },
      createdAt: date,
    });
  });

  it.each([
    ['success and data', { success: true, data: [{ id: 1, favicon_url: 'f' }] }, [{ id: 1, faviconUrl: 'f' }]],
    ['no success', { success: false, data: [{ id: 1 }] }, []],
    ['no data', { success: true }, []],
    ['a bare list', [{ id: 1 }], []],
  ])('counts a catalogue reply only with %s', async (_, reply, expected) => {
    const { http } = fakeHttp({ get: reply });
    expect(await createSharedUrlService(http, log()).getSharedUrls()).toEqual(expected);
  });

  it('answers reads with empty results on failure and logs them', async () => {
    const { http } = fakeHttp({ get: httpError(500) });
    const logger = log();
    const service = createSharedUrlService(http, logger);
    expect(await service.getCategories()).toEqual([]);
    expect(await service.getSharedUrl(3)).toBeNull();
    expect(logger.error).toHaveBeenCalledWith('[SharedUrlService] Failed to get categories:', expect.any(HttpError));
  });

  it.each([
    ['data.favorites', { success: true, data: { favorites: [{ id: 1, shared_url_id: 2 }] } }],
    ['data', { success: true, data: [{ id: 1, shared_url_id: 2 }] }],
    ['favorites', { favorites: [{ id: 1, shared_url_id: 2 }] }],
    ['the body', [{ id: 1, shared_url_id: 2 }]],
  ])('finds the favourites under %s', async (_, reply) => {
    const { http } = fakeHttp({ get: reply });
    expect(await createSharedUrlService(http, log()).getUserFavorites()).toEqual([{ id: 1, sharedUrlId: 2 }]);
  });

  it('raises favourite read failures, and a 409 on add as FAVORITE_URL_ALREADY_EXISTS', async () => {
    const failing = createSharedUrlService(fakeHttp({ get: httpError(401), post: httpError(409) }).http, log());
    await expect(failing.getUserFavorites()).rejects.toBeInstanceOf(HttpError);
    await expect(failing.addFavorite({ url: 'https://a.example', name: 'a' })).rejects.toThrow(
      FAVORITE_URL_ALREADY_EXISTS,
    );
    const other = createSharedUrlService(fakeHttp({ post: httpError(500) }).http, log());
    await expect(other.addFavorite({ url: 'https://a.example', name: 'a' })).rejects.toBeInstanceOf(HttpError);
  });

  it('sends the documented paths and bodies', async () => {
    const { http, calls } = fakeHttp({
      get: { success: true, data: [] },
      post: { success: true, data: {} },
      put: { success: true, data: {} },
      delete: { success: true, message: 'removed' },
    });
    const service = createSharedUrlService(http, log());
    await service.searchSharedUrls('수학');
    await service.getSharedUrlsByCategory(4);
    await service.addFavorite({ url: 'https://a.example', name: 'A', description: 'd', faviconUrl: 'f' });
    await service.updateFavorite(7, { name: 'B' });
    expect(await service.deleteFavorite(7)).toBe(true);
    await service.reorderFavorites([{ id: 7, sortOrder: 0 }]);
    await service.hideUrl(3);
    await service.unhideUrl(3);
    expect(calls).toEqual([
      ['get', '/shared-urls/search', { q: '수학' }],
      ['get', '/shared-urls/category/4', undefined],
      ['post', '/user/favorites', { url: 'https://a.example', name: 'A', description: 'd', favicon_url: 'f' }],
      ['put', '/user/favorites/7', { url: undefined, name: 'B', description: undefined, favicon_url: undefined }],
      ['delete', '/user/favorites/7', undefined],
      ['post', '/user/favorites/reorder', { items: [{ id: 7, sort_order: 0 }] }],
      ['post', '/user/shared-urls/3/hide', undefined],
      ['delete', '/user/shared-urls/3/hide', undefined],
    ]);
    const noMessage = createSharedUrlService(fakeHttp({ delete: { success: true } }).http, log());
    expect(await noMessage.deleteFavorite(7)).toBe(false);
  });
});
