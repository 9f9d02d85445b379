// Host names the in-app browser treats specially. One place, so that a deployment changes them here only.

// The web search service: its account sign-in host, and the domain its other hosts share.
export const ACCOUNT_SIGN_IN_HOST = 'accounts.google.com';
export const SEARCH_SERVICE_DOMAIN = 'google.com';
// Paths on any of the search service's hosts that belong to its account sign-in.
export const ACCOUNT_SIGN_IN_PATHS = ['/o/oauth2', '/signin', '/ServiceLogin', '/accounts'];

// The services whose pages get a friendly tab title before the page names itself: a host belongs to a service when
// it contains the service's domain.
export const VIDEO_SERVICE_DOMAIN = 'youtube.com';
export const KOREAN_PORTAL_DOMAIN = 'naver.com';
export const CODE_HOSTING_DOMAIN = 'github.com';

// The regional student-learning portal, whose sign-in form the recorder reads through its own adapter.
export const SCHOOL_PORTAL_HOST = 'hi-learning.example';

// True for the account sign-in host itself (letter case ignored). Pages there are left alone by the detector.
export function isAccountSignInHost(host: string): boolean {
  return host.toLowerCase() === ACCOUNT_SIGN_IN_HOST;
}

// The favicon service: icons of favourite addresses by host (query keys `domain` and `sz`).
export const FAVICON_SERVICE_URL = 'https://www.google.com/s2/favicons';

// The web search service's home page and search address (the typed text goes in the query key `q`).
export const SEARCH_HOME_URL = 'https://www.google.com';
export const SEARCH_URL = 'https://www.google.com/search';

// The new-tab page's quick links: the home pages of four services, in the order shown.
export const QUICK_LINKS: readonly { name: string; url: string }[] = [
  { name: 'Google', url: 'https://www.google.com' },
  { name: 'YouTube', url: 'https://www.youtube.com' },
  { name: 'Naver', url: 'https://www.naver.com' },
  { name: 'GitHub', url: 'https://github.com' },
];
