import { describe, expect, it } from 'vitest';
import {
  cleanupRegistry,
  installCleanupOrchestrator,
  pendingCleanupRegistrations,
  type CleanupParticipant,
} from './cleanupOrchestrator';
import { registerSurveillanceLaneRebuild, scheduleSurveillanceLaneRebuildAfterRejoin } from './surveillanceLanes';

const participant = (): CleanupParticipant => {
  const done = async () => ({ success: true, cleanedItems: [], failedItems: [], duration: 0 });
  return { cleanupForAppInit: done, cleanupForRoomExit: done, cleanupAll: done };
};

describe('contracts filled by later areas', () => {
  it('keeps clean-up registrations until an orchestrator is installed, then hands them over in order', () => {
    const early = participant();
    cleanupRegistry.register('ConnectionManager', early, ['Storage']);
    cleanupRegistry.register('Gone', participant());
    cleanupRegistry.unregister('Gone');
    expect(pendingCleanupRegistrations()).toEqual(['ConnectionManager']);

    const seen: unknown[][] = [];
    const uninstall = installCleanupOrchestrator({
      register: (...args) => void seen.push(['register', ...args]),
      unregister: (name) => void seen.push(['unregister', name]),
    });
    const late = participant();
    cleanupRegistry.register('Later', late, []);
    cleanupRegistry.unregister('Later');
    uninstall();
    expect(seen).toEqual([
      ['register', 'ConnectionManager', early, ['Storage']],
      ['register', 'Later', late, []],
      ['unregister', 'Later'],
    ]);
    expect(pendingCleanupRegistrations()).toEqual([]);
  });

  it('asks for lane rebuilds only once a handler is registered', () => {
    expect(scheduleSurveillanceLaneRebuildAfterRejoin('OrvelSocketBridge.reconnect')).toBeUndefined();
    const reasons: string[] = [];
    const unregister = registerSurveillanceLaneRebuild((reason) => void reasons.push(reason));
    scheduleSurveillanceLaneRebuildAfterRejoin('OrvelSocketBridge.reconnect');
    unregister();
    scheduleSurveillanceLaneRebuildAfterRejoin('again');
    expect(reasons).toEqual(['OrvelSocketBridge.reconnect']);
  });
});
