import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { keepForProfile, type ActiveStreamRecord } from './activeStreams';
import { GlobalScreenShareManager, TEXTS } from './globalScreenShareManager';
import type { ShareNotification, ShareServicePort, ShareSocketPort } from './ports';
import { createProjectionStreamAdapter } from '../monitoring/projectionStreamAdapter';

const flush = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function harness(opts: { userType?: 'teacher' | 'student'; clientId?: string } = {}) {
  const timers = new FakeTimers();
  const clientId = opts.clientId ?? 'teacher-1';
  let initialized = false;
  const service = {
    isInitialized: vi.fn(() => initialized),
    getIsTeacher: vi.fn(() => true),
    initialize: vi.fn(async () => {
      initialized = true;
    }),
    setTargetClientIds: vi.fn(),
    startScreenShare: vi.fn(async (): Promise<boolean> => true),
    stopScreenShare: vi.fn(async (): Promise<boolean> => true),
    getClientId: vi.fn(() => clientId),
    getSessionId: vi.fn(() => '42'),
    cleanupPeer: vi.fn(),
    destroy: vi.fn(async () => undefined),
    cleanupConnections: vi.fn(async () => undefined),
    resetForRestart: vi.fn(async () => undefined),
  } satisfies ShareServicePort;
  let notify: (n: ShareNotification) => void = () => undefined;
  let stopResponse: (envelope: { data?: unknown }) => void = () => undefined;
  const socket = {
    onScreenShareNotification: vi.fn((cb: (n: ShareNotification) => void) => {
      notify = cb;
      return () => undefined;
    }),
    onScreenShareStopResponse: vi.fn((cb: (envelope: { data?: unknown }) => void) => {
      stopResponse = cb;
      return () => undefined;
    }),
    reportTransmitResult: vi.fn(() => true),
    stopScreenShare: vi.fn((): boolean | Promise<boolean> => true),
    reinitializeListeners: vi.fn(),
  } satisfies ShareSocketPort;
  let observed: (reason: string) => void = () => undefined;
  const adapter = {
    destroySession: vi.fn(async () => undefined),
    onStreamStoppedExternally: (cb: (reason: string) => void) => {
      observed = cb;
      return () => undefined;
    },
  };
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const frame = { at: null as number | null };
  const manager = new GlobalScreenShareManager({
    service,
    adapter,
    projection: {
      ...createProjectionStreamAdapter({ target: () => null }).port(),
      lastCommittedFrameAt: () => frame.at,
    },
    timers,
    log,
    serverUrl: 'https://service.test',
  });
  manager.updateRoomStateManager({
    getState: () => ({ roomId: 42, currentClientId: clientId, clients: { [clientId]: {}, 'student-1': {} } }),
  });
  manager.updateSocketService(socket);
  manager.setCurrentUserType(opts.userType ?? 'teacher');
  manager.subscribe(() => undefined);
  return {
    set frameAt(at: number | null) {
      frame.at = at;
    },
    manager,
    service,
    socket,
    adapter,
    timers,
    notify: (n: ShareNotification) => notify(n),
    stopResponse: (data: Record<string, unknown>) => stopResponse({ data }),
    observed: (r: string) => observed(r),
  };
}

const teacherStream = (clientId = 'teacher-1', extra: Partial<ActiveStreamRecord> = {}) => ({
  clientId,
  sessionId: `s-${clientId}`,
  startedAt: 1,
  clientProfile: { type: clientId.startsWith('teacher-') ? 'teacher' : 'student' },
  ...extra,
});

