// What the app screens read from a catalogue entry or a favourite: the name to show, the launch configuration sent
// to students, and how an icon is drawn. Free of React.

type Json = Record<string, unknown>;

/** The app id that asks a student's device to come back to this application; no catalogue entry uses it. */
export const RETURN_TO_APP_ID = 'tovanta-self';

export const PLATFORM_FIELDS = {
  android: 'android_config',
  ios: 'ios_config',
  windows: 'windows_config',
  macos: 'macos_config',
  linux: 'linux_config',
} as const;

export type Platform = keyof typeof PLATFORM_FIELDS;

export interface CatalogApp {
  app_id: string;
  name?: string | null;
  name_i18n?: unknown;
  icon_url?: string | null;
  icon?: string | null;
  category?: string | null;
  android_config?: unknown;
  ios_config?: unknown;
  windows_config?: unknown;
  macos_config?: unknown;
  linux_config?: unknown;
}

export interface FavoriteApp {
  id: string;
  app_id: string;
  custom_name?: string | null;
  app_catalog?: CatalogApp | null;
}

export interface AppCategory {
  category: string;
  count: number;
  categoryName: string;
  icon: string;
}

type Log = Pick<Console, 'warn'>;

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const nonEmpty = (value: unknown): string | null => (typeof value === 'string' && value.trim() ? value : null);

/** `name_i18n` as an object or as JSON text; anything unreadable is logged and gives null. */
export function localizedNames(value: unknown, log: Log = console): Json | null {
  if (value === null || value === undefined || value === '') return null;
  if (isObject(value)) return value;
  if (typeof value === 'string') {
    try {
      const parsed: unknown = JSON.parse(value);
      if (isObject(parsed)) return parsed;
    } catch {
      // logged below
    }
  }
  log.warn('[AppCard] Unreadable name_i18n:', value);
  return null;
}

/** Korean name, else English, else `fallback`. */
export function localizedName(i18n: unknown, fallback: string, log?: Log): string {
  const names = localizedNames(i18n, log);
  return nonEmpty(names?.ko) ?? nonEmpty(names?.en) ?? fallback;
}

export function appDisplayName(app: CatalogApp, log?: Log): string {
  return localizedName(app.name_i18n, nonEmpty(app.name) ?? app.app_id, log);
}

export function favoriteDisplayName(favorite: FavoriteApp, log?: Log): string {
  return (
    nonEmpty(favorite.custom_name) ??
    (favorite.app_catalog ? appDisplayName(favorite.app_catalog, log) : null) ??
    favorite.app_id
  );
}

/** Every platform configuration that is present and readable JSON, keyed by platform; null when there is none. */
export function launchConfigOf(app: CatalogApp, log: Log = console): Partial<Record<Platform, unknown>> | null {
  const config: Partial<Record<Platform, unknown>> = {};
  for (const [platform, field] of Object.entries(PLATFORM_FIELDS) as [Platform, string][]) {
    const raw = (app as unknown as Json)[field];
    if (raw === null || raw === undefined || raw === '') continue;
    if (typeof raw !== 'string') {
      config[platform] = raw;
      continue;
    }
    try {
      config[platform] = JSON.parse(raw) as unknown;
    } catch {
      log.warn(`[ShareAppTab] Skipping unreadable ${field} of ${app.app_id}`);
    }
  }
  return Object.keys(config).length > 0 ? config : null;
}

/** An icon URL ending in ".svg", or with ".svg?" before a query, is drawn as SVG. */
export const isSvgIcon = (url: string): boolean => {
  const lower = url.toLowerCase();
  return lower.endsWith('.svg') || lower.includes('.svg?');
};
