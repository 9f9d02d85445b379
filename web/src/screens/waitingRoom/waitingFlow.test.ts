import { describe, expect, it } from 'vitest';
import { initialRoomState, type RoomState } from '../../services/room/roomState';
import { FakeTimers, runOnFakeTime as settle } from '../../testing/fakeTimers';
import { favouritesBinding, presetBinding, singleFlight, toggleFavourite, type ClassFavourite } from './classBinding';
import {
  claimHandoff,
  ClassStartWatch,
  classEndedNotice,
  createLayoutSwitch,
  endOnWhiteboard,
  keepOnWhiteboard,
  KICK_CLIENT,
  leaveWithOptionalExpel,
  requestClassStart,
  type ClaimDeps,
  type LeaveDeps,
} from './waitingFlow';

const HOST = 'teacher-42';

function room(patch: Partial<RoomState> = {}): RoomState {
  const clients = patch.clients ?? {
    [HOST]: { type: 'teacher', userName: '김선생' },
    'student-1-5-1-1-aaaaaa': { type: 'student' },
    'student-1-5-1-2-bbbbbb': { type: 'student' },
  };
  return {
    ...initialRoomState(),
    roomId: 9,
    roomCode: '123456',
    hostId: HOST,
    isHost: true,
    clients,
    clientIds: Object.keys(clients),
    ...patch,
  };
}

function leaveSetup(state: RoomState, options: { prepared?: boolean; ended?: boolean } = {}) {
  const timers = new FakeTimers();
  const log: string[] = [];
  const toasts: unknown[][] = [];
  const deps: LeaveDeps = {
    timers,
    room: {
      getRoomState: () => state,
      leaveRoom: async () => void log.push(`leaveRoom@${timers.now()}`),
      beginHostExpelExit: (roomId) => void log.push(`expel-exit ${roomId}`),
    },
    handoff: {
      prepareTeacherHandoff: async (roomId, id) => (log.push(`prepare ${roomId} ${id}`), options.prepared ?? true),
      endTeacherHandoff: async (roomId) => (log.push(`end-handoff ${roomId}`), options.ended ?? true),
    },
    sendMessage: (type, body) => (log.push(`send ${type} ${JSON.stringify(body)}`), true),
    whiteboard: { endTeacherSession: async (device) => void log.push(`end-session ${device}`) },
    toast: (...args) => void toasts.push(args),
    resetHome: () => void log.push('home'),
    currentRoute: () => 'WaitingRoom',
    log: { warn: () => undefined, error: () => undefined },
  };
  return { timers, deps, log, toasts, started: timers.now() };
}

describe('starting the class', () => {
  it.each([
    ['a refused send', true, room(), false, 'screen.class.waiting.error.startFailed'],
    ['no room', true, room({ roomId: null }), true, 'screen.class.waiting.error.invalidRoom'],
    ['not the host', false, room(), true, 'screen.class.waiting.error.onlyHostCanStart'],
    ['a sent request', true, room(), true, null],
  ])('%s', (_name, isHost, state, sent, text) => {
    const calls: unknown[] = [];
    expect(requestClassStart({ startClass: (...args) => (calls.push(args), sent) }, state, HOST, isHost)).toBe(text);
    expect(calls).toEqual(text === null || text.endsWith('startFailed') ? [[9, HOST]] : []);
  });

  it('moves once per start: the same start seen twice counts once, a new start counts again', () => {
    const watch = new ClassStartWatch();
    const started = room({ classStarted: true, startedBy: HOST, startedAt: '2026-03-02T09:00:00Z' });
    expect(watch.isNewStart(room())).toBe(false);
    expect(watch.isNewStart(room({ classStarted: true, startedBy: HOST }))).toBe(false);
    expect(watch.isNewStart(started)).toBe(true);
    expect(watch.isNewStart({ ...started, clientCount: 4 })).toBe(false);
    expect(watch.isNewStart({ ...started, startedAt: '2026-03-02T09:30:00Z' })).toBe(true);
  });

  it.each([
    [{ reason: 'host_disconnect' }, { key: 'screen.class.waiting.notification.classEndedHostDisconnect' }],
    [{ reason: 'emergency_stop' }, { key: 'screen.class.waiting.notification.classEndedEmergency' }],
    [
      { reason: 'normal_end', endedBy: HOST, endedByProfile: { userName: '김선생' } },
      { key: 'screen.class.waiting.notification.classEnded', args: { name: '김선생' } },
    ],
    [
      { reason: 'normal_end', endedBy: HOST, endedByProfile: null },
      { key: 'screen.class.waiting.notification.classEnded', args: { name: HOST } },
    ],
  ])('class end %j', (record, notice) => {
    expect(classEndedNotice(record)).toEqual(notice);
  });
});

