import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../testing/fakeTimers';
import { GlobalScreenShareManager } from '../screenshare/manager/globalScreenShareManager';
import type { ShareNotification, ShareServicePort } from '../screenshare/manager/ports';
import { createProjectionStreamAdapter } from '../screenshare/monitoring/projectionStreamAdapter';
import {
  HOOK_TEXTS,
  REQUEST_SCREEN_SHARE_RESTART,
  userTypeFor,
  useScreenShare,
  type ScreenShareHookInputs,
} from './useScreenShare';

const settle = async () => {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
};

function setup(authMode: 'student' | 'teacher' = 'student') {
  const timers = new FakeTimers();
  const clientId = authMode === 'student' ? 'student-1' : 'teacher-1';
  const service = {
    isInitialized: () => true,
    getIsTeacher: () => authMode === 'teacher',
    initialize: vi.fn(async () => undefined),
    setTargetClientIds: vi.fn(),
    startScreenShare: vi.fn(async (): Promise<boolean> => true),
    stopScreenShare: vi.fn(async () => true),
    freezeScreenShare: vi.fn(async () => true),
    getClientId: () => clientId,
    destroy: vi.fn(async () => undefined),
    cleanupConnections: vi.fn(async () => undefined),
    resetForRestart: vi.fn(async () => undefined),
  } satisfies ShareServicePort;
  const manager = new GlobalScreenShareManager({
    service,
    adapter: null,
    projection: createProjectionStreamAdapter({ target: () => null }).port(),
    timers,
    log: { log: vi.fn(), warn: vi.fn(), error: vi.fn() },
    serverUrl: '',
  });
  let notify: (n: ShareNotification) => void = () => undefined;
  let restart: (fromId: string) => void = () => undefined;
  const socket: NonNullable<ScreenShareHookInputs['socket']> = {
    screenShareService: {
      onScreenShareNotification: (cb) => {
        notify = cb;
        return () => undefined;
      },
      onScreenShareStopResponse: () => () => undefined,
      reportTransmitResult: () => true,
      stopScreenShare: () => true,
    },
    roomService: {
      getRoomState: () => ({
        roomId: 7,
        currentClientId: clientId,
        clientIds: [clientId, 'teacher-1'],
        hostId: 'teacher-1',
      }),
    },
    transport: {
      onMessageType: (type, handler) => {
        if (type === REQUEST_SCREEN_SHARE_RESTART) restart = (fromId) => handler({ data: { fromId } });
        return () => undefined;
      },
    },
  };
  const toast = { info: vi.fn(), error: vi.fn() };
  const recordError = vi.fn();
  const inputs: ScreenShareHookInputs = {
    manager,
    socket,
    roomState: { roomId: 7, currentClientId: clientId, clientIds: [clientId, 'teacher-1'] },
    auth: { authMode, isAuthenticated: true, userName: 'Kim' },
    toast,
    t: (key) => `t:${key}`,
    timers,
    isExplicitLeaveInProgress: () => false,
    recordError,
  };
  const hook = renderHook(() => useScreenShare(inputs));
  const advance = async (ms: number) => {
    await act(async () => timers.advance(ms));
    await settle();
  };
  return {
    hook,
    manager,
    service,
    toast,
    recordError,
    timers,
    advance,
    notify: (n: ShareNotification) => act(() => notify(n)),
    restart: (fromId: string) => restart(fromId),
  };
}

