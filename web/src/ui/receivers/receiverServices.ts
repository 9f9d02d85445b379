// What the receiver components reach on the page: the teacher-share render source and recovery request (student),
// the student-stream sources (teacher), the safe detach and the pool of video elements. The page's set is built
// from the native-path WebRTC service; tests and the browser harness hand in their own. Page thread.
import { createContext, useContext } from 'react';
import { realTimers, type Timers } from '../../services/http/timers';
import type { TeacherShareStores } from '../../screenshare/teacher-share/shareStateMachine';
import {
  queryTeacherShareRenderSourceSnapshot,
  subscribeTeacherShareRenderSource,
  type TeacherShareRenderSource,
} from '../../screenshare/authority/renderSource';
import { getGlobalScreenShareManager } from '../../screenshare/manager/instance';
import { getMonitoringService } from '../../screenshare/monitoring/instance';
import { committedThumbnailSources } from '../../screenshare/monitoring/thumbnailViews';
import { OrvelWebRTCService } from '../../screenshare/orvel-webrtc/orvelWebRTCService';
import type { ScreenShareReceiverDeps } from '../../screenshare/receivers/screenShareReceiverController';
import {
  TeacherShareReception,
  type RecoveryRequestInput,
  type RecoveryRequestResult,
} from '../../screenshare/receivers/teacherShareReception';
import { DetachScheduler, VideoElementPool, type VideoSurface } from '../../screenshare/receivers/videoSurface';

export type StudentStreamSources = Omit<
  ScreenShareReceiverDeps,
  'identity' | 'timers' | 'log' | 'detach' | 'onFirstFrame' | 'onContentRectChange' | 'onChange'
>;

export interface ReceiverServices {
  timers: Timers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  detach: DetachScheduler;
  videos: VideoElementPool<HTMLVideoElement & VideoSurface>;
  readRenderSource(participantId: string): TeacherShareRenderSource;
  subscribeRenderSource(participantId: string, listener: () => void): () => void;
  requestRecovery(input: RecoveryRequestInput): Promise<RecoveryRequestResult>;
  studentStreams: StudentStreamSources;
}

const createVideo = () => document.createElement('video') as HTMLVideoElement & VideoSurface;

/** Receiver services over a set of share stores and a recovery request. */
export function createReceiverServices(options: {
  stores: TeacherShareStores;
  requestRecovery(input: RecoveryRequestInput): Promise<RecoveryRequestResult>;
  studentStreams: StudentStreamSources;
  timers?: Timers;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}): ReceiverServices {
  const timers = options.timers ?? realTimers;
  return {
    timers,
    log: options.log ?? console,
    detach: new DetachScheduler(timers),
    videos: new VideoElementPool(createVideo),
    readRenderSource: (id) => queryTeacherShareRenderSourceSnapshot(options.stores, id),
    subscribeRenderSource: (id, listener) => subscribeTeacherShareRenderSource(options.stores, id, listener),
    requestRecovery: options.requestRecovery,
    studentStreams: options.studentStreams,
  };
}

/**
 * Student-stream sources without a realtime render target yet; committed thumbnails come from the given source
 * (none by default).
 */
export function idleStudentStreamSources(
  activeStreams: StudentStreamSources['activeStreams'] = () => [],
  thumbnails: Pick<StudentStreamSources, 'committedThumbnail' | 'subscribeThumbnails'> = {
    committedThumbnail: () => null,
    subscribeThumbnails: () => () => undefined,
  },
): StudentStreamSources {
  return {
    activeStreams,
    remoteStreamFor: () => null,
    // The teacher's canonical realtime render target is not built yet: the teacher-side receiver waits.
    canonicalRealtimeTarget: () => null,
    requestVideoRecovery: () => undefined,
    reportFrameReady: () => undefined,
    reportUiReady: () => undefined,
    peerState: () => ({ exists: false, iceConnectionState: null }),
    ...thumbnails,
    diagnostic: (code, details) => console.warn(`[OrvelScreenShareReceiver] ${code}`, details),
  };
}

/** The student's teacher-share reception of the page: the native-path service's own. */
export function getPageTeacherShareReception(): TeacherShareReception {
  return OrvelWebRTCService.getInstance().reception;
}

let pageServices: ReceiverServices | null = null;

export function getPageReceiverServices(): ReceiverServices {
  pageServices ??= createReceiverServices({
    stores: OrvelWebRTCService.getInstance().records.stores,
    requestRecovery: (input) => getPageTeacherShareReception().requestTeacherShareReceiverRecovery(input),
    studentStreams: {
      ...idleStudentStreamSources(
        () => getGlobalScreenShareManager().getActiveStreams(),
        committedThumbnailSources(getMonitoringService()),
      ),
      // The realtime side reads the service's receive paths and realtime runtime.
      ...OrvelWebRTCService.getInstance().studentStreamSources(),
    },
  });
  return pageServices;
}

export const ReceiverServicesContext = createContext<ReceiverServices | null>(null);

export function useReceiverServices(): ReceiverServices {
  return useContext(ReceiverServicesContext) ?? getPageReceiverServices();
}
