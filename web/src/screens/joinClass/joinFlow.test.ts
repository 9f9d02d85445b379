import { describe, expect, it } from 'vitest';
import { HttpError } from '../../services/http/client';
import { JoinRoomError } from '../../services/room/roomServiceTypes';
import { FakeTimers, runOnFakeTime as settle } from '../../testing/fakeTimers';
import {
  acceptRoomCodeInput,
  describeJoinError,
  goToRoomRoute,
  joinByCode,
  NAVIGATION_UNSETTLED,
  type JoinDeps,
  type JoinedRoom,
} from './joinFlow';

const STUDENT = {
  ClientId: '',
  SchoolName: '토반타초등학교',
  UserName: '이학생',
  AvatarSource: '',
  schoolCode: '7011001',
  studentGrade: '5',
  studentClass: '1',
  studentNumber: '7',
};
const TEACHER = {
  ClientId: '42',
  SchoolName: '토반타초',
  UserName: '김선생',
  AvatarSource: '',
  teacherSubject: '수학',
  teacherIntro: '',
};

interface Options {
  inRoom?: boolean;
  leaveFails?: boolean;
  joinError?: unknown;
  joined?: Partial<JoinedRoom>;
  teacher?: boolean;
  routeSettles?: boolean;
}

function setup(options: Options = {}) {
  const timers = new FakeTimers();
  const log: string[] = [];
  let inRoom = options.inRoom ?? false;
  let route: string | undefined = 'JoinClass';
  const sessions: Record<string, unknown>[] = [];
  const toasts: [string, unknown][] = [];
  const deps: JoinDeps = {
    timers,
    room: {
      isInRoom: () => inRoom,
      leaveRoom: async () => {
        log.push(`leave@${timers.now()}`);
        if (options.leaveFails) throw new Error('Failed to leave room');
        inRoom = false;
      },
      joinRoom: async (clientId, code, token, profile, opts) => {
        log.push(`join@${timers.now()} ${clientId} ${code} ${token} ${String(profile.type)} ${opts.source}`);
        if (options.joinError) throw options.joinError;
        inRoom = true;
        return {
          roomId: 7,
          roomCode: code,
          classStarted: false,
          isHost: false,
          currentClientId: clientId,
          ...options.joined,
        };
      },
    },
    identity: () =>
      options.teacher
        ? { isTeacher: true, profile: TEACHER, accessToken: 'access', refreshToken: 'refresh' }
        : { isTeacher: false, profile: STUDENT, accessToken: null, refreshToken: null },
    saveSession: async (record) => void sessions.push(record),
    toast: (type, text) => void toasts.push([type, text]),
    navigation: {
      resetStack: (name) => {
        log.push(`reset ${name}`);
        if (options.routeSettles !== false) route = name;
      },
      serviceReset: (name) => void log.push(`service-reset ${name}`),
      navigate: (name) => void log.push(`navigate ${name}`),
      currentRoute: () => route,
    },
    log: { warn: (...args: unknown[]) => void log.push(`warn ${String(args[0])}`), error: () => undefined },
  };
  const started = timers.now();
  return { timers, deps, log, sessions, toasts, at: (ms: number) => started + ms };
}

describe('the room-code field', () => {
  it.each([
    ['12345', '123456', '123456'],
    ['123456', '1234567', '123456'],
    ['12', '12a', '12'],
    ['12', '1 2', '12'],
    ['12', '', ''],
  ])('from %j typing to %j keeps %j', (previous, next, kept) => {
    expect(acceptRoomCodeInput(previous, next)).toBe(kept);
  });
});

