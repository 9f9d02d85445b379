// `SessionRecoveryHelper`: the record of the class room the user was in, kept so that the next start after a crash
// or power cut can offer to go back; the teacher's recovery token pair beside it (in the secret store, through
// `StorageHelper`); and two short-lived markers that keep the offer from repeating (dismissed for a room, a
// reconnect to a room already under way). Nothing here throws: failures are logged and give false or null, and a
// room check that fails counts as "room gone". Page thread only; time is injected.
import { apiGet } from '../http/api';
import { authTokenSource } from '../contracts/authTokenSource';
import { monitoringLogger, type MonitoringEventInput } from '../monitoring/monitoringLogger';
import { StorageHelper, type TokenPair } from '../storage/storageHelper';
import { responseBodyOf, statusOf } from './errors';

const TAG = '[SessionRecoveryHelper]';

const RECOVERY_KEYS = {
  session: 'abnormal_session',
  dismissed: 'reconnect_dismissed',
  attempting: 'reconnect_attempting',
} as const;

const SESSION_VALID_MS = 86_400_000;
const DISMISS_VALID_MS = 3_600_000;
const ATTEMPTING_VALID_MS = 30_000;

const HARD_FAILURE_PHRASES = [
  'room not found',
  'room_not_found',
  '방을 찾을 수 없습니다',
  '존재하지 않는 방',
  'invalid room',
  'invalid_room',
  'invalid room code',
  'room closed',
  'room_closed',
  'room expired',
  'room_expired',
  'no longer available',
  'unauthorized',
  'forbidden',
  'access denied',
  'not allowed',
  'already ended',
  'class ended',
] as const;

export interface RecoveryRecord {
  roomCode: string;
  roomId?: string | number;
  userType: 'teacher' | 'student';
  clientId?: string;
  profile?: unknown;
  timestamp?: number;
  [field: string]: unknown;
}

// What a caller hands to `saveSession`: the record, and for a teacher the pair to recover with.
export type RecoveryRecordInput = RecoveryRecord & { teacherRecoveryAuth?: Partial<TokenPair> | null };

interface Marker {
  roomCode: string;
  timestamp: number;
}

type Store = Pick<
  typeof StorageHelper,
  'getItem' | 'setItem' | 'removeItem' | 'setTeacherSessionRecoveryAuth' | 'clearTeacherSessionRecoveryAuth'
>;

export interface SessionRecoveryDeps {
  now(): number;
  store: Store;
  // The token store's current teacher pair.
  tokenPair(): Promise<TokenPair>;
  checkCode(roomCode: string): Promise<unknown>;
  record(severity: 'info' | 'warn', event: MonitoringEventInput): void;
  log: { warn(...args: unknown[]): void; error(...args: unknown[]): void };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isMarker = (value: unknown): value is Marker =>
  isObject(value) && typeof value.roomCode === 'string' && typeof value.timestamp === 'number';

export class SessionRecoveryHelper {
  constructor(private readonly deps: SessionRecoveryDeps) {}

  async saveSession(input: RecoveryRecordInput): Promise<boolean> {
    try {
      const { teacherRecoveryAuth, ...record } = input;
      const stored = await this.deps.store.setItem(RECOVERY_KEYS.session, { ...record, timestamp: this.deps.now() });
      const access = teacherRecoveryAuth?.accessToken;
      const refresh = teacherRecoveryAuth?.refreshToken;
      if (record.userType === 'teacher' && access && refresh) {
        await this.deps.store.setTeacherSessionRecoveryAuth(access, refresh);
        // The token store may have rotated the pair since the caller read it: the newer pair is the one to keep.
        const current = await this.deps.tokenPair();
        if (current.accessToken && current.refreshToken && current.refreshToken !== refresh) {
          await this.deps.store.setTeacherSessionRecoveryAuth(current.accessToken, current.refreshToken);
        }
      }
      return stored;
    } catch (error) {
      this.deps.log.error(`${TAG} saveSession failed:`, error instanceof Error ? error.message : error);
      return false;
    }
  }

  async getSession(): Promise<RecoveryRecord | null> {
    try {
      const stored = await this.deps.store.getItem<RecoveryRecord>(RECOVERY_KEYS.session);
      if (!isObject(stored)) return null;
      const timestamp = stored.timestamp;
      if (typeof timestamp !== 'number' || this.deps.now() - timestamp > SESSION_VALID_MS) {
        await this.clearSession();
        return null;
      }
      return stored as RecoveryRecord;
    } catch (error) {
      this.deps.log.error(`${TAG} getSession failed:`, error instanceof Error ? error.message : error);
      return null;
    }
  }

  async clearSession(options: { preserveTeacherRecoveryAuth?: boolean } = {}): Promise<boolean> {
    try {
      const pairCleared = options.preserveTeacherRecoveryAuth
        ? true
        : await this.deps.store.clearTeacherSessionRecoveryAuth();
      const removed = await this.deps.store.removeItem(RECOVERY_KEYS.session);
      return pairCleared && removed;
    } catch (error) {
      this.deps.log.error(`${TAG} clearSession failed:`, error instanceof Error ? error.message : error);
      return false;
    }
  }

