// Start-up chores of the main page: the one-time move of stored keys to their current prefixes, the release probe
// once per browser session, and the user id inside a teacher's access token.
import type { MonitoringLogger } from '../../services/monitoring/monitoringLogger';

export const MIGRATION_MARKER = '@tovanta:storage_migrated';
const MIGRATIONS: readonly [string, string][] = [
  ['@halvorn:', '@tovanta:'],
  ['@halv_class_groups_', '@tovanta_groups_'],
  ['@halvorn_shared_url_', '@tovanta_shared_url_'],
  ['@halv_shared_url_', '@tovanta_shared_url_'],
];

// A key already present under the new prefix keeps its value; the old key goes either way.
export function migrateStorageKeys(storage: Storage): void {
  try {
    if (storage.getItem(MIGRATION_MARKER) === 'true') return;
    for (const [oldPrefix, newPrefix] of MIGRATIONS) {
      const keys: string[] = [];
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key !== null && key.startsWith(oldPrefix)) keys.push(key);
      }
      for (const key of keys) {
        const target = newPrefix + key.slice(oldPrefix.length);
        const value = storage.getItem(key);
        if (storage.getItem(target) === null && value !== null) storage.setItem(target, value);
        storage.removeItem(key);
      }
    }
    storage.setItem(MIGRATION_MARKER, 'true');
  } catch (error) {
    console.error('[StorageMigration] Migration failed:', error);
  }
}

export const RELEASE_PROBE_KEY = '__HV_ORVEL_RELEASE_PROBE_SESSION_V2__:0.7.0';

export function sendReleaseProbe(session: Storage | null, logger: Pick<MonitoringLogger, 'info'>): boolean {
  try {
    if (session?.getItem(RELEASE_PROBE_KEY) === 'sent') return false;
    session?.setItem(RELEASE_PROBE_KEY, 'sent');
  } catch {
    // without session storage the probe goes every time
  }
  void logger.info({
    module: 'index.web',
    eventCode: 'ORVEL_RENDERER_RELEASE_PROBE',
    message: 'Orvel renderer release probe after logger initialization',
    origin: 'js-router',
    context: {
      handled: true,
      tags: { release_probe: true, phase: 'post-logger-init' },
      extra: { release_probe: true, phase: 'post-logger-init' },
    },
  });
  return true;
}

function base64UrlDecode(text: string): string {
  const base64 = text.replace(/-/g, '+').replace(/_/g, '/');
  const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
  const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

// The `user_uuid` claim of a token's payload (its second dot-separated part).
export function userUuidOfToken(token: string | null | undefined): string | null {
  if (!token) return null;
  try {
    const payload = token.split('.')[1];
    if (!payload) return null;
    const claims = JSON.parse(base64UrlDecode(payload)) as { user_uuid?: unknown };
    return typeof claims.user_uuid === 'string' && claims.user_uuid !== '' ? claims.user_uuid : null;
  } catch (error) {
    console.warn('[JWTHelper] Failed to decode token payload:', error);
    return null;
  }
}

export function randomSessionUserId(now: number, random: () => number = Math.random): string {
  return `session_${now}_${random().toString(36).slice(2, 15)}`;
}
