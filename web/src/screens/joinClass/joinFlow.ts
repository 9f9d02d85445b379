// Entering a class room by its code: the code field's rule, the join with the leave-first waits, the saved
// session, the way into the room's route, and what each failure shows. Free of React; page thread only; timers are
// injected so tests run on fake time.
import { isTeacherProfile, buildSocketProfile, type Profile } from '../../services/auth/provider/profiles';
import type { Timers } from '../../services/http/timers';
import { deriveClientId } from '../../services/room/clientId';
import type { ToastType } from '../../services/notifications/toastStore';
import {
  isWhiteboardTeacherSessionRequiredError,
  WHITEBOARD_TEACHER_SESSION_REQUIRED,
} from '../../services/whiteboard/whiteboardDeviceService';

export const ROOM_CODE_LENGTH = 6;
const LEAVE_SETTLE_MS = 200;
const FAILED_LEAVE_SETTLE_MS = 100;
const ROUTE_CHECK_MS = 150;
const ROUTE_ROUNDS = 20;
export const AUTO_JOIN_DELAY_MS = 150;
export const NAVIGATION_UNSETTLED = '[JoinClassScreen] Joined room but navigation did not settle';

export type AdmissionSource = 'auto-connect' | 'manual-join';
export type RoomRoute = 'WaitingRoom' | 'Landing';

/** The field takes digits only, six at most: anything else leaves the previous value. */
export function acceptRoomCodeInput(previous: string, next: string): string {
  return new RegExp(`^\\d{0,${ROOM_CODE_LENGTH}}$`).test(next) ? next : previous;
}

/** A route's `source` "deep-link" admits by auto-connect; everything else is a manual join. */
export const admissionSourceOf = (routeSource: unknown): AdmissionSource =>
  routeSource === 'deep-link' ? 'auto-connect' : 'manual-join';

// ---- errors

/** A text to show: a catalogue key, or words that came with the error. */
export type ShownText = { key: string } | { raw: string };

export interface JoinErrorView {
  inline: ShownText;
  toast: ShownText;
  toastType: ToastType;
}

const ROOM_ERROR_KEYS: Record<string, string> = {
  room_not_found: 'screen.class.join.error.roomNotFound',
  ip_not_allowed: 'screen.class.join.error.ipNotAllowed',
  ip_unavailable: 'screen.class.join.error.ipUnavailable',
  server_busy: 'screen.class.join.error.serverBusy',
  browser_access_disabled: 'screen.class.join.error.browserAccessDisabled',
  whiteboard_teacher_session_required: 'screen.class.join.error.whiteboardTeacherSessionRequired',
};

function roomErrorKeyOf(error: unknown): string | null {
  // The service refuses a whiteboard without a teacher's session as a plain HTTP 403 carrying the code in its body.
  if (isWhiteboardTeacherSessionRequiredError(error))
    return ROOM_ERROR_KEYS[WHITEBOARD_TEACHER_SESSION_REQUIRED] ?? null;
  const code = (error as { code?: unknown } | null)?.code;
  if (typeof code === 'string' && ROOM_ERROR_KEYS[code]) return ROOM_ERROR_KEYS[code];
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return ROOM_ERROR_KEYS[message.trim()] ?? null;
}

export function describeJoinError(error: unknown): JoinErrorView {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const roomKey = roomErrorKeyOf(error);
  if (roomKey) return { inline: { key: roomKey }, toast: { key: roomKey }, toastType: 'error' };
  if (message.includes('CONNECTION_TIMEOUT')) {
    return {
      inline: { key: 'screen.class.join.error.connectionTimeout' },
      toast: { key: 'screen.class.join.error.connectionTimeoutMessage' },
      toastType: 'warning',
    };
  }
  if (['존재하지 않는', 'not found', 'does not exist'].some((part) => message.includes(part))) {
    return { inline: { key: 'screen.class.join.error.roomNotFound' }, toast: { raw: message }, toastType: 'error' };
  }
  if (message.includes('Failed to connect') || message.includes('connection')) {
    const key = { key: 'screen.class.join.error.connectionFailed' };
    return { inline: key, toast: key, toastType: 'error' };
  }
  const shown: ShownText = message ? { raw: message } : { key: 'screen.class.join.error.generic' };
  return { inline: shown, toast: shown, toastType: 'error' };
}

// ---- the join

export interface JoinedRoom {
  roomId: number | null;
  roomCode: string | null;
  classStarted: boolean;
  isHost: boolean;
  currentClientId: string | null;
}

export interface JoinIdentity {
  isTeacher: boolean;
  profile: Profile;
  accessToken: string | null;
  refreshToken: string | null;
}

export interface JoinRoomPort {
  isInRoom(): boolean;
  leaveRoom(): Promise<void>;
  joinRoom(
    clientId: string,
    roomCode: string,
    authToken: string | null,
    profile: Record<string, unknown>,
    options: { source: AdmissionSource },
  ): Promise<JoinedRoom>;
}

interface RoomNavigation {
  /** Resets the navigator's stack to the one route. */
  resetStack(route: RoomRoute, params: unknown): void;
  /** The navigation service's reset to the route. */
  serviceReset(route: RoomRoute, params: unknown): void;
  navigate(route: RoomRoute, params: unknown): void;
  currentRoute(): string | undefined;
}

export interface JoinDeps {
  timers: Timers;
  room: JoinRoomPort;
  identity(): JoinIdentity;
  saveSession(record: Record<string, unknown>): Promise<unknown>;
  toast(type: ToastType, text: ShownText): void;
  navigation: RoomNavigation;
  log: Pick<Console, 'warn' | 'error'>;
}

