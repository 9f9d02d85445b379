// The waiting room's controller without a DOM: what it follows across a new connection, what a changed start or a
// change of host does to work already set going, and that the end of the screen leaves nothing behind.
import { describe, expect, it } from 'vitest';
import { initialRoomState, type RoomState } from '../../services/room/roomState';
import { FakeTimers } from '../../testing/fakeTimers';
import { CLASS_START_MOVE_MS, LAYOUT_STABLE_MS } from './waitingFlow';
import { WaitingRoomController } from './waitingRoomController';
import { defaultWaitingRoomSeams, type WaitingRoomDeps, type WaitingRoomSeams } from './waitingRoomDeps';

const HOST = 'teacher-42';
const STUDENT = 'student-1-5-1-7-abcdef';
const flush = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

function roomState(patch: Partial<RoomState> = {}): RoomState {
  const clients = { [HOST]: { type: 'teacher' }, [STUDENT]: { type: 'student' } };
  return {
    ...initialRoomState(),
    roomId: 9,
    roomCode: '123456',
    hostId: HOST,
    clients,
    clientIds: Object.keys(clients),
    ...patch,
  };
}

// A page whose room and class services can be replaced, as a new connection does.
function page(initial: RoomState, seams: Partial<WaitingRoomSeams> = {}) {
  const timers = new FakeTimers();
  const log: string[] = [];
  const toasts: string[] = [];
  let generation = 0;
  let state = initial;
  const roomListeners = new Set<(next: RoomState) => void>();
  const endListeners = new Set<(record: Record<string, unknown>) => void>();
  const servicesListeners = new Set<() => void>();
  let expelSteps = 0;
  const deps: WaitingRoomDeps = {
    timers,
    room: () => {
      const made = generation;
      return {
        getRoomState: () => state,
        subscribe: (listener) => {
          const tagged = (next: RoomState) => (made === generation ? listener(next) : log.push(`stale room ${made}`));
          roomListeners.add(tagged);
          return () => void roomListeners.delete(tagged);
        },
        leaveRoom: async () => undefined,
        bindClass: async () => undefined,
        unbindClass: async () => undefined,
        sendMessage: () => true,
      };
    },
    classService: () => ({
      startClass: () => true,
      onClassStarted: () => () => undefined,
      onClassEnded: (listener) => (endListeners.add(listener), () => void endListeners.delete(listener)),
      prepareTeacherHandoff: async () => true,
      claimTeacherHandoff: async () => true,
      endTeacherHandoff: async () => true,
    }),
    onServicesChanged: (listener) => (servicesListeners.add(listener), () => void servicesListeners.delete(listener)),
    signedIn: () => ({ isTeacher: true, profile: { SchoolName: '토반타초등학교', schoolId: '1001' } }),
    freshAccessToken: async () => null,
    resolveSchool: async () => ({ SD_SCHUL_CODE: '7011001' }) as never,
    registerExpelStep: () => {
      expelSteps += 1;
      return () => void (expelSteps -= 1);
    },
    toast: (_type, message) => void toasts.push(message),
    alert: () => undefined,
    confirm: async () => true,
    resetTo: (route) => void log.push(`reset ${route}@${timers.now() - start}`),
    currentRoute: () => 'WaitingRoom',
    log: { warn: () => undefined, error: () => undefined },
  };
  const start = timers.now();
  const params = { roomId: 9, roomCode: '123456', clientId: HOST, isHost: true, admissionSource: null };
  const controller = new WaitingRoomController(deps, { ...defaultWaitingRoomSeams, ...seams }, params, (key) => key);
  const push = (patch: Partial<RoomState>) => {
    state = { ...state, ...patch };
    for (const listener of [...roomListeners]) listener(state);
  };
  const reconnect = () => {
    generation += 1;
    for (const listener of [...servicesListeners]) listener();
  };
  const endClass = () => endListeners.forEach((listener) => listener({}));
  const listening = () => roomListeners.size + endListeners.size + servicesListeners.size;
  return { controller, timers, log, toasts, push, reconnect, endClass, listening, expelSteps: () => expelSteps };
}

const started = { classStarted: true, startedBy: HOST, startedAt: '2026-03-02T09:00:00Z' };

describe('the waiting room controller', () => {
  it('follows the room and the class end through a new connection, and the old services no more', () => {
    const p = page(roomState({ isHost: true }));
    p.controller.mount();
    p.reconnect();
    p.push({ clientIds: [HOST] });
    expect(p.controller.get().students).toEqual([]);
    expect(p.log.filter((line) => line.startsWith('stale'))).toEqual([]);
    p.endClass();
    expect(p.toasts).toEqual(['screen.class.waiting.notification.classEnded']);
  });

  it.each([
    ['the start withdrawn', { classStarted: false }, []],
    ['a second start', { startedAt: '2026-03-02T09:00:01Z' }, [`reset Landing@${100 + CLASS_START_MOVE_MS}`]],
    ['an unrelated change', { clientCount: 3 }, [`reset Landing@${CLASS_START_MOVE_MS}`]],
  ])('a start moves to the lesson once; %s before the move', (_name, change, resets) => {
    const p = page(roomState({ isHost: true }));
    p.controller.mount();
    p.push(started);
    p.timers.advance(100);
    p.push({ ...started, ...change });
    p.timers.advance(1_000);
    expect(p.log.filter((line) => line.startsWith('reset'))).toEqual(resets);
  });

  it('the expel step and the layout switch live while the client hosts; the end of the screen stops everything', async () => {
    const p = page(roomState({ isHost: true }));
    const stop = p.controller.mount();
    await flush();
    expect(p.controller.get()).toMatchObject({ schoolCode: '7011001' });
    expect(p.expelSteps()).toBe(1);
    p.push({ clientIds: [HOST] });
    expect(p.expelSteps()).toBe(0);
    p.push({ clientIds: [HOST, STUDENT] });
    expect(p.expelSteps()).toBe(1);

    p.controller.measure(1_000, 500, 900);
    p.timers.advance(LAYOUT_STABLE_MS);
    expect(p.controller.get().compact).toBe(true);
    p.controller.measure(500, 500, 900);
    p.push({ isHost: false, hostId: 'teacher-77' });
    expect(p.expelSteps()).toBe(0);
    p.timers.advance(LAYOUT_STABLE_MS);
    expect(p.controller.get().compact).toBe(true);

    p.push({ isHost: true, hostId: HOST, ...started });
    stop();
    expect([p.expelSteps(), p.listening(), p.timers.count()]).toEqual([0, 0, 0]);
  });
});
