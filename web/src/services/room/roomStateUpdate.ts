// Merging a ROOM_STATE_UPDATE pushed by the service into the room state: class status, host, roster (full or
// delta, ordered by a revision per room number), room settings and class binding. Single page thread.
import type { TargetStudent } from '../classBinding/model';
import type { ClientProfile, KeptField, RoomBinding, RoomState, RoomStateManager, TeacherHandoff } from './roomState';

export interface RoomStateEvent {
  eventType?: string;
  roomId?: number | null;
  clientId?: string;
  clientCount?: number;
  clients?: Record<string, ClientProfile>;
  client?: ClientProfile;
  rosterMode?: string;
  revision?: number;
  classStarted?: boolean;
  startedBy?: string | null;
  startedAt?: string | null;
  updatedAt?: string | null;
  newHostClientId?: string | null;
  hostClientId?: string | null;
  hostId?: string | null;
  networkMode?: string;
  sameNetworkOnly?: boolean;
  browserAccessAllowed?: boolean;
  schoolCode?: string | null;
  targetClasses?: string[] | null;
  targetStudents?: unknown;
  targetGroupNames?: string[] | null;
  teacherHandoff?: TeacherHandoff | null;
  activeStreams?: unknown[];
}

/** The roster revision the service last told, for one room number. */
export class RosterRevision {
  roomId: number | null = null;
  revision = 0;

  reset(roomId: number | null = null): void {
    this.roomId = roomId;
    this.revision = 0;
  }
}

export interface MergeResult {
  classEnded: boolean;
  /** Why the roster revision is out of order, when it is. */
  outOfOrder: string | null;
}

const present = (v: unknown) => v !== undefined;
const hostOf = (e: RoomStateEvent) =>
  [e.newHostClientId, e.hostClientId, e.hostId].find((v) => typeof v === 'string' && v.trim() !== '') as
    string | undefined;
// Bound students are records ({grade, class, userName, sessionKey, ...}); anything else in the list is dropped.
const studentsOrNull = (v: unknown): TargetStudent[] | null => {
  const students = Array.isArray(v)
    ? v.filter((item) => typeof item === 'object' && item !== null && !Array.isArray(item))
    : [];
  return students.length > 0 ? (students as TargetStudent[]) : null;
};
const listOrNull = (v: unknown): string[] | null => (Array.isArray(v) && v.length > 0 ? (v as string[]) : null);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

export function mergeRoomStateUpdate(
  manager: RoomStateManager,
  event: RoomStateEvent,
  roster: RosterRevision,
): MergeResult {
  const state = manager.getState();
  const patch: Partial<RoomState> = {};
  const allowClearFields: KeptField[] = [];
  const type = event.eventType;
  let classEnded = false;

  if (type === 'classStart') {
    patch.classStarted = true;
    patch.startedBy = event.startedBy ?? event.clientId;
    patch.startedAt = event.startedAt ?? event.updatedAt;
  } else if (type === 'classEnd') {
    Object.assign(patch, { classStarted: false, startedBy: null, startedAt: null });
    allowClearFields.push('startedBy', 'startedAt');
    classEnded = true;
  } else if (typeof event.classStarted === 'boolean') {
    patch.classStarted = event.classStarted;
    patch.startedBy = event.startedBy;
    patch.startedAt = event.startedAt;
  }

  const eventHost = hostOf(event);
  let host = eventHost ?? state.hostId ?? undefined;
  if (!host && type === 'classStart') host = textOrNull(event.startedBy) ?? undefined;
  if (type === 'leave' && !eventHost && state.hostId !== null && event.clientId === state.hostId) {
    patch.hostId = null;
    patch.isHost = false;
    allowClearFields.push('hostId');
  } else if (host) {
    patch.hostId = host;
    patch.isHost = host === state.currentClientId;
  }

  const roomId = typeof event.roomId === 'number' ? event.roomId : state.roomId;
  if (roomId !== roster.roomId) roster.reset(roomId);
  const revision = typeof event.revision === 'number' && Number.isFinite(event.revision) ? event.revision : null;
  let outOfOrder: string | null = null;
  let rosterCountSet = false;
  if (event.rosterMode === 'delta' && typeof event.clientId === 'string') {
    const clients = { ...state.clients };
    if (type === 'join' && event.client) clients[event.clientId] = { ...event.client };
    if (type === 'leave' || type === 'timeout') delete clients[event.clientId];
    patch.clients = clients;
    patch.clientIds = Object.keys(clients);
    patch.clientCount = typeof event.clientCount === 'number' ? event.clientCount : patch.clientIds.length;
    rosterCountSet = true;
    if (revision !== null) {
      if (roster.revision !== 0 && revision > roster.revision + 1) {
        outOfOrder = `gap kept=${roster.revision} got=${revision}`;
      }
      roster.revision = Math.max(roster.revision, revision);
    }
  } else if (event.clients && typeof event.clients === 'object') {
    if (event.rosterMode === 'full' && revision !== null && revision < roster.revision) {
      outOfOrder = `stale full roster kept=${roster.revision} got=${revision}`;
    } else {
      patch.clients = { ...event.clients };
      patch.clientIds = Object.keys(event.clients);
      patch.clientCount = patch.clientIds.length;
      rosterCountSet = true;
      if (event.rosterMode === 'full' && revision !== null) roster.revision = revision;
    }
  }
  if (!rosterCountSet && typeof event.clientCount === 'number') patch.clientCount = event.clientCount;

  if (present(event.networkMode)) patch.networkMode = event.networkMode;
  if (typeof event.sameNetworkOnly === 'boolean') patch.sameNetworkOnly = event.sameNetworkOnly;
  if (typeof event.browserAccessAllowed === 'boolean') patch.browserAccessAllowed = event.browserAccessAllowed;
  if (roomId !== null) {
    const binding: RoomBinding = {
      roomId,
      schoolCode: textOrNull(event.schoolCode),
      targetClasses: listOrNull(event.targetClasses),
      targetStudents: studentsOrNull(event.targetStudents),
      targetGroupNames: listOrNull(event.targetGroupNames),
    };
    manager.rememberBinding(binding);
    patch.schoolBindingSynced = true;
    if (present(event.schoolCode)) patch.schoolCode = binding.schoolCode;
    if (present(event.targetClasses)) patch.targetClasses = binding.targetClasses;
    if (present(event.targetStudents)) patch.targetStudents = binding.targetStudents;
    if (present(event.targetGroupNames)) patch.targetGroupNames = binding.targetGroupNames;
  }
  patch.teacherHandoff = event.teacherHandoff?.available === true ? { ...event.teacherHandoff } : null;

  manager.updateRoom(patch, { allowClearFields });
  return { classEnded, outOfOrder };
}
