// A readable tab title for an address, shown until the page reports its own title.
import { CODE_HOSTING_DOMAIN, KOREAN_PORTAL_DOMAIN, SEARCH_SERVICE_DOMAIN, VIDEO_SERVICE_DOMAIN } from '../hosts';

export const DEFAULT_TAB_TITLE = 'Browser';
export const LOADING_TAB_TITLE = '로딩 중...';

export function friendlyTitle(url: string): string {
  try {
    const parsed = new URL(url);
    const host = parsed.hostname.toLowerCase().replace(/^www\./, '');
    const path = parsed.pathname;
    if (host.includes(VIDEO_SERVICE_DOMAIN)) {
      if (path.includes('/watch')) return 'YouTube - 동영상';
      if (path.includes('/results')) return 'YouTube - 검색';
      if (path.includes('/channel') || path.includes('/@')) return 'YouTube - 채널';
      return 'YouTube';
    }
    if (host.includes(SEARCH_SERVICE_DOMAIN)) return path.includes('/search') ? 'Google 검색' : 'Google';
    if (host.includes(KOREAN_PORTAL_DOMAIN)) return path.includes('/search') ? '네이버 검색' : '네이버';
    if (host.includes(CODE_HOSTING_DOMAIN)) {
      const segments = path.split('/').filter(Boolean);
      return segments.length > 0 ? `GitHub - ${segments.slice(0, 2).join('/')}` : 'GitHub';
    }
    const first = host.split('.')[0] ?? '';
    if (first === '') return DEFAULT_TAB_TITLE;
    return first.charAt(0).toUpperCase() + first.slice(1);
  } catch {
    return DEFAULT_TAB_TITLE;
  }
}
