// The in-class screen's room: the state the waiting room or a join handed over until the room service delivers
// its own, then the service's (kept through a momentary state without room id); who hosts; what participants are
// told about the teacher; and the recovery when the screen finds no room. Free of React; page thread only.
import type { Timers } from '../../services/http/timers';
import type { RoomState } from '../../services/room/roomState';
import { isTeacherAbsent } from './tools/classFunctions';

export const RECOVERY_AFTER_MS = 500;
export const NO_ROOM_RESET_AFTER_MS = 3_000;
export const RECOVERY_SOURCE = 'recovery';
export const TEACHER_RECOVERY_BLOCKED = '[useDefaultState] Teacher session recovery blocked by auth token';

export interface ScreenRoom {
  roomId: number | null;
  roomCode: string | null;
  hostId: string | null;
  isHost: boolean;
  currentClientId: string | null;
  classStarted: boolean;
  startedBy: string | null;
  startedAt: string | null;
  clients: Record<string, Record<string, unknown>>;
  clientIds: string[];
  /** When this client last (re)joined the room. */
  joinedAt?: string | null;
  /** The room reports that the host's connection dropped. */
  hostConnectionLost?: boolean;
}

/** The `Landing` route parameters: from the waiting room, or from a join straight into a running class. */
export interface LandingParams {
  fromWaitingRoom?: boolean;
  roomState?: Partial<ScreenRoom> | null;
  roomId?: number | null;
  roomCode?: string | null;
  isHost?: boolean;
  clientId?: string | null;
  classStarted?: boolean;
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export function screenRoomOf(state: Partial<RoomState> | Partial<ScreenRoom>): ScreenRoom {
  const clients = (state.clients ?? {}) as Record<string, Record<string, unknown>>;
  return {
    roomId: num(state.roomId),
    roomCode: text(state.roomCode),
    hostId: text(state.hostId),
    isHost: state.isHost === true,
    currentClientId: text(state.currentClientId),
    classStarted: state.classStarted === true,
    startedBy: text(state.startedBy),
    startedAt: text(state.startedAt),
    clients,
    clientIds: Array.isArray(state.clientIds) ? [...state.clientIds] : Object.keys(clients),
    joinedAt: text(state.joinedAt),
    hostConnectionLost: (state as Partial<RoomState>).hostConnectionLost === true,
  };
}

/** The room the route handed over, or null. */
export function roomOfParams(params: LandingParams | null | undefined): ScreenRoom | null {
  if (!params) return null;
  if (params.fromWaitingRoom && params.roomState) return screenRoomOf(params.roomState);
  if (num(params.roomId) === null) return null;
  return screenRoomOf({
    roomId: params.roomId ?? null,
    roomCode: params.roomCode ?? null,
    isHost: params.isHost,
    currentClientId: params.clientId ?? null,
    classStarted: params.classStarted,
  });
}

/** Follows the room service's states: its own once it has a room id, kept while a state without one passes. */
export function createRoomKeeper(params: LandingParams | null | undefined) {
  const handedOver = roomOfParams(params);
  let lastWithRoom: ScreenRoom | null = null;
  return {
    next(service: RoomState | null): ScreenRoom | null {
      if (service && service.roomId !== null) lastWithRoom = screenRoomOf(service);
      return lastWithRoom ?? handedOver;
    },
  };
}

/** The host: a signed-in teacher, or the client whose id is the room's host id. */
export const isHostOf = (room: ScreenRoom | null, teacherSignedIn: boolean): boolean =>
  teacherSignedIn || (room !== null && room.hostId !== null && room.hostId === room.currentClientId);

export interface TeacherInfo {
  name: string;
  avatarUrl: string | null;
  isAbsent: boolean;
}

export function teacherInfoOf(room: ScreenRoom): TeacherInfo {
  const host = room.hostId ? room.clients[room.hostId] : undefined;
  return {
    name: text(host?.userName) ?? '',
    avatarUrl: text(host?.avatarUrl),
    isAbsent: isTeacherAbsent({ ...room, starterId: room.startedBy }),
  };
}

// ---- recovery

export interface SavedSession {
  roomCode: string;
  userType: 'teacher' | 'student';
  clientId?: string;
  profile?: unknown;
}

export interface RecoveryDeps {
  getSession(): Promise<SavedSession | null>;
  clearSession(): Promise<unknown>;
  /** The signed-in teacher's access token when it is fresh, else null. */
  freshTeacherToken(): string | null;
  setReconnecting(roomCode: string, on: boolean): Promise<unknown>;
  join(
    clientId: string,
    roomCode: string,
    token: string | null,
    profile: Record<string, unknown>,
    source: string,
  ): Promise<unknown>;
  isHardFailure(error: unknown): boolean;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

export type RecoveryOutcome = 'none' | 'blocked' | 'joined' | 'failed' | 'cleared';

/** Joins the saved session's room again; a failure that makes another try pointless forgets the session. */
export async function recoverSavedSession(deps: RecoveryDeps): Promise<RecoveryOutcome> {
  const session = await deps.getSession().catch(() => null);
  if (!session || !session.roomCode || !session.clientId) return 'none';
  let token: string | null = null;
  if (session.userType === 'teacher') {
    token = deps.freshTeacherToken();
    if (!token) {
      deps.log.warn(TEACHER_RECOVERY_BLOCKED);
      return 'blocked';
    }
  }
  const profile = (session.profile && typeof session.profile === 'object' ? session.profile : {}) as Record<
    string,
    unknown
  >;
  await deps.setReconnecting(session.roomCode, true).catch(() => undefined);
  try {
    await deps.join(session.clientId, session.roomCode, token, profile, RECOVERY_SOURCE);
    return 'joined';
  } catch (error) {
    deps.log.warn('[useDefaultState] Session recovery failed:', error);
    if (!deps.isHardFailure(error)) return 'failed';
    await deps.clearSession().catch(() => undefined);
    return 'cleared';
  } finally {
    await deps.setReconnecting(session.roomCode, false).catch(() => undefined);
  }
}

export interface RecoveryScheduleDeps {
  timers: Timers;
  hasRoom(): boolean;
  hasRunningClass(): boolean;
  recover(): Promise<unknown>;
  resetToClassSelection(): void;
}

/** 500 ms after mount without a room: recovery; 3 s after mount, once recovery settled: without a room or a
 * running class, back to the class selection. Returns the cancel. */
export function scheduleRoomRecovery(deps: RecoveryScheduleDeps): () => void {
  let cancelled = false;
  let recovery: Promise<unknown> = Promise.resolve();
  const recoveryTimer = deps.timers.setTimeout(() => {
    if (cancelled || deps.hasRoom()) return;
    recovery = deps.recover().catch(() => undefined);
  }, RECOVERY_AFTER_MS);
  const resetTimer = deps.timers.setTimeout(() => {
    void recovery.then(() => {
      if (cancelled) return;
      if (!deps.hasRoom() || !deps.hasRunningClass()) deps.resetToClassSelection();
    });
  }, NO_ROOM_RESET_AFTER_MS);
  return () => {
    cancelled = true;
    deps.timers.clearTimeout(recoveryTimer);
    deps.timers.clearTimeout(resetTimer);
  };
}
