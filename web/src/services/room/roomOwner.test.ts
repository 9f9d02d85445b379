// The room owner on fake time: one join per room code, the wait for a running owned exit, the socket tries, the
// owned exit and its latch, and removals (one per kick token).
import { describe, expect, it, vi } from 'vitest';
import { FakeTimers, runOnFakeTime } from '../../testing/fakeTimers';
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { createAdmissionMemory } from './admissionSource';
import { KICK_LOG, RoomOwner, ROOM_OWNER_TEXTS, type OwnedRoomService, type RoomOwnerDeps } from './roomOwner';
import { initialRoomState, type RoomState } from './roomState';

const flush = async () => {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
};

const joined = (roomCode: string, extra: Partial<RoomState> = {}): RoomState => ({
  ...initialRoomState(),
  roomId: Number(roomCode.slice(-2)) || 1,
  roomCode,
  currentClientId: 'student-1',
  isConnected: true,
  ...extra,
});

class FakeRoom {
  state = initialRoomState();
  listeners = new Set<(state: RoomState) => void>();
  kickHandlers = new Set<(envelope: SocketEnvelope) => void>();
  joinGate: Promise<void> | null = null;
  leaveGate: Promise<void> | null = null;
  joinRoom = vi.fn(async (_clientId: string, roomCode: string) => {
    await this.joinGate;
    this.state = joined(roomCode);
    return this.state;
  });
  createRoom = vi.fn(async () => (this.state = joined('100001', { isHost: true, currentClientId: 'teacher-1' })));
  leaveRoom = vi.fn(async () => {
    await this.leaveGate;
    this.state = initialRoomState();
  });
  forcedExit = vi.fn(() => {
    this.state = initialRoomState();
  });

  service(): OwnedRoomService {
    return {
      getRoomState: () => this.state,
      subscribeToRoomState: (listener) => {
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
      },
      createRoom: this.createRoom,
      joinRoom: this.joinRoom,
      leaveRoom: this.leaveRoom,
      forcedExit: this.forcedExit,
      changeHost: () => true,
      bindClass: async () => ({}),
      unbindClass: async () => ({}),
      updateRoomSettings: async () => ({}),
      beginHostExpelExit: () => undefined,
      endHostExpelExit: () => undefined,
      isHostExpelExitActive: () => false,
      getTransport: () => ({
        onMessageType: (msgType, handler) => {
          if (msgType === MsgType.KICK_CLIENT) this.kickHandlers.add(handler);
          return () => this.kickHandlers.delete(handler);
        },
      }),
    };
  }

  kick(data: Record<string, unknown>): void {
    for (const handler of this.kickHandlers) handler({ msgType: MsgType.KICK_CLIENT, status: 'success', data });
  }
}

function harness(overrides: Partial<RoomOwnerDeps> = {}) {
  const timers = new FakeTimers();
  const room = new FakeRoom();
  const service = room.service();
  const calls = {
    resets: [] as string[],
    notices: [] as string[],
    routes: [] as string[],
    monitor: [] as string[],
    emitted: [] as [string, unknown][],
    removed: [] as string[],
    ownLeave: [] as string[],
    cleanup: [] as string[],
  };
  let connected = true;
  const deps: RoomOwnerDeps = {
    timers,
    liveRoomService: () => (connected ? service : null),
    hasShareService: () => true,
    connect: vi.fn(async () => {
      connected = true;
    }),
    resetConnectionForFreshAttempt: async ({ reason }) => {
      calls.resets.push(reason);
    },
    isSocketError: () => true,
    preJoinGuard: () => undefined,
    session: {
      clearReconnectMarks: async () => undefined,
      clearRoomSession: async () => true,
      storedRoomCode: async () => null,
      savedSourceFor: async () => null,
    },
    openTerminalScope: () => () => undefined,
    resetTransportStaleState: () => undefined,
    screenShare: {
      reset: async (reason) => void calls.resets.push(reason),
      residueCleanup: async () => undefined,
      acknowledgePreLeaveStop: async () => undefined,
    },
    setExplicitLeave: () => undefined,
    roomExitCleanup: async (reason) => void calls.cleanup.push(reason),
    quickCleanup: async () => undefined,
    clearDrawing: async () => undefined,
    hideFloatingBar: async () => undefined,
    setFocusModeForAll: async () => true,
    dismissStaleNotices: () => undefined,
    admission: createAdmissionMemory(),
    blocks: {
      blockRemoved: (code) => void calls.removed.push(code),
      blockOwnLeave: (code) => void calls.ownLeave.push(code),
    },
    isShell: () => true,
    isStudent: () => true,
    isBrowserReceiver: () => false,
    setKickedFlag: async () => undefined,
    emit: (event, payload) => void calls.emitted.push([event, payload]),
    notify: (key) => void calls.notices.push(key),
    resetTo: (route) => void calls.routes.push(route),
    deviceSetup: { enterClass: () => undefined, leaveClass: () => undefined },
    monitor: (_level, code) => void calls.monitor.push(code),
    log: { info: () => undefined, warn: () => undefined, error: () => undefined },
    ...overrides,
  };
  const owner = new RoomOwner(deps);
  owner.attach(service);
  return {
    owner,
    room,
    timers,
    calls,
    deps,
    disconnect: () => (connected = false),
  };
}

