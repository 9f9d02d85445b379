// What the monitoring modes reach beyond the screen: the realtime orchestration and authority intents of the
// monitoring service, the teacher's realtime pictures, the session-visibility manager and the projection.
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import { getGlobalScreenShareManager } from '../../../screenshare/manager/instance';
import { getMonitoringService } from '../../../screenshare/monitoring/instance';
import { pageModeOrchestration, realtimeMediaOf } from '../../../screenshare/monitoring/transitions/pageTransitions';
import type { VisibilityState } from '../../../screenshare/visibility/visibilityTypes';
import { getSessionVisibilityManager } from '../../../screenshare/visibility/instance';
import { StorageHelper } from '../../../services/storage/storageHelper';
import { pageTools } from '../pageLaunchers';
import { createQualityPreferenceStore } from './qualityPreference';
import type { MediaLike } from './focusSource';
import type { ModeOrchestration, QualityPreference, RealtimeIntents } from './monitoringMode';

export interface MonitoringModeSeams {
  orchestration: ModeOrchestration;
  intents: RealtimeIntents;
  activeStreams(): ActiveStreamRecord[];
  realtimeMediaOf(clientId: string): MediaLike | null;
  /** The surveillance authority hold of a return to the thumbnails. */
  holdActive(): boolean;
  updateVisibility(state: VisibilityState, reason: string): void;
  /** The students the committed visibility plan shows as thumbnails. */
  visibleThumbnailIds(): string[];
  /** The monitoring projection as the service keeps it. */
  projection(): { isMonitoring: boolean; isRealtimeMode: boolean };
  resetProjection(context: string): void;
  setQualityPreference(preference: QualityPreference): void;
  /** The preference the last class left stored; null when none or unreadable. */
  storedQualityPreference(): Promise<QualityPreference | null>;
  /** The drawing overlay takes the double clicks while it is open. */
  drawingOpen(): boolean;
}

/**
 * The projection's entries, then the share manager's for students the projection does not list: while a student is
 * in full view its realtime entry lives in the manager and the projection may list nobody.
 */
export function knownActiveStreams(
  projected: ActiveStreamRecord[],
  managed: ActiveStreamRecord[],
): ActiveStreamRecord[] {
  const listed = new Set(projected.map((entry) => entry.clientId));
  return [...projected, ...managed.filter((entry) => !listed.has(entry.clientId))];
}

export function pageMonitoringModeSeams(): MonitoringModeSeams {
  const monitoring = getMonitoringService();
  const preferences = createQualityPreferenceStore(StorageHelper, console);
  return {
    orchestration: pageModeOrchestration,
    intents: monitoring,
    activeStreams: () =>
      knownActiveStreams(
        monitoring.getMonitoringState().activeStreams,
        getGlobalScreenShareManager().getActiveStreams(),
      ),
    realtimeMediaOf,
    holdActive: () => monitoring.getSurveillanceAuthorityHoldState().active,
    updateVisibility: (state, reason) => void getSessionVisibilityManager().updateVisibility(state, reason),
    visibleThumbnailIds: () => {
      const plan = getSessionVisibilityManager().getCommittedExecutionPlanSnapshot();
      return plan?.state.mode === 'thumbnail' ? plan.authoritativeVisibleClientIds : [];
    },
    projection: () => monitoring.getMonitoringState(),
    resetProjection: (context) =>
      monitoring.syncTeacherViewState({ state: { isMonitoring: false, isRealtimeMode: false }, context }),
    // The receive quality follows the view through the orchestration's quality requests; the preference names it
    // and is kept for the next start.
    setQualityPreference: (preference) => void preferences.write(preference),
    storedQualityPreference: () => preferences.read(),
    drawingOpen: pageTools.isDrawingVisible,
  };
}

/** Where no monitoring service runs (tests of other areas): every move holds at once, nothing is received. */
export const idleMonitoringModeSeams: MonitoringModeSeams = {
  orchestration: {
    enterFocusedRealtime: async (_context, stream) => ({ isRealtimeMode: true, selectedClientId: stream.clientId }),
    returnFromFocusedRealtime: async () => undefined,
    startRealtimeGrid: async () => ({ isRealtimeMode: true }),
    stopRealtimeGrid: async () => undefined,
  },
  intents: {
    primeRealtimeAuthorityIntent: () => undefined,
    getPendingRealtimeAuthorityIntent: () => null,
    clearRealtimeAuthorityIntent: () => undefined,
  },
  activeStreams: () => [],
  realtimeMediaOf: () => null,
  holdActive: () => false,
  updateVisibility: () => undefined,
  visibleThumbnailIds: () => [],
  projection: () => ({ isMonitoring: false, isRealtimeMode: false }),
  resetProjection: () => undefined,
  setQualityPreference: () => undefined,
  storedQualityPreference: async () => null,
  drawingOpen: () => false,
};
