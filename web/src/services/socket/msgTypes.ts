// The message numbers of the service socket and the JSON envelope every frame carries.

export const MsgType = {
  INIT_CONNECTION: 0,
  CREATE_ROOM: 10,
  JOIN_ROOM: 11,
  LEAVE_ROOM: 12,
  HOST_CHANGE: 13,
  KICK_CLIENT: 14,
  BIND_CLASS: 15,
  UNBIND_CLASS: 16,
  UPDATE_ROOM_SETTINGS: 19,
  START_CLASS: 20,
  END_CLASS: 21,
  CLASSROOM_POLL: 22,
  CLASSROOM_QUIZ: 23,
  TEACHER_HANDOFF: 24,
  SCREEN_SHARE_START_REQUEST: 30,
  SCREEN_SHARE_TRANSMIT_RESULT: 31,
  SCREEN_SHARE_STOP_REQUEST: 32,
  REQUEST_SCREEN_SHARE_RESTART: 33,
  WAKE_STUDENT_SCREEN: 34,
  WAKE_STUDENT_SCREEN_RESULT: 35,
  ROOM_STATE_UPDATE: 40,
  ROOM_CLOSED: 41,
  CLASS_END_NOTIFICATION: 42,
  SCREEN_SHARE_NOTIFICATION: 43,
  SHARE_URL: 44,
  SHARE_URL_HISTORY: 45,
  SHARE_URL_RESULT: 46,
  MONITORING_VERBOSE: 47,
  HOST_CONNECTION_STATE: 48,
  LAUNCH_APP: 50,
  LAUNCH_APP_RESULT: 51,
  STUDENT_STATUS_REPORT: 52,
  STUDENT_STATUS_REQUEST: 53,
  HAND_RAISE: 54,
  HAND_LOWER: 55,
  FILE_PREPARE: 60,
  FILE_READY: 61,
  FILE_METADATA: 62,
  FILE_NACK: 63,
  FILE_COMPLETE: 64,
  FILE_ERROR: 65,
  FILE_CANCEL: 66,
  FILE_TRANSMISSION_COMPLETE: 67,
  LESSON_COLLECTION: 68,
  LESSON_COLLECTION_RECEIVED: 69,
  WEBRTC_SIGNALING: 70,
  DEVICE_BENCHMARK: 71,
  TEACHER_SHARE_SIGNALING: 72,
  MODE_SWITCH: 73,
  STATUS_SIGNALING: 74,
  RECOVERY_DIRECTIVE: 75,
  RESERVED_COMPAT_76: 76,
  RESERVED_COMPAT_77: 77,
  RESERVED_COMPAT_78: 78,
  ROOM_RUNTIME_STATE: 79,
  TOUCH_CONTROL: 80,
  TOUCH_CONTROL_RESULT: 81,
  TOUCH_CONTROL_STATE: 82,
  DRAWING_START: 84,
  // 85-87 carry two families, so a listener of either receives the other's messages too:
  // - drawing relay: the body names `senderClientId` and `targetClientId`; the drawing receiver takes only a success
  //   whose `targetClientId` is this client. Link-session bodies carry no `targetClientId`, so it drops them.
  // - link sessions: 85 is the start request, answered on 85 with its `requestId` (in the body, else the envelope); a
  //   success counts only for a start still waiting under that id, and a drawing has none. 86 (started) reaches the
  //   session listeners for any success with a body; 87 (end) is only sent, never listened for.
  // So a relayed drawing clear (86) also reaches the started listeners, and an error on 85 without a request id
  // fails the oldest waiting start.
  DRAWING_STROKE: 85,
  DRAWING_CLEAR: 86,
  DRAWING_UNDO: 87,
  URL_SESSION_START: 85,
  URL_SESSION_STARTED: 86,
  URL_SESSION_END: 87,
  URL_SESSION_ENDED: 88,
  URL_SESSION_QUERY: 89,
  FILE_COLLECTION_OPEN: 90,
  FILE_COLLECTION_CLOSE: 91,
  FILE_COLLECTION_STATUS: 92,
  FILE_COLLECTION_QUERY: 93,
  STUDENT_PRESENTATION: 97,
  HEARTBEAT: 99,
} as const;