describe('starting a share', () => {
  it('starts once, reports ACTIVE and refuses a second start while the first runs', async () => {
    const h = harness();
    const gate = deferred<boolean>();
    h.service.startScreenShare.mockImplementationOnce(() => gate.promise);
    const first = h.manager.startScreenShare();
    expect(await h.manager.startScreenShare()).toBe(false);
    await flush();
    gate.resolve(true);
    expect(await first).toBe(true);
    expect(h.service.initialize).toHaveBeenCalledWith('teacher-1', 42, true, 'webrtc_p2p', 'https://service.test');
    expect(h.service.setTargetClientIds).toHaveBeenCalledWith(['student-1']);
    expect(h.socket.reportTransmitResult).toHaveBeenCalledWith(
      'teacher-1',
      42,
      '',
      0,
      { state: 'ACTIVE', sessionId: '42' },
      null,
    );
    expect(h.manager.getState()).toMatchObject({ isSharing: true, isRequesting: false, error: null });
  });

  it.each([
    ['SCREEN_SHARE_NOT_SUPPORTED', TEXTS.notSupported],
    ['NO_SCREEN_SOURCE', TEXTS.noSource],
    ['capture exploded', 'capture exploded'],
  ])('a start failing with %s is reported failed, and the next start runs', async (code, text) => {
    const h = harness();
    h.service.startScreenShare.mockRejectedValueOnce(Object.assign(new Error(code), { code }));
    expect(await h.manager.startScreenShare()).toBe(false);
    expect(h.manager.getState()).toMatchObject({ isSharing: false, isRequesting: false, error: text });
    expect(h.socket.reportTransmitResult).toHaveBeenCalledWith('teacher-1', 42, '', 0, null, text);
    // the teacher's half-started share is rolled back
    expect(h.service.stopScreenShare).toHaveBeenCalledTimes(1);
    expect(h.manager.lastRollbackOutcome).toBe('rolled_back');
    expect(await h.manager.startScreenShare()).toBe(true);
  });

  it('a false start result is the named failure; a student skips the rollback', async () => {
    const h = harness({ userType: 'student', clientId: 'student-1' });
    h.service.startScreenShare.mockResolvedValueOnce(false);
    expect(await h.manager.startScreenShare()).toBe(false);
    expect(h.manager.getState().error).toBe(TEXTS.startReturnedFalse);
    expect(h.manager.lastRollbackOutcome).toBe('skipped_not_teacher');
    expect(h.service.stopScreenShare).not.toHaveBeenCalled();
  });

  it('USER_CANCELLED leaves no error, sends no report and lets the next start run', async () => {
    const h = harness();
    h.service.startScreenShare.mockRejectedValueOnce(new Error('USER_CANCELLED'));
    expect(await h.manager.startScreenShare()).toBe(false);
    expect(h.manager.getState()).toMatchObject({ error: null, userCancelled: true, isRequesting: false });
    expect(h.socket.reportTransmitResult).not.toHaveBeenCalled();
    expect(h.service.stopScreenShare).not.toHaveBeenCalled();
    expect(await h.manager.startScreenShare()).toBe(true);
  });

  it('fails without a room or a socket service', async () => {
    const h = harness();
    h.manager.updateRoomStateManager({ getState: () => ({ roomId: null, currentClientId: null }) });
    await h.manager.startScreenShare();
    expect(h.manager.getState().error).toBe(TEXTS.noRoom);
    const g = harness();
    g.manager.updateSocketService(null);
    await g.manager.startScreenShare();
    expect(g.manager.getState().error).toBe(TEXTS.noSocket);
  });

  it('waits for an unsettled rollback and gives up after 5 s', async () => {
    const h = harness();
    h.service.startScreenShare.mockRejectedValueOnce(new Error('boom'));
    const never = new Promise<boolean>(() => undefined);
    h.service.stopScreenShare.mockReturnValueOnce(never);
    const failed = h.manager.startScreenShare();
    await flush();
    h.timers.advance(5_000);
    await failed;
    expect(h.manager.lastRollbackOutcome).toBe('timed_out');
    const next = h.manager.startScreenShare();
    await flush();
    h.timers.advance(5_000);
    expect(await next).toBe(false);
    expect(h.manager.getState().error).toBe(TEXTS.rollbackPending);
  });
});

