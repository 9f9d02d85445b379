// Where the page runs: inside the desktop shell, in a plain browser, or neither (no window at all).
import { orvelGlobal } from '../../orvel/shell';

export type PlatformName = 'orvel' | 'web' | 'unknown';

export interface PlatformInfo {
  name: PlatformName;
  isDesktop: boolean;
  isMobile: boolean;
  isWeb: boolean;
  supportsNativeSocket: boolean;
}

// The shell is present when it has injected its script interface objects into the page.
export function isOrvel(): boolean {
  const orvel = orvelGlobal();
  return orvel !== undefined && typeof orvel.core?.invoke === 'function';
}

export function getPlatformName(): PlatformName {
  if (isOrvel()) return 'orvel';
  if (typeof window !== 'undefined' && typeof document !== 'undefined') return 'web';
  return 'unknown';
}

export function getPlatformInfo(): PlatformInfo {
  const name = getPlatformName();
  return {
    name,
    isDesktop: name === 'orvel',
    isMobile: false,
    isWeb: name === 'web',
    supportsNativeSocket: name !== 'web',
  };
}

// The platform that telemetry and release names carry for this page. The native side calls itself 'orvel-tolvic'.
export function getMonitoringPlatform(): 'orvel-renderer' | 'web' {
  return isOrvel() ? 'orvel-renderer' : 'web';
}
