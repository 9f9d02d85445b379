// Pure pieces of the browser layer's looks and labels, kept apart so they are checked without a DOM.
import type { CSSProperties } from 'react';
import { QUICK_LINKS } from '../../browser/hosts';
import type { LocalFavorite } from '../../browser/collections/types';
import type { PaletteId } from '../../theme/palettes';

const LIGHT_PALETTES: ReadonlySet<PaletteId> = new Set(['daylight', 'cloud', 'forest', 'figma']);

export const colorSchemeFor = (palette: PaletteId): 'light' | 'dark' =>
  LIGHT_PALETTES.has(palette) ? 'light' : 'dark';

const HEX6 = /^#[0-9a-fA-F]{6}$/;

// An inactive tab's one-pixel corners: the border colour (text at alpha 0x60) blended over the background in
// advance, since the corner pieces sit over other tabs.
export function blendedBorder(text: string, background: string): string {
  if (!HEX6.test(text) || !HEX6.test(background)) return `${text}60`;
  const channel = (hex: string, at: number) => parseInt(hex.slice(at, at + 2), 16);
  const mixed = [1, 3, 5].map((at) => Math.round((channel(text, at) * 96 + channel(background, at) * 159) / 255));
  return `#${mixed.map((value) => value.toString(16).padStart(2, '0')).join('')}`;
}

export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

const bare = (host: string) => host.toLowerCase().replace(/^www\./, '');
const QUICK_HOSTS = new Set(QUICK_LINKS.map((link) => bare(hostOf(link.url))));

/** The bookmarks the bar and the new-tab page list: the quick links' own hosts are shown once, as quick links. */
export const listedBookmarks = (all: readonly LocalFavorite[]): LocalFavorite[] =>
  all.filter((favorite) => !QUICK_HOSTS.has(bare(hostOf(favorite.url))));

/** A tab's title: its own, else its host, else the new-tab title. */
export const tabTitle = (title: string | undefined, url: string): string => title || hostOf(url) || '새 탭';

export const deleteBookmarkMessage = (name: string) => `'${name}' 북마크를 삭제할까요?`;

// The application's mark, shown for the home tab, for pages without a favicon and on the blank tab's page.
export const BROWSER_LOGO = '/favicon.png';

export const ellipsis: CSSProperties = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };
