// Recovery of room membership against the stand-in on 127.0.0.1: the service restarting and forgetting its rooms,
// the teacher's own rejoin into its running class, and the host's exit that expels everyone.
import { expect, it, vi } from 'vitest';
import { MsgType } from '../socket/msgTypes';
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

// Moves the fake clock() in small steps so that heartbeats get their pongs over the real socket.
async function advance(ms: number, step = 1_000): Promise<void> {
  for (let done = 0; done < ms; done += step) {
    clock().advance(Math.min(step, ms - done));
    await flush();
  }
}

const codes = (c: ReturnType<typeof client>) => c.monitored.map((e) => e.eventCode);
const logged = (c: ReturnType<typeof client>, code: string) => c.warnings.some((w) => w.includes(code));

it('after a restart of the service the teacher recreates its room with the same code, class and settings', async () => {
  const teacher = client();
  const teacherClass = withClass(teacher);
  const created = await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  const code = created.roomCode!;
  const student = client({ random: () => 0 });
  withClass(student);
  await student.room.joinRoom('student-a', code, null, studentProfile('가'));
  const roomId = created.roomId!;
  expect(teacherClass.startClass(roomId, 'teacher-1')).toBe(true);
  await eventually(() => teacher.room.getRoomState().classStarted, 'class start');
  await teacher.room.updateRoomSettings({ sameNetworkOnly: true });
  await teacher.room.updateRoomSettings({ browserAccessAllowed: false });
  await teacher.room.bindClass(roomId, 'S100', ['3-1'], [{ userName: '가', sessionKey: 'key-x' }]);
  await eventually(() => student.room.getRoomState().schoolCode === 'S100', 'the binding at the student');

  standin().control.restartForgettingRooms();
  await eventually(() => !teacher.bridge.isConnected() && !student.bridge.isConnected(), 'both sockets dropped');
  clock().advance(1_000); // the bridges reconnect and the room services rejoin
  await eventually(() => codes(teacher).includes('ROOM_RECOVERY_OK'), 'the room recovery');
  expect(logged(teacher, 'SIGNALING_ROOM_GONE_AFTER_RECONNECT')).toBe(true);
  expect(logged(teacher, 'ROOM_RECOVERY_ATTEMPT')).toBe(true);
  expect(teacher.monitored.find((e) => e.eventCode === 'ROOM_RECOVERY_OK')!.message).toBe(
    `Recreated room after server restart: roomCode=${code}`,
  );
  const recreate = teacher.sends.filter((m) => m.msgType === MsgType.CREATE_ROOM).at(-1)!.body;
  expect(recreate).toMatchObject({ recoveryToken: expect.stringMatching(/^rt_/), sameNetworkOnly: true });
  await eventually(() => teacher.room.getRoomState().schoolCode === 'S100', 'the binding restored');
  await eventually(() => standin().control.roomSnapshot(code)?.schoolCode === 'S100', 'the binding at the service');
  expect(standin().control.roomSnapshot(code)).toMatchObject({
    hostId: 'teacher-1',
    classStarted: true,
    startedBy: 'teacher-1',
    sameNetworkOnly: true,
    browserAccessAllowed: false,
    targetClasses: ['3-1'],
    targetStudents: [{ userName: '가', sessionKey: 'key-x' }],
  });
  const recovered = teacher.room.getRoomState();
  expect(recovered).toMatchObject({
    roomCode: code,
    isHost: true,
    classStarted: true,
    startedBy: 'teacher-1',
    sameNetworkOnly: true,
    browserAccessAllowed: false,
    targetClasses: ['3-1'],
    targetStudents: [{ userName: '가', sessionKey: 'key-x' }],
  });
  expect(recovered.roomId).not.toBe(roomId);
  expect(teacher.room.getLastJoinParams()).toMatchObject({ roomCode: code });

  // The student's room was gone too: it waits 5 s (random 0) and finds the recreated room.
  expect(logged(student, 'ROOM_GONE_REJOIN_WAIT')).toBe(true);
  expect(student.room.isRoomGoneWaitActive()).toBe(true);
  await advance(5_000);
  await eventually(() => logged(student, 'ROOM_GONE_REJOIN_OK'), 'the student back in the room');
  expect(student.room.isRoomGoneWaitActive()).toBe(false);
  // What the recreated room tells a member who joins it: the class and settings are the service's again.
  expect(student.room.getRoomState()).toMatchObject({
    roomCode: code,
    roomId: recovered.roomId,
    classStarted: true,
    sameNetworkOnly: true,
    browserAccessAllowed: false,
    schoolCode: 'S100',
    targetClasses: ['3-1'],
  });
  await eventually(() => teacher.room.getRoomState().clientIds.includes('student-a'), 'the student at the teacher');
  expect(student.events).toEqual([]);
});

