// The room service on real socket bridges against the stand-in on 127.0.0.1. Every timer of the bridges and the
// room services runs on one fake clock that the test moves; frames cross the loopback socket in real time.
import { expect, it, vi } from 'vitest';
import { MsgType } from '../socket/msgTypes';
import { reportSignalingServiceError } from './membershipRecovery';
import { JoinRoomError } from './roomService';
import {
  eventually,
  flush,
  standinPerTest,
  studentProfile,
  teacherProfile,
  teacherToken,
} from '../../testing/standinClients';

// Frames cross a real socket: on a busy machine a test takes longer than the default allows.
vi.setConfig({ testTimeout: 30_000 });

const { standin, clock, client, withClass } = standinPerTest();

async function teacherRoom() {
  const teacher = client();
  const state = await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  return { teacher, code: state.roomCode! };
}

it('create, join, roster deltas and a leave between a teacher and two students', async () => {
  const { teacher, code } = await teacherRoom();
  expect(teacher.room.getRoomState()).toMatchObject({ isHost: true, hostId: 'teacher-1', clientCount: 1 });
  expect(teacher.room.getRecoveryToken()).toMatch(/^rt_/);

  const a = client();
  const b = client();
  await a.room.joinRoom('student-a', code, null, studentProfile('가'));
  await b.room.joinRoom('student-b', code, null, studentProfile('나'));
  await eventually(() => teacher.room.getRoomState().clientIds.length === 3, 'both students in the teacher roster');
  expect(teacher.peers.notifyParticipantJoined.mock.calls).toEqual([['student-a'], ['student-b']]);
  expect(b.room.getRoomState()).toMatchObject({ roomCode: code, hostId: 'teacher-1', isHost: false, clientCount: 3 });

  await a.room.leaveRoom();
  expect(a.room.getRoomState().roomId).toBeNull();
  expect(a.room.getLastJoinParams()).toBeNull();
  await eventually(() => teacher.room.getRoomState().clientIds.length === 2, 'the leave delta');
  expect(teacher.room.getRoomState().clientIds.sort()).toEqual(['student-b', 'teacher-1']);
  expect(teacher.peers.notifyParticipantLeft).toHaveBeenCalledWith('student-a');
  await eventually(() => b.room.getRoomState().clientCount === 2, 'the leave at the other student');

  // The teacher leaving closes the room: the remaining student is put out with "room-closed".
  await teacher.room.leaveRoom();
  await eventually(() => b.events.length === 1, 'room-closed at the student');
  expect(b.events[0].name).toBe('room-closed');
  expect(b.room.getRoomState().roomCode).toBeNull();
});

it('a ROOM_CLOSED for another room or stamped with a classmate leaves the class untouched; the service puts the student out', async () => {
  const { teacher, code } = await teacherRoom();
  const s = client();
  await s.room.joinRoom('student-a', code, null, studentProfile('가'));
  const roomId = s.room.getRoomState().roomId;
  const ignored = [{ roomId: Number(roomId) + 1 }, { roomId: null }, {}, { roomId, fromId: 'student-b' }];
  for (const data of ignored) {
    expect(standin().control.push('student-a', { msgType: MsgType.ROOM_CLOSED, status: 'success', data })).toBe(true);
  }
  // A heartbeat's answer arrives after the pushes: by then they have been handled.
  await s.bridge.sendAndWaitForResponse(MsgType.HEARTBEAT, { ping: true });
  expect(s.events).toEqual([]);
  expect(s.room.getRoomState()).toMatchObject({ roomId, roomCode: code });

  standin().control.push('student-a', { msgType: MsgType.ROOM_CLOSED, status: 'success', data: { roomId } });
  await eventually(() => s.events.length === 1, 'room-closed for the own room');
  expect(s.room.getRoomState().roomCode).toBeNull();
  expect(teacher.events).toEqual([]);
});

it('a JOIN reply that never comes is tried three times, 500 ms apart, each with its own 8 s timer', async () => {
  const { code } = await teacherRoom();
  const s = client();
  await s.bridge.connectToProxy('student-a', null);
  standin().control.dropNextReplies('JOIN_ROOM', 3);
  let failure: unknown = null;
  const joining = s.room.joinRoom('student-a', code, null, studentProfile('가')).catch((e: unknown) => {
    failure = e;
  });
  const joinSends = () => s.sends.filter((m) => m.msgType === MsgType.JOIN_ROOM);
  for (let attempt = 1; attempt <= 3; attempt += 1) {
    await eventually(() => joinSends().length === attempt, `join attempt ${attempt}`);
    await eventually(() => standin().stats.messages('JOIN_ROOM') === attempt, 'the join at the stand-in');
    clock().advance(7_999);
    await flush();
    expect(failure).toBeNull();
    clock().advance(1);
    await flush();
    if (attempt < 3) {
      clock().advance(499);
      await flush();
      expect(joinSends()).toHaveLength(attempt);
      clock().advance(1);
    }
  }
  await joining;
  expect((failure as Error).message).toBe('JOIN_ROOM_RESPONSE_TIMEOUT');
  const times = joinSends().map((m) => m.at);
  expect([times[1] - times[0], times[2] - times[1]]).toEqual([8_500, 8_500]);
  expect(s.bridge.isConnected()).toBe(false); // the failure after the last attempt starts the next one clean
});