describe('room owner: create and join', () => {
  it('sends one join for the same room code joined twice at once, and one per code otherwise', async () => {
    const h = harness();
    let release!: () => void;
    h.room.joinGate = new Promise((resolve) => (release = resolve));
    const first = h.owner.joinRoom('student-1', '123456', null, {}, { source: 'auto-connect' });
    const second = h.owner.joinRoom('student-1', '123456', null, {});
    expect(second).toBe(first);
    await flush();
    release();
    await Promise.all([first, second]);
    expect(h.room.joinRoom).toHaveBeenCalledTimes(1);
    expect(h.owner.get().roomState.roomCode).toBe('123456');
    expect(h.deps.admission.read('123456')).toBe('auto-connect');
    expect(h.calls.resets).toEqual([
      'room_context_join_room_preflight',
      'room_context_join_room_preflight_reset',
      'room_join_success_reset',
    ]);
    await h.owner.joinRoom('student-1', '654321', null, {});
    expect(h.room.joinRoom).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['the stored session’s own room keeps it', '123456', 0],
    ['another room clears it', '654321', 1],
  ])('a join of %s', async (_name, roomCode, clears) => {
    const clearRoomSession = vi.fn(async () => true);
    const h = harness();
    h.deps.session = { ...h.deps.session, clearRoomSession, storedRoomCode: async () => '123456' };
    await h.owner.joinRoom('student-1', roomCode, null, {}, { source: 'recovery' });
    expect(clearRoomSession).toHaveBeenCalledTimes(clears);
  });

  it.each([
    ['hangs past 12 s: fails with its text', 20_000, ROOM_OWNER_TEXTS.exitInProgress],
    ['ends within 12 s: the create goes on', 5_000, null],
  ])('a create during an owned exit that %s', async (_name, exitMs, failure) => {
    const h = harness({
      roomExitCleanup: () => new Promise<void>((resolve) => h.timers.setTimeout(() => resolve(), exitMs)),
    });
    h.room.state = joined('111111');
    h.owner.attach(null);
    h.owner.attach(h.room.service());
    void h.owner.leaveRoom();
    await flush();
    const started = h.timers.now();
    const create = h.owner.createRoom('teacher-1', 'token', {}).then(
      () => null,
      (error: Error) => error.message,
    );
    expect(await runOnFakeTime(h.timers, create)).toBe(failure);
    if (failure) {
      expect(h.timers.now() - started).toBeGreaterThanOrEqual(12_000);
      expect(h.owner.get().error?.message).toBe(failure);
      expect(h.room.createRoom).not.toHaveBeenCalled();
    } else {
      expect(h.room.createRoom).toHaveBeenCalledTimes(1);
    }
  });

  it.each([
    ['the socket never connects', 'socket', 3, ROOM_OWNER_TEXTS.socketFailed],
    ['the services never appear', 'services', 1, ROOM_OWNER_TEXTS.servicesNotReady],
    ['a connect error that is not the socket', 'other', 1, 'token refused'],
  ] as const)('socket tries: %s', async (_name, kind, connects, text) => {
    const connect = vi.fn(async () => {
      if (kind === 'socket') throw new Error('socket down');
      if (kind === 'other') throw new Error('token refused');
    });
    const h = harness({ connect, isSocketError: (error) => (error as Error).message === 'socket down' });
    h.disconnect();
    const outcome = runOnFakeTime(
      h.timers,
      h.owner.ensureSocket('student-1', null).catch((error: Error) => error.message),
    );
    expect(await outcome).toBe(text);
    expect(connect).toHaveBeenCalledTimes(connects);
    if (kind === 'socket') expect(h.calls.resets).toEqual(['ensure_socket_retry_2', 'ensure_socket_retry_3']);
  });
});