describe('stopping', () => {
  it('sends one stop request with stopOrigin "user", even when two stops overlap', async () => {
    const h = harness();
    await h.manager.startScreenShare();
    const gate = deferred<boolean>();
    h.service.stopScreenShare.mockImplementationOnce(() => gate.promise);
    const first = h.manager.stopScreenShare();
    const second = h.manager.stopScreenShare();
    gate.resolve(true);
    await Promise.all([first, second]);
    expect(h.socket.stopScreenShare).toHaveBeenCalledTimes(1);
    expect(h.socket.stopScreenShare).toHaveBeenCalledWith('teacher-1', 42, '', 0, 'user_stop', { stopOrigin: 'user' });
    expect(h.manager.getState()).toMatchObject({ isSharing: false, lastStopDisposition: 'terminal' });
  });

  it('a failed native stop still ends idle, with the error', async () => {
    const h = harness();
    await h.manager.startScreenShare();
    h.service.stopScreenShare.mockResolvedValueOnce(false);
    expect(await h.manager.stopScreenShare()).toBe(false);
    expect(h.manager.getState()).toMatchObject({ isSharing: false, error: TEXTS.stopFailed });
  });

  it('the server-owned exit sends no stop request', async () => {
    const h = harness();
    await h.manager.startScreenShare();
    expect(await h.manager.stopScreenShareForServerOwnedExit()).toBe(true);
    expect(h.socket.stopScreenShare).not.toHaveBeenCalled();
  });

  it('an own stop event while the stop notification is in flight stops nothing again', async () => {
    const h = harness();
    await h.manager.startScreenShare();
    const gate = deferred<boolean>();
    h.socket.stopScreenShare.mockImplementationOnce(() => gate.promise);
    const stopping = h.manager.stopScreenShare();
    await flush();
    await h.manager.handleNotification({
      eventType: 'stop',
      clientId: 'teacher-1',
      roomId: 42,
      stopReason: 'user_stop',
    });
    expect(h.adapter.destroySession).not.toHaveBeenCalled();
    gate.resolve(true);
    await stopping;
    expect(h.service.stopScreenShare).toHaveBeenCalledTimes(1);
  });

  it('an outside stop within 5 s of a user stop is ignored; later it stops the share', async () => {
    const h = harness();
    await h.manager.startScreenShare();
    await h.manager.stopScreenShare();
    h.timers.advance(4_000);
    h.observed('window_closed');
    await flush();
    expect(h.socket.stopScreenShare).toHaveBeenCalledTimes(1);

    await h.manager.startScreenShare();
    h.timers.advance(6_000);
    h.observed('window_closed');
    await flush();
    expect(h.socket.stopScreenShare).toHaveBeenLastCalledWith('teacher-1', 42, '', 0, 'user_stop', {
      stopOrigin: 'native',
    });
    expect(h.manager.getState()).toMatchObject({ isSharing: false, lastStopDisposition: 'terminal' });
  });
});

describe("the service's own share changes", () => {
  it('a capture that ended by itself is an outside stop: the room service hears it once and the share ends', async () => {
    const h = harness();
    await h.manager.startScreenShare();
    h.manager.applyServiceShareState({ isSharing: false, error: null, ended: 'ended' });
    await flush();
    expect(h.socket.stopScreenShare).toHaveBeenCalledTimes(1);
    expect(h.socket.stopScreenShare).toHaveBeenLastCalledWith('teacher-1', 42, '', 0, 'user_stop', {
      stopOrigin: 'native',
    });
    expect(h.manager.getState()).toMatchObject({ isSharing: false, lastStopDisposition: 'terminal' });
  });

  it("the service's requested stop and its solo-mode reports send nothing to the room service", async () => {
    const h = harness();
    await h.manager.startScreenShare();
    h.manager.applyServiceShareState({ isSharing: true, soloMode: true } as never);
    h.manager.applyServiceShareState({ isSharing: false, error: null, ended: 'stop' });
    await flush();
    expect(h.socket.stopScreenShare).not.toHaveBeenCalled();
    expect(h.manager.getState()).toMatchObject({ isSharing: false, error: null });
  });
});