it('"server_busy" is not retried inside the join; the busy rejoin backs off 500–1000, then up to 2000 ms', async () => {
  const { code } = await teacherRoom();
  const s = client({ random: () => 0.999999 });
  await s.room.joinRoom('student-a', code, null, studentProfile('가'));
  standin().control.setJoinBusy(3, 0);
  const err = await s.room.joinRoom('student-a', code, null, studentProfile('가')).catch((e: unknown) => e);
  expect(err).toBeInstanceOf(JoinRoomError);
  expect(err).toMatchObject({ message: 'server_busy', serverBusy: true, retryAfterMs: null });
  expect(s.bridge.isConnected()).toBe(true);
  expect(standin().stats.messages('JOIN_ROOM')).toBe(2);

  const rejoined = s.room.rejoinAfterBusy(0);
  const joinSends = () => s.sends.filter((m) => m.msgType === MsgType.JOIN_ROOM);
  await eventually(() => joinSends().length === 3, 'the busy rejoin');
  await flush();
  const first = clock().now();
  clock().advance(999);
  await flush();
  expect(joinSends()).toHaveLength(3);
  clock().advance(1);
  await eventually(() => joinSends().length === 4, 'the second rejoin');
  expect(joinSends()[3].at - first).toBe(1_000);
  await flush();
  clock().advance(2_000);
  await eventually(() => joinSends().length === 5, 'the third rejoin');
  expect(joinSends()[4].at - joinSends()[3].at).toBe(2_000);
  const state = await rejoined;
  expect(state.roomCode).toBe(code);
});

it('a student joining a room that does not exist fails with the service code and keeps no records', async () => {
  await teacherRoom();
  const s = client();
  const err = await s.room.joinRoom('student-a', '000000', null, studentProfile('가')).catch((e: unknown) => e);
  expect(err).toMatchObject({ code: 'room_not_found' });
  expect(s.room.getLastJoinParams()).toBeNull();
});

it('class start and end reach the teacher by reply and the students by room state', async () => {
  const { teacher, code } = await teacherRoom();
  const teacherClass = withClass(teacher);
  const s = client();
  const studentClass = withClass(s);
  await s.room.joinRoom('student-a', code, null, studentProfile('가'));
  const roomId = teacher.room.getRoomState().roomId!;

  expect(studentClass.startClass(roomId + 1, 'teacher-1')).toBe(false);
  const started = vi.fn();
  teacherClass.onClassStarted(started);
  expect(teacherClass.startClass(roomId, 'teacher-1')).toBe(true);
  await eventually(() => started.mock.calls.length === 1, 'the START_CLASS reply');
  expect(started.mock.calls[0][0]).toMatchObject({
    roomId,
    classStarted: true,
    startedBy: 'teacher-1',
    clientCount: 2,
  });
  expect(teacherClass.startClass(roomId, 'teacher-1')).toBe(false); // already running
  await eventually(() => s.room.getRoomState().classStarted, 'classStart at the student');
  expect(s.room.getRoomState().startedBy).toBe('teacher-1');

  const ended = vi.fn();
  studentClass.onClassEnded(() => {
    throw new Error('a failing screen');
  });
  studentClass.onClassEnded(ended);
  expect(teacherClass.endClass(roomId, 'teacher-1', 'normal_end')).toBe(true);
  await eventually(() => ended.mock.calls.length === 1, 'classEnd at the student');
  expect(ended.mock.calls[0][0]).toMatchObject({
    roomId,
    eventType: 'class_ended',
    endedBy: 'teacher-1',
    endedByProfile: { userName: '김데모' },
    message: 'teacher-1님이 수업을 종료했습니다.',
  });
  expect(s.room.getRoomState()).toMatchObject({ classStarted: false, startedBy: null, startedAt: null });
  await eventually(() => !teacher.room.getRoomState().classStarted, 'END_CLASS reply at the teacher');
  expect(teacherClass.endClass(roomId, 'teacher-1', 'normal_end')).toBe(false);
});

