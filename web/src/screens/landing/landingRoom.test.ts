import { describe, expect, it } from 'vitest';
import { initialRoomState, type RoomState } from '../../services/room/roomState';
import { FakeTimers } from '../../testing/fakeTimers';
import { advance } from '../../testing/landingFakes';
import {
  createRoomKeeper,
  isHostOf,
  NO_ROOM_RESET_AFTER_MS,
  recoverSavedSession,
  scheduleRoomRecovery,
  teacherInfoOf,
  TEACHER_RECOVERY_BLOCKED,
  type SavedSession,
} from './landingRoom';

const serviceState = (over: Partial<RoomState>): RoomState => ({ ...initialRoomState(), ...over });

describe('room state', () => {
  it('uses the handed-over state until the service has a room, then keeps the service’s through an empty one', () => {
    const keeper = createRoomKeeper({
      fromWaitingRoom: true,
      roomState: {
        roomId: 5,
        roomCode: '111111',
        classStarted: true,
        currentClientId: 'student-a',
        hostId: 'teacher-1',
      },
    });
    expect(keeper.next(null)).toMatchObject({ roomId: 5, roomCode: '111111', classStarted: true });
    expect(keeper.next(serviceState({}))).toMatchObject({ roomId: 5 });
    expect(
      keeper.next(serviceState({ roomId: 5, roomCode: '111111', clientCount: 3, classStarted: true })),
    ).toMatchObject({
      roomId: 5,
      classStarted: true,
    });
    expect(keeper.next(serviceState({}))?.roomId).toBe(5);
    expect(
      createRoomKeeper({ roomId: 9, roomCode: '222222', clientId: 'teacher-1', classStarted: true }).next(null),
    ).toMatchObject({
      roomId: 9,
      currentClientId: 'teacher-1',
      classStarted: true,
    });
    expect(createRoomKeeper(undefined).next(serviceState({}))).toBeNull();
  });

  it('host and teacher info', () => {
    const room = createRoomKeeper({
      fromWaitingRoom: true,
      roomState: {
        roomId: 5,
        hostId: 'teacher-1',
        currentClientId: 'student-a',
        clients: { 'teacher-1': { type: 'teacher', userName: '김', avatarUrl: 'a.png' } },
      },
    }).next(null)!;
    expect(isHostOf(room, false)).toBe(false);
    expect(isHostOf(room, true)).toBe(true);
    expect(isHostOf({ ...room, currentClientId: 'teacher-1' }, false)).toBe(true);
    expect(teacherInfoOf(room)).toEqual({ name: '김', avatarUrl: 'a.png', isAbsent: false });
    expect(teacherInfoOf({ ...room, clients: {} })).toEqual({ name: '', avatarUrl: null, isAbsent: true });
    // The room's own report of a lost host connection wins over a host still listed; a listed starter keeps the
    // teacher present when the host id is gone.
    expect(teacherInfoOf({ ...room, hostConnectionLost: true }).isAbsent).toBe(true);
    const starterOnly = { ...room, hostId: 'gone', startedBy: 'teacher-1' };
    expect(teacherInfoOf(starterOnly).isAbsent).toBe(false);
  });
});

interface Row {
  name: string;
  hasRoom?: boolean;
  classRunning?: boolean;
  session?: SavedSession | null;
  token?: string | null;
  joinFails?: string;
  joined?: unknown[] | null;
  cleared?: boolean;
  reset: boolean;
  blocked?: boolean;
}

const teacher: SavedSession = {
  roomCode: '123456',
  userType: 'teacher',
  clientId: 'teacher-1',
  profile: { type: 'teacher' },
};
const student: SavedSession = {
  roomCode: '123456',
  userType: 'student',
  clientId: 'student-a',
  profile: { type: 'student' },
};

describe('recovery', () => {
  it.each<Row>([
    {
      name: 'a room from the start: no recovery, no reset',
      hasRoom: true,
      session: teacher,
      token: 'tok',
      joined: null,
      reset: false,
    },
    {
      name: 'a room without a running class: reset',
      hasRoom: true,
      classRunning: false,
      session: teacher,
      joined: null,
      reset: true,
    },
    { name: 'nothing saved: reset', session: null, joined: null, reset: true },
    {
      name: 'a teacher without a fresh token: blocked, reset',
      session: teacher,
      token: null,
      joined: null,
      blocked: true,
      reset: true,
    },
    {
      name: 'a teacher with a token: joined again',
      session: teacher,
      token: 'tok',
      joined: ['teacher-1', '123456', 'tok', { type: 'teacher' }, 'recovery'],
      reset: false,
    },
    {
      name: 'a student: joined without a token',
      session: student,
      joined: ['student-a', '123456', null, { type: 'student' }, 'recovery'],
      reset: false,
    },
    {
      name: 'a hard failure clears the session',
      session: student,
      joinFails: 'room_not_found',
      joined: [],
      cleared: true,
      reset: true,
    },
    {
      name: 'a soft failure keeps it',
      session: student,
      joinFails: 'socket timeout',
      joined: [],
      cleared: false,
      reset: true,
    },
  ])('$name', async (row) => {
    const timers = new FakeTimers();
    let hasRoom = row.hasRoom ?? false;
    const joins: unknown[][] = [];
    const marks: string[] = [];
    const warnings: unknown[] = [];
    let cleared = false;
    let resets = 0;
    let sessionReads = 0;
    scheduleRoomRecovery({
      timers,
      hasRoom: () => hasRoom,
      hasRunningClass: () => hasRoom && row.classRunning !== false,
      resetToClassSelection: () => void (resets += 1),
      recover: () =>
        recoverSavedSession({
          getSession: async () => (sessionReads++, row.session ?? null),
          clearSession: async () => void (cleared = true),
          freshTeacherToken: () => row.token ?? null,
          setReconnecting: async (code, on) => void marks.push(`${code} ${on}`),
          join: async (...args) => {
            joins.push(args);
            await new Promise<void>((resolve) => timers.setTimeout(resolve, 1_000));
            if (row.joinFails) throw new Error(row.joinFails);
            hasRoom = true;
          },
          isHardFailure: (error) => String(error).includes('room_not_found'),
          log: { log: () => undefined, warn: (w) => void warnings.push(w), error: () => undefined },
        }),
    });
    await advance(timers, 490);
    expect(sessionReads).toBe(0);
    await advance(timers, NO_ROOM_RESET_AFTER_MS);
    expect(sessionReads).toBe(row.hasRoom ? 0 : 1);
    if (row.joined === null) expect(joins).toEqual([]);
    else if (row.joined && row.joined.length > 0) expect(joins).toEqual([row.joined]);
    else expect(joins).toHaveLength(1);
    if (joins.length > 0) expect(marks).toEqual(['123456 true', '123456 false']);
    if (row.cleared !== undefined) expect(cleared).toBe(row.cleared);
    expect(warnings.includes(TEACHER_RECOVERY_BLOCKED)).toBe(row.blocked === true);
    expect(resets).toBe(row.reset ? 1 : 0);
  });

  it('the reset waits for a recovery still running at 3 s', async () => {
    const timers = new FakeTimers();
    let hasRoom = false;
    let resets = 0;
    scheduleRoomRecovery({
      timers,
      hasRoom: () => hasRoom,
      hasRunningClass: () => hasRoom,
      resetToClassSelection: () => void (resets += 1),
      recover: () => new Promise<void>((resolve) => timers.setTimeout(() => ((hasRoom = true), resolve()), 4_000)),
    });
    await advance(timers, 6_000);
    expect(resets).toBe(0);
  });
});