describe('stop events from the service', () => {
  it.each([
    [1_000, 1],
    [1_500, 2],
  ])('two stop events %i ms apart for the same client are processed %i time(s)', async (gap, times) => {
    const h = harness();
    const stop = { eventType: 'stop', clientId: 'student-1', roomId: 42, stopReason: 'x' };
    await h.manager.handleNotification(stop);
    h.timers.advance(gap);
    await h.manager.handleNotification(stop);
    expect(h.service.cleanupPeer).toHaveBeenCalledTimes(times);
    expect(h.service.cleanupPeer).toHaveBeenCalledWith('student-1', 'screen_share_stopped', { keepActiveStream: true });
  });

  it("the service's stop request, delivered as stop response and as notification, is processed once", async () => {
    const h = harness();
    const stop = { clientId: 'student-1', roomId: 42, stopReason: 'user_stop', stopOrigin: 'user' };
    h.stopResponse(stop);
    await h.manager.handleNotification({ eventType: 'stop', ...stop });
    expect(h.service.cleanupPeer).toHaveBeenCalledTimes(1);
  });

  it('a foreign stop removes that client and keeps the others', async () => {
    const h = harness();
    await h.manager.handleNotification({
      eventType: 'start',
      activeStreams: [teacherStream('student-1'), teacherStream('student-2')],
    });
    await h.manager.handleNotification({ eventType: 'stop', clientId: 'student-1', roomId: 42, stopReason: 'x' });
    expect(h.manager.getActiveStreams().map((s) => s.clientId)).toEqual(['student-2']);
  });

  it('an own stop event destroys the capture session and ends the share', async () => {
    const h = harness();
    await h.manager.startScreenShare();
    await h.manager.handleNotification({ eventType: 'stop', clientId: 'teacher-1', roomId: 42, stopReason: 'server' });
    expect(h.adapter.destroySession).toHaveBeenCalledWith('42');
    expect(h.manager.getState()).toMatchObject({ isSharing: false, lastStopDisposition: 'terminal' });
  });
});

describe('stale thumbnail stops', () => {
  it.each([
    [5_000, 'kept'],
    [9_000, 'removed'],
  ])('a bare stop %i ms after the last committed frame: the stream is %s', async (age, outcome) => {
    const h = harness();
    await h.manager.handleNotification({ eventType: 'start', activeStreams: [teacherStream('student-1')] });
    h.frameAt = h.timers.now();
    h.timers.advance(age);
    await h.manager.handleNotification({ eventType: 'stop', clientId: 'student-1', roomId: 42 });
    expect(h.manager.getActiveStreams().length).toBe(outcome === 'kept' ? 1 : 0);
  });

  it('a stop with a reason is never stale', async () => {
    const h = harness();
    await h.manager.handleNotification({ eventType: 'start', activeStreams: [teacherStream('student-1')] });
    h.frameAt = h.timers.now();
    await h.manager.handleNotification({
      eventType: 'stop',
      clientId: 'student-1',
      roomId: 42,
      stopReason: 'user_stop',
    });
    expect(h.manager.getActiveStreams()).toEqual([]);
  });
});