describe('the host leaving', () => {
  it('with the checkbox sends one KICK_CLIENT per student, waits 200 ms, then leaves and goes home', async () => {
    const s = leaveSetup(room());
    await settle(s.timers, leaveWithOptionalExpel(s.deps, HOST, true));
    expect(s.log).toEqual([
      'expel-exit 9',
      `send ${KICK_CLIENT} {"roomId":9,"targetClientId":"student-1-5-1-1-aaaaaa","reason":"class_ended"}`,
      `send ${KICK_CLIENT} {"roomId":9,"targetClientId":"student-1-5-1-2-bbbbbb","reason":"class_ended"}`,
      `leaveRoom@${s.started + 200}`,
      'home',
    ]);
    expect(s.toasts).toEqual([['info', 'monitoring.leaveWithExpelToast', { count: 2 }]]);
  });

  it('without the checkbox expels nobody', async () => {
    const s = leaveSetup(room());
    await settle(s.timers, leaveWithOptionalExpel(s.deps, HOST, false));
    expect(s.log).toEqual([`leaveRoom@${s.started}`, 'home']);
  });

  const withWhiteboard = () =>
    room({
      clients: {
        [HOST]: { type: 'teacher' },
        'whiteboard-abc123': { clientKind: 'whiteboard_receiver', deviceId: 'board-7' },
        'student-1-5-1-1-aaaaaa': { type: 'student' },
      },
    });

  it('keeping the class on the whiteboard prepares the hand-off to it and leaves without expelling', async () => {
    const s = leaveSetup(withWhiteboard());
    expect(await settle(s.timers, keepOnWhiteboard(s.deps, 'whiteboard-abc123'))).toBe(true);
    expect(s.log).toEqual(['prepare 9 whiteboard-abc123', `leaveRoom@${s.started}`, 'home']);
  });

  it('a refused hand-off keeps the room', async () => {
    const s = leaveSetup(withWhiteboard(), { prepared: false });
    expect(await settle(s.timers, keepOnWhiteboard(s.deps, 'whiteboard-abc123'))).toBe(false);
    expect(s.log).not.toContain('home');
    expect(s.toasts).toEqual([['error', 'monitoring.whiteboardHandoffFailed']]);
  });

  it('ending the class expels the students, ends the hand-off and the whiteboard session, then leaves', async () => {
    const s = leaveSetup(withWhiteboard());
    expect(await settle(s.timers, endOnWhiteboard(s.deps, HOST, 'board-7'))).toBe(true);
    expect(s.log.filter((line) => !line.startsWith('expel-exit'))).toEqual([
      `send ${KICK_CLIENT} {"roomId":9,"targetClientId":"student-1-5-1-1-aaaaaa","reason":"class_ended"}`,
      'end-handoff 9',
      'end-session board-7',
      `leaveRoom@${s.started + 200}`,
      'home',
    ]);
  });

  it('a refused hand-off end stops before leaving', async () => {
    const s = leaveSetup(withWhiteboard(), { ended: false });
    expect(await settle(s.timers, endOnWhiteboard(s.deps, HOST, 'board-7'))).toBe(false);
    expect(s.log.some((line) => line.startsWith('leaveRoom') || line.startsWith('end-session'))).toBe(false);
    expect(s.toasts.at(-1)).toEqual(['error', 'monitoring.whiteboardEndFailed']);
  });
});

