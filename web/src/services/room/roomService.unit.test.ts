// The room service on a scripted transport: the outcomes of a room recovery the service answers in different ways,
// and room entry through a connection manager that does not deliver.
import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { RoomService, type RoomMonitorEvent, type RoomServiceDeps, type RoomTransport } from './roomService';

type Answer = (body: Record<string, unknown>) => Partial<SocketEnvelope> | null;

class ScriptedTransport implements RoomTransport {
  connected = true;
  readonly sent: { msgType: number; body: Record<string, unknown> }[] = [];
  readonly answers = new Map<number, Answer>();
  private readonly handlers = new Map<number, Set<(e: SocketEnvelope) => void>>();

  isConnected = () => this.connected;
  connectToProxy = async () => {
    this.connected = true;
  };
  disconnect = () => {
    this.connected = false;
  };
  setCurrentRoomCode = () => undefined;
  sendMessage = (msgType: number, body: unknown) => {
    if (!this.connected) return false;
    this.sent.push({ msgType, body: body as Record<string, unknown> });
    const reply = this.answers.get(msgType)?.(body as Record<string, unknown>);
    if (reply) queueMicrotask(() => this.deliver({ msgType, ...reply }));
    return true;
  };
  onMessageType = (msgType: number, handler: (e: SocketEnvelope) => void) => {
    const set = this.handlers.get(msgType) ?? new Set();
    set.add(handler);
    this.handlers.set(msgType, set);
    return () => void set.delete(handler);
  };
  deliver(envelope: SocketEnvelope): void {
    for (const handler of [...(this.handlers.get(envelope.msgType) ?? [])]) handler(envelope);
  }
  sentOf(msgType: number) {
    return this.sent.filter((m) => m.msgType === msgType).map((m) => m.body);
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup(overrides: Partial<RoomServiceDeps> = {}) {
  const timers = new FakeTimers();
  const transport = new ScriptedTransport();
  const events: { name: string; data: unknown }[] = [];
  const warnings: string[] = [];
  const monitored: RoomMonitorEvent[] = [];
  const room = new RoomService({
    transport,
    timers,
    random: () => 0,
    log: { log: () => undefined, error: () => undefined, warn: (...a: unknown[]) => void warnings.push(a.join(' ')) },
    monitor: (e) => void monitored.push(e),
    peers: {},
    networkMode: () => 'webrtc_p2p',
    localIp: async () => '10.0.0.5',
    diagnosticsConsent: () => true,
    emitAppEvent: (name, data) => void events.push({ name, data }),
    ...overrides,
  });
  return { timers, transport, events, warnings, monitored, room };
}

describe('room recovery after the service lost the room', () => {
  it.each([
    {
      name: 'the same code back: done',
      reply: { status: 'success', data: { roomId: 2, roomCode: '123456', recovered: true } },
      roomCode: '123456',
      leaves: [],
      closed: false,
      waiting: false,
    },
    {
      name: 'a new room instead: left again, recovery failed, room closed',
      reply: { status: 'success', data: { roomId: 3, roomCode: '999999' } },
      roomCode: null,
      leaves: [{ clientId: 'teacher-1', roomId: 3 }],
      closed: true,
      waiting: false,
      warning: 'Room recovery rejected: not_recovered',
    },
    {
      name: 'the code still in use: wait for the room, keep the socket',
      reply: { status: 'error', message: 'room_code_in_use' },
      roomCode: '123456',
      leaves: [],
      closed: false,
      waiting: true,
      warning: 'ROOM_RECOVERY_ROOM_EXISTS',
    },
    {
      name: 'any other refusal: room closed',
      reply: { status: 'error', message: 'forbidden' },
      roomCode: null,
      leaves: [],
      closed: true,
      waiting: false,
      warning: 'ROOM_RECOVERY_FAILED',
    },
  ])('$name', async ({ reply, roomCode, leaves, closed, waiting, warning }) => {
    const h = setup();
    h.transport.answers.set(MsgType.CREATE_ROOM, () => ({
      status: 'success',
      data: { roomId: 1, roomCode: '123456', recoveryToken: 'rt_1' },
    }));
    await h.room.createRoom('teacher-1', 'access-1', { type: 'teacher', teacherSubject: '', teacherIntro: '' });
    h.transport.answers.set(MsgType.CREATE_ROOM, () => reply);

    await h.room.handleRoomGone('room_gone_after_reconnect');

    const recreate = h.transport.sentOf(MsgType.CREATE_ROOM)[1];
    expect(recreate).toMatchObject({ clientId: 'teacher-1', authToken: 'access-1', recoveryToken: 'rt_1' });
    expect(recreate).toMatchObject({ sameNetworkOnly: false, localIP: '10.0.0.5', networkMode: 'webrtc_p2p' });
    expect(h.room.getRoomState().roomCode).toBe(roomCode);
    expect(h.transport.sentOf(MsgType.LEAVE_ROOM)).toEqual(leaves);
    expect(h.events).toEqual(
      closed ? [{ name: 'room-closed', data: { roomId: null, reason: 'room_gone_after_reconnect' } }] : [],
    );
    expect(h.room.isRoomGoneWaitActive()).toBe(waiting);
    expect(h.transport.connected).toBe(true);
    if (warning) expect(h.warnings.some((w) => w.includes(warning))).toBe(true);
  });

  it('one recovery at a time, and a teacher without a token for the room is put out', async () => {
    const h = setup();
    h.transport.answers.set(MsgType.CREATE_ROOM, () => ({
      status: 'success',
      data: { roomId: 1, roomCode: '123456' },
    }));
    await h.room.createRoom('teacher-1', 'access-1', { type: 'teacher', teacherSubject: '', teacherIntro: '' });
    expect(await h.room.recoverRoom()).toBe('failed'); // no token was ever given
    await h.room.handleRoomGone('room_gone_on_join_failure');
    expect(h.events).toEqual([{ name: 'room-closed', data: { roomId: null, reason: 'room_gone_on_join_failure' } }]);
    expect(h.transport.sentOf(MsgType.CREATE_ROOM)).toHaveLength(1);

    const t = setup();
    t.transport.answers.set(MsgType.CREATE_ROOM, () => ({
      status: 'success',
      data: { roomId: 1, roomCode: '123456', recoveryToken: 'rt_1' },
    }));
    await t.room.createRoom('teacher-1', 'access-1', { type: 'teacher', teacherSubject: '', teacherIntro: '' });
    t.transport.answers.delete(MsgType.CREATE_ROOM);
    const first = t.room.recoverRoom();
    expect(t.room.recoverRoom()).toBe(first);
    await settle();
    expect(t.transport.sentOf(MsgType.CREATE_ROOM)).toHaveLength(2);
  });
});

describe('room entry through the connection manager', () => {
  it.each([
    {
      name: 'a manager that never answers: 5 s',
      manager: (t: RoomTransport) => ({
        ensureConnection: () => new Promise<RoomTransport>(() => undefined),
        getTransport: () => t,
      }),
      connected: true,
      failsAt: 5_000,
      error: 'CONNECTION_TIMEOUT',
    },
    {
      name: 'no transport afterwards',
      manager: (t: RoomTransport) => ({ ensureConnection: async () => t, getTransport: () => null }),
      connected: true,
      failsAt: 0,
      error: 'TRANSPORT_NOT_READY_AFTER_ENSURE_CONNECTION',
    },
    {
      name: 'a transport that does not come up within 1.5 s',
      manager: (t: RoomTransport) => ({ ensureConnection: async () => t, getTransport: () => t }),
      connected: false,
      failsAt: 1_500,
      error: 'TRANSPORT_NOT_READY_AFTER_ENSURE_CONNECTION',
    },
  ])('$name', async ({ manager, connected, failsAt, error }) => {
    const managed = new ScriptedTransport();
    managed.connected = connected;
    const h = setup({ connectionManager: manager(managed) });
    let outcome: string | null = null;
    void h.room.joinRoom('student-1', '123456', null, { type: 'student' }).catch((e: Error) => {
      outcome = e.message;
    });
    for (let at = 0; at < failsAt; at += 50) {
      await settle();
      expect(outcome).toBeNull();
      h.timers.advance(50);
    }
    await settle();
    expect(outcome).toBe(error);
    expect(h.monitored.some((e) => e.eventCode === 'ROOM_TRANSPORT_NOT_READY')).toBe(failsAt === 1_500);
    expect(managed.sent).toEqual([]);
  });
});
