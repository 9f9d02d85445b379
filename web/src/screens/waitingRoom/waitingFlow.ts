// What the waiting room decides before the lesson: who hosts, the class start and its one move to the lesson, the
// class-end notices, the host's ways out (with the students expelled, or the class kept on a whiteboard), the
// teacher hand-off claim, and the layout switch. Free of React; page thread only; timers are injected.
import type { Timers } from '../../services/http/timers';
import { clientRoleOf } from '../../services/room/clientId';
import type { RoomState } from '../../services/room/roomState';
import { MsgType } from '../../services/socket/msgTypes';
import type { ToastType } from '../../services/notifications/toastStore';

export const CLASS_START_MOVE_MS = 300;
const EXPEL_SETTLE_MS = 200;
export const MISSING_ROOM_MS = 1_000;
export const LAYOUT_STABLE_MS = 120;
const COMPACT_MIN_WIDTH = 680;
export const KICK_CLIENT = MsgType.KICK_CLIENT;
export const HOME_ROUTE = 'ClassSelection';

const sleep = (timers: Timers, ms: number) => new Promise<void>((resolve) => timers.setTimeout(resolve, ms));

type Toast = (type: ToastType, key: string, args?: Record<string, unknown>) => void;

/** The host is the client named as the room's host, or this client when the room says it hosts. */
export const isRoomHost = (state: RoomState, clientId: string | null | undefined): boolean =>
  (!!clientId && state.hostId === clientId) || state.isHost;

/** The students in the room: every participant with a student's id, other than this client. */
export const studentClientIds = (state: RoomState, self?: string | null): string[] =>
  state.clientIds.filter((id) => id !== self && clientRoleOf(id) === 'student');

export function whiteboardClientOf(state: RoomState): { id: string; deviceId: string | null } | null {
  for (const id of state.clientIds) {
    const profile = state.clients[id] ?? {};
    if (clientRoleOf(id) === 'whiteboard' || profile.clientKind === 'whiteboard_receiver') {
      return { id, deviceId: typeof profile.deviceId === 'string' && profile.deviceId ? profile.deviceId : null };
    }
  }
  return null;
}

// ---- start

export interface StartPort {
  startClass(roomId: number, startedBy: string): boolean;
}

/** Asks for the start; the text key of what went wrong, or null when the request went out. */
export function requestClassStart(
  classService: StartPort | null,
  state: RoomState,
  clientId: string,
  isHost: boolean,
): string | null {
  if (!isHost) return 'screen.class.waiting.error.onlyHostCanStart';
  if (state.roomId === null) return 'screen.class.waiting.error.invalidRoom';
  try {
    return classService?.startClass(state.roomId, clientId) ? null : 'screen.class.waiting.error.startFailed';
  } catch {
    return 'screen.class.waiting.error.startFailed';
  }
}

/** Tells each start of a class once: a room id with the class started, by someone, at some time. */
export class ClassStartWatch {
  private seen = new Set<string>();

  isNewStart(state: RoomState): boolean {
    if (!state.classStarted || !state.startedBy || !state.startedAt || state.roomId === null) return false;
    const key = `${state.roomId}|${state.startedBy}|${state.startedAt}`;
    if (this.seen.has(key)) return false;
    this.seen.add(key);
    return true;
  }
}

/** What the lesson screen is handed when the waiting room moves there. */
export const landingParamsOf = (state: RoomState, clientId: string, isHost: boolean) => ({
  fromWaitingRoom: true,
  roomState: {
    roomId: state.roomId,
    roomCode: state.roomCode,
    classStarted: state.classStarted,
    currentClientId: clientId,
    isHost,
    hostId: state.hostId,
    clients: state.clients,
    startedBy: state.startedBy,
    startedAt: state.startedAt,
  },
});

export interface ClassEndedRecord {
  reason?: unknown;
  endedBy?: unknown;
  endedByProfile?: Record<string, unknown> | null;
}

