// The bridge against a real WebSocket server on loopback. The bridge's timers stay fake: the test moves the clock to
// the next heartbeat or reconnect and then waits for the frames to cross the socket.
import type { AddressInfo } from 'node:net';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { WebSocket as WsClient, WebSocketServer, type WebSocket as WsPeer } from 'ws';
import { eventually, FakeTimers } from '../../testing/fakeTimers';
import { isolatedBridgeDeps } from '../../testing/fakeWebSocket';
import { MsgType } from './msgTypes';
import { OrvelSocketBridge, SOCKET_PATH, socketUrlFor, type WebSocketLike } from './orvelSocketBridge';

interface Received {
  msgType: number;
  body: Record<string, unknown>;
  requestId?: string;
}

let server: WebSocketServer;
let peers: WsPeer[];
let received: Received[];
let closes: { code: number; reason: string }[];
let paths: string[];

beforeEach(async () => {
  peers = [];
  received = [];
  closes = [];
  paths = [];
  server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  server.on('connection', (peer, request) => {
    peers.push(peer);
    paths.push(request.url ?? '');
    peer.on('close', (code, reason) => closes.push({ code, reason: reason.toString() }));
    peer.on('message', (raw) => {
      const message = JSON.parse(raw.toString()) as Received;
      received.push(message);
      const reply = (envelope: Record<string, unknown>) =>
        peer.send(JSON.stringify(message.requestId ? { ...envelope, requestId: message.requestId } : envelope));
      if (message.msgType === MsgType.INIT_CONNECTION) {
        peer.send(JSON.stringify({ msgType: 0, status: 'success' }));
        reply({ msgType: 0, status: 'success', data: { clientId: message.body.clientId } });
      } else if (message.msgType === MsgType.HEARTBEAT) {
        peer.send(JSON.stringify({ msgType: 99, status: 'success', data: { pong: true } }));
      }
    });
  });
  await new Promise<void>((resolve) => server.once('listening', () => resolve()));
});

afterEach(async () => {
  for (const peer of peers) peer.terminate();
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

it('opens, authenticates, exchanges heartbeats, recovers from a drop and closes as the client', async () => {
  const { port } = server.address() as AddressInfo;
  const timers = new FakeTimers();
  const lines: string[] = [];
  const log = (...args: unknown[]) => void lines.push(args.map(String).join(' '));
  const bridge = new OrvelSocketBridge(
    isolatedBridgeDeps({
      timers,
      createWebSocket: (url) => new WsClient(url) as unknown as WebSocketLike,
      socketUrl: async () => socketUrlFor(`http://127.0.0.1:${port}/api/v1`),
      freshAuthToken: async () => 'token-b',
      log: { log, warn: log, error: log },
    }),
  );
  const events: string[] = [];
  for (const name of ['open', 'close', 'reconnecting', 'reconnected', 'disconnected'] as const) {
    bridge.on(name, () => events.push(name));
  }
  let pongs = 0;
  bridge.on('message', (envelope) => {
    if (envelope.msgType === MsgType.HEARTBEAT) pongs += 1;
  });

  const reply = await bridge.connectToProxy('student-1', 'token-a');
  expect(paths).toEqual([SOCKET_PATH]);
  expect(reply.data).toEqual({ clientId: 'student-1' });
  expect(received[0]).toMatchObject({
    msgType: 0,
    body: { clientId: 'student-1', authToken: 'token-a', platform: 'orvel', version: '1.0.0' },
  });
  expect(bridge.isConnected()).toBe(true);

  for (let beat = 1; beat <= 4; beat++) {
    timers.advance(10_000);
    await eventually(() => pongs === beat, `pong ${beat}`);
  }
  expect(received.filter((message) => message.msgType === MsgType.HEARTBEAT)).toHaveLength(4);
  expect(lines.filter((line) => line.includes('Missed pong'))).toEqual([]);

  peers[0].terminate();
  await eventually(() => events.includes('reconnecting'), 'reconnecting');
  expect(bridge.isConnected()).toBe(false);
  timers.advance(1_000);
  await eventually(() => events.includes('reconnected'), 'reconnected');
  expect(bridge.isConnected()).toBe(true);
  expect(received.filter((message) => message.msgType === 0).map((message) => message.body.authToken)).toEqual([
    'token-a',
    'token-b',
  ]);

  bridge.disconnect();
  await eventually(() => closes.length === 2, 'the close at the server');
  expect(closes[1]).toEqual({ code: 1000, reason: 'Client disconnect' });
  // The socket's own close event follows the close handshake.
  await eventually(() => events.length === 7, 'the close event');
  expect(events).toEqual(['open', 'close', 'reconnecting', 'open', 'reconnected', 'disconnected', 'close']);
  expect(bridge.getConnectionState()).toBe('disconnected');
});
