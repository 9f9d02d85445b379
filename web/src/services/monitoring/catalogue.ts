// The event codes of the web interface as data: each code's default severity and domain, the sample codes, the
// per-code upload intervals and the media-path family rule. The service's console groups events by these codes.

export type Severity = 'debug' | 'info' | 'warn' | 'error' | 'fatal';

const SEVERITY_RANK: Record<Severity, number> = { debug: 0, info: 1, warn: 2, error: 3, fatal: 4 };

const severityRank = (severity: Severity): number => SEVERITY_RANK[severity] ?? SEVERITY_RANK.info;
export const isProblemSeverity = (severity: Severity): boolean => severityRank(severity) >= SEVERITY_RANK.warn;

type Domain =
  | 'auth'
  | 'roster'
  | 'webrtc'
  | 'screenshare'
  | 'network'
  | 'monitoring'
  | 'navigation'
  | 'memory'
  | 'room'
  | 'watcher';

const codes = (severity: Severity, ...names: string[]) => names.map((name) => [name, severity] as const);

const DOMAINS: Record<Domain, (readonly [string, Severity])[]> = {
  auth: codes('warn', 'AUTH_ACCOUNT_IN_USE', 'INITIAL_SETUP_ENROLLMENT_RECOVERY_REQUIRED'),
  roster: codes('warn', 'CLASS_JOIN_ROSTER_REGISTER_FAILED'),
  webrtc: [
    ...codes('warn', 'PEER_ICE_RESTART_FAILED'),
    ...codes('error', 'PEER_CONNECTION_FAILED'),
    ...codes('warn', 'PEER_CONNECTION_DISCONNECTED'),
    ...codes('error', 'PEER_CONNECTION_CREATE_FAILED', 'PEER_ICE_CONNECTION_FAILED'),
    ...codes(
      'warn',
      'PEER_ICE_CONNECTION_DISCONNECTED',
      'PEER_ICE_CANDIDATE_ERROR',
      'PEER_DATA_CHANNEL_ERROR',
      'PEER_DISCONNECT_GRACE_EXPIRED',
    ),
    ...codes('error', 'SIGNALING_TIMEOUT'),
    ...codes('warn', 'SIGNALING_DISCONNECTED', 'SIGNALING_MESSAGE_PARSE_FAILED'),
    ...codes('error', 'ROOM_REJOIN_RECOVERY_FAILED'),
    ...codes(
      'warn',
      'ORVEL_SIGNALING_REQUESTID_WITHOUT_PENDING',
      'ORVEL_SIGNALING_NO_PENDING_REQUEST_FOR_MSGTYPE',
      'WEBRTC_ANSWER_NO_MATCHING_PEER',
      'WEBRTC_ANSWER_VALIDATION_FAILED',
    ),
    ...codes('error', 'STUDENT_UPLINK_CONNECTION_FAILED'),
    ...codes('info', 'TEACHER_NETWORK_DEBUG_SUMMARY'),
    ...codes('warn', 'TEACHER_NETWORK_DEBUG_NATIVE_NO_SELECTED_PAIR'),
  ],
  screenshare: [
    ...codes('error', 'SCREENSHARE_TRANSPORT_FAILED', 'SCREENSHARE_RECEIVER_FAILED'),
    ...codes('warn', 'TEACHER_SHARE_PERF_SAMPLE'),
    ...codes('info', 'TEACHER_SHARE_PERF_RECOVERED'),
    ...codes(
      'warn',
      'TSHARE_RX_DECODE_STARVED',
      'TSHARE_RX_SAMPLE',
      'REALTIME_RX_SAMPLE',
      'CLASSROOM_NETWORK_TIER_STATE',
      'CLASSROOM_NETWORK_RECEIVE_FAILURE',
      'REALTIME_FULLSCREEN_UI_READY_REJECTED',
      'REALTIME_FULLSCREEN_RESIDUE_SKIPPED',
      'REALTIME_FULLSCREEN_SUCCESS_REPORT_HELD',
      'NATIVE_RECEIVE_FAILED_OVER_10S',
      'RECEIVER_FAILED_OVER_10S',
      'ORVEL_REALTIME_RECEIVE_FAILED_OVER_10S',
      'ORVEL_RECEIVE_FAILED_OVER_10S',
      'ORVEL_RECEIVER_STREAM_CHECK_FAILED',
      'ORVEL_VIDEO_PLAYBACK_RETRY_EXHAUSTED',
      'ORVEL_BIND_TEACHER_REMOTE_STREAM_FAILED',
    ),
    ...codes('info', 'SCREEN_SHARE_START_OK'),
    ...codes('warn', 'SCREEN_SHARE_START_FAILED'),
    ...codes(
      'info',
      'SCREEN_SHARE_STOP',
      'START_RESPONSE_IGNORED_ALREADY_SHARING',
      'START_RESPONSE_IGNORED_UNEXPECTED',
      'STOP_EVENT_MISSING_CLIENT_ID',
      'P2P_SHARE_MODE_FALLBACK',
      'P2P_STOP_OWNERSHIP_FALLBACK',
      'ROOM_STATE_MANAGER_UNAVAILABLE',
      'EFFECTIVE_LOCAL_CLIENT_ID_FALLBACK',
    ),
    ...codes(
      'warn',
      'ORVEL_THUMBNAIL_FIRST_FRAME_ACK_TIMEOUT',
      'ORVEL_THUMBNAIL_PRODUCER_RESUME_WITHOUT_FRAME',
      'ORVEL_THUMBNAIL_RESUME_ADAPTER_FAILED',
      'ORVEL_THUMBNAIL_RECEIPT_TIMEOUT_ARMED_WITH_DORMANT_PRODUCER',
      'ORVEL_TEACHER_RECEIPT_TIMEOUT_AFTER_RETURN',
      'ORVEL_CURRENT_EPOCH_RECEIPT_RECOLLECTION_TIMEOUT',
      'ORVEL_TEACHER_VIDEO_RECOVERY_REQUESTED',
      'ORVEL_SURVEILLANCE_RESUME_REREQUEST_EXHAUSTED',
      'ORVEL_RECV_PHASE_CONTAMINATION_BLOCKED',
    ),
  ],
  network: [
    ...codes('error', 'ROOM_CREATE_FAILED'),
    ...codes('warn', 'ROOM_CREATE_TIMEOUT'),
    ...codes('info', 'ROOM_CREATE_OK'),
    ...codes('error', 'ROOM_JOIN_FAILED'),
    ...codes('warn', 'ROOM_JOIN_TIMEOUT'),
    ...codes('info', 'ROOM_JOIN_OK'),
    ...codes('warn', 'ROOM_TRANSPORT_NOT_READY'),
    ...codes(
      'info',
      'ROOM_MEMBERSHIP_EVT',
      'ROOM_STATE_EVT',
      'SESSION_SUMMARY',
      'SESSION_RECOVERY_CANDIDATE',
      'SESSION_RECOVERY_OK',
      'ROOM_RECOVERY_OK',
    ),
    ...codes('warn', 'SESSION_RECOVERY_ABANDONED'),
    ...codes('error', 'SOCKET_CONNECT_FAILED'),
    ...codes('warn', 'SOCKET_DISCONNECTED'),
    ...codes('error', 'NETWORK_NO_RESPONSE', 'NETWORK_FETCH_5XX', 'NETWORK_FETCH_FAILED'),
    ...codes('info', 'NETWORK_SLOW_REQUEST'),
    ...codes('warn', 'ORVEL_SOCKET_BRIDGE_UNHANDLED_MSGTYPE', 'ROOM_RUNTIME_STATE_REPORT_REJECTED'),
  ],
  monitoring: [
    ...codes('info', 'MONITORING_VERBOSE_MODE'),
    ...codes('error', 'VORDA_COMPONENT_ERROR'),
    ...codes('warn', 'ORVEL_CONSOLE_WARN'),
    ...codes('error', 'ORVEL_CONSOLE_ERROR'),
    ...codes('warn', 'ORVEL_EARLY_CONSOLE_WARN'),
    ...codes('error', 'ORVEL_EARLY_CONSOLE_ERROR'),
    ...codes('info', 'ORVEL_RENDERER_STARTUP_PROBE'),
    ...codes('error', 'ORVEL_RENDERER_WINDOW_ERROR'),
    ...codes('fatal', 'ORVEL_RENDERER_FATAL_REPLAY'),
  ],
  navigation: [...codes('warn', 'NAVIGATION_LOOP_DETECTED'), ...codes('error', 'NAVIGATION_STATE_HANDLER_FAILED')],
  memory: [
    ...codes('warn', 'RENDERER_MEMORY_SAMPLE', 'RENDERER_MEMORY_SAMPLE_UNAVAILABLE', 'RENDERER_MEMORY_GAUGE_FAILED'),
    ...codes('info', 'RENDERER_MEMORY_RECOVERED'),
  ],
  room: [
    ...codes('warn', 'ORVEL_ROOM_KICK_CLIENT_HANDLED'),
    ...codes('info', 'ORVEL_ROOM_KICK_CLIENT_DUPLICATE_IGNORED'),
    ...codes('error', 'ORVEL_ROOM_KICK_CLIENT_FAILED'),
  ],
  watcher: codes('warn', 'WATCHER_SATISFIED_SNAPSHOT'),
};

