// What the link tab decides without React: which links it offers (catalogue entries the teacher made favourites,
// then the other favourites as plain links), what a typed address becomes, what goes to the students, and how a
// link opens on the teacher's own screen or on a student's. Sign-in settings for the teacher never leave this
// machine: students get only the student half of a link's sign-in configuration.
import { parseHostLike, validateUrlInput } from '../../../../browser/collections/urlHelpers';
import type { LinkSignIn } from '../../../../browser/core/linkSignIn';
import type {
  FavoriteUrl,
  LoginConfigPair,
  SharedUrl,
  SignInConfig,
} from '../../../../services/sharedLinks/sharedUrlService';

export type BrowserType = 'inapp' | 'default';

/** Lower case, one trailing "/" removed: two favourites or links are the same when these are equal. */
export const normalizeLink = (url: string) => url.toLowerCase().replace(/\/$/, '');

export function offeredLinks(catalogue: readonly SharedUrl[], favorites: readonly FavoriteUrl[]): SharedUrl[] {
  if (favorites.length === 0) return [];
  const favoriteIds = new Set(favorites.map((f) => f.sharedUrlId).filter((id) => id !== null && id !== undefined));
  const favoriteUrls = new Set(favorites.map((f) => normalizeLink(f.url)));
  const matched = catalogue.filter((link) => favoriteIds.has(link.id) || favoriteUrls.has(normalizeLink(link.url)));
  const matchedIds = new Set(matched.map((link) => link.id));
  const matchedUrls = new Set(matched.map((link) => normalizeLink(link.url)));
  const rest = favorites
    .filter(
      (f) =>
        !(f.sharedUrlId !== null && f.sharedUrlId !== undefined && matchedIds.has(f.sharedUrlId)) &&
        !matchedUrls.has(normalizeLink(f.url)),
    )
    .map<SharedUrl>((f) => ({
      id: -f.id,
      url: f.url,
      name: f.name,
      description: f.description,
      faviconUrl: f.faviconUrl,
      type: 'normal',
    }));
  return [...matched, ...rest];
}

export type TypedLink = { ok: true; url: string } | { ok: false; error: string };

/** A typed address: "http://" for an IPv4 host and "https://" otherwise when it has no scheme. */
export function typedLink(text: string): TypedLink {
  const checked = validateUrlInput(text);
  return checked.valid ? { ok: true, url: checked.url } : { ok: false, error: checked.error };
}

/** Whether the Enter key sends the typed text: only when it looks like an address. */
export function looksLikeAddress(text: string): boolean {
  const trimmed = text.trim();
  return /^https?:\/\//i.test(trimmed) || parseHostLike(trimmed) !== null;
}

export interface LinkOptions {
  browserType: BrowserType;
  openOwn: boolean;
  signIn: boolean;
  focusMode: boolean;
}

export const DEFAULT_OPTIONS: LinkOptions = { browserType: 'inapp', openOwn: false, signIn: true, focusMode: true };

export const signInKind = (link: SharedUrl): 'auto' | 'smart' | null =>
  link.type === 'auto_login' ? 'auto' : link.type === 'smart_login' ? 'smart' : null;

/** Sign-in applies to sign-in links in the in-app browser with the option on. */
export const usesSignIn = (link: SharedUrl, options: LinkOptions) =>
  options.browserType === 'inapp' && options.signIn && signInKind(link) !== null;

// Only the student half travels.
const forStudents = (pair: LoginConfigPair | undefined): LoginConfigPair | undefined =>
  pair?.studentConfig ? { studentConfig: pair.studentConfig } : undefined;

export interface ShareRequest {
  sharedUrlId: number;
  url: string;
  name: string;
  type: string;
  options: {
    faviconUrl?: string | null;
    autoLoginConfig?: LoginConfigPair;
    smartLoginConfig?: LoginConfigPair;
    pinRoomConfig?: unknown;
    targetStudents?: string[];
    browserType: BrowserType;
  };
}

/**
 * The share message's parts. The target list is left out (everyone) when as many students are chosen as the panel
 * lists for the room.
 */
export function shareRequest(
  link: SharedUrl,
  options: LinkOptions,
  targets: readonly string[],
  studentCount: number,
): ShareRequest {
  const signIn = usesSignIn(link, options);
  return {
    sharedUrlId: link.id > 0 ? link.id : 0,
    url: link.url,
    name: link.name,
    type: link.type || 'normal',
    options: {
      faviconUrl: link.faviconUrl,
      autoLoginConfig: signIn ? forStudents(link.autoLoginConfig) : undefined,
      smartLoginConfig: signIn ? forStudents(link.smartLoginConfig) : undefined,
      pinRoomConfig: link.pinRoomConfig,
      targetStudents: targets.length === studentCount ? undefined : [...targets],
      browserType: options.browserType,
    },
  };
}

export type OpenPlan =
  { kind: 'external'; url: string } | { kind: 'inapp'; url: string; name: string; signIn?: LinkSignIn };

function signInOpen(config: SignInConfig | undefined, url: string): LinkSignIn | undefined {
  if (!config?.enabled || !config.loginPageUrl) return undefined;
  return {
    loginPageUrl: config.loginPageUrl,
    username: config.username,
    password: config.password,
    homePageUrl: config.homePageUrl || url,
    timing: config.timing,
    formSelectors: config.formSelectors,
  };
}

/** The teacher's own-screen open: the system browser for "default", else the in-app browser with the teacher's sign-in. */
export function ownOpen(link: SharedUrl, options: LinkOptions): OpenPlan {
  if (options.browserType === 'default') return { kind: 'external', url: link.url };
  const pair = link.type === 'smart_login' ? link.smartLoginConfig : link.autoLoginConfig;
  const signIn = usesSignIn(link, options) ? signInOpen(pair?.teacherConfig, link.url) : undefined;
  return { kind: 'inapp', url: link.url, name: link.name, signIn };
}

export interface ReceivedLink {
  sharedUrlId: unknown;
  url: unknown;
  name: unknown;
  type: unknown;
  autoLoginConfig: unknown;
  smartLoginConfig: unknown;
  browserType: unknown;
}

const pairOf = (value: unknown): LoginConfigPair | undefined =>
  typeof value === 'object' && value !== null ? (value as LoginConfigPair) : undefined;

/** A student's open: "default" links without sign-in go to the system browser; others to the in-app browser. */
export function studentOpen(entry: ReceivedLink): OpenPlan | null {
  if (typeof entry.url !== 'string' || !/^https?:\/\//i.test(entry.url)) return null;
  const url = entry.url;
  const name = typeof entry.name === 'string' && entry.name ? entry.name : url;
  const pair = pairOf(entry.type === 'smart_login' ? entry.smartLoginConfig : entry.autoLoginConfig);
  const signIn = signInOpen(pair?.studentConfig, url);
  if (entry.browserType === 'default' && !signIn) return { kind: 'external', url };
  return { kind: 'inapp', url, name, signIn };
}
