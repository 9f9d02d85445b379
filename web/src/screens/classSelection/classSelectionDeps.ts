// What class selection reaches outside itself, in one record so tests can hand in fakes: the recovery records, the
// terminal gate, the connection manager, the room-existence probe, telemetry, toasts, alerts, the watcher command,
// the avatar calls and time.
import { getAuthController } from '../../providers/AuthProvider';
import type { Profile } from '../../services/auth/provider/profiles';
import { configureAutoConnectWatcher } from '../../services/auth/provider/autoConnectWatcher';
import { getSessionRecoveryHelper, isHardFailure } from '../../services/auth/sessionRecoveryHelper';
import { getStudentSessionService } from '../../services/auth/studentSessionService';
import { isOrvel } from '../../services/bridge/platform';
import { apiGet, getInstanceBaseUrl, serviceFetch } from '../../services/http/api';
import { realTimers, type Timers } from '../../services/http/timers';
import { monitoringLogger } from '../../services/monitoring/monitoringLogger';
import { connectionTerminalGate } from '../../services/registry/connectionTerminalGate';
import { getConnectionManager } from '../../services/socket/connectionManager';
import { appAlert } from '../../ui/appAlert';
import { toastStore, type ToastType } from '../../services/notifications/toastStore';
import { SpecialRoomService, type SpecialRoomServiceApi } from '../../services/specialRoom';
import type { RecoveryStore, TerminalGateView } from './recovery';
import type { JoinSource, RecoveryPort } from './joinFlow';
import type { RoomState } from '../../services/room/roomState';
import { pageRoomOwner } from '../../services/room/pageRoomOwner';
import type { WatcherBases, WatcherInput } from './watcherConfig';

interface ConnectionView {
  getTransport(): {
    isActuallyConnected(): boolean;
    isCurrentlyReconnecting(): boolean;
    getCurrentRoomCode(): string | null;
    isInRoom(): boolean;
    resetStaleState(): void;
  } | null;
  getState(): string;
  getCurrentClientId(): string | null;
  cleanupForFreshAttempt(): Promise<unknown>;
}

// The page's room owner, when the root has one: creates and joins with a fresh session.
interface RoomOwnerPort {
  createRoom(clientId: string, authToken: string | null, profile: Record<string, unknown>): Promise<RoomState>;
  joinRoom(
    clientId: string,
    roomCode: string,
    authToken: string | null,
    profile: Record<string, unknown>,
    options: { source: JoinSource },
  ): Promise<RoomState>;
}

export interface ClassSelectionDeps {
  timers: Timers;
  roomOwner(): RoomOwnerPort | null;
  recovery: RecoveryStore & RecoveryPort;
  isHardFailure(error: unknown): boolean;
  gate: TerminalGateView;
  connection: ConnectionView;
  probeRoomExists(roomCode: string): Promise<boolean>;
  recordJoinFailed(extra: { roomCode: string; source: JoinSource }): void;
  toast(type: ToastType, message: string, durationMs?: number): void;
  alert: Pick<typeof appAlert, 'alert' | 'confirm' | 'hide' | 'prompt'>;
  specialRoom: Pick<SpecialRoomServiceApi, 'verifyLogoutPin'>;
  isShell(): boolean;
  configureWatcher(input: WatcherInput): Promise<unknown>;
  watcherBases(): WatcherBases;
  preloadWebRtc(): Promise<unknown>;
  loadTeacherProfile(accessToken: string): Promise<Profile>;
  studentSession: {
    getCurrentDeviceId(): string | null;
    saveSession(profile: Profile): Promise<{ sessionKey?: string } | null>;
    uploadAvatar(sessionKey: string, dataUrl: string, mimeType?: string): Promise<string | null>;
    deleteAvatar(sessionKey: string): Promise<boolean>;
  };
  teacherAvatar: {
    upload(accessToken: string, dataUrl: string, mimeType: string): Promise<string>;
    delete(accessToken: string): Promise<void>;
  };
  log: Pick<Console, 'info' | 'warn' | 'error' | 'log'>;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// The check-code reply names whether the code is free for a new room: a taken code is a room that exists. Unlike
// the recovery records' check, a failed request is an error here, so a recovery can still try its join.
async function probeRoomExists(roomCode: string): Promise<boolean> {
  const reply = await apiGet('api', '/admin/rooms/check-code', { code: roomCode });
  const available = isObject(reply) ? (isObject(reply.data) ? reply.data.available : reply.available) : undefined;
  if (typeof available !== 'boolean') throw new Error('Room check gave no answer');
  return !available;
}

function dataUrlBlob(dataUrl: string, mimeType: string): Blob {
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1);
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return new Blob([bytes], { type: mimeType });
}

export const teacherAvatar = {
  async upload(accessToken: string, dataUrl: string, mimeType: string): Promise<string> {
    const form = new FormData();
    form.append('avatar', dataUrlBlob(dataUrl, mimeType), `avatar.${mimeType.split('/')[1] || 'png'}`);
    const response = await serviceFetch(`${getInstanceBaseUrl('api', '')}/license/user/upload-avatar`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${accessToken}` },
      body: form,
    });
    const reply = (await response.json().catch(() => null)) as Record<string, unknown> | null;
    if (!response.ok || !reply?.success || typeof reply.avatar_url !== 'string')
      throw new Error('아바타 업로드에 실패했습니다');
    return reply.avatar_url;
  },
  async delete(accessToken: string): Promise<void> {
    const response = await serviceFetch(`${getInstanceBaseUrl('api', '')}/license/user/delete-avatar`, {
      method: 'DELETE',
      headers: { Authorization: `Bearer ${accessToken}`, 'Content-Type': 'application/json' },
    });
    const reply = (await response.json().catch(() => null)) as Record<string, unknown> | null;
    if (!response.ok || !reply?.success) throw new Error('아바타 삭제에 실패했습니다');
  },
};

export const pageClassSelectionDeps = (): ClassSelectionDeps => ({
  timers: realTimers,
  roomOwner: pageRoomOwner,
  recovery: getSessionRecoveryHelper(),
  isHardFailure,
  gate: connectionTerminalGate,
  connection: getConnectionManager(),
  probeRoomExists,
  recordJoinFailed: (extra) =>
    void monitoringLogger.warn({
      module: 'network',
      eventCode: 'ROOM_JOIN_FAILED',
      message: 'Selected class room no longer available before JOIN_ROOM',
      context: { tags: { failure_reason: 'room_no_longer_available' }, extra },
    }),
  toast: (type, message, durationMs) => void toastStore.show(type, message, durationMs),
  alert: appAlert,
  specialRoom: SpecialRoomService,
  isShell: isOrvel,
  configureWatcher: (input) => configureAutoConnectWatcher(input),
  watcherBases: () => ({
    licenseBaseUrl: getInstanceBaseUrl('license', ''),
    apiBaseUrl: getInstanceBaseUrl('api', ''),
  }),
  preloadWebRtc: () => import('../../screenshare/orvel-webrtc'),
  loadTeacherProfile: (accessToken) => getAuthController().loadTeacherProfile(accessToken),
  studentSession: getStudentSessionService(),
  teacherAvatar,
  log: console,
});
