// The page's one clean-up orchestrator. Installing it hands it every registration made before (the services that
// register when they are made) and adds the storage; the page installs it at start-up, before the navigator.
import { getSessionRecoveryHelper } from '../auth/sessionRecoveryHelper';
import { installCleanupOrchestrator } from '../contracts/cleanupOrchestrator';
import { realTimers } from '../http/timers';
import { pageLocalStorage } from '../storage/localStore';
import { registerStorageCleanup } from '../storage/storageCleanup';
import { StorageHelper } from '../storage/storageHelper';
import { StateCleanupOrchestrator } from './stateCleanupOrchestrator';

let page: StateCleanupOrchestrator | null = null;

export function pageCleanupOrchestrator(): StateCleanupOrchestrator {
  if (page) return page;
  const orchestrator = new StateCleanupOrchestrator({
    timers: realTimers,
    removeItem: (key) => StorageHelper.removeItem(key),
    localStorage: pageLocalStorage,
    canRecoverSession: async () => (await getSessionRecoveryHelper().checkRecoverableSession()) !== null,
    log: console,
  });
  registerStorageCleanup(orchestrator);
  installCleanupOrchestrator(orchestrator);
  page = orchestrator;
  return orchestrator;
}

// A room exit of any kind (leave, sign-out): the room's stored data and its services go. Never rejects.
export function cleanupAfterRoomExit(reason: string): Promise<void> {
  return pageCleanupOrchestrator()
    .cleanupForRoomExit({ reason })
    .then(
      () => undefined,
      (error: unknown) => console.error('[StateCleanupOrchestrator] Room exit clean-up failed:', error),
    );
}
