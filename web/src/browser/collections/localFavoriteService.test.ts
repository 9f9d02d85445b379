import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAVORITES_KEY, FAVORITES_VERSION_KEY, LocalFavoriteService } from './localFavoriteService';
import { sharedStorageWindows } from '../../testing/collectionFakes';
import { DEFAULT_GLOBE_ICON } from './urlHelpers';
import type { LocalFavorite } from './types';

let clock = 1_000;
let ids = 0;
const serviceIn = (window: ReturnType<typeof sharedStorageWindows>[number]) =>
  new LocalFavoriteService({ ...window.deps, newId: () => `f${++ids}` });

function oneWindow() {
  const [main] = sharedStorageWindows(1, () => clock);
  return { service: serviceIn(main!), storage: main!.storage };
}

beforeEach(() => {
  clock = 1_000;
  ids = 0;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('LocalFavoriteService', () => {
  it('keeps one favourite per address and gives the first back', async () => {
    const { service } = oneWindow();
    const first = await service.addFavorite({ url: 'https://a.example', name: 'A' });
    clock += 5;
    const again = await service.addFavorite({ url: 'https://a.example', name: 'other name' });
    expect(again).toEqual(first);
    expect(console.warn).toHaveBeenCalledWith('[LocalFavoriteService] URL already exists in favorites');
    expect(first).toMatchObject({
      id: 'f1',
      type: 'normal',
      sortOrder: 1,
      syncStatus: 'local_only',
      faviconUrl: expect.stringContaining('domain=a.example&sz=64'),
    });
    expect(await service.getFavoritesCount()).toBe(1);
  });

  it('treats case, a missing scheme and trailing slashes as the same address', async () => {
    const { service } = oneWindow();
    const first = await service.addFavorite({ url: 'https://a.example/docs', name: 'A' });
    const other = await service.addFavorite({ url: 'https://b.example', name: 'B' });
    for (const variant of ['A.example/Docs/', 'https://a.example/docs//', ' HTTPS://A.EXAMPLE/DOCS ']) {
      expect(await service.addFavorite({ url: variant, name: 'again' })).toEqual(first);
      expect(await service.getFavoriteByUrl(variant)).toEqual(first);
    }
    expect(await service.updateFavorite(other!.id, { url: 'a.example/docs/' })).toBeNull();
    expect(await service.importData([{ url: 'b.example/', name: 'dup' }] as LocalFavorite[])).toBe(0);
    expect(await service.getFavoritesCount()).toBe(2);
  });

  it('numbers new favourites above the largest order', async () => {
    const { service } = oneWindow();
    await service.addFavorite({ url: 'u1', name: '1', faviconUrl: 'icon' });
    await service.updateFavorite('f1', { sortOrder: 7 });
    const next = await service.addFavorite({ url: 'u2', name: '2', type: 'pin_room' });
    expect(next).toMatchObject({ sortOrder: 8, type: 'pin_room', faviconUrl: DEFAULT_GLOBE_ICON });
    expect((await service.getFavoriteById('f1'))!.faviconUrl).toBe('icon');
  });

  it('updates: refuses a missing id and a taken address, marks synced as pending, refreshes the icon', async () => {
    const { service } = oneWindow();
    await service.addFavorite({ url: 'https://a.example', name: 'A' });
    await service.addFavorite({ url: 'https://b.example', name: 'B' });
    await service.updateSyncStatus('f1', 'synced', 'srv-1');
    expect(await service.getFavoriteById('f1')).toMatchObject({ serverId: 'srv-1', lastSyncedAt: 1_000 });
    expect(await service.updateFavorite('nope', { name: 'x' })).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[LocalFavoriteService] Favorite not found:', 'nope');
    expect(await service.updateFavorite('f1', { url: 'https://b.example' })).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[LocalFavoriteService] URL already exists');
    clock = 9_000;
    const moved = await service.updateFavorite('f1', { url: 'https://c.example' });
    expect(moved).toMatchObject({
      syncStatus: 'pending',
      updatedAt: 9_000,
      faviconUrl: expect.stringContaining('domain=c.example'),
    });
    expect((await service.updateFavorite('f2', { name: 'B2' }))!.syncStatus).toBe('local_only');
  });

  it('reorders by a partial list: listed ones take their positions, the rest keep theirs', async () => {
    const { service } = oneWindow();
    for (const name of ['a', 'b', 'c', 'd']) await service.addFavorite({ url: name, name });
    await service.updateSyncStatus('f4', 'synced');
    clock = 2_000;
    expect(await service.reorderFavorites(['f4', 'f3'])).toBe(true);
    const all = await service.getAllFavorites();
    expect(all.map((f) => [f.name, f.sortOrder])).toEqual([
      ['d', 0],
      ['a', 1],
      ['c', 1],
      ['b', 2],
    ]);
    expect(all.find((f) => f.name === 'd')).toMatchObject({ syncStatus: 'pending', updatedAt: 2_000 });
    expect(all.find((f) => f.name === 'a')!.updatedAt).toBe(1_000);
  });

  it('searches name, address and description without regard to case; lists what waits for sync', async () => {
    const { service } = oneWindow();
    await service.addFavorite({ url: 'https://maths.example', name: 'Numbers' });
    await service.addFavorite({ url: 'https://x.example', name: 'Other', description: 'MATHS homework' });
    await service.addFavorite({ url: 'https://y.example', name: 'Art', type: 'auto_login' });
    await service.updateSyncStatus('f3', 'synced');
    await service.updateSyncStatus('f2', 'pending');
    expect((await service.searchFavorites('maths')).map((f) => f.id)).toEqual(['f1', 'f2']);
    expect((await service.getPendingSyncFavorites()).map((f) => f.id)).toEqual(['f1', 'f2']);
    expect((await service.getFavoritesByType('auto_login')).map((f) => f.id)).toEqual(['f3']);
  });

  it('imports only new addresses as local entries, and replaces the list when asked', async () => {
    const { service, storage } = oneWindow();
    await service.addFavorite({ url: 'https://kept.example', name: 'kept' });
    const imported = [
      { url: 'https://kept.example', name: 'dup' },
      { url: 'https://new.example', name: 'new', serverId: 's9', lastSyncedAt: 5, syncStatus: 'synced' },
    ] as LocalFavorite[];
    expect(await service.importData(imported)).toBe(1);
    const added = await service.getFavoriteByUrl('https://new.example');
    expect(added).toMatchObject({ id: 'f2', sortOrder: 2, syncStatus: 'local_only' });
    expect(added).not.toHaveProperty('serverId');
    expect(added).not.toHaveProperty('lastSyncedAt');
    expect(await service.importData(imported, true)).toBe(2);
    expect((await service.exportData()).map((f) => f.name)).toEqual(['dup', 'new']);
    await service.migrateDataIfNeeded();
    expect(storage.getItem(FAVORITES_VERSION_KEY)).toBe('1');
    expect(JSON.parse(storage.getItem(FAVORITES_KEY)!)).toHaveLength(2);
  });

  it('stores favourites added in two windows that both read the list before', async () => {
    const [main, browser] = sharedStorageWindows(2, () => clock);
    const inMain = serviceIn(main!);
    const inBrowser = serviceIn(browser!);
    await inMain.getAllFavorites();
    await inBrowser.getAllFavorites();
    await inMain.addFavorite({ url: 'https://main.example', name: 'main' });
    await inBrowser.addFavorite({ url: 'https://browser.example', name: 'browser' });
    expect((await inMain.getAllFavorites()).map((f) => [f.name, f.sortOrder])).toEqual([
      ['main', 1],
      ['browser', 2],
    ]);
  });

  it('gives empty answers when local storage is unavailable', async () => {
    const service = new LocalFavoriteService({
      storage: () => null,
      now: () => clock,
      watchOtherWindows: () => () => {},
    });
    expect(await service.getAllFavorites()).toEqual([]);
    expect(await service.addFavorite({ url: 'u', name: 'n' })).toBeNull();
    expect(await service.deleteFavorite('x')).toBe(false);
    expect(await service.importData([])).toBe(0);
  });
});
