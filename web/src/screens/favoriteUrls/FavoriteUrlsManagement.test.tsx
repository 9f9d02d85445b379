// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import {
  FAVORITE_URL_ALREADY_EXISTS,
  type FavoriteUrl,
  type SharedUrl,
} from '../../services/sharedLinks/sharedUrlService';
import { FavoriteUrlsManagement, type FavoriteUrlsDeps } from './FavoriteUrlsManagement';
import { checkCustomLink } from './favoriteUrlsModel';

afterEach(cleanup);

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });

describe('a custom favourite link', () => {
  const favorites = [{ url: 'https://school.example/' }];
  it.each([
    ['  ', '', { ok: false, error: 'errorEmpty' }],
    ['  learn.example/a ', '', { ok: true, url: 'https://learn.example/a', name: 'learn.example' }],
    ['http://127.0.0.1:8080/x', ' 수업 ', { ok: true, url: 'http://127.0.0.1:8080/x', name: '수업' }],
    ['exa mple', '', { ok: false, error: 'errorInvalid' }],
    ['SCHOOL.example', '', { ok: false, error: 'alreadyExists' }],
  ])('%j named %j gives %j', (url, name, expected) => {
    expect(checkCustomLink(url, name, favorites)).toEqual(expected);
  });
});

function setup(patch: Partial<FavoriteUrlsDeps['service']> = {}) {
  let favorites: FavoriteUrl[] = [{ id: 1, url: 'https://school.example', name: '학교', sharedUrlId: null }];
  const catalogue: SharedUrl[] = [
    { id: 5, url: 'https://SCHOOL.example/', name: '학교 사이트', type: 'normal' },
    { id: 6, url: 'https://learn.example', name: '학습', type: 'normal' },
  ];
  const service: FavoriteUrlsDeps['service'] = {
    getSharedUrls: async () => catalogue,
    getUserFavorites: async () => favorites,
    addFavorite: vi.fn(async (input) => {
      const added = { id: favorites.length + 1, ...input } as FavoriteUrl;
      favorites = [...favorites, added];
      return added;
    }),
    deleteFavorite: vi.fn(async (id) => {
      favorites = favorites.filter((f) => f.id !== id);
      return true;
    }),
    ...patch,
  };
  const deps = { service, toast: vi.fn(), confirm: vi.fn(async () => true) };
  render(
    <HalvThemeProvider store={memory()}>
      <FavoriteUrlsManagement canGoBack goBack={() => undefined} deps={deps} />
    </HalvThemeProvider>,
  );
  return deps;
}

const settle = () => act(async () => undefined);

describe('the favourite links screen', () => {
  it('marks catalogue entries already added, adds from the catalogue, and removes after asking', async () => {
    const deps = setup();
    await settle();
    const buttons = screen.getAllByTestId('favorite-urls-catalogue-add') as HTMLButtonElement[];
    expect(buttons.map((b) => b.disabled)).toEqual([true, false]);
    await act(async () => fireEvent.click(buttons[1]));
    expect(deps.service.addFavorite).toHaveBeenCalledWith(
      expect.objectContaining({ url: 'https://learn.example', name: '학습' }),
    );
    expect(deps.toast).toHaveBeenCalledWith('success', expect.any(String));
    expect(screen.getAllByTestId('favorite-urls-item')).toHaveLength(2);
    await act(async () => fireEvent.click(screen.getAllByTestId('favorite-urls-remove')[0]));
    expect(deps.confirm).toHaveBeenCalled();
    expect(deps.service.deleteFavorite).toHaveBeenCalledWith(1);
  });

  it('refuses a duplicate on the add button and tells a duplicate the service found', async () => {
    const deps = setup({
      addFavorite: vi.fn(async () => Promise.reject(new Error(FAVORITE_URL_ALREADY_EXISTS))),
    });
    await settle();
    const add = screen.getByTestId('favorite-urls-add') as HTMLButtonElement;
    fireEvent.change(screen.getByTestId('favorite-urls-url'), { target: { value: 'School.example/' } });
    expect(add.disabled).toBe(true);
    fireEvent.change(screen.getByTestId('favorite-urls-url'), { target: { value: 'new.example' } });
    expect(add.disabled).toBe(false);
    await act(async () => fireEvent.click(add));
    expect(deps.service.addFavorite).toHaveBeenCalledWith({ url: 'https://new.example', name: 'new.example' });
    expect(deps.toast.mock.calls).toEqual([['error', expect.any(String)]]);
    fireEvent.change(screen.getByTestId('favorite-urls-url'), { target: { value: '' } });
    await act(async () => fireEvent.click(add));
    expect(screen.getByTestId('favorite-urls-error')).toBeTruthy();
  });

  it('says when the lists cannot be loaded', async () => {
    const deps = setup({ getUserFavorites: async () => Promise.reject(new Error('401')) });
    await settle();
    expect(deps.toast).toHaveBeenCalledWith('error', expect.any(String));
  });
});