/** The notice for a class that ended while waiting: by reason, else who ended it. */
export function classEndedNotice(record: ClassEndedRecord): { key: string; args?: Record<string, unknown> } {
  if (record.reason === 'host_disconnect') return { key: 'screen.class.waiting.notification.classEndedHostDisconnect' };
  if (record.reason === 'emergency_stop') return { key: 'screen.class.waiting.notification.classEndedEmergency' };
  const profile = record.endedByProfile ?? {};
  const name =
    [profile.userName, profile.UserName, record.endedBy].find((value) => typeof value === 'string' && value) ?? '';
  return { key: 'screen.class.waiting.notification.classEnded', args: { name } };
}

// ---- leaving

export interface LeaveDeps {
  timers: Timers;
  room: {
    getRoomState(): RoomState;
    leaveRoom(): Promise<void>;
    beginHostExpelExit?(roomId: number): void;
  };
  handoff: {
    prepareTeacherHandoff(roomId: number, whiteboardClientId?: string): Promise<boolean>;
    endTeacherHandoff(roomId: number): Promise<boolean>;
  };
  sendMessage(msgType: number, body: unknown): boolean;
  whiteboard: { endTeacherSession(deviceId: string): Promise<void> };
  toast: Toast;
  resetHome(): void;
  currentRoute(): string | undefined;
  log: Pick<Console, 'warn' | 'error'>;
}

/** Removes every student of the room with the reason "class_ended"; the number asked to go. */
export async function expelStudents(deps: LeaveDeps, clientId: string): Promise<number> {
  const state = deps.room.getRoomState();
  if (state.roomId === null) return 0;
  const students = studentClientIds(state, clientId);
  if (students.length === 0) return 0;
  deps.room.beginHostExpelExit?.(state.roomId);
  for (const targetClientId of students) {
    try {
      deps.sendMessage(KICK_CLIENT, { roomId: state.roomId, targetClientId, reason: 'class_ended' });
    } catch (error) {
      deps.log.warn('[WaitingRoom] KICK_CLIENT not sent:', error);
    }
  }
  deps.toast('info', 'monitoring.leaveWithExpelToast', { count: students.length });
  await sleep(deps.timers, EXPEL_SETTLE_MS);
  return students.length;
}

/** Leaves the room and goes home, unless the join screen already took over; a failed leave goes home too. */
export async function leaveAndGoHome(deps: LeaveDeps): Promise<void> {
  try {
    await deps.room.leaveRoom();
  } catch (error) {
    deps.log.warn('[WaitingRoom] Leaving the room failed:', error);
  }
  if (deps.currentRoute() !== 'JoinClass') deps.resetHome();
}

export async function leaveWithOptionalExpel(deps: LeaveDeps, clientId: string, expel: boolean): Promise<void> {
  if (expel) await expelStudents(deps, clientId);
  await leaveAndGoHome(deps);
}

/** The class stays on the whiteboard: hand the teacher's role to it, then leave; a refusal keeps the room. */
export async function keepOnWhiteboard(deps: LeaveDeps, whiteboardClientId: string): Promise<boolean> {
  const roomId = deps.room.getRoomState().roomId;
  let prepared = false;
  try {
    prepared = roomId !== null && (await deps.handoff.prepareTeacherHandoff(roomId, whiteboardClientId));
  } catch (error) {
    deps.log.warn('[WaitingRoom] Whiteboard handoff failed:', error);
  }
  if (!prepared) {
    deps.toast('error', 'monitoring.whiteboardHandoffFailed');
    return false;
  }
  await leaveAndGoHome(deps);
  return true;
}

