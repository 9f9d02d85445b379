// The application's version and release name. The compiled version stands in until the shell has reported its
// own through get_app_info.
import { invoke } from './invoke';
import type { AppInfo } from './orvelApi';
import { getMonitoringPlatform } from './platform';

const COMPILED_VERSION: string = import.meta.env.VORDA_APP_APP_VERSION || '0.7.0';
const RELEASE_PLATFORMS = new Set(['orvel-renderer', 'orvel-tolvic']);

let reported: string | null = null;
let backgroundQuery: 'none' | 'pending' | 'failed' = 'none';

export type Environment = 'development' | 'production';

export function normalizeEnvironment(environment?: string | null): Environment {
  const text = (environment ?? '').trim().toLowerCase();
  return text === 'development' || text === 'dev' ? 'development' : 'production';
}

// Synchronous: the reported version when known, else the compiled one while one background get_app_info runs.
export function getAppVersion(): string {
  try {
    if (reported) return reported;
    if (backgroundQuery === 'failed') return '0.0.0';
    if (backgroundQuery === 'none') {
      backgroundQuery = 'pending';
      invoke<AppInfo>('get_app_info').then(
        (info) => {
          reported = info.version;
          backgroundQuery = 'none';
        },
        (error) => {
          backgroundQuery = 'failed';
          console.error('[AppVersionHelper] Failed to get app version:', error);
        },
      );
    }
    return COMPILED_VERSION;
  } catch (error) {
    console.error('[AppVersionHelper] Failed to get app version:', error);
    return '0.0.0';
  }
}

export function getReleaseName(platform: string = getMonitoringPlatform(), environment?: string | null): string {
  const version = getAppVersion();
  if (!RELEASE_PLATFORMS.has(platform)) return version;
  const suffix = normalizeEnvironment(environment) === 'development' ? 'dev' : 'prod';
  return `halvorn@${version}+${platform}.${suffix}`;
}

export async function getAppVersionAsync(
  platform: string = getMonitoringPlatform(),
  environment?: string | null,
): Promise<string> {
  try {
    const info = await invoke<AppInfo>('get_app_info');
    reported = info.version;
  } catch (error) {
    console.error('[AppVersionHelper] Failed to get app version async:', error);
  }
  return getReleaseName(platform, environment);
}

/** @internal For tests: forget what the shell reported. */
export function resetAppVersionForTests(): void {
  reported = null;
  backgroundQuery = 'none';
}
