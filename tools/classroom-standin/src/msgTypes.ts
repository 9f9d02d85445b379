// The socket's message numbers that the stand-in itself handles; every other number is relayed inside a room.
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
  HEARTBEAT: 99,
} as const;

const NAMES = new Map<number, string>(Object.entries(MsgType).map(([name, value]) => [value, name]));

export const msgTypeName = (msgType: number): string => NAMES.get(msgType) ?? `MSG_${msgType}`;

// Body fields that name the sender of a relayed message, per message number. The relay overwrites them with the
// id the connection was bound to, so no member can speak in another's name. Message families add their own rows.
export const DEFAULT_SENDER_FIELDS = ['fromId', 'senderClientId'];
export const SENDER_FIELDS = new Map<number, string[]>();

export function senderFieldsOf(msgType: number): string[] {
  return SENDER_FIELDS.get(msgType) ?? DEFAULT_SENDER_FIELDS;
}