/** The class ends with the teacher: expel the students, end the hand-off and the whiteboard's session, leave. */
export async function endOnWhiteboard(
  deps: LeaveDeps,
  clientId: string,
  whiteboardDeviceId: string | null,
): Promise<boolean> {
  await expelStudents(deps, clientId);
  const roomId = deps.room.getRoomState().roomId;
  let ended = false;
  try {
    ended = roomId !== null && (await deps.handoff.endTeacherHandoff(roomId));
  } catch (error) {
    deps.log.warn('[WaitingRoom] Whiteboard handoff end failed:', error);
  }
  if (!ended) {
    deps.toast('error', 'monitoring.whiteboardEndFailed');
    return false;
  }
  if (whiteboardDeviceId) {
    void deps.whiteboard.endTeacherSession(whiteboardDeviceId).catch((error: unknown) => {
      deps.log.warn('[WaitingRoom] Ending the whiteboard teacher session failed:', error);
    });
  }
  await leaveAndGoHome(deps);
  return true;
}

// ---- hand-off claim

/** A refused activation names why in its `code` or its message. */
const refusalOf = (error: unknown): string => {
  const code = (error as { code?: unknown } | null)?.code;
  if (typeof code === 'string' && code) return code;
  return error instanceof Error ? error.message : String(error);
};

export interface ClaimDeps {
  claimTeacherHandoff(roomId: number): Promise<boolean>;
  confirm(titleKey: string, messageKey: string, args?: Record<string, unknown>): Promise<boolean>;
  freshAccessToken(): Promise<string | null>;
  activateTeacherSession(
    deviceId: string,
    accessToken: string | null,
    options: { forceTakeover: boolean },
  ): Promise<void>;
  toast: Toast;
  log: Pick<Console, 'warn'>;
}

export type ClaimResult = 'cancelled' | 'claimed' | 'failed' | 'binding_failed';

/**
 * Takes the class over from the whiteboard: confirm, claim, then bind this teacher to the whiteboard's device; a
 * device held by another teacher asks once for a takeover and retries with it.
 */
export async function claimHandoff(deps: ClaimDeps, state: RoomState, studentCount: number): Promise<ClaimResult> {
  if (
    !(await deps.confirm('screen.class.waiting.handoff.title', 'screen.class.waiting.handoff.guide', {
      count: studentCount,
    }))
  ) {
    return 'cancelled';
  }
  let claimed = false;
  try {
    claimed = state.roomId !== null && (await deps.claimTeacherHandoff(state.roomId));
  } catch (error) {
    deps.log.warn('[WaitingRoom] Handoff claim failed:', error);
  }
  if (!claimed) {
    deps.toast('error', 'screen.class.waiting.handoff.failed');
    return 'failed';
  }
  const deviceId = whiteboardClientOf(state)?.deviceId ?? null;
  if (deviceId) {
    try {
      const token = await deps.freshAccessToken();
      try {
        await deps.activateTeacherSession(deviceId, token, { forceTakeover: false });
      } catch (error) {
        if (refusalOf(error) !== 'conflict') throw error;
        const takeover = await deps.confirm(
          'screen.class.waiting.handoff.takeoverTitle',
          'screen.class.waiting.handoff.takeoverGuide',
        );
        if (!takeover) throw error;
        await deps.activateTeacherSession(deviceId, token, { forceTakeover: true });
      }
    } catch (error) {
      deps.log.warn('[WaitingRoom] Whiteboard teacher session failed:', refusalOf(error));
      deps.toast('error', 'screen.class.waiting.handoff.bindingFailed');
      return 'binding_failed';
    }
  }
  deps.toast('success', 'screen.class.waiting.handoff.claimed');
  return 'claimed';
}

// ---- layout

/** The host's layout follows the window only once its size has held still for 120 ms. */
export function createLayoutSwitch(timers: Timers, apply: (compact: boolean) => void) {
  let pending: unknown = null;
  return {
    measure(width: number, viewHeight: number, contentHeight: number): void {
      if (pending !== null) timers.clearTimeout(pending);
      pending = timers.setTimeout(() => {
        pending = null;
        apply(width >= COMPACT_MIN_WIDTH && contentHeight > viewHeight);
      }, LAYOUT_STABLE_MS);
    },
    stop(): void {
      if (pending !== null) timers.clearTimeout(pending);
      pending = null;
    },
  };
}