  // ---- markers

  private async setMarker(key: string, roomCode: string): Promise<void> {
    try {
      await this.deps.store.setItem(key, { roomCode, timestamp: this.deps.now() });
    } catch (error) {
      this.deps.log.error(`${TAG} storing ${key} failed:`, error instanceof Error ? error.message : error);
    }
  }

  private async markerHolds(key: string, roomCode: string, validMs: number): Promise<boolean> {
    try {
      const marker = await this.deps.store.getItem(key);
      if (marker === null || marker === undefined) return false;
      if (!isMarker(marker) || this.deps.now() - marker.timestamp > validMs) {
        await this.deps.store.removeItem(key);
        return false;
      }
      return marker.roomCode === roomCode;
    } catch (error) {
      this.deps.log.error(`${TAG} reading ${key} failed:`, error instanceof Error ? error.message : error);
      return false;
    }
  }

  private async removeMarker(key: string): Promise<void> {
    try {
      await this.deps.store.removeItem(key);
    } catch (error) {
      this.deps.log.error(`${TAG} removing ${key} failed:`, error instanceof Error ? error.message : error);
    }
  }

  dismissReconnect(roomCode: string): Promise<void> {
    return this.setMarker(RECOVERY_KEYS.dismissed, roomCode);
  }

  isReconnectDismissed(roomCode: string): Promise<boolean> {
    return this.markerHolds(RECOVERY_KEYS.dismissed, roomCode, DISMISS_VALID_MS);
  }

  clearDismiss(): Promise<void> {
    return this.removeMarker(RECOVERY_KEYS.dismissed);
  }

  markReconnectAttempting(roomCode: string): Promise<void> {
    return this.setMarker(RECOVERY_KEYS.attempting, roomCode);
  }

  isReconnectAttempting(roomCode: string): Promise<boolean> {
    return this.markerHolds(RECOVERY_KEYS.attempting, roomCode, ATTEMPTING_VALID_MS);
  }

  clearReconnectAttempting(): Promise<void> {
    return this.removeMarker(RECOVERY_KEYS.attempting);
  }

  // ---- the service's view

  // Whether the room still exists: the code is not available for a new room. Any failure counts as gone.
  async checkRoomExists(roomCode: string): Promise<boolean> {
    try {
      const reply = await this.deps.checkCode(roomCode);
      const available = isObject(reply) ? (isObject(reply.data) ? reply.data.available : reply.available) : undefined;
      return typeof available === 'boolean' ? !available : false;
    } catch (error) {
      this.deps.log.warn(
        `${TAG} Room check failed:`,
        error instanceof Error ? error.message : error,
        responseBodyOf(error),
        statusOf(error),
      );
      return false;
    }
  }

  async checkRecoverableSession(): Promise<RecoveryRecord | null> {
    const record = await this.getSession();
    if (!record) return null;
    const extra = { roomCode: record.roomCode, userType: record.userType };
    if (await this.checkRoomExists(record.roomCode)) {
      this.deps.record('info', {
        module: 'network',
        eventCode: 'SESSION_RECOVERY_CANDIDATE',
        message: 'Recoverable crash session found; recovery flow offered',
        sinks: { backend: 'log' },
        context: { extra },
      });
      return record;
    }
    this.deps.record('warn', {
      module: 'network',
      eventCode: 'SESSION_RECOVERY_ABANDONED',
      message: 'Crash-recovery session dropped: room no longer exists on server',
      context: { handled: true, tags: { failure_reason: 'room_not_found' }, extra },
    });
    await this.clearSession({ preserveTeacherRecoveryAuth: record.userType === 'teacher' });
    await this.clearDismiss();
    await this.clearReconnectAttempting();
    return null;
  }
}

// Whether a failure makes a reconnect pointless: its message or the service's message names a gone room or a
// refusal.
export function isHardFailure(error: unknown): boolean {
  const message = isObject(error) || error instanceof Error ? (error as { message?: unknown }).message : error;
  const own = typeof message === 'string' ? message : '';
  const body = responseBodyOf(error);
  const served = typeof body?.message === 'string' ? body.message : '';
  const text = `${own} ${served}`.toLowerCase();
  return HARD_FAILURE_PHRASES.some((phrase) => text.includes(phrase));
}

export const pageSessionRecoveryDeps = (): SessionRecoveryDeps => ({
  now: () => Date.now(),
  store: StorageHelper,
  tokenPair: () => authTokenSource.currentPair(),
  checkCode: (roomCode) => apiGet('api', '/admin/rooms/check-code', { code: roomCode }),
  record: (severity, event) => void monitoringLogger.log(severity, event),
  log: console,
});

let pageHelper: SessionRecoveryHelper | null = null;

export function getSessionRecoveryHelper(): SessionRecoveryHelper {
  pageHelper ??= new SessionRecoveryHelper(pageSessionRecoveryDeps());
  return pageHelper;
}