describe('active streams', () => {
  it.each([
    // [user type, sender type, kept]
    ['student', 'teacher', true],
    ['student', 'whiteboard', true],
    ['student', 'student', false],
    ['teacher', 'student', true],
    ['teacher', 'whiteboard', true],
    [null, 'teacher', false],
  ] as const)('a %s keeps a %s stream: %s', (userType, senderType, kept) => {
    expect(keepForProfile({ clientId: 'x-1', clientProfile: { type: senderType } }, 'me', userType)).toBe(kept);
  });

  it('never keeps the own stream or one without a profile', () => {
    expect(keepForProfile({ clientId: 'me', clientProfile: { type: 'teacher' } }, 'me', 'teacher')).toBe(false);
    expect(keepForProfile({ clientId: 'x' }, 'me', 'teacher')).toBe(false);
  });

  it('keeps the latest record per stream and reports add, update and remove', async () => {
    const h = harness({ userType: 'student', clientId: 'student-1' });
    const changes: string[] = [];
    h.manager.subscribeStreamChanges((c) => changes.push(`${c.type}:${c.streamId}`));
    await h.manager.handleNotification({
      eventType: 'start',
      activeStreams: [
        teacherStream('teacher-1', { startedAt: 5 }),
        teacherStream('teacher-1', { startedAt: 9, networkMode: 'webrtc_p2p' }),
        teacherStream('student-2'),
      ],
    });
    expect(h.manager.getActiveStreams()).toEqual([expect.objectContaining({ clientId: 'teacher-1', startedAt: 9 })]);
    await h.manager.handleNotification({
      eventType: 'update',
      activeStreams: [teacherStream('teacher-1', { startedAt: 10, srtpKey: 'k' })],
    });
    await h.manager.handleNotification({
      eventType: 'stop',
      clientId: 'teacher-1',
      roomId: 42,
      stopReason: 'user_stop',
    });
    expect(changes).toEqual(['add:s-teacher-1', 'update:s-teacher-1', 'remove:s-teacher-1']);
    expect(h.manager.getActiveStreams()).toEqual([]);
  });

  it('clearing empties the list, where an empty room-state list keeps it (a new room starts without old streams)', async () => {
    const h = harness();
    await h.manager.handleNotification({ eventType: 'start', activeStreams: [teacherStream('student-1')] });
    h.manager.updateActiveStreamsFromRoomState([]);
    expect(h.manager.getActiveStreams()).toHaveLength(1);
    const changes: string[] = [];
    h.manager.subscribeStreamChanges((c) => changes.push(`${c.type}:${c.streamId}`));
    h.manager.clearActiveStreams('new_room');
    expect(h.manager.getActiveStreams()).toEqual([]);
    expect(changes).toEqual(['remove:s-student-1']);
  });

  it('an identical list is not a state change', async () => {
    const h = harness();
    const states: unknown[] = [];
    h.manager.subscribe((s) => states.push(s));
    await h.manager.handleNotification({ eventType: 'start', activeStreams: [teacherStream('student-1')] });
    await h.manager.handleNotification({ eventType: 'update', activeStreams: [teacherStream('student-1')] });
    expect(states).toHaveLength(2); // the initial call and the first commit
  });
});

describe('full restart and clean-up', () => {
  it('a second full restart within 2 s is coalesced', async () => {
    const h = harness({ userType: 'student', clientId: 'student-1' });
    const first = h.manager.fullRestartP2PScreenShare();
    await flush();
    h.timers.advance(150);
    expect(await first).toBe(true);
    expect(await h.manager.fullRestartP2PScreenShare()).toBe(true);
    expect(h.service.resetForRestart).toHaveBeenCalledTimes(1);
    expect(h.service.startScreenShare).toHaveBeenCalledTimes(1);
  });

  it('room exit stops the share and reports what it cleaned', async () => {
    const h = harness();
    await h.manager.startScreenShare();
    const result = await h.manager.cleanupForRoomExit();
    expect(result).toMatchObject({ success: true, cleanedItems: ['transmission', 'state'], failedItems: [] });
    expect(h.manager.getState()).toMatchObject({ isSharing: false, activeStreams: [] });
  });

  it('room exit with a hanging stop fails the transmission with "Stop timeout"', async () => {
    const h = harness();
    await h.manager.startScreenShare();
    h.service.stopScreenShare.mockReturnValueOnce(new Promise(() => undefined));
    const exit = h.manager.cleanupForRoomExit({ timeout: 1_000 });
    await flush();
    h.timers.advance(1_000);
    const result = await exit;
    expect(result.success).toBe(false);
    expect(result.failedItems).toEqual(['transmission: Stop timeout']);
    expect(h.manager.getState().isSharing).toBe(false);
  });

  it('clean-up keeps the baseline and clears the projection', async () => {
    const h = harness();
    await h.manager.cleanup();
    expect(h.service.cleanupConnections).toHaveBeenCalledWith('cleanup', false, true);
    await h.manager.cleanup({ semantic: 'residue-reset' });
    expect(h.service.destroy).toHaveBeenCalledWith('screen_share_reset', {
      clearBaseline: false,
      clearProjection: true,
    });
  });
});
