// The share hook as the in-class screen mounts it, over the page's providers: the signed-in person's role reaches
// the page's one manager, and a student answers the service's restart request.
import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OrvelWebRTCService } from '../screenshare/orvel-webrtc/orvelWebRTCService';
import { getGlobalScreenShareManager } from '../screenshare/manager/instance';
import type { ShareServicePort } from '../screenshare/manager/ports';
import { AuthMode } from '../services/auth/provider/profiles';
import { REQUEST_SCREEN_SHARE_RESTART } from './useScreenShare';
import { usePageScreenShare } from './usePageScreenShare';

const signedIn = vi.hoisted(() => ({
  authMode: 'student',
  isAuthenticated: true,
  profile: {} as Record<string, unknown>,
}));
const handlers = vi.hoisted(() => new Map<number, (envelope: unknown) => void>());

vi.mock('../providers/AuthProvider', () => ({ useAuth: () => signedIn }));
vi.mock('../providers/LocaleProvider', () => ({ useLocale: () => ({ t: (key: string) => key }) }));
vi.mock('../providers/SocketProvider', () => {
  const socket = {
    screenShareService: {
      onScreenShareNotification: () => () => undefined,
      onScreenShareStopResponse: () => () => undefined,
      reportTransmitResult: () => true,
      stopScreenShare: () => true,
    },
    roomService: null,
    transport: {
      onMessageType: (type: number, handler: (envelope: unknown) => void) => {
        handlers.set(type, handler);
        return () => void handlers.delete(type);
      },
    },
  };
  return { useSocket: () => ({ socket }) };
});

const service = {
  isInitialized: () => true,
  getIsTeacher: () => false,
  initialize: async () => undefined,
  setTargetClientIds: () => undefined,
  startScreenShare: vi.fn(async () => true),
  stopScreenShare: async () => true,
  getClientId: () => 'student-1',
  destroy: async () => undefined,
  cleanupConnections: async () => undefined,
  getIsSoloMode: () => false,
  onShareState: () => () => undefined,
  attachShareManager: () => undefined,
} satisfies ShareServicePort & {
  getIsSoloMode(): boolean;
  onShareState(listener: unknown): () => void;
  attachShareManager(manager: unknown): void;
};

beforeEach(() => {
  vi.spyOn(OrvelWebRTCService, 'getInstance').mockReturnValue(service as unknown as OrvelWebRTCService);
  handlers.clear();
});

afterEach(() => vi.restoreAllMocks());

const room = { roomId: 9, currentClientId: 'student-1', clientIds: ['teacher-1', 'student-1'] };

describe('usePageScreenShare', () => {
  it.each([
    [
      'a signed-in student, named as the sign-in layer keeps it',
      AuthMode.Student,
      { UserName: '이학생' },
      'student',
      true,
    ],
    ['a student without a name yet', AuthMode.Student, {}, null, false],
    ['a signed-in teacher', AuthMode.Teacher, { UserName: '김선생' }, 'teacher', false],
  ])('%s', (_name, authMode, profile, userType, answersRestart) => {
    Object.assign(signedIn, { authMode, profile });
    const view = renderHook(() => usePageScreenShare(room));
    expect(getGlobalScreenShareManager().getCurrentUserType()).toBe(userType);
    expect(handlers.has(REQUEST_SCREEN_SHARE_RESTART)).toBe(answersRestart);
    view.unmount();
  });
});
