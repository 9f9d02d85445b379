// The favourite-links screen's rules without React: a custom link is trimmed, gets "https://" without a scheme,
// must then be an address, takes its domain as the name when none is given, and may not repeat a favourite.
import type { FavoriteUrl, SharedUrl } from '../../services/sharedLinks/sharedUrlService';

export const normalizeFavoriteUrl = (url: string) => url.trim().toLowerCase().replace(/\/$/, '');

export type CustomLink =
  { ok: true; url: string; name: string } | { ok: false; error: 'errorEmpty' | 'errorInvalid' | 'alreadyExists' };

export function withScheme(text: string): string {
  const trimmed = text.trim();
  return /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
}

export function isFavorite(url: string, favorites: readonly Pick<FavoriteUrl, 'url'>[]): boolean {
  const wanted = normalizeFavoriteUrl(url);
  return favorites.some((f) => normalizeFavoriteUrl(f.url) === wanted);
}

export function checkCustomLink(
  urlText: string,
  nameText: string,
  favorites: readonly Pick<FavoriteUrl, 'url'>[],
): CustomLink {
  if (urlText.trim() === '') return { ok: false, error: 'errorEmpty' };
  const url = withScheme(urlText);
  let host: string;
  try {
    const parsed = new URL(url);
    host = parsed.hostname;
    if (!host || !/^https?:$/.test(parsed.protocol)) return { ok: false, error: 'errorInvalid' };
  } catch {
    return { ok: false, error: 'errorInvalid' };
  }
  if (isFavorite(url, favorites)) return { ok: false, error: 'alreadyExists' };
  return { ok: true, url, name: nameText.trim() || host };
}

/** Catalogue entries that are favourites already (by id or normalised address). */
export function alreadyAdded(link: SharedUrl, favorites: readonly FavoriteUrl[]): boolean {
  return favorites.some((f) => f.sharedUrlId === link.id) || isFavorite(link.url, favorites);
}
