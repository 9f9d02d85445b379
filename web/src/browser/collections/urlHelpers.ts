// Address helpers shared by the favourites, the collections and the share screens: one notion of "the same
// address", the short host shown in lists, and the check of what a teacher typed into an address field.
import { FAVICON_SERVICE_URL } from '../hosts';

// Two addresses are the same favourite or link when these forms are equal.
export function normalizeUrlForCompare(text: string): string {
  let url = text.trim().toLowerCase();
  if (url === '') return '';
  if (!url.startsWith('http://') && !url.startsWith('https://')) url = `https://${url}`;
  return url.replace(/\/+$/, '');
}

export function extractDisplayHost(url: string): string {
  if (!url) return '';
  const match = /^(?:[a-z][a-z0-9+.-]*:\/\/)?(?:www\.)?([^/:?#]+)/i.exec(url.trim());
  if (match?.[1]) return match[1];
  try {
    return new URL(url).host.replace(/^www\./, '');
  } catch {
    return url;
  }
}

const HOST_LIKE =
  /^(?:https?:\/\/)?(?:((?:\d{1,3}\.){3}\d{1,3})|(?:[a-zA-Z0-9가-힣-]+\.)+(?:[a-zA-Z]{2,}|한국))(?::(\d{1,5}))?(?:[/?#]\S*)?$/;

export interface HostLike {
  isIpv4Host: boolean;
}

export function parseHostLike(text: string): HostLike | null {
  const match = HOST_LIKE.exec(text.trim());
  if (!match) return null;
  const [, ipv4, port] = match;
  if (ipv4 && ipv4.split('.').some((octet) => Number(octet) > 255)) return null;
  if (port !== undefined && Number(port) > 65535) return null;
  return { isIpv4Host: ipv4 !== undefined };
}

export const isHostLike = (text: string): boolean => parseHostLike(text) !== null;

export function isParsableUrl(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

export type UrlValidation = { valid: true; url: string } | { valid: false; url: ''; error: string };

export function validateUrlInput(text: string): UrlValidation {
  const trimmed = text.trim();
  if (trimmed === '') return { valid: false, url: '', error: 'URL을 입력해주세요' };
  let url = trimmed;
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed)) {
    url = `${parseHostLike(trimmed)?.isIpv4Host ? 'http' : 'https'}://${trimmed}`;
  }
  if (isParsableUrl(url) || isHostLike(trimmed)) return { valid: true, url };
  return { valid: false, url: '', error: '올바른 URL 형식이 아닙니다' };
}

// A plain grey globe, for addresses without a host to ask the favicon service about.
export const DEFAULT_GLOBE_ICON =
  'data:image/svg+xml;utf8,' +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#9e9e9e" stroke-width="1.6">' +
      '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3c2.5 2.7 3.8 5.7 3.8 9s-1.3 6.3-3.8 9' +
      'M12 3c-2.5 2.7-3.8 5.7-3.8 9s1.3 6.3 3.8 9"/></svg>',
  );

export function defaultFaviconFor(url: string): string {
  let host: string;
  try {
    host = new URL(url).hostname;
  } catch {
    host = '';
  }
  if (!host) return DEFAULT_GLOBE_ICON;
  const query = new URLSearchParams({ domain: host, sz: '64' });
  return `${FAVICON_SERVICE_URL}?${query.toString()}`;
}
