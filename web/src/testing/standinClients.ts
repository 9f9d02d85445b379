// Test harness: room services on real socket bridges against the stand-in on 127.0.0.1. Every timer of the bridges
// and the room services runs on one fake clock that the test moves; frames cross the loopback socket in real time.
import { afterEach, beforeEach, vi, type Mock } from 'vitest';
import { WebSocket as WsClient } from 'ws';
import { startStandin, type Standin } from '../../../tools/classroom-standin/src/index.ts';
import { eventually as eventuallyWithin, FakeTimers } from './fakeTimers';
import { isolatedBridgeDeps } from './fakeWebSocket';
import {
  OrvelSocketBridge,
  socketUrlFor,
  type BridgeDeps,
  type WebSocketLike,
} from '../services/socket/orvelSocketBridge';
import { ClassService } from '../services/room/classService';
import { RoomService, type RoomMonitorEvent, type RoomServiceDeps } from '../services/room/roomService';

export const quiet = { log: () => undefined, warn: () => undefined, error: () => undefined };

export interface Client {
  bridge: OrvelSocketBridge;
  room: RoomService;
  peers: { notifyParticipantJoined: Mock<(id: string) => void>; notifyParticipantLeft: Mock<(id: string) => void> };
  sends: { msgType: number; at: number; body: unknown }[];
  events: { name: string; data: unknown }[];
  monitored: RoomMonitorEvent[];
  warnings: string[];
  deps: RoomServiceDeps;
}

export function makeClients(standin: () => Standin, clockOf: () => FakeTimers, cleanups: (() => void)[]) {
  function client(overrides: Partial<RoomServiceDeps> = {}, bridgeOverrides: Partial<BridgeDeps> = {}): Client {
    const clock = clockOf();
    const bridge = new OrvelSocketBridge(
      isolatedBridgeDeps({
        timers: clock,
        createWebSocket: (url) => new WsClient(url) as unknown as WebSocketLike,
        socketUrl: async () => socketUrlFor(`${standin().url}/api/v1`),
        ...bridgeOverrides,
      }),
    );
    const sends: Client['sends'] = [];
    const events: Client['events'] = [];
    const monitored: RoomMonitorEvent[] = [];
    const warnings: string[] = [];
    const send = bridge.sendMessage.bind(bridge);
    bridge.sendMessage = (msgType, body, requestId) => {
      sends.push({ msgType, at: clock.now(), body });
      return send(msgType, body, requestId);
    };
    const peers = {
      notifyParticipantJoined: vi.fn<(id: string) => void>(),
      notifyParticipantLeft: vi.fn<(id: string) => void>(),
    };
    const deps: RoomServiceDeps = {
      transport: bridge,
      timers: clock,
      random: () => 0,
      log: { ...quiet, warn: (...args: unknown[]) => void warnings.push(args.map(String).join(' ')) },
      monitor: (event) => void monitored.push(event),
      peers,
      networkMode: () => 'webrtc_p2p',
      localIp: async () => '127.0.0.1',
      diagnosticsConsent: () => null,
      emitAppEvent: (name, data) => void events.push({ name, data }),
      ...overrides,
    };
    const room = new RoomService(deps);
    cleanups.push(() => {
      room.cleanup();
      bridge.cleanup();
    });
    return { bridge, room, peers, sends, events, monitored, warnings, deps };
  }

  function withClass(c: Client): ClassService {
    const classes = new ClassService({
      transport: c.bridge,
      room: c.room,
      timers: clockOf(),
      random: () => 0.5,
      log: quiet,
    });
    classes.setupListeners();
    c.room.setClassService(classes);
    cleanups.push(() => classes.cleanup());
    return classes;
  }

  return { client, withClass };
}

/**
 * A fresh stand-in (the demo teacher's password seeded) and a fresh fake clock for every test of the file, with the
 * clients made in a test (and whatever the test adds to `cleanups`) closed after it. `standin()` and `clock()` read
 * the current test's.
 */
export function standinPerTest() {
  let standin: Standin | null = null;
  let clock = new FakeTimers();
  const cleanups: (() => void)[] = [];
  beforeEach(async () => {
    standin = await startStandin({ seed: { teacherPassword: 'demo-password-1' } });
    clock = new FakeTimers();
  });
  afterEach(async () => {
    for (const cleanup of cleanups.splice(0)) cleanup();
    await standin?.close();
  });
  const current = () => {
    if (!standin) throw new Error('the stand-in starts before each test');
    return standin;
  };
  return { standin: current, clock: () => clock, cleanups, ...makeClients(current, () => clock, cleanups) };
}

export async function post<T>(standin: Standin, path: string, body: unknown): Promise<T> {
  const response = await fetch(`${standin.url}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return (await response.json()) as T;
}

export const teacherToken = async (standin: Standin) =>
  (
    await post<{ accessToken: string }>(standin, '/api/v1/license/user/sign-in', {
      email: 'teacher@demo.tovanta.example',
      password: 'demo-password-1',
    })
  ).accessToken;

export const teacherProfile = { type: 'teacher', userName: '김데모', teacherSubject: '수학', teacherIntro: '' };
export const studentProfile = (name: string) => ({ type: 'student', userName: name });

// Lets pending promise chains and loopback frames run between fake-clock steps.
export const flush = () => new Promise((resolve) => setTimeout(resolve, 20));

// Real-time waits for what crosses the socket; generous, for a machine busy with other builds.
export const eventually = (condition: () => boolean, what: string) => eventuallyWithin(condition, what, 10_000);
