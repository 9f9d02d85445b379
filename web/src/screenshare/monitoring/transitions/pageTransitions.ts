// The page's monitoring transitions over the native-path WebRTC service, and the focus view the in-class screen
// opens on one student: focused realtime for that student with the visibility manager in full view of its live
// session, and back to the thumbnail grid. Page thread.
import type { ActiveStreamRecord } from '../../manager/activeStreams';
import { OrvelWebRTCService } from '../../orvel-webrtc/orvelWebRTCService';
import { getSessionVisibilityManager } from '../../visibility/instance';
import { getMonitoringService } from '../instance';
import {
  createDesktopTransitionTransport,
  desktopTransitionSeeds,
  type DesktopTransitionPort,
} from './desktopTransport';
import { MonitoringTransitions } from './monitoringTransitions';

const TAG = '[FocusView]';

/** The live session the focus view's receiver shows for a student: its realtime receive path. */
export const focusSessionKey = (clientId: string) => `recv-rt-${clientId}`;

function desktopPort(service: OrvelWebRTCService): DesktopTransitionPort {
  return {
    dispatch: (id, source, seed) =>
      service.teacherDispatch.dispatchTeacherReceiveContextForStudent(id, source, { seed }),
    waitForAck: (id, identity) => service.receiveContexts.authority.waitForAck(id, identity),
    setRealtimeFocus: (id) => void (service.focusedRealtimeStudentId = id),
    realtimeReady: (id) => service.hasLiveRealtimeStream(id),
    syncSiblingHold: (hold, focused, source) =>
      service.lanes.syncOrvelSurveillanceSiblingThumbnailEmitHold(hold, focused, source),
    requestQualityControl: (id, mode, options) => service.teacherQuality.requestQualityControl(id, mode, options),
    requestQualityControlForAll: (mode, options) => service.teacherQuality.requestQualityControlForAll(mode, options),
    seeds: {
      prepareBaseline: (target, reason) => service.teacherSeeds.prepareBaseline(target, reason),
      commitAfterBarrier: (seed) => service.teacherSeeds.commitAfterBarrier(seed),
    },
  };
}

let transitions: MonitoringTransitions | null = null;

function pageTransitions(): MonitoringTransitions {
  if (transitions) return transitions;
  const service = OrvelWebRTCService.getInstance();
  const port = desktopPort(service);
  const monitoring = getMonitoringService();
  transitions = new MonitoringTransitions({
    monitoring,
    transport: createDesktopTransitionTransport(port),
    seeds: desktopTransitionSeeds(port),
    directTargets: () => monitoring.getMonitoringState().activeStreams.map((entry) => entry.clientId),
    // Every student of this application sends from the desktop: none takes its mode over a browser channel.
    isMobileStudent: () => false,
    log: console,
  });
  return transitions;
}

const streamOf = (clientId: string) =>
  getMonitoringService()
    .getMonitoringState()
    .activeStreams.find((entry) => entry.clientId === clientId) ?? { clientId };

/** The teacher opens one student in full view: realtime for it, the others' thumbnails held. */
export async function enterFocusView(clientId: string): Promise<void> {
  const monitoring = getMonitoringService();
  const snapshot = await pageTransitions().enterFocusedRealtime({
    context: 'focus-view',
    stream: streamOf(clientId),
    activeStreams: monitoring.getMonitoringState().activeStreams,
  });
  if (snapshot.isRealtimeMode && snapshot.selectedClientId === clientId) {
    void getSessionVisibilityManager().updateVisibility(
      { mode: 'fullscreen', selectedSession: focusSessionKey(clientId), currentPage: 0 },
      'focus-view',
    );
  }
}

/** The teacher goes back to the grid: every student's thumbnails resume in a new return epoch. */
export async function leaveFocusView(clientId: string | null): Promise<void> {
  const monitoring = getMonitoringService();
  void getSessionVisibilityManager().updateVisibility(
    { mode: 'thumbnail', selectedSession: null, currentPage: 0 },
    'focus-view-return',
  );
  await pageTransitions().returnFromFocusedRealtime({
    context: 'focus-view-return',
    activeStreams: monitoring.getMonitoringState().activeStreams,
    selectedStream: clientId ? streamOf(clientId) : null,
  });
  console.info(`${TAG} Returned to the grid`, { clientId });
}

const activeStreams = () => getMonitoringService().getMonitoringState().activeStreams;

/** The monitoring modes' realtime orchestration on the page: focused realtime, the realtime grid and back. */
export const pageModeOrchestration = {
  async enterFocusedRealtime(context: string, stream: ActiveStreamRecord) {
    const snapshot = await pageTransitions().enterFocusedRealtime({
      context,
      stream: activeStreams().find((entry) => entry.clientId === stream.clientId) ?? stream,
      activeStreams: activeStreams(),
    });
    return {
      isRealtimeMode: snapshot.isRealtimeMode && snapshot.selectedClientId === stream.clientId,
      selectedClientId: snapshot.selectedClientId,
    };
  },
  returnFromFocusedRealtime: (context: string, selected: ActiveStreamRecord | null) =>
    pageTransitions().returnFromFocusedRealtime({ context, activeStreams: activeStreams(), selectedStream: selected }),
  async startRealtimeGrid(context: string, streams: ActiveStreamRecord[]) {
    const snapshot = await pageTransitions().startRealtimeGrid({ context, activeStreams: streams });
    return { isRealtimeMode: snapshot.isRealtimeMode };
  },
  stopRealtimeGrid: (context: string, studentIds: string[]) =>
    pageTransitions().stopRealtimeGrid({ context, activeStreams: activeStreams(), p2pStudentIds: studentIds }),
};

/** The live picture the teacher receives from a student over its realtime path, once bound. */
export const realtimeMediaOf = (clientId: string) =>
  OrvelWebRTCService.getInstance().tables.remoteStreams.get(focusSessionKey(clientId)) ?? null;
