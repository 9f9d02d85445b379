// The page's one student presentation, over the native-path WebRTC service (receive contexts, realtime streams,
// quality requests), the monitoring service's streams, the screen-share manager and the room's service socket.
// Page thread.
import { realTimers } from '../../services/http/timers';
import { ServiceManager } from '../../services/registry/serviceManager';
import type { RoomState } from '../../services/room/roomState';
import type { RoomTransport } from '../../services/room/roomServiceTypes';
import { getGlobalScreenShareManager } from '../manager/instance';
import { getMonitoringService } from '../monitoring/instance';
import { enterFocusView, focusSessionKey, leaveFocusView } from '../monitoring/transitions/pageTransitions';
import { OrvelWebRTCService } from '../orvel-webrtc/orvelWebRTCService';
import type { ReceiveSeed } from '../receive-context/envelope';
import { inputLocks } from './inputLocks';
import { PresentationRequests } from './presentationRequest';
import { StudentPresentation, type ReceptionPort, type ReceptionSeed, type VideoProbe } from './studentPresentation';

const TAG = '[StudentPresentation]';
const DISPATCH_SOURCE = 'presentation';

interface RoomServiceView {
  getRoomState(): RoomState;
  getTransport(): RoomTransport;
}

const roomService = () => ServiceManager.getInstance().getService<RoomServiceView>('room');

type HeldSeed = ReceptionSeed & { seed: ReceiveSeed };

function pageReception(): ReceptionPort {
  const service = () => OrvelWebRTCService.getInstance();
  const monitoring = () => getMonitoringService().getMonitoringState();
  // The students the teacher watches: the streams the grid shows.
  const streamOf = (id: string) =>
    getGlobalScreenShareManager()
      .getActiveStreams()
      .find((entry) => entry.clientId === id);
  // Students whose last acknowledgement committed the realtime (video) baseline: their uplink starts from there.
  const videoCommitted = new Set<string>();
  return {
    isMonitored: (id) => streamOf(id) !== undefined,
    sessionIdOf: (id) => streamOf(id)?.sessionId ?? null,
    prepareSeed: (id) => {
      const seed = service().teacherSeeds.prepareBaseline('video', DISPATCH_SOURCE);
      if (!seed) return null;
      service().receiveContexts.presentationSeeds.hold(id, seed);
      return { video: seed.targetBaseline === 'video', seed } as HeldSeed;
    },
    // The grid keeps drawing the student's last picture in its tile until the stream takes over.
    showLastThumbnail: () => undefined,
    dispatch: async (id, prepared, timeoutMs) => {
      const webrtc = service();
      webrtc.focusedRealtimeStudentId = id;
      const sent = webrtc.teacherDispatch.dispatchTeacherReceiveContextForStudent(id, DISPATCH_SOURCE, {
        seed: (prepared as HeldSeed).seed,
        forceRedelivery: true,
      });
      if (sent.status !== 'dispatched') return false;
      const ack = await webrtc.receiveContexts.authority.waitForAck(id, {
        requestId: sent.requestId ?? undefined,
        lineageId: sent.lineageId ?? undefined,
        epoch: sent.epoch ?? undefined,
        timeoutMs,
      });
      if (ack?.targetBaseline === 'video') videoCommitted.add(id);
      else videoCommitted.delete(id);
      return ack !== null;
    },
    realtimeReady: (id) => videoCommitted.has(id) || service().hasLiveRealtimeStream(id),
    restore: async (id) => {
      const before = monitoring();
      service().receiveContexts.presentationSeeds.deactivate(id);
      // Realtime again when the student was the one in full view or realtime mode was on, else the grid's mode.
      if (before.isRealtimeMode || before.selectedStream?.clientId === id)
        await enterFocusView(before.selectedStream?.clientId ?? id);
      else await leaveFocusView(id);
    },
  };
}

function hiddenVideo(stream: MediaStream): VideoProbe {
  const video = document.createElement('video');
  video.muted = true;
  video.autoplay = true;
  video.playsInline = true;
  video.style.display = 'none';
  video.srcObject = stream;
  document.body.appendChild(video);
  void video.play().catch(() => undefined);
  return {
    element: video,
    isReady: () => video.readyState >= 2 && video.videoWidth > 0,
    close: () => {
      video.srcObject = null;
      video.remove();
    },
  };
}

let instance: StudentPresentation | null = null;
let requests: PresentationRequests | null = null;

function pageRequests(): PresentationRequests {
  requests ??= new PresentationRequests(realTimers, {
    hostId: () => roomService()?.getRoomState().hostId ?? null,
    log: console,
  });
  requests.attach(roomService()?.getTransport() ?? null);
  return requests;
}

export function getStudentPresentation(): StudentPresentation {
  if (instance) return instance;
  const manager = () => getGlobalScreenShareManager();
  const webrtc = () => OrvelWebRTCService.getInstance();
  instance = new StudentPresentation({
    timers: realTimers,
    room: () => {
      const state = roomService()?.getRoomState();
      return state ? { roomId: state.roomId, classStarted: state.classStarted, isHost: state.isHost } : null;
    },
    networkMode: () => manager().getNetworkMode(),
    // The student is pinned to realtime meanwhile; its end asks again for the mode it had before.
    beginRealtimeQuality: (id) => {
      const service = webrtc();
      const pins = service.teacherSend.ctx.presentation;
      pins.pinPresentationQuality(id);
      const mode = pins.resolvePresentationQuality(id, service.teacherQuality.lastMode(id) ?? 'surveillance');
      service.teacherQuality.requestQualityControl(id, mode, { authoritySource: 'authoritative' });
      return () => {
        service.receiveContexts.presentationSeeds.deactivate(id);
        if (service.focusedRealtimeStudentId === id) service.focusedRealtimeStudentId = null;
        const back = pins.releasePresentationQuality(id);
        if (back)
          service.teacherQuality.requestQualityControl(id, back, { authoritySource: 'request', bypassGuards: true });
      };
    },
    reception: pageReception(),
    receiveStream: (id) => (webrtc().tables.remoteStreams.get(focusSessionKey(id)) as MediaStream | undefined) ?? null,
    openVideo: hiddenVideo,
    share: {
      isSharing: () => manager().getState().isSharing,
      start: () => manager().startScreenShare(),
      stop: () => manager().stopScreenShare(),
    },
    requests: pageRequests(),
    locks: inputLocks,
    log: console,
  });
  console.info(`${TAG} ready`);
  return instance;
}

/** Starts presenting a student; the room's socket may have changed since the last call. */
export function startStudentPresentation(roomId: number | string, studentId: string): Promise<void> {
  pageRequests();
  return getStudentPresentation().startStudentPresentation(roomId, studentId);
}

export function stopStudentPresentation(): Promise<void> {
  pageRequests();
  return getStudentPresentation().stopStudentPresentation();
}
