// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeFeatureTransport } from '../../testing/fakeFeatureTransport';
import { FakeTimers } from '../../testing/fakeTimers';
import type { CleanupRegistry } from '../contracts/cleanupOrchestrator';
import type { RegistryNeighbours } from '../contracts/registryNeighbours';
import { initialRoomState, type RoomState } from '../room/roomState';
import {
  NO_TRANSPORT_TEXT,
  SERVICE_NAMES,
  ServiceManager,
  type RegistryTransport,
  type ServiceFactories,
  type ServiceManagerDeps,
} from './serviceManager';

const quiet = { log: () => undefined, warn: () => undefined, error: () => undefined };

// A service that writes down what the registry asks of it.
class Recorder {
  rooms: (number | null)[] = [];
  classService: unknown = null;
  private roomListeners = new Set<(state: RoomState) => void>();
  state: RoomState = initialRoomState();

  constructor(
    readonly name: string,
    private readonly journal: string[],
  ) {}

  ensureListenersSetup() {
    this.journal.push(`${this.name}.ensureListenersSetup`);
  }
  reinitializeListeners() {
    this.journal.push(`${this.name}.reinitializeListeners`);
  }
  cleanup() {
    this.journal.push(`${this.name}.cleanup`);
  }
  setRoom(roomId: number | null) {
    this.rooms.push(roomId);
  }
  setClassService(service: unknown) {
    this.classService = service;
  }
  getRoomState() {
    return this.state;
  }
  subscribeToRoomState(listener: (state: RoomState) => void) {
    this.roomListeners.add(listener);
    return () => void this.roomListeners.delete(listener);
  }
  publish(patch: Partial<RoomState>) {
    this.state = { ...this.state, ...patch };
    for (const listener of this.roomListeners) listener(this.state);
  }
}

let journal: string[];
let transport: RegistryTransport | null;
let registrations: { name: string; dependencies: string[] }[];
let inRoom: boolean[];
let hidden: string[];
let manager: ServiceManager;

function makeManager(): ServiceManager {
  const factories = Object.fromEntries(
    SERVICE_NAMES.map((name) => [name, () => new Recorder(name, journal)]),
  ) as unknown as ServiceFactories;
  const cleanupRegistry: CleanupRegistry = {
    register: (name, _instance, dependencies = []) => void registrations.push({ name, dependencies }),
    unregister: () => undefined,
  };
  const deps: ServiceManagerDeps = {
    transport: () => transport,
    factories,
    neighbours: () =>
      ({
        toolWindows: () =>
          ['circleMenu', 'timer', 'stopwatch'].map((name) => ({
            hide: () => {
              hidden.push(name);
              if (name === 'timer') throw new Error('window gone');
            },
          })),
      }) as unknown as RegistryNeighbours,
    connectionNotice: { setInRoom: (value) => void inRoom.push(value) },
    cleanupRegistry,
    timers: new FakeTimers(),
    log: quiet,
  };
  return new ServiceManager(deps);
}

beforeEach(() => {
  journal = [];
  registrations = [];
  inRoom = [];
  hidden = [];
  transport = new FakeFeatureTransport() as unknown as RegistryTransport;
  manager = makeManager();
});

const room = () => manager.getService<Recorder>('room')!;

it('registers with the clean-up orchestrator after the screen-share manager and the monitoring service', () => {
  expect(registrations).toEqual([
    { name: 'ServiceManager', dependencies: ['GlobalScreenShareManager', 'MonitoringService'] },
  ]);
});

it('needs a transport', async () => {
  transport = null;
  await expect(manager.initializeServices('teacher-1')).rejects.toThrow(NO_TRANSPORT_TEXT);
  expect(manager.getSocketInstance()).toBeNull();
});

it('makes every service once, hands the room its class service and sets the listeners up', async () => {
  const published: unknown[] = [];
  manager.subscribeSocketInstance((instance) => published.push(instance));
  await manager.initializeServices('teacher-1');
  expect(SERVICE_NAMES.map((name) => manager.getService<Recorder>(name)?.name)).toEqual([...SERVICE_NAMES]);
  expect(room().classService).toBe(manager.getService('class'));
  expect(journal).toEqual([
    'room.ensureListenersSetup',
    'class.reinitializeListeners',
    'screenShare.reinitializeListeners',
    'urlSession.ensureListenersSetup',
    'shareUrl.ensureListenersSetup',
    'touchControl.ensureListenersSetup',
    'poll.ensureListenersSetup',
    'quiz.ensureListenersSetup',
  ]);
  expect(published).toHaveLength(1);
  expect(manager.getSocketInstance()).toMatchObject({
    transport,
    roomService: room(),
    urlSession: manager.getService('urlSession'),
  });

  const first = room();
  journal.length = 0;
  await manager.initializeServices('teacher-1');
  expect(room()).toBe(first);
  expect(journal.filter((entry) => entry.endsWith('reinitializeListeners'))).toEqual([
    'class.reinitializeListeners',
    'screenShare.reinitializeListeners',
    'touchControl.reinitializeListeners',
    'poll.reinitializeListeners',
    'quiz.reinitializeListeners',
  ]);
});

