// The host's room settings and class binding: what UPDATE_ROOM_SETTINGS, BIND_CLASS and UNBIND_CLASS change in a
// room, and what the room state updates carry of them.
import { isObject, text, type Json } from './values.js';

export interface RoomSettings {
  sameNetworkOnly: boolean;
  browserAccessAllowed: boolean;
  schoolCode: string | null;
  targetClasses: string[];
  // Students as the application names them: {grade, class, studentNumber, userName, sessionKey, ...} records.
  targetStudents: Json[];
  targetGroupNames: string[];
}

const records = (value: unknown): Json[] => (Array.isArray(value) ? value.filter(isObject) : []);

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string' && item.trim() !== '') : [];

// The settings a room starts with; a recovering teacher sends its restriction along with the create.
export function initialSettings(body: Json): RoomSettings {
  return {
    sameNetworkOnly: body.sameNetworkOnly === true,
    browserAccessAllowed: body.browserAccessAllowed !== false,
    schoolCode: null,
    targetClasses: [],
    targetStudents: [],
    targetGroupNames: [],
  };
}

// UPDATE_ROOM_SETTINGS: only the booleans given change; the reply echoes both.
export function updateSettings(settings: RoomSettings, body: Json): Json {
  if (typeof body.sameNetworkOnly === 'boolean') settings.sameNetworkOnly = body.sameNetworkOnly;
  if (typeof body.browserAccessAllowed === 'boolean') settings.browserAccessAllowed = body.browserAccessAllowed;
  return { sameNetworkOnly: settings.sameNetworkOnly, browserAccessAllowed: settings.browserAccessAllowed };
}

// BIND_CLASS replaces the binding; the notice to the bound classes is counted as delivered.
export function bindClass(settings: RoomSettings, body: Json): Json {
  settings.schoolCode = text(body.schoolCode) || null;
  settings.targetClasses = texts(body.targetClasses);
  settings.targetStudents = records(body.targetStudents);
  settings.targetGroupNames = texts(body.targetGroupNames);
  const targets = settings.targetClasses.length + settings.targetStudents.length + settings.targetGroupNames.length;
  return { ...bindingOf(settings), delivery: { sent: targets, failed: 0 } };
}

// UNBIND_CLASS removes one class ("grade-class"); with nothing left the whole binding goes.
export function unbindClass(settings: RoomSettings, body: Json): Json {
  const grade = text(body.grade);
  const cls = text(body.class);
  const name = grade && cls ? `${grade}-${cls}` : grade || cls;
  settings.targetClasses = name ? settings.targetClasses.filter((item) => item !== name) : [];
  if (settings.targetClasses.length === 0) {
    settings.schoolCode = null;
    settings.targetStudents = [];
    settings.targetGroupNames = [];
  }
  return bindingOf(settings);
}

export function bindingOf(settings: RoomSettings): Json {
  return {
    schoolCode: settings.schoolCode,
    targetClasses: [...settings.targetClasses],
    targetStudents: settings.targetStudents.map((student) => ({ ...student })),
    targetGroupNames: [...settings.targetGroupNames],
  };
}

// A MONITORING_VERBOSE order as the service issues it to the members of a room.
export function verboseOrder(roomNumber: number, order: Json): Json {
  return {
    enabled: order.enabled === true,
    ttlSec: order.ttlSec,
    reason: typeof order.reason === 'string' ? order.reason : 'support',
    issuedBy: typeof order.issuedBy === 'string' ? order.issuedBy : 'standin',
    roomId: roomNumber,
  };
}
