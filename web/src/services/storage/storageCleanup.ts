// The storage's place in the page clean-up: the orchestrator removes the keys itself, so this participant only
// tells whether the page storage could be reached at all, which makes a clean-up without it fail visibly.
import type { CleanupParticipant, CleanupRegistry, CleanupResult } from '../contracts/cleanupOrchestrator';
import { pageLocalStorage } from './localStore';

function storageReachable(): Promise<CleanupResult> {
  const reachable = pageLocalStorage() !== null;
  return Promise.resolve({
    success: reachable,
    cleanedItems: reachable ? ['localStorage'] : [],
    failedItems: reachable ? [] : ['localStorage:unavailable'],
    duration: 0,
  });
}

const storageParticipant: CleanupParticipant = {
  cleanupForAppInit: storageReachable,
  cleanupForRoomExit: storageReachable,
  cleanupAll: storageReachable,
};

export function registerStorageCleanup(registry: CleanupRegistry): void {
  registry.register('Storage', storageParticipant);
}
