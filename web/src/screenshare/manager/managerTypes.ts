// The global screen-share manager's vocabulary: its timings, its texts (the service's and the page's own), its state
// and its dependencies.
import type { Timers } from '../../services/http/timers';
import type { ActiveStreamRecord } from './activeStreams';
import type {
  PresentationSourcePort,
  ProjectionStreamsPort,
  ScreenShareAdapterPort,
  SessionMetricsPort,
  ShareServicePort,
} from './ports';

export const STOP_EVENT_DEDUP_MS = 1_200;
export const STOP_INTENT_SUPPRESS_MS = 5_000;
export const STOP_NOTIFY_DEDUP_MS = 2_000;
export const STALE_SURVEILLANCE_FRAME_MS = 8_000;
export const FULL_RESTART_COALESCE_MS = 2_000;
export const STOP_TIMEOUT_MS = 5_000;
export const ROLLBACK_TIMEOUT_MS = 5_000;
export const ADAPTER_DESTROY_TIMEOUT_MS = 1_000;
export const RESTART_PAUSE_MS = 150;
export const NETWORK_MODE = 'webrtc_p2p';

export const TEXTS = {
  rollbackPending: '이전 화면 공유 정리가 끝나지 않았습니다. 잠시 후 다시 시도해 주세요',
  noRoom: '방 정보가 없습니다',
  noSocket: '소켓 서비스를 사용할 수 없습니다',
  startReturnedFalse: 'Failed to start Orvel WebRTC screen share',
  notSupported: '이 환경에서는 화면 공유가 지원되지 않습니다',
  noSource: '화면 소스를 찾을 수 없습니다',
  startFailed: '화면 공유 시작 실패',
  stopFailed: 'Orvel WebRTC 화면 공유 중지 실패',
  stopTimeout: 'Stop timeout',
} as const;

export type StopDisposition = 'none' | 'terminal' | 'recoverable';

export interface ManagerState {
  isSharing: boolean;
  isRequesting: boolean;
  lastStopDisposition: StopDisposition;
  activeStreams: ActiveStreamRecord[];
  error: string | null;
  userCancelled: boolean;
}

export type StopOrigin =
  'explicit_user_stop' | 'self_stop_broadcast' | 'external_native_stop' | 'internal_cleanup' | string;

export interface StopIntent {
  origin: StopOrigin;
  reason: string;
  trace: string | null;
  sessionId: string | null;
  authoritative: boolean;
  at: number;
}

export interface StopNotification {
  clientId: string;
  roomId: string;
  reason: string;
  stopOrigin: string;
  at: number;
}

export interface CleanupOutcome {
  success: boolean;
  cleanedItems: string[];
  failedItems: string[];
  duration: number;
}

export interface ManagerDeps {
  service: ShareServicePort;
  adapter: ScreenShareAdapterPort | null;
  projection: ProjectionStreamsPort;
  timers: Timers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  sessionMetrics?: () => SessionMetricsPort | null;
  presentationSource?: () => PresentationSourcePort | null;
  serverUrl: string;
}