describe('room owner: leaving', () => {
  it('a student leaving by hand blocks the room from auto-connect; the latch resolves when the request is sent', async () => {
    const h = harness();
    await h.owner.joinRoom('student-1', '123456', null, {}, { source: 'auto-connect' });
    let release!: () => void;
    h.room.leaveGate = new Promise((resolve) => (release = resolve));
    const leaving = h.owner.leaveRoom();
    await flush();
    let sent = false;
    void h.owner.leaveRequestSent().then(() => (sent = true));
    await flush();
    expect(sent).toBe(false);
    expect(h.owner.get().roomState.roomId).toBeNull();
    release();
    await leaving;
    expect(sent).toBe(true);
    expect(h.calls.ownLeave).toEqual(['123456']);
    expect(h.calls.cleanup).toEqual(['user_leave']);
    expect(h.deps.admission.read('123456')).toBeNull();
    expect(h.owner.isExitActive()).toBe(false);
  });

  it('the watchdog clears the exit marks after 15 s when the exit hangs', async () => {
    const h = harness({ roomExitCleanup: () => new Promise(() => undefined) });
    await h.owner.joinRoom('student-1', '123456', null, {});
    void h.owner.leaveRoom();
    await flush();
    expect(h.owner.isExitActive()).toBe(true);
    h.timers.advance(15_000);
    expect(h.owner.isExitActive()).toBe(false);
  });
});

describe('room owner: removal', () => {
  it.each([
    ['class_ended', 'screen.class.waiting.notification.classEndedByTeacherLeave'],
    ['ip_not_allowed', 'room.kicked.ipNotAllowed'],
    ['Kicked by teacher', 'room.kicked.connectionEnded'],
  ])(
    'a kick with reason %s shows %s, exits without a leave request and goes to class selection',
    async (reason, key) => {
      const h = harness();
      await h.owner.joinRoom('student-1', '123456', null, {});
      h.room.kick({ roomId: 56, kickedBy: 'teacher-1', kickedAt: 1, reason });
      await flush();
      expect(h.calls.notices).toEqual([key]);
      expect(h.calls.routes).toEqual(['ClassSelection']);
      expect(h.calls.removed).toEqual(['123456']);
      expect(h.calls.emitted).toEqual([
        ['live-mode-changed', false],
        ['teacher-info-changed', null],
      ]);
      expect(h.room.leaveRoom).not.toHaveBeenCalled();
      expect(h.room.forcedExit).toHaveBeenCalledTimes(1);
      expect(h.calls.cleanup).toEqual(['kicked']);
      expect(h.owner.get().roomState.roomId).toBeNull();
    },
  );

  it('handles two kicks with the same kickedAt once, ignores one without kickedBy, and sends a browser receiver to sign-in', async () => {
    const h = harness({ isBrowserReceiver: () => true });
    await h.owner.joinRoom('student-1', '123456', null, {});
    h.room.kick({ roomId: 56, kickedAt: 7 });
    h.room.kick({ roomId: 56, kickedBy: 'teacher-1', kickedAt: 7 });
    h.room.kick({ roomId: 56, kickedBy: 'teacher-1', kickedAt: 7 });
    await flush();
    h.room.kick({ roomId: 56, kickedBy: 'teacher-1', kickedAt: 7 });
    await flush();
    expect(h.calls.monitor).toEqual([KICK_LOG.handled, KICK_LOG.duplicate, KICK_LOG.duplicate]);
    expect(h.calls.routes).toEqual(['AuthStack']);
  });
});