describe('joining by code', () => {
  it('leaves the joined room first, waits 200 ms, joins as a student and goes to the waiting room', async () => {
    const s = setup({ inRoom: true });
    const outcome = await settle(s.timers, joinByCode(s.deps, '123456', undefined));
    expect(outcome).toMatchObject({
      ok: true,
      route: 'WaitingRoom',
      params: { roomId: 7, roomCode: '123456', admissionSource: 'manual-join' },
    });
    const [leave, join] = s.log;
    expect(leave).toBe(`leave@${s.at(0)}`);
    expect(join).toMatch(
      new RegExp(`^join@${s.at(200)} student-7011001-5-1-7-\\w{6} 123456 null student manual-join$`),
    );
    expect(s.sessions).toEqual([
      expect.objectContaining({ roomCode: '123456', roomId: 7, userType: 'student', admissionSource: 'manual-join' }),
    ]);
    expect(s.sessions[0]).not.toHaveProperty('teacherRecoveryAuth');
    expect(s.toasts).toEqual([['success', { key: 'screen.class.join.success' }]]);
  });

  it('waits only 100 ms after a failed leave', async () => {
    const s = setup({ inRoom: true, leaveFails: true });
    await settle(s.timers, joinByCode(s.deps, '123456', undefined));
    expect(s.log.find((line) => line.startsWith('join@'))).toMatch(new RegExp(`^join@${s.at(100)} `));
  });

  it('joins a teacher with the token and saves the recovery pair; a deep link is an auto-connect admission', async () => {
    const s = setup({ teacher: true });
    const outcome = await settle(s.timers, joinByCode(s.deps, '654321', 'deep-link'));
    expect(s.log[0]).toMatch(/^join@\d+ teacher-42 654321 access teacher auto-connect$/);
    expect(s.sessions[0]).toMatchObject({
      userType: 'teacher',
      teacherRecoveryAuth: { accessToken: 'access', refreshToken: 'refresh' },
      admissionSource: 'auto-connect',
    });
    expect(outcome).toMatchObject({ params: { admissionSource: 'auto-connect' } });
  });

  it('goes straight to Landing when the class already runs', async () => {
    const s = setup({ joined: { classStarted: true, isHost: false } });
    const outcome = await settle(s.timers, joinByCode(s.deps, '123456', undefined));
    expect(outcome).toMatchObject({
      ok: true,
      route: 'Landing',
      params: { roomId: 7, roomCode: '123456', classStarted: true, isHost: false },
    });
    expect(s.log).toContain('reset Landing');
    expect(s.toasts.map(([, text]) => text)).toContainEqual({ key: 'screen.class.join.redirect.toClass' });
  });

  it('refuses an empty and a blank code without joining', async () => {
    const s = setup();
    expect(await joinByCode(s.deps, '', undefined)).toMatchObject({
      ok: false,
      error: { inline: { key: 'screen.class.join.error.emptyRoomId' } },
    });
    expect(await joinByCode(s.deps, '   ', undefined)).toMatchObject({
      ok: false,
      error: { inline: { key: 'screen.class.join.error.invalidRoomId' } },
    });
    expect(s.log).toEqual([]);
  });

  it('shows a failure, saves no session and leaves what the failed join left behind', async () => {
    const s = setup({ joinError: new JoinRoomError('room_not_found', 'room_not_found') });
    const outcome = await settle(s.timers, joinByCode(s.deps, '123456', undefined));
    expect(outcome).toMatchObject({ ok: false, error: { inline: { key: 'screen.class.join.error.roomNotFound' } } });
    expect(s.sessions).toEqual([]);
    expect(s.toasts).toEqual([['error', { key: 'screen.class.join.error.roomNotFound' }]]);
  });
});

describe('join failures', () => {
  it.each([
    [
      new JoinRoomError('server_busy', 'server_busy', true),
      { key: 'screen.class.join.error.serverBusy' },
      { key: 'screen.class.join.error.serverBusy' },
      'error',
    ],
    [
      new JoinRoomError('Not allowed here', 'ip_not_allowed'),
      { key: 'screen.class.join.error.ipNotAllowed' },
      { key: 'screen.class.join.error.ipNotAllowed' },
      'error',
    ],
    [
      new Error('browser_access_disabled'),
      { key: 'screen.class.join.error.browserAccessDisabled' },
      { key: 'screen.class.join.error.browserAccessDisabled' },
      'error',
    ],
    [
      new HttpError(
        'Request failed with status code 403',
        { url: '/rooms/join' },
        {
          response: {
            data: { error: ' whiteboard_teacher_session_required ' },
            status: 403,
            statusText: 'Forbidden',
            headers: {},
            config: { url: '/rooms/join' },
          },
        },
      ),
      { key: 'screen.class.join.error.whiteboardTeacherSessionRequired' },
      { key: 'screen.class.join.error.whiteboardTeacherSessionRequired' },
      'error',
    ],
    [
      new Error('CONNECTION_TIMEOUT'),
      { key: 'screen.class.join.error.connectionTimeout' },
      { key: 'screen.class.join.error.connectionTimeoutMessage' },
      'warning',
    ],
    [
      new Error('방이 존재하지 않는 코드입니다'),
      { key: 'screen.class.join.error.roomNotFound' },
      { raw: '방이 존재하지 않는 코드입니다' },
      'error',
    ],
    [
      new Error('Room does not exist'),
      { key: 'screen.class.join.error.roomNotFound' },
      { raw: 'Room does not exist' },
      'error',
    ],
    [
      new Error('Failed to connect to proxy'),
      { key: 'screen.class.join.error.connectionFailed' },
      { key: 'screen.class.join.error.connectionFailed' },
      'error',
    ],
    [
      new Error('lost connection'),
      { key: 'screen.class.join.error.connectionFailed' },
      { key: 'screen.class.join.error.connectionFailed' },
      'error',
    ],
    [new Error('Failed to join room'), { raw: 'Failed to join room' }, { raw: 'Failed to join room' }, 'error'],
    [new Error(''), { key: 'screen.class.join.error.generic' }, { key: 'screen.class.join.error.generic' }, 'error'],
  ])('%s', (error, inline, toast, toastType) => {
    expect(describeJoinError(error)).toEqual({ inline, toast, toastType });
  });
});

describe('the way into the room route', () => {
  it('tries 20 rounds of 450 ms, then navigates once and only warns when the route never became current', async () => {
    const s = setup({ routeSettles: false });
    const settled = await settle(s.timers, goToRoomRoute(s.deps, 'WaitingRoom', {}));
    expect(settled).toBe(false);
    expect(s.log.filter((line) => line === 'reset WaitingRoom')).toHaveLength(20);
    expect(s.log.filter((line) => line === 'service-reset WaitingRoom')).toHaveLength(20);
    expect(s.log.slice(-2)).toEqual(['navigate WaitingRoom', `warn ${NAVIGATION_UNSETTLED}`]);
    expect(s.timers.now() - s.at(0)).toBeGreaterThanOrEqual(20 * 450);
  });
});