export type JoinOutcome =
  { ok: true; route: RoomRoute; params: Record<string, unknown> } | { ok: false; error: JoinErrorView };

const sleep = (timers: Timers, ms: number) => new Promise<void>((resolve) => timers.setTimeout(resolve, ms));

const integerOr0 = (value: unknown): number => {
  const number = Number.parseInt(String(value ?? ''), 10);
  return Number.isFinite(number) ? number : 0;
};

/** The client id and the room profile a join sends for the signed-in person. */
export function joinCredentials(identity: JoinIdentity): {
  clientId: string;
  profile: Record<string, unknown>;
  token: string | null;
} {
  const { profile } = identity;
  if (identity.isTeacher && isTeacherProfile(profile)) {
    const backend = {
      UserID: integerOr0(profile.ClientId),
      SchoolName: profile.SchoolName,
      UserName: profile.UserName,
      TeacherSubject: profile.teacherSubject,
      TeacherIntro: profile.teacherIntro,
      AvatarSource: profile.AvatarSource,
    };
    return {
      clientId: deriveClientId(profile, backend),
      profile: buildSocketProfile(profile, 'teacher'),
      token: identity.accessToken,
    };
  }
  return { clientId: deriveClientId(profile), profile: buildSocketProfile(profile, 'student'), token: null };
}

/** Leaves the current room, if any, and lets the service settle: 200 ms, or 100 ms after a failed leave. */
async function leaveIfInRoom(deps: Pick<JoinDeps, 'room' | 'timers' | 'log'>): Promise<void> {
  if (!deps.room.isInRoom()) return;
  try {
    await deps.room.leaveRoom();
    await sleep(deps.timers, LEAVE_SETTLE_MS);
  } catch (error) {
    deps.log.warn('[JoinClassScreen] Leaving the previous room failed:', error);
    await sleep(deps.timers, FAILED_LEAVE_SETTLE_MS);
  }
}

/**
 * Goes to the room's route: rounds of a stack reset and the navigation service's reset, each checked after 150 ms,
 * then a plain navigate; a route that is still not current is only logged.
 */
export async function goToRoomRoute(
  deps: Pick<JoinDeps, 'navigation' | 'timers' | 'log'>,
  route: RoomRoute,
  params: unknown,
): Promise<boolean> {
  const { navigation, timers } = deps;
  const there = () => navigation.currentRoute() === route;
  for (let round = 0; round < ROUTE_ROUNDS; round += 1) {
    navigation.resetStack(route, params);
    await sleep(timers, ROUTE_CHECK_MS);
    if (there()) return true;
    navigation.serviceReset(route, params);
    await sleep(timers, ROUTE_CHECK_MS);
    if (there()) return true;
    await sleep(timers, ROUTE_CHECK_MS);
  }
  navigation.navigate(route, params);
  if (there()) return true;
  deps.log.warn(NAVIGATION_UNSETTLED, { route });
  return false;
}

function roomRouteOf(
  joined: JoinedRoom,
  clientId: string,
  source: AdmissionSource,
): { route: RoomRoute; params: Record<string, unknown> } {
  if (joined.classStarted) {
    return {
      route: 'Landing',
      params: { roomId: joined.roomId, roomCode: joined.roomCode, isHost: joined.isHost, clientId, classStarted: true },
    };
  }
  return {
    route: 'WaitingRoom',
    params: {
      roomId: joined.roomId,
      roomCode: joined.roomCode,
      clientId,
      isHost: joined.isHost,
      admissionSource: source,
    },
  };
}

/** One join by code, from the checks of the code to the room's route, or the failure to show. */
export async function joinByCode(deps: JoinDeps, code: string, routeSource: unknown): Promise<JoinOutcome> {
  if (code === '') return failure('screen.class.join.error.emptyRoomId');
  const roomCode = code.trim();
  if (roomCode === '') return failure('screen.class.join.error.invalidRoomId');
  const source = admissionSourceOf(routeSource);
  try {
    await leaveIfInRoom(deps);
    const identity = deps.identity();
    const { clientId, profile, token } = joinCredentials(identity);
    const joined = await deps.room.joinRoom(clientId, roomCode, token, profile, { source });
    const teacher = identity.isTeacher;
    await deps.saveSession({
      roomCode,
      roomId: joined.roomId ?? undefined,
      userType: teacher ? 'teacher' : 'student',
      clientId,
      profile: identity.profile,
      ...(teacher
        ? { teacherRecoveryAuth: { accessToken: identity.accessToken, refreshToken: identity.refreshToken } }
        : {}),
      admissionSource: source,
    });
    deps.toast('success', { key: 'screen.class.join.success' });
    const target = roomRouteOf(joined, clientId, source);
    if (joined.classStarted) deps.toast('info', { key: 'screen.class.join.redirect.toClass' });
    await goToRoomRoute(deps, target.route, target.params);
    return { ok: true, ...target };
  } catch (error) {
    deps.log.error('[JoinClassScreen] Join failed:', error);
    const view = describeJoinError(error);
    deps.toast(view.toastType, view.toast);
    if (deps.room.isInRoom()) await deps.room.leaveRoom().catch(() => undefined);
    await sleep(deps.timers, LEAVE_SETTLE_MS);
    return { ok: false, error: view };
  }
}

function failure(key: string): JoinOutcome {
  return { ok: false, error: { inline: { key }, toast: { key }, toastType: 'error' } };
}

/** What the screen shows for a text: its catalogue entry, or the words as they came. */
export const showText = (t: (key: string) => string, text: ShownText): string =>
  'key' in text ? t(text.key) : text.raw;