export interface CatalogueEntry {
  code: string;
  severity: Severity;
  domain: Domain;
}

export const EVENT_CATALOGUE: ReadonlyMap<string, CatalogueEntry> = new Map(
  (Object.entries(DOMAINS) as [Domain, (readonly [string, Severity])[]][]).flatMap(([domain, entries]) =>
    entries.map(([code, severity]) => [code, { code, severity, domain }] as const),
  ),
);

// Periodic samples: never counted as problems and never put into the diagnostic trail.
const SAMPLE_CODES: ReadonlySet<string> = new Set([
  'TEACHER_SHARE_PERF_SAMPLE',
  'TSHARE_RX_SAMPLE',
  'REALTIME_RX_SAMPLE',
  'RENDERER_MEMORY_SAMPLE',
  'RENDERER_MEMORY_SAMPLE_UNAVAILABLE',
]);

export const isSampleCode = (code: string): boolean => SAMPLE_CODES.has(code);

// Minimum time between two uploads of the same code (outside the verbose window).
export const MIN_UPLOAD_INTERVAL_MS: ReadonlyMap<string, number> = new Map([
  ['RENDERER_MEMORY_SAMPLE_UNAVAILABLE', 1_800_000],
]);

export const DEFAULT_UPLOAD: Record<Severity, 'none' | 'log'> = {
  debug: 'none',
  info: 'none',
  warn: 'log',
  error: 'log',
  fatal: 'log',
};

// Media-path family codes: FAMILY_SIDE_STAGE_RESULT with an optional _CAUSE. OK implies info, FAIL implies warn.
const MEDIA_PATH_CODE = new RegExp(
  '^(?:TEACHER_BROADCAST|STUDENT_THUMBNAIL|REALTIME_FULLSCREEN)_(?:SEND|RECV)' +
    '_(?:STARTUP|SIGNALING|ICE|DECODE|RECOVERY)_(OK|FAIL)(?:_[A-Z0-9_]+)?$',
);

export function impliedSeverity(code: string): Severity | null {
  const match = MEDIA_PATH_CODE.exec(code);
  if (!match) return null;
  return match[1] === 'OK' ? 'info' : 'warn';
}

// The severity that decides how serious an event is: the reported one, raised to the implied one of a media-path
// family code.
export function effectiveSeverity(code: string, reported: Severity): Severity {
  const implied = impliedSeverity(code);
  return implied && severityRank(implied) > severityRank(reported) ? implied : reported;
}
