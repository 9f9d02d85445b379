// Whole-application tests reach the page's service singletons through `window.__tovantaE2E`, and only when the
// shell runs with the switch TOVANTA_E2E_HOOKS=1; ordinary runs never expose them.
import {
  appEventBus,
  getAppVersion,
  getAppVersionAsync,
  getReleaseName,
  isOrvel,
  OrvelAPI,
  windowCommands,
} from '../bridge';
import { getFileSystemAdapter } from '../desktop/fileSystemAdapter';
import { loadServiceEndpoints } from '../endpoints';
import { monitoringLogger } from '../monitoring/monitoringLogger';
import { PrefixedKeyStore } from '../storage/prefixedKeyStore';
import { StorageHelper } from '../storage/storageHelper';

const E2E_SWITCH = 'TOVANTA_E2E_HOOKS';

const singletons = {
  OrvelAPI,
  windowCommands,
  appEventBus,
  getAppVersion,
  getAppVersionAsync,
  getReleaseName,
  StorageHelper,
  PrefixedKeyStore,
  monitoringLogger,
  loadServiceEndpoints,
  getFileSystemAdapter,
};

// Modules above the services (theme, texts, screens) add their own entries here.
const extras: Record<string, unknown> = {};

type E2EHooks = typeof singletons & Record<string, unknown>;

declare global {
  interface Window {
    __tovantaE2E?: E2EHooks;
  }
}

// Resolves with whether the hooks were installed. `loadHandles` brings in the handles that only tests use (their
// modules are loaded only when the hooks are on); the hooks appear once it has settled, so a test that sees them
// sees every handle.
export async function installE2EHooks(loadHandles?: () => Promise<unknown>): Promise<boolean> {
  if (!isOrvel()) return false;
  const value = await OrvelAPI.safeInvoke<string | null>('get_env_var', { name: E2E_SWITCH });
  if (value !== '1') return false;
  await loadHandles?.().catch((error: unknown) => console.error('[E2E] Loading the test handles failed:', error));
  window.__tovantaE2E = { ...extras, ...singletons };
  return true;
}

// Adds entries to the hooks, now when they are installed, else when they are.
export function registerE2EHooks(entries: Record<string, unknown>): void {
  Object.assign(extras, entries);
  if (typeof window !== 'undefined' && window.__tovantaE2E) Object.assign(window.__tovantaE2E, entries);
}