describe('claiming the hand-off from a whiteboard', () => {
  const offered = room({
    hostId: 'whiteboard-abc123',
    isHost: false,
    clients: { 'whiteboard-abc123': { clientKind: 'whiteboard_receiver', deviceId: 'board-7' } },
    teacherHandoff: { available: true },
  });

  function claimSetup(answers: (string | null)[], takeover = true) {
    const calls: string[] = [];
    const toasts: unknown[][] = [];
    const deps: ClaimDeps = {
      claimTeacherHandoff: async (roomId) => (calls.push(`claim ${roomId}`), true),
      confirm: async (title) => (calls.push(`confirm ${title}`), title.endsWith('takeoverTitle') ? takeover : true),
      freshAccessToken: async () => 'fresh',
      activateTeacherSession: async (device, token, { forceTakeover }) => {
        calls.push(`activate ${device} ${token} ${forceTakeover}`);
        const answer = answers.shift();
        if (answer) throw Object.assign(new Error(answer), { code: answer });
      },
      toast: (...args) => void toasts.push(args),
      log: { warn: () => undefined },
    };
    return { deps, calls, toasts };
  }

  it('asks once on a conflict and retries with the takeover', async () => {
    const s = claimSetup(['conflict', null]);
    expect(await claimHandoff(s.deps, offered, 0)).toBe('claimed');
    expect(s.calls).toEqual([
      'confirm screen.class.waiting.handoff.title',
      'claim 9',
      'activate board-7 fresh false',
      'confirm screen.class.waiting.handoff.takeoverTitle',
      'activate board-7 fresh true',
    ]);
    expect(s.toasts).toEqual([['success', 'screen.class.waiting.handoff.claimed']]);
  });

  it.each([
    ['a second conflict', ['conflict', 'conflict'], true],
    ['a declined takeover', ['conflict'], false],
    ['an unknown device', ['device_not_found'], true],
  ])('fails the binding on %s', async (_name, answers, takeover) => {
    const s = claimSetup(answers, takeover);
    expect(await claimHandoff(s.deps, offered, 0)).toBe('binding_failed');
    expect(
      s.calls.filter((call) => call.startsWith('confirm') && call.endsWith('takeoverTitle')).length,
    ).toBeLessThanOrEqual(1);
    expect(s.toasts).toEqual([['error', 'screen.class.waiting.handoff.bindingFailed']]);
  });
});

describe('favourites', () => {
  const fav = (id: string, schoolCode: string, ...classes: [string, string][]): ClassFavourite => ({
    id,
    name: id,
    schoolCode,
    schoolName: schoolCode,
    targetClasses: classes.map(([grade, cls]) => ({ grade, class: cls })),
    createdAt: '2026-03-02T00:00:00Z',
  });

  it('of two schools keep only the last one school; the binding is the union of one school’s classes', () => {
    const a1 = fav('a1', 'A', ['5', '1'], ['5', '2']);
    const a2 = fav('a2', 'A', ['5', '2'], ['6', '1']);
    const b1 = fav('b1', 'B', ['3', '3']);
    let selected = toggleFavourite([], a1);
    selected = toggleFavourite(selected, a2);
    expect(favouritesBinding(selected)).toEqual({
      schoolCode: 'A',
      targetClasses: ['5-1', '5-2', '6-1'],
      targetStudents: [],
      targetGroupNames: [],
    });
    selected = toggleFavourite(selected, b1);
    expect(selected.map((item) => item.id)).toEqual(['b1']);
    expect(toggleFavourite(selected, b1)).toEqual([]);
  });

  it('a preset binds its own school, else the room’s, and needs one of them', () => {
    const students = [
      { grade: '5', class: '1', userName: 'a' },
      { grade: '5', class: '1', userName: 'b' },
      { grade: '5', class: '2', userName: 'c' },
    ];
    expect(presetBinding({ id: 'p', name: 'p', students }, 'ROOM')).toMatchObject({
      schoolCode: 'ROOM',
      targetClasses: ['5-1', '5-2'],
      targetStudents: students,
    });
    expect(presetBinding({ id: 'p', name: 'p', school_code: 'OWN', students }, 'ROOM').schoolCode).toBe('OWN');
    expect(() => presetBinding({ id: 'p', name: 'p', students }, null)).toThrow(
      '프리셋 학교 정보를 확인할 수 없습니다.',
    );
  });

  it('runs one apply or delete at a time', async () => {
    const flight = singleFlight();
    let release = () => undefined as void;
    const first = flight.run(() => new Promise<string>((resolve) => (release = () => resolve('first'))));
    expect(await flight.run(async () => 'second')).toBeNull();
    release();
    expect(await first).toBe('first');
    expect(await flight.run(async () => 'third')).toBe('third');
  });
});

describe('the host layout', () => {
  it('switches only after the size has been stable for 120 ms', () => {
    const timers = new FakeTimers();
    const applied: boolean[] = [];
    const layout = createLayoutSwitch(timers, (compact) => void applied.push(compact));
    layout.measure(900, 600, 800);
    timers.advance(100);
    layout.measure(900, 600, 800);
    timers.advance(100);
    expect(applied).toEqual([]);
    timers.advance(20);
    expect(applied).toEqual([true]);
    layout.measure(600, 600, 800);
    timers.advance(120);
    layout.measure(900, 700, 500);
    timers.advance(120);
    expect(applied).toEqual([true, false, false]);
  });
});
