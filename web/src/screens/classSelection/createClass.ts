// A teacher opens a new class room: fresh tokens, a fresh profile, the room at the service, the recovery record
// with the teacher's pair, then the waiting room. Page thread only.
import type { Profile } from '../../services/auth/provider/profiles';
import type { RecoveryRecordInput } from '../../services/auth/sessionRecoveryHelper';
import type { ToastType } from '../../services/notifications/toastStore';
import { clientIdOf, roomProfileOf, type Identity } from './identity';

export const CREATE_ERROR_TOAST_MS = 10_000;
export const PROFILE_REFRESH_FAILED = '[ClassSelection] Teacher profile refresh failed before class creation:';

interface CreatedRoom {
  roomId: number | string | null;
  roomCode: string | null;
  isHost: boolean;
}

export interface CreateToast {
  key: string;
  params?: Record<string, string>;
  suffix?: string;
  durationMs?: number;
}

const field = (error: unknown, key: string): unknown =>
  typeof error === 'object' && error !== null ? (error as Record<string, unknown>)[key] : undefined;

// What a failed creation shows.
export function createErrorToast(error: unknown): CreateToast {
  const code = field(error, 'code');
  if (code === 'IP_NOT_ALLOWED') {
    const ip = field(error, 'currentIP');
    const shown = ip === null || ip === undefined || ip === '' ? '-' : String(ip);
    return { key: 'errors.ipNotAllowed.body', params: { ip: shown }, durationMs: CREATE_ERROR_TOAST_MS };
  }
  if (code === 'INVALID_TOKEN') return { key: 'errors.auth.loginRequired', durationMs: CREATE_ERROR_TOAST_MS };
  const message = field(error, 'message');
  return {
    key: 'errors.classCreationFailed',
    ...(typeof message === 'string' && message !== '' ? { suffix: ` (${message})` } : {}),
  };
}

export interface CreateClassDeps {
  identity(): Identity;
  ensureFreshAuthToken(): Promise<{ accessToken: string; refreshToken: string }>;
  loadTeacherProfile(accessToken: string): Promise<Profile>;
  createRoom(clientId: string, accessToken: string, profile: Record<string, unknown>): Promise<CreatedRoom>;
  saveSession(input: RecoveryRecordInput): Promise<unknown>;
  transition: { start(message: string, subMessage: string, kind: 'cosmic'): void; end(): void };
  toast(type: ToastType, toast: CreateToast): void;
  resetTo(route: 'WaitingRoom', params: Record<string, unknown>): void;
  log: Pick<Console, 'warn' | 'error'>;
}

export async function createClass(deps: CreateClassDeps): Promise<boolean> {
  const start = deps.identity();
  if (!start.accessToken) {
    deps.toast('error', { key: 'errors.noAuthToken' });
    return false;
  }
  deps.transition.start('loading.creatingSession', 'loading.creatingSessionSub', 'cosmic');
  try {
    const pair = await deps.ensureFreshAuthToken();
    let profile = start.profile;
    try {
      profile = await deps.loadTeacherProfile(pair.accessToken);
    } catch (error) {
      deps.log.warn(PROFILE_REFRESH_FAILED, error instanceof Error ? error.message : error);
    }
    const identity: Identity = { ...start, profile, accessToken: pair.accessToken, recoveryTokens: { ...pair } };
    const clientId = clientIdOf(identity, 'create');
    const roomProfile = roomProfileOf(identity, 'create');
    const room = await deps.createRoom(clientId, pair.accessToken, roomProfile);
    await deps.saveSession({
      roomCode: room.roomCode ?? '',
      roomId: room.roomId ?? undefined,
      userType: 'teacher',
      clientId,
      profile: roomProfile,
      teacherRecoveryAuth: { accessToken: pair.accessToken, refreshToken: pair.refreshToken },
    });
    deps.toast('info', { key: 'classSelection.createSuccess' });
    deps.resetTo('WaitingRoom', { roomId: room.roomId, roomCode: room.roomCode, isHost: room.isHost, clientId });
    return true;
  } catch (error) {
    deps.log.error('[ClassSelection] Class creation failed:', error instanceof Error ? error.message : error);
    deps.toast('error', createErrorToast(error));
    return false;
  } finally {
    deps.transition.end();
  }
}