it('without a recovery token the teacher is put out at once and the student gives up after 120 s', async () => {
  standin().control.setRecoveryTokens(false);
  const teacher = client();
  const { roomCode } = await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  expect(teacher.room.getRecoveryToken()).toBeNull();
  const student = client({ random: () => 0.5 }); // 6 s between retries
  await student.room.joinRoom('student-a', roomCode!, null, studentProfile('가'));

  standin().control.restartForgettingRooms();
  await eventually(() => !teacher.bridge.isConnected() && !student.bridge.isConnected(), 'both sockets dropped');
  clock().advance(1_000);
  await eventually(() => teacher.events.length === 1, 'room-closed at the teacher');
  expect(teacher.events[0]).toEqual({
    name: 'room-closed',
    data: { roomId: null, reason: 'room_gone_after_reconnect' },
  });
  expect(teacher.room.getRoomState().roomCode).toBeNull();
  expect(teacher.room.getLastJoinParams()).toBeNull();

  await eventually(() => student.room.isRoomGoneWaitActive(), 'the student waiting');
  const waitStart = clock().now();
  const joinTimes = () => student.sends.filter((m) => m.msgType === MsgType.JOIN_ROOM).map((m) => m.at);
  const before = joinTimes().length;
  await advance(119_000);
  expect(student.events).toEqual([]);
  await advance(8_000);
  await eventually(() => student.events.length === 1, 'the student giving up');
  expect(student.events[0]).toEqual({
    name: 'room-closed',
    data: { roomId: null, reason: 'room_gone_after_reconnect' },
  });
  expect(logged(student, 'ROOM_GONE_REJOIN_GAVE_UP')).toBe(true);
  const retries = joinTimes().slice(before);
  const gaps = retries.map((at, i) => at - (i === 0 ? waitStart : retries[i - 1]));
  expect(gaps.length).toBeGreaterThanOrEqual(18);
  expect(gaps.every((gap) => gap >= 5_000 && gap <= 7_000)).toBe(true);
  expect(retries.at(-1)! - waitStart).toBeGreaterThanOrEqual(120_000 - 7_000);
  expect(student.room.getRoomState().roomCode).toBeNull();
});

it('a teacher back in its running class re-sends the rejoin context to the students once', async () => {
  const dispatched = vi.fn();
  const recovered = vi.fn();
  const teacher = client();
  teacher.deps.peers.dispatchTeacherRejoinContextForStudents = dispatched;
  teacher.deps.peers.recoverTeacherShareAfterOwnRejoin = recovered;
  const teacherClass = withClass(teacher);
  const created = await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  const student = client();
  await student.room.joinRoom('student-a', created.roomCode!, null, studentProfile('가'));
  teacherClass.startClass(created.roomId!, 'teacher-1');
  await eventually(() => student.room.getRoomState().classStarted, 'class start');
  expect(dispatched).not.toHaveBeenCalled();

  standin().control.dropClient('teacher-1');
  await eventually(() => student.room.getRoomState().hostConnectionLost, 'the host gone at the student');
  clock().advance(1_000);
  await eventually(() => recovered.mock.calls.length === 1, 'the host-own-join recovery');
  await eventually(() => !student.room.getRoomState().hostConnectionLost, 'the host back at the student');
  await flush();
  expect(dispatched.mock.calls).toEqual([[['student-a'], 'RoomService.hostOwnJoinRecovery']]);
  expect(recovered).toHaveBeenCalledWith('RoomService.hostOwnJoinRecovery');
});

it('while the host expels everyone the leaves reach no peer service; the exit ends after 30 s', async () => {
  const teacher = client();
  const created = await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  const a = client();
  const b = client();
  await a.room.joinRoom('student-a', created.roomCode!, null, studentProfile('가'));
  await b.room.joinRoom('student-b', created.roomCode!, null, studentProfile('나'));
  await eventually(() => teacher.room.getRoomState().clientCount === 3, 'both students');
  const reads = vi.fn();
  teacher.room.subscribeToRoomState(reads);

  teacher.room.beginHostExpelExit(created.roomId!);
  expect(teacher.room.isHostExpelExitActive(created.roomId)).toBe(true);
  expect(teacher.room.shouldSkipPeerFanoutForHostExpelExit(null, created.roomId)).toBe(true);
  await a.room.leaveRoom();
  await eventually(() => teacher.room.getRoomState().clientCount === 2, 'the leave');
  expect(teacher.peers.notifyParticipantLeft).not.toHaveBeenCalled();

  const readsBefore = reads.mock.calls.length;
  await advance(30_000);
  expect(teacher.room.isHostExpelExitActive(created.roomId)).toBe(false);
  expect(reads.mock.calls.length).toBe(readsBefore + 1); // listeners re-read when the exit ends
  await b.room.leaveRoom();
  await eventually(() => teacher.peers.notifyParticipantLeft.mock.calls.length === 1, 'the leave passed on');
  // A new room attempt ends an exit at once.
  teacher.room.beginHostExpelExit(created.roomId!);
  await teacher.room.leaveRoom();
  await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  expect(teacher.room.isHostExpelExitActive(created.roomId)).toBe(false);
});