describe('useScreenShare', () => {
  it.each([
    ['teacher', true, null, 'teacher'],
    ['teacher', false, null, null],
    ['whiteboard', false, null, 'teacher'],
    ['student', true, 'Kim', 'student'],
    ['student', true, null, null],
    ['browser-receiver', false, null, 'student'],
  ] as const)('a %s session (authenticated %s, name %s) shares as %s', (authMode, isAuthenticated, userName, type) => {
    expect(userTypeFor({ authMode, isAuthenticated, userName })).toBe(type);
  });

  it("retries a student's capture error three times, 1 s apart, then gives up with the leaving message", async () => {
    const h = setup('student');
    h.service.startScreenShare.mockRejectedValue(new Error('화면 캡처 시작 실패'));
    await act(() => h.hook.result.current.startScreenShare());
    await settle();
    for (const n of [1, 2, 3]) {
      await h.advance(300);
      expect(h.toast.info).toHaveBeenLastCalledWith(HOOK_TEXTS.reconnecting(n));
      expect(h.service.startScreenShare).toHaveBeenCalledTimes(n);
      await h.advance(1_000);
      expect(h.service.startScreenShare).toHaveBeenCalledTimes(n + 1);
    }
    await h.advance(300);
    expect(h.toast.error).toHaveBeenCalledWith(HOOK_TEXTS.exhausted);
    expect(h.recordError).toHaveBeenCalledWith(
      'SCREENSHARE_TRANSPORT_FAILED',
      'Student screen share auto-retry exhausted',
      {
        reason: 'student_auto_retry_exhausted',
        maxRetries: 3,
        lastError: '화면 캡처 시작 실패',
      },
    );
    await h.advance(5_000);
    expect(h.service.startScreenShare).toHaveBeenCalledTimes(4);
  });

  it('shows the same error reported twice within 5 s once, and offers the retry', async () => {
    const h = setup('teacher');
    h.service.startScreenShare.mockRejectedValue(new Error('boom'));
    await act(() => h.hook.result.current.startScreenShare());
    await h.advance(300);
    await act(() => h.hook.result.current.startScreenShare());
    await h.advance(300);
    expect(h.toast.error).toHaveBeenCalledTimes(1);
    expect(h.hook.result.current.canRetry).toBe(true);
    h.timers.advance(5_000);
    await act(() => h.hook.result.current.startScreenShare());
    await h.advance(300);
    expect(h.toast.error).toHaveBeenCalledTimes(2);
  });

  it('keeps the list object when an update changes nothing visible', async () => {
    const h = setup('student');
    const teacher = { clientId: 'teacher-1', sessionId: 's', startedAt: 1, clientProfile: { type: 'teacher' } };
    await h.notify({ eventType: 'start', activeStreams: [teacher] });
    const first = h.hook.result.current.activeStreams;
    expect(first).toHaveLength(1);
    await h.notify({ eventType: 'update', activeStreams: [{ ...teacher, contractSessionId: 'c-2' }] });
    expect(h.hook.result.current.activeStreams).toBe(first);
  });

  it("answers the host's restart request with a full restart in webrtc_p2p, and nobody else's", async () => {
    const h = setup('student');
    const restart = vi.spyOn(h.manager, 'fullRestartP2PScreenShare');
    act(() => h.restart('student-2'));
    act(() => h.restart('teacher-1'));
    await settle();
    await h.advance(150);
    expect(restart).toHaveBeenCalledTimes(1);
    expect(h.service.resetForRestart).toHaveBeenCalledTimes(1);
    expect(h.service.startScreenShare).toHaveBeenCalledTimes(1);
  });

  it('tells the user about a cancelled start and about pause results', async () => {
    const h = setup('teacher');
    h.service.startScreenShare.mockRejectedValueOnce(new Error('USER_CANCELLED'));
    await act(() => h.hook.result.current.startScreenShare());
    expect(h.toast.info).toHaveBeenCalledWith(HOOK_TEXTS.cancelled);
    expect(await act(() => h.hook.result.current.freezeScreenShare())).toBe(false); // not sharing
    expect(h.toast.error).toHaveBeenCalledWith('t:errors.screenShare.freezeFailed');
    await act(() => h.hook.result.current.startScreenShare());
    expect(await act(() => h.hook.result.current.freezeScreenShare())).toBe(true);
    expect(h.toast.info).toHaveBeenCalledWith('t:screen.share.paused');
  });
});
