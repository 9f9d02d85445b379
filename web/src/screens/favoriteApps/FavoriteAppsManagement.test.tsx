// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CatalogApp, FavoriteApp } from '../../services/apps/appInfo';
import { ALREADY_EXISTS, AUTH_REQUIRED, type FavoriteAppsService } from '../../services/apps/favoriteAppsService';
import { FavoriteAppsManagement, type FavoriteAppsDeps } from './FavoriteAppsManagement';

afterEach(cleanup);

// Outside a locale provider the screen shows the catalogue keys themselves.
const ko = (key: string, _values?: Record<string, unknown>) => key;
const flush = () => act(async () => undefined);
const app = (id: string, category = 'tools'): CatalogApp => ({ app_id: id, name: id, category });
const catalog = [app('a'), app('b'), app('c', 'edu')];

function setup(options: { favoritesFail?: Error; addFails?: Error; confirm?: boolean } = {}) {
  let favorites: FavoriteApp[] = ['a', 'b', 'c'].map((id, i) => ({
    id: String(i + 1),
    app_id: id,
    app_catalog: catalog.find((entry) => entry.app_id === id),
  }));
  const service = {
    getTeacherFavorites: vi.fn(async () => {
      if (options.favoritesFail) throw options.favoritesFail;
      return favorites;
    }),
    getAllApps: vi.fn(async () => catalog),
    getCategories: vi.fn(async () => {
      throw new Error('categories down');
    }),
    addFavoriteApp: vi.fn(async () => {
      if (options.addFails) throw options.addFails;
      return favorites[0];
    }),
    removeFavoriteApp: vi.fn(async (id: string) => {
      favorites = favorites.filter((f) => f.id !== id);
    }),
    reorderFavorites: vi.fn(async (ids: string[]) => {
      favorites = ids.map((id) => favorites.find((f) => f.app_id === id)!);
    }),
  };
  const deps: FavoriteAppsDeps = {
    service: service as unknown as FavoriteAppsService,
    toast: vi.fn(),
    confirm: vi.fn(async () => options.confirm ?? true),
    log: { warn: vi.fn(), error: vi.fn() },
  };
  render(<FavoriteAppsManagement canGoBack={false} goBack={() => undefined} deps={deps} />);
  const order = () =>
    screen.getAllByTestId(/^favorite-app-[a-z]$/).map((node) => node.getAttribute('data-testid')!.slice(-1));
  return { service, deps, order };
}

describe('favourite apps screen', () => {
  it('moving the first up does nothing; down swaps it with the second and stores the whole order', async () => {
    const { service, order } = setup();
    await flush();
    expect(order()).toEqual(['a', 'b', 'c']);
    fireEvent.click(screen.getByTestId('favorite-app-up-a'));
    await flush();
    expect(service.reorderFavorites).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('favorite-app-down-a'));
    await flush();
    expect(service.reorderFavorites).toHaveBeenCalledWith(['b', 'a', 'c']);
    expect(order()).toEqual(['b', 'a', 'c']);
  });

  it('a failing categories load leaves the rest; added apps read as added', async () => {
    const { deps } = setup();
    await flush();
    expect(deps.log.error).toHaveBeenCalledWith(
      '[FavoriteAppsManagement] Loading categories failed:',
      expect.any(Error),
    );
    expect(screen.getByTestId('catalog-app-added-a').textContent).toBe(ko('settings.favoriteApps.alreadyAdded'));
    expect(screen.getByTestId('favorite-app-c').textContent).toContain('edu');
  });

  it.each([
    [new Error(AUTH_REQUIRED), 'settings.favoriteApps.errors.authRequired'],
    [new Error('boom'), 'settings.favoriteApps.errors.loadFailed'],
  ])('a failed favourites load (%s) shows its text', async (error, key) => {
    setup({ favoritesFail: error });
    await flush();
    expect(screen.getByTestId('favorite-apps-error').textContent).toBe(ko(key));
    expect(screen.getByTestId('catalog-app-add-a')).toBeTruthy();
  });

  it.each([
    [new Error(ALREADY_EXISTS), ko('settings.favoriteApps.errors.alreadyExists')],
    [new Error(AUTH_REQUIRED), ko('settings.favoriteApps.errors.authRequired')],
    [new Error('server said no'), 'server said no'],
    [new Error(''), ko('common.error')],
  ])('adding that fails with %s notifies its text', async (error, text) => {
    const { deps } = setup({ favoritesFail: new Error('x'), addFails: error });
    await flush();
    fireEvent.click(screen.getByTestId('catalog-app-add-b'));
    await flush();
    expect(deps.toast).toHaveBeenCalledWith('error', text);
  });

  it('removes after confirmation only, and one press at a time', async () => {
    const declined = setup({ confirm: false });
    await flush();
    fireEvent.click(screen.getByTestId('favorite-app-remove-b'));
    await flush();
    expect(declined.service.removeFavoriteApp).not.toHaveBeenCalled();
    cleanup();

    const { service, deps, order } = setup();
    await flush();
    fireEvent.click(screen.getByTestId('favorite-app-remove-b'));
    fireEvent.click(screen.getByTestId('favorite-app-remove-b'));
    await flush();
    expect(deps.confirm).toHaveBeenCalledTimes(1);
    expect(deps.confirm).toHaveBeenCalledWith(
      ko('common.confirm'),
      ko('settings.favoriteApps.messages.confirmRemove', { name: 'b' }),
    );
    expect(service.removeFavoriteApp).toHaveBeenCalledWith('2');
    expect(order()).toEqual(['a', 'c']);
  });
});