// The names log lines use. Some numbers have none and are logged as "UNKNOWN(n)" like numbers outside the table;
// 85-87 are logged under their drawing-relay names.
const LOG_NAMES: Record<number, string> = {
  0: 'INIT_CONNECTION',
  10: 'CREATE_ROOM',
  11: 'JOIN_ROOM',
  12: 'LEAVE_ROOM',
  13: 'HOST_CHANGE',
  14: 'KICK_CLIENT',
  19: 'UPDATE_ROOM_SETTINGS',
  20: 'START_CLASS',
  21: 'END_CLASS',
  30: 'SCREEN_SHARE_START_REQUEST',
  31: 'SCREEN_SHARE_TRANSMIT_RESULT',
  32: 'SCREEN_SHARE_STOP_REQUEST',
  33: 'REQUEST_SCREEN_SHARE_RESTART',
  40: 'ROOM_STATE_UPDATE',
  41: 'ROOM_CLOSED',
  42: 'CLASS_END_NOTIFICATION',
  43: 'SCREEN_SHARE_NOTIFICATION',
  44: 'SHARE_URL',
  45: 'SHARE_URL_HISTORY',
  46: 'SHARE_URL_RESULT',
  47: 'MONITORING_VERBOSE',
  48: 'HOST_CONNECTION_STATE',
  50: 'LAUNCH_APP',
  51: 'LAUNCH_APP_RESULT',
  54: 'HAND_RAISE',
  55: 'HAND_LOWER',
  60: 'FILE_PREPARE',
  61: 'FILE_READY',
  62: 'FILE_METADATA',
  63: 'FILE_NACK',
  64: 'FILE_COMPLETE',
  65: 'FILE_ERROR',
  66: 'FILE_CANCEL',
  67: 'FILE_TRANSMISSION_COMPLETE',
  70: 'WEBRTC_SIGNALING',
  71: 'DEVICE_BENCHMARK',
  72: 'TEACHER_SHARE_SIGNALING',
  73: 'MODE_SWITCH',
  74: 'STATUS_SIGNALING',
  75: 'RECOVERY_DIRECTIVE',
  76: 'RESERVED_COMPAT_76',
  77: 'RESERVED_COMPAT_77',
  78: 'RESERVED_COMPAT_78',
  79: 'ROOM_RUNTIME_STATE',
  80: 'TOUCH_CONTROL',
  81: 'TOUCH_CONTROL_RESULT',
  82: 'TOUCH_CONTROL_STATE',
  85: 'DRAWING_STROKE',
  86: 'DRAWING_CLEAR',
  87: 'DRAWING_UNDO',
  88: 'URL_SESSION_ENDED',
  89: 'URL_SESSION_QUERY',
  90: 'FILE_COLLECTION_OPEN',
  91: 'FILE_COLLECTION_CLOSE',
  92: 'FILE_COLLECTION_STATUS',
  93: 'FILE_COLLECTION_QUERY',
  99: 'HEARTBEAT',
};

export function getMsgTypeName(msgType: number): string {
  return LOG_NAMES[msgType] ?? `UNKNOWN(${msgType})`;
}

// One frame as the service sends it. Notifications the service pushes have the same shape with status "success".
export interface SocketEnvelope<T = Record<string, unknown>> {
  msgType: number;
  status?: 'success' | 'error' | string;
  data?: T | null;
  message?: string;
  requestId?: string;
  [field: string]: unknown;
}

// One frame as this side sends it.
export interface OutgoingEnvelope {
  msgType: number;
  body: unknown;
  requestId?: string;
}