it('after a dropped socket the student rejoins, backing off while the service is busy', async () => {
  const { teacher, code } = await teacherRoom();
  const monitored: string[] = [];
  const s = client({ monitor: (e) => void monitored.push(`${e.eventCode} ${e.message}`) });
  await s.room.joinRoom('student-a', code, null, studentProfile('가'));
  standin().control.setJoinBusy(1, 0);
  standin().control.dropClient('student-a');
  await eventually(() => !s.room.getRoomState().isConnected, 'the disconnect');
  await eventually(() => teacher.room.getRoomState().clientIds.length === 1, 'the timeout at the teacher');
  clock().advance(1_000); // the bridge's first reconnect
  await eventually(() => s.room.isBusyRetryPending(), 'the busy answer to the rejoin');
  expect(standin().stats.messages('JOIN_ROOM')).toBe(2);
  clock().advance(1_000); // random 0.. : base 1000 gives 500..1000 ms; the test's random is 0 → 500
  await eventually(() => monitored.some((m) => m.startsWith('SESSION_RECOVERY_OK')), 'the rejoin');
  expect(monitored.find((m) => m.startsWith('SESSION_RECOVERY_OK'))).toMatch(
    new RegExp(`^SESSION_RECOVERY_OK Rejoined room after reconnect: roomCode=${code} downtimeMs=\\d+ attempt=2$`),
  );
  expect(s.room.getReconnectCount()).toBe(1);
  await eventually(() => teacher.room.getRoomState().clientIds.length === 2, 'the student back at the teacher');
});

it('a membership-loss error from signalling rejoins and rebuilds the lanes; a second within 10 s is coalesced', async () => {
  expect(reportSignalingServiceError('not in the room')).toBe('no-handler-registered');
  const { code } = await teacherRoom();
  const rebuilt = vi.fn();
  const s = client();
  s.deps.peers.scheduleSurveillanceLaneRebuildAfterRejoin = rebuilt;
  await s.room.joinRoom('student-a', code, null, studentProfile('가'));
  expect(reportSignalingServiceError('some other failure')).toBe('not-membership-error');
  expect(reportSignalingServiceError('방에 참여하지 않은 상태입니다')).toBe('allowed');
  clock().advance(5_000);
  expect(reportSignalingServiceError('not joined to the room')).toBe('coalesced');
  await eventually(() => rebuilt.mock.calls.length === 1, 'the lane rebuild');
  expect(rebuilt).toHaveBeenCalledWith('RoomService.membershipRecovery');
  expect(standin().stats.messages('JOIN_ROOM')).toBe(2);
  // The rejoin's success opens the gate again.
  expect(reportSignalingServiceError('not in the room')).toBe('allowed');
  await eventually(() => rebuilt.mock.calls.length === 2, 'the second rebuild');
});

it('membership recovery is refused from the fourth request while no rejoin succeeds', async () => {
  const { code } = await teacherRoom();
  const s = client();
  await s.room.joinRoom('student-a', code, null, studentProfile('가'));
  standin().control.setJoinBusy(10, 0); // every rejoin is deferred: none succeeds and reopens the gate
  const answers: string[] = [];
  for (let i = 0; i < 5; i += 1) {
    answers.push(reportSignalingServiceError('not in the room'));
    for (let step = 0; step < 20; step += 1) {
      clock().advance(500);
      await flush();
    }
  }
  expect(answers).toEqual(['allowed', 'allowed', 'allowed', 'exhausted', 'exhausted']);
  expect(s.warnings.filter((w) => w.includes('SIGNALING_ROOM_MEMBERSHIP_RECOVERY_EXHAUSTED'))).toHaveLength(1);
  expect(standin().stats.messages('JOIN_ROOM')).toBe(4);
});

it('leaving writes the session summary with the peak roster, class state and problem events', async () => {
  const monitored: { eventCode: string; message: string; context?: Record<string, unknown> }[] = [];
  let problems = 4;
  const teacher = client({ monitor: (e) => void monitored.push(e), problemEventCount: () => problems });
  const state = await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  const a = client();
  const b = client();
  await a.room.joinRoom('student-a', state.roomCode!, null, studentProfile('가'));
  await b.room.joinRoom('student-b', state.roomCode!, null, studentProfile('나'));
  await eventually(() => teacher.room.getRoomState().clientCount === 3, 'both students');
  await a.room.leaveRoom();
  await eventually(() => teacher.room.getRoomState().clientCount === 2, 'the leave');
  teacher.room.getRoomSession()!.recordShareStarted(clock().now());
  clock().advance(9_000); // below the heartbeat interval: no pong has to cross the socket
  problems = 6;
  await teacher.room.leaveRoom();
  const summary = monitored.find((e) => e.eventCode === 'SESSION_SUMMARY')!;
  expect(summary.message).toBe('Room session ended: role=teacher durationMs=9000 peakClients=3 reconnects=0');
  expect(summary.context).toEqual({
    role: 'teacher',
    durationMs: 9_000,
    peakClientCount: 3,
    lastClientCount: 2,
    reconnectCount: 0,
    classStarted: false,
    problemEventCount: 2,
    downtimeTotalMs: 0,
    shareCount: 1,
    shareTotalMs: 9_000,
    perfBreachCount: 0,
  });
  expect(monitored.filter((e) => e.eventCode === 'SESSION_SUMMARY')).toHaveLength(1);
});
