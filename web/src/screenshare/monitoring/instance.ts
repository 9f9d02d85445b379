// The page's monitoring service with its neighbours: the projection stream adapter (the registry's and the
// screen-share manager's), the teacher receive preferences (kept and bound to the network budget by the settings
// service), the clean-up orchestrator's "MonitoringService" and the class clean-up's monitoring entry. Page thread.
import { registerClassroomService } from '../../services/contracts/classroomServices';
import { cleanupRegistry } from '../../services/contracts/cleanupOrchestrator';
import { registerRegistryNeighbour } from '../../services/contracts/registryNeighbours';
import { registerE2EHooks } from '../../services/e2e/e2eHooks';
import { realTimers } from '../../services/http/timers';
import { teacherReceivePreferences } from '../../services/settings';
import type { HoldAwareCleanup } from '../orvel-webrtc/laterParts';
import { forgetScreenShareDiagKeys, reportScreenShareDiag, reportScreenShareDiagOnce } from './diagnostics';
import type { MonitoringAuthorityPort } from './monitoringSeams';
import { SurveillanceRestoreLatch, type RestoreBaseline } from './restoreLatch';
import { MonitoringService } from './monitoringService';
import { ThumbnailLivenessWatchdog } from './thumbnailLiveness';
import { createProjectionStreamAdapter } from './projectionStreamAdapter';
import { getSessionVisibilityManager } from '../visibility/instance';

let authority: MonitoringAuthorityPort | null = null;

/** The teacher's receive seeds as the WebRTC service keeps them. */
export interface TeacherReceiveSeedPort {
  prepare(reason: string): void;
  invalidate(reason: string): void;
  // The committed thumbnail baseline a return to the grid restores, if any.
  committedBaseline(): RestoreBaseline | null;
}

let seedPort: TeacherReceiveSeedPort | null = null;

/** The WebRTC service's receive seeds. Returns the function that takes them back. */
export function registerTeacherReceiveSeedPort(next: TeacherReceiveSeedPort): () => void {
  seedPort = next;
  return () => {
    if (seedPort === next) seedPort = null;
  };
}

/** The room's side: whether this client hosts the running class. Returns the function that takes it back. */
export function registerMonitoringAuthority(next: MonitoringAuthorityPort): () => void {
  authority = next;
  return () => {
    if (authority === next) authority = null;
  };
}

// The page's watch over the students' thumbnails: it runs while this client hosts the running class on the
// thumbnail grid with no return to it pending; the WebRTC service drives its rounds.
export const pageThumbnailLiveness = new ThumbnailLivenessWatchdog({
  active: () => {
    const monitoring = getMonitoringService();
    return (
      (authority?.hostInRunningClass() ?? false) &&
      monitoring.isThumbnailMonitoring() &&
      monitoring.getPendingSurveillanceResumeState().mode === null
    );
  },
  report: ({ cause, clientId, message }) =>
    reportScreenShareDiag({
      lane: 'thumbnail',
      role: 'teacher',
      phase: 'liveness',
      outcome: cause === 'liveness_recovered' || cause === 'screen_missing_resolved' ? 'ok' : 'fail',
      cause,
      clientId,
      message: message ?? cause,
    }),
  log: console,
});

// The page's surveillance restore latch.
export const pageRestoreLatch = new SurveillanceRestoreLatch({ now: () => realTimers.now(), log: console });

export function getMonitoringService(): MonitoringService {
  return MonitoringService.getInstance(
    () =>
      new MonitoringService({
        seams: {
          prepareSeed: (reason) => seedPort?.prepare(reason),
          invalidateSeed: (reason) => {
            seedPort?.invalidate(reason);
            pageThumbnailLiveness.forgetSeeds();
          },
          openRestoreLatch: (info) => void pageRestoreLatch.open(seedPort?.committedBaseline() ?? null, info),
          noteFreshnessRestored: ({ epoch }) => void pageRestoreLatch.noteFreshnessRestored({ epoch }),
          dropRestoreLatch: (reason) => pageRestoreLatch.drop(reason),
          noteLivenessSample: ({ clientId, at }) => pageThumbnailLiveness.noteSample(clientId, at),
          forgetLiveness: (clientId) => pageThumbnailLiveness.forget(clientId),
        },
        timers: realTimers,
        diag: (event) => reportScreenShareDiag(event),
        diagOnce: (key, event) => void reportScreenShareDiagOnce(key, event),
        forgetDiagKeys: forgetScreenShareDiagKeys,
        authority: { hostInRunningClass: () => authority?.hostInRunningClass() ?? false },
        visibility: {
          canonicalizeNow: (reason, receipt) =>
            getSessionVisibilityManager().triggerImmediateCanonicalizationOnFreshReceipt({ ...receipt, reason }),
          setActiveStreams: (list) => getSessionVisibilityManager().consumeProjectedActiveStreams(list),
          noteSurveillanceReturnStart: ({ reason }) =>
            void getSessionVisibilityManager().noteSurveillanceReturnBegin(null, reason ?? 'monitoring-transition'),
        },
        surveillancePreference: () => teacherReceivePreferences.get().surveillance,
      }),
  );
}

export const projectionStreamAdapter = createProjectionStreamAdapter({ target: getMonitoringService });

/** The WebRTC service's teacher clean-ups wait out the surveillance hold of a return to the grid. */
export const pageHoldAwareCleanup: HoldAwareCleanup = {
  shouldDefer: () => getMonitoringService().getSurveillanceAuthorityHoldState().active,
  defer: (jobKey, job) =>
    void getMonitoringService().runHoldAwareCleanup({
      id: jobKey,
      domain: 'peer',
      owner: 'OrvelWebRTCService',
      reason: jobKey,
      terminal: false,
      execute: job,
    }),
};

const service = getMonitoringService();

// The visibility manager reports a return's transport, visibility and completion to the page's restore latch.
getSessionVisibilityManager().attachRestoreLatch({
  latch: () => {
    const latch = pageRestoreLatch.state();
    return latch
      ? {
          baselineAuthorityKey: latch.baselineAuthorityKey,
          contractSessionId: latch.contractSessionId,
          epoch: latch.epoch,
        }
      : null;
  },
  authorityHoldActive: () => service.getSurveillanceAuthorityHoldState().active,
  noteTransportReady: (report) => void pageRestoreLatch.noteTransportReady(report),
  noteVisibilitySettled: (report) => void pageRestoreLatch.noteVisibilitySettled(report),
  noteCompletionMarker: (report) => void pageRestoreLatch.noteCompletionMarker(report),
});
cleanupRegistry.register('MonitoringService', service, ['Storage']);
registerClassroomService('monitoring', {
  isMonitoring: () => service.isMonitoring(),
  stopMonitoring: async () => service.stopMonitoring(),
  cleanup: async () => service.cleanup(),
});
registerRegistryNeighbour('projectionStreams', projectionStreamAdapter);
registerE2EHooks({
  monitoringService: service,
  surveillanceRestoreLatch: pageRestoreLatch,
  projectionStreamAdapter,
});