it('a fresh attempt hides the tool windows and cleans every service up in reverse creation order', async () => {
  await manager.initializeServices('teacher-1');
  const calls: string[] = [];
  manager.registerCleanupCallback(() => void calls.push('callback'));
  const published: unknown[] = [];
  manager.subscribeSocketInstance((instance) => published.push(instance));
  journal.length = 0;
  const result = await manager.cleanupForFreshAttempt('new-join');
  expect(hidden).toEqual(['circleMenu', 'timer', 'stopwatch']);
  expect(calls).toEqual(['callback']);
  expect(journal).toEqual([...SERVICE_NAMES].reverse().map((name) => `${name}.cleanup`));
  expect(result).toMatchObject({
    success: true,
    cleanedItems: ['serviceRegistry', 'stateManagers', 'callbacks', 'fresh_attempt_reset'],
    failedItems: [],
  });
  expect(inRoom).toEqual([false]);
  expect(published).toEqual([null]);
  expect(manager.getService('room')).toBeNull();
  expect(manager.getCurrentClientId()).toBeNull();
});

it('a room exit removes the listeners, keeps the services and counts the clean-up callbacks', async () => {
  await manager.initializeServices('teacher-1');
  manager.registerCleanupCallback(() => undefined);
  manager.registerCleanupCallback(() => undefined);
  journal.length = 0;
  const result = await manager.cleanupForRoomExit('leave');
  expect(result.cleanedItems).toEqual(['listeners', 'roomState:preserved-transition-owner', 'callbacks:2']);
  expect(journal).toEqual(
    ['room', 'class', 'screenShare', 'urlSession', 'shareUrl', 'touchControl', 'fileCollection', 'poll', 'quiz'].map(
      (name) => `${name}.cleanup`,
    ),
  );
  expect(manager.getService('room')).not.toBeNull();
  expect((await manager.cleanupForDisconnect('disconnection')).cleanedItems).toEqual(['listeners']);
});

it('a new transport gets new services', async () => {
  await manager.initializeServices('teacher-1');
  const first = room();
  transport = new FakeFeatureTransport() as unknown as RegistryTransport;
  await manager.initializeServices('teacher-1');
  expect(room()).not.toBe(first);
  expect(manager.getSocketInstance()?.transport).toBe(transport);
});

describe('classroom activity', () => {
  it.each([
    ['a student', 'student-abc', { type: 'student' }, 7],
    ['a browser receiver by kind', 'viewer-1', { clientKind: 'browser_receiver' }, null],
    ['a browser receiver by its id', 'browser-x1', {}, null],
    ['a whiteboard whose id looks like a browser’s', 'browser-x1', { clientKind: 'whiteboard_receiver' }, 7],
  ])('%s gets the room %s', async (_name, clientId, profile, expected) => {
    await manager.initializeServices(clientId);
    room().publish({ roomId: 7, currentClientId: clientId, clients: { [clientId]: profile } });
    expect(manager.getService<Recorder>('quiz')!.rooms.at(-1)).toBe(expected);
    expect(manager.getService<Recorder>('poll')!.rooms.at(-1)).toBe(expected);
  });

  it('unbinding sets both to no room', async () => {
    await manager.initializeServices('student-abc');
    room().publish({ roomId: 7, currentClientId: 'student-abc' });
    const quiz = manager.getService<Recorder>('quiz')!;
    await manager.cleanupForFreshAttempt('reset');
    expect(quiz.rooms.at(-1)).toBeNull();
  });
});

it('a test double under the window property replaces the page registry', () => {
  const double = makeManager();
  window.__tovantaServiceManagerDouble = double;
  try {
    expect(ServiceManager.getInstance()).toBe(double);
  } finally {
    delete window.__tovantaServiceManagerDouble;
  }
});
