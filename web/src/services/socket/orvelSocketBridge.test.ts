import { beforeEach, describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { FakeSocketHub, settle } from '../../testing/fakeWebSocket';
import type { MonitoringEventInput } from '../monitoring/monitoringLogger';
import { getMsgTypeName, MsgType, type SocketEnvelope } from './msgTypes';
import { OrvelSocketBridge, socketUrlFor } from './orvelSocketBridge';

const URL = 'wss://class.example/api/v1/proxy/socket';

function harness() {
  const timers = new FakeTimers();
  const hub = new FakeSocketHub();
  const lines: { level: string; text: string }[] = [];
  const line =
    (level: string) =>
    (...args: unknown[]) =>
      lines.push({ level, text: args.map((arg) => (arg instanceof Error ? arg.message : String(arg))).join(' ') });
  const events: MonitoringEventInput[] = [];
  const degraded: boolean[] = [];
  const rebuilds: string[] = [];
  const tokenAsks: number[] = [];
  const tokens = { next: (): Promise<string | null> => Promise.resolve(`fresh-${tokenAsks.length}`) };
  const bridge = new OrvelSocketBridge({
    timers,
    createWebSocket: hub.create,
    socketUrl: async () => URL,
    freshAuthToken: () => {
      tokenAsks.push(timers.now());
      return tokens.next();
    },
    rebuildSurveillanceLanes: (reason) => void rebuilds.push(reason),
    setSocketDegraded: (value) => void degraded.push(value),
    monitor: (event) => void events.push(event),
    log: { log: line('log'), warn: line('warn'), error: line('error') },
  });
  const bridgeEvents: { name: string; payload: unknown }[] = [];
  for (const name of ['open', 'close', 'error', 'reconnecting', 'reconnected', 'disconnected'] as const) {
    bridge.on(name, (payload) => bridgeEvents.push({ name, payload }));
  }
  // Fake time in small steps, letting promise chains run between them.
  const run = async (ms: number, step = 100) => {
    for (let done = 0; done < ms; done += step) {
      timers.advance(Math.min(step, ms - done));
      await settle();
    }
  };
  const connect = async (clientId = 'student-1', token: string | null = 'token-0') => {
    const connecting = bridge.connectToProxy(clientId, token);
    await settle();
    return connecting;
  };
  const logged = (pattern: RegExp) => lines.filter((entry) => pattern.test(entry.text));
  return {
    ...{ timers, hub, lines, logged, events, degraded, rebuilds, tokenAsks, tokens },
    ...{ bridge, bridgeEvents, run, connect },
  };
}

type Harness = ReturnType<typeof harness>;

describe('socket address and message names', () => {
  it.each([
    ['https://class.example/api/v1', 'wss://class.example/api/v1/proxy/socket'],
    ['http://127.0.0.1:8080/', 'ws://127.0.0.1:8080/api/v1/proxy/socket'],
    ['https://class.example:8443/some/base', 'wss://class.example:8443/api/v1/proxy/socket'],
  ])('%s -> %s', (service, socket) => expect(socketUrlFor(service)).toBe(socket));

  it.each([
    [0, 'INIT_CONNECTION'],
    [70, 'WEBRTC_SIGNALING'],
    [79, 'ROOM_RUNTIME_STATE'],
    [99, 'HEARTBEAT'],
    [15, 'UNKNOWN(15)'],
    [23, 'UNKNOWN(23)'],
    [97, 'UNKNOWN(97)'],
    [200, 'UNKNOWN(200)'],
  ])('number %i is logged as %s', (msgType, name) => expect(getMsgTypeName(msgType)).toBe(name));

  it('keeps one name per signalling number and the shared numbers', () => {
    expect(MsgType.TEACHER_SHARE_SIGNALING).toBe(72);
    expect(MsgType.ROOM_RUNTIME_STATE).toBe(79);
    expect([MsgType.DRAWING_STROKE, MsgType.DRAWING_CLEAR, MsgType.DRAWING_UNDO]).toEqual([
      MsgType.URL_SESSION_START,
      MsgType.URL_SESSION_STARTED,
      MsgType.URL_SESSION_END,
    ]);
  });
});

describe('connecting', () => {
  let h: Harness;
  beforeEach(() => (h = harness()));

  it('opens the socket, sends INIT_CONNECTION and resolves with the reply that carries data', async () => {
    const reply = await h.connect('student-1', 'token-0');
    const socket = h.hub.latest();
    expect(socket.url).toBe(URL);
    const [init] = socket.sentOfType(MsgType.INIT_CONNECTION);
    expect(init.body).toEqual({ clientId: 'student-1', authToken: 'token-0', platform: 'orvel', version: '1.0.0' });
    expect(init.requestId).toMatch(/^wait-\d+-\d+$/);
    expect(reply.data).toEqual({ clientId: 'student-1' });
    expect(h.bridge.isConnected()).toBe(true);
    expect(h.bridge.getConnectionState()).toBe('connected');
    expect(h.bridgeEvents.map((event) => event.name)).toEqual(['open']);
    expect(h.degraded).toEqual([false]);
  });

  it('does not end the handshake on a bare acknowledgement', async () => {
    h.hub.script.init = 'ack-then-reply';
    let done = false;
    const connecting = h.connect().then(() => (done = true));
    await h.run(3_000);
    expect(done).toBe(false);
    const socket = h.hub.latest();
    const [init] = socket.sentOfType(MsgType.INIT_CONNECTION);
    socket.serverSend({ msgType: 0, status: 'success', data: { ok: true }, requestId: init.requestId });
    await connecting;
    expect(done).toBe(true);
  });

  it.each([
    ['hang', 'none', 15_000, 'WebSocket connection timeout'],
    ['refuse', 'none', 0, 'WebSocket connection error'],
    ['open', 'none', 10_000, 'Timeout waiting for response to msgType 0'],
    ['open', 'error', 0, 'Invalid token'],
  ] as const)('open=%s init=%s fails after %i ms with "%s"', async (open, init, after, text) => {
    h.hub.script = { open, init, pong: true };
    const outcome = h.connect().then(
      () => 'connected',
      (error: Error) => error.message,
    );
    await h.run(after - 100);
    let settled = false;
    void outcome.then(() => (settled = true));
    await settle();
    if (after > 0) expect(settled).toBe(false);
    await h.run(200);
    expect(await outcome).toBe(text);
    expect(h.bridge.getConnectionState()).toBe('disconnected');
    expect(h.logged(/^\[OrvelSocketBridge\] Connection failed:/)).toHaveLength(1);
    if (open === 'hang') expect(h.hub.latest().closedWith).not.toBeNull();
    const errorEvent = { name: 'error', payload: { message: 'WebSocket error' } };
    if (open === 'refuse') expect(h.bridgeEvents).toContainEqual(errorEvent);
  });

  it('lets a newer connection attempt replace one that is still opening', async () => {
    h.hub.script.open = 'hang';
    const first = h.connect('student-1', 'token-0').catch((error: Error) => error.message);
    h.hub.script.open = 'open';
    const second = h.connect('student-1', 'token-1');
    await expect(second).resolves.toMatchObject({ status: 'success' });
    await h.run(15_000);
    expect(await first).toBe('WebSocket connection timeout');
    expect(h.hub.sockets.map((socket) => socket.sentOfType(MsgType.INIT_CONNECTION).length)).toEqual([0, 1]);
    expect(h.bridge.isConnected()).toBe(true);
  });

  it('closes with 1000 "Client disconnect" and does not come back', async () => {
    await h.connect();
    h.bridge.disconnect();
    expect(h.hub.latest().closedWith).toEqual({ code: 1000, reason: 'Client disconnect' });
    expect(h.bridgeEvents.map((event) => event.name)).toEqual(['open', 'close', 'disconnected']);
    await h.run(60_000);
    expect(h.hub.sockets).toHaveLength(1);
    expect(h.events).toEqual([]);
    expect(h.bridge.send({ msgType: 99 })).toBe(false);
    expect(h.logged(/Cannot send - not connected/)).toHaveLength(1);
  });
});

describe('heartbeat and reconnect', () => {
  let h: Harness;
  beforeEach(() => (h = harness()));

  it('pings every 10 s and stays up while the service answers', async () => {
    await h.connect();
    await h.run(60_000);
    const pings = h.hub.latest().sentOfType(MsgType.HEARTBEAT);
    expect(pings).toHaveLength(6);
    expect(pings[0].body).toEqual({ timestamp: expect.any(Number), ping: true });
    expect(h.bridge.isConnected()).toBe(true);
    expect(h.logged(/Missed pong/)).toEqual([]);
  });

  it('declares a silent service lost near 30 s, then backs off 1, 2, 4, 8, 16, 30, 30 s', async () => {
    h.hub.script.pong = false;
    const start = h.timers.now();
    await h.connect();
    await h.run(19_900);
    expect(h.logged(/Missed pong/)).toEqual([]);
    await h.run(200);
    expect(h.logged(/Missed pong/).map((entry) => entry.text)).toEqual([
      '[OrvelSocketBridge] Missed pong 1/2 (20000ms since last pong)',
    ]);
    expect(h.bridgeEvents.some((event) => event.name === 'reconnecting')).toBe(false);

    h.hub.script.open = 'refuse';
    await h.run(10_000);
    expect(h.logged(/Connection lost - missed 2 pongs/)).toHaveLength(1);
    expect(h.bridgeEvents.filter((event) => event.name === 'reconnecting')[0]).toEqual({
      name: 'reconnecting',
      payload: { attempt: 1 },
    });
    const lostAt = start + 30_000;
    expect(h.events.map((event) => event.eventCode)).toEqual(['SOCKET_DISCONNECTED']);

    await h.run(100_000);
    const attemptTimes = h.hub.sockets.slice(1).map((_, index) => h.tokenAsks[index] - lostAt);
    expect(attemptTimes.slice(0, 7)).toEqual([1_000, 3_000, 7_000, 15_000, 31_000, 61_000, 91_000]);
    expect(h.hub.sockets.length).toBe(8);
    expect(h.logged(/^\[OrvelSocketBridge\] Reconnection failed:/).length).toBeGreaterThanOrEqual(7);
    expect(h.degraded.at(-1)).toBe(true);

    // The service comes back: the next attempt opens, authenticates with the fresh token and reports it.
    h.hub.script.open = 'open';
    await h.run(30_000);
    const last = h.hub.latest();
    expect(last.sentOfType(MsgType.INIT_CONNECTION)[0].body).toMatchObject({ authToken: 'fresh-8' });
    expect(h.bridgeEvents.at(-1)?.name).toBe('reconnected');
    expect(h.bridge.isConnected()).toBe(true);
    expect(h.degraded.at(-1)).toBe(false);
  });

  it('keeps the old token when the token source stays silent for 5 s', async () => {
    await h.connect('student-1', 'token-0');
    h.tokens.next = () => new Promise(() => undefined);
    h.hub.latest().serverDrop(1006);
    await h.run(1_000 + 4_900);
    expect(h.hub.sockets).toHaveLength(1);
    await h.run(200);
    expect(h.hub.sockets).toHaveLength(2);
    await h.run(100);
    expect(h.hub.latest().sentOfType(MsgType.INIT_CONNECTION)[0].body).toMatchObject({ authToken: 'token-0' });
  });

  it('reports an unexpected close and asks for a lane rebuild after rejoining inside a room', async () => {
    await h.connect();
    h.bridge.setCurrentRoomCode('ROOM42');
    h.hub.latest().serverDrop(1011, 'server restart');
    expect(h.events).toEqual([
      {
        module: 'network',
        eventCode: 'SOCKET_DISCONNECTED',
        message: 'WebSocket closed unexpectedly: code=1011',
        context: {
          handled: true,
          tags: { failure_reason: 'ws_closed_unexpectedly' },
          extra: { closeCode: 1011, closeReason: 'server restart', wasClean: false, reconnectAttempts: 0 },
        },
      },
    ]);
    expect(h.rebuilds).toEqual([]);
    await h.run(1_500);
    expect(h.bridge.isConnected()).toBe(true);
    expect(h.rebuilds).toEqual(['OrvelSocketBridge.reconnect']);
    expect(h.bridgeEvents.map((event) => event.name)).toEqual(['open', 'close', 'reconnecting', 'open', 'reconnected']);
  });
});

describe('receiving', () => {
  let h: Harness;
  beforeEach(async () => {
    h = harness();
    await h.connect();
  });

  const fileReady = (seq: number): SocketEnvelope => ({
    msgType: MsgType.FILE_READY,
    status: 'success',
    data: { seq },
  });

  it('keeps the ten newest unheard messages of a number and replays them in order to the first listener', () => {
    const socket = h.hub.latest();
    for (let seq = 1; seq <= 11; seq++) socket.serverSend(fileReady(seq));
    expect(h.logged(/No handlers registered/).map((entry) => entry.text)).toEqual([
      '[OrvelSocketBridge] No handlers registered for msgType 61 (FILE_READY)',
    ]);
    expect(h.events).toEqual([
      expect.objectContaining({
        module: 'OrvelSocketBridge',
        eventCode: 'ORVEL_SOCKET_BRIDGE_UNHANDLED_MSGTYPE',
        origin: 'js-network',
        context: expect.objectContaining({ extra: { msgType: 61, msgTypeName: 'FILE_READY', pendingCount: 1 } }),
      }),
    ]);

    const heard: number[] = [];
    h.bridge.onMessageType(MsgType.FILE_READY, (envelope) => {
      const seq = (envelope.data as { seq: number }).seq;
      if (seq === 5) throw new Error('bad file');
      heard.push(seq);
    });
    expect(heard).toEqual([2, 3, 4, 6, 7, 8, 9, 10, 11]);
    expect(h.logged(/Pending handler replay failed for msgType 61: bad file/)).toHaveLength(1);

    const second: number[] = [];
    h.bridge.onMessageType(MsgType.FILE_READY, (envelope) => second.push((envelope.data as { seq: number }).seq));
    expect(second).toEqual([]);
  });

  it('logs an unheard number only when it differs from the last one logged', () => {
    const socket = h.hub.latest();
    for (const msgType of [62, 62, 15, 15, 62, 99]) socket.serverSend({ msgType, status: 'success', data: {} });
    expect(h.logged(/No handlers registered/).map((entry) => entry.text)).toEqual([
      '[OrvelSocketBridge] No handlers registered for msgType 62 (FILE_METADATA)',
      '[OrvelSocketBridge] No handlers registered for msgType 15 (UNKNOWN(15))',
      '[OrvelSocketBridge] No handlers registered for msgType 62 (FILE_METADATA)',
    ]);
  });

  it('runs every listener even when one throws, and drops frames that are not JSON', () => {
    const socket = h.hub.latest();
    const heard: string[] = [];
    h.bridge.onMessageType(MsgType.ROOM_STATE_UPDATE, () => {
      throw new Error('broken screen');
    });
    const off = h.bridge.onMessageType(MsgType.ROOM_STATE_UPDATE, () => heard.push('second'));
    socket.serverSend('{not json');
    socket.serverSend({ msgType: 40, status: 'success', data: {} });
    expect(heard).toEqual(['second']);
    expect(h.logged(/Handler failed for msgType 40: broken screen/)).toHaveLength(1);
    expect(h.logged(/Failed to parse message:/)).toHaveLength(1);
    off();
    h.bridge.offMessageType(MsgType.ROOM_STATE_UPDATE);
    socket.serverSend({ msgType: 40, status: 'success', data: {} });
    expect(heard).toEqual(['second']);
    expect(h.logged(/No handlers registered for msgType 40/)).toHaveLength(1);
  });

  it('forgets listeners and queues on cleanup', () => {
    const socket = h.hub.latest();
    const heard: unknown[] = [];
    h.bridge.onMessageType(MsgType.HAND_RAISE, (envelope) => heard.push(envelope));
    socket.serverSend(fileReady(1));
    h.bridge.cleanup();
    h.bridge.onMessageType(MsgType.FILE_READY, (envelope) => heard.push(envelope));
    expect(heard).toEqual([]);
    expect(h.bridge.getConnectionState()).toBe('disconnected');
  });
});

describe('waiting for replies', () => {
  let h: Harness;
  beforeEach(async () => {
    h = harness();
    await h.connect();
  });

  const requestIds = (msgType: number) =>
    h.hub
      .latest()
      .sentOfType(msgType)
      .map((message) => message.requestId);

  it('does not take a reply that was queued before the request', async () => {
    const socket = h.hub.latest();
    socket.serverSend({ msgType: MsgType.SHARE_URL_RESULT, status: 'success', data: { stale: true } });
    let reply: SocketEnvelope | null = null;
    const waiting = h.bridge.sendAndWaitForResponse(MsgType.SHARE_URL_RESULT, { url: 'x' }).then((r) => (reply = r));
    await settle();
    expect(reply).toBeNull();
    const [id] = requestIds(MsgType.SHARE_URL_RESULT);
    socket.serverSend({ msgType: MsgType.SHARE_URL_RESULT, status: 'success', data: { fresh: true }, requestId: id });
    await waiting;
    expect(reply!.data).toEqual({ fresh: true });

    const ordinary: unknown[] = [];
    h.bridge.onMessageType(MsgType.SHARE_URL_RESULT, (envelope) => ordinary.push(envelope.data));
    expect(ordinary).toEqual([{ stale: true }]);
  });

  it('gives two waits of one number each its own reply', async () => {
    const socket = h.hub.latest();
    const first = h.bridge.sendAndWaitForResponse(MsgType.LAUNCH_APP, { app: 'a' });
    const second = h.bridge.sendAndWaitForResponse(MsgType.LAUNCH_APP, { app: 'b' });
    const [idA, idB] = requestIds(MsgType.LAUNCH_APP);
    expect(idA).not.toBe(idB);
    socket.serverSend({ msgType: MsgType.LAUNCH_APP, status: 'success', data: { app: 'b' }, requestId: idB });
    socket.serverSend({ msgType: MsgType.LAUNCH_APP, status: 'error', message: 'not installed', requestId: idA });
    await expect(second).resolves.toMatchObject({ data: { app: 'b' } });
    await expect(first).rejects.toThrow('not installed');
  });

  it('settles the oldest wait with a reply without request id, and times the other out', async () => {
    const socket = h.hub.latest();
    const first = h.bridge.sendAndWaitForResponse(MsgType.LAUNCH_APP, { app: 'a' }, 3_000);
    const second = h.bridge.sendAndWaitForResponse(MsgType.LAUNCH_APP, { app: 'b' }, 3_000);
    const secondOutcome = second.catch((error: Error) => error.message);
    socket.serverSend({ msgType: MsgType.LAUNCH_APP, status: 'failed' });
    await expect(first).rejects.toThrow('Request failed');
    await h.run(3_000);
    expect(await secondOutcome).toBe('Timeout waiting for response to msgType 50');
    expect(h.logged(/No handlers registered for msgType 50/)).toEqual([]);
  });
});
