// The socket's message numbers that the stand-in itself handles or pushes; relayRules.ts says what a member may relay.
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
  ROOM_STATE_UPDATE: 40,
  ROOM_CLOSED: 41,
  MONITORING_VERBOSE: 47,
  HOST_CONNECTION_STATE: 48,
  WEBRTC_SIGNALING: 70,
  TOUCH_CONTROL: 80,
  TOUCH_CONTROL_STATE: 82,
  HEARTBEAT: 99,
} as const;

const NAMES = new Map<number, string>(Object.entries(MsgType).map(([name, value]) => [value, name]));

export const msgTypeName = (msgType: number): string => NAMES.get(msgType) ?? `MSG_${msgType}`;
