// The host's room settings, class binding and host change, the service's verbose-diagnostics orders, the roster
// carried whole, and how the room service feeds the connection notice, the log store and the stored network mode,
// all against the stand-in on 127.0.0.1.
import { expect, it, vi } from 'vitest';
import { isolatedBridgeDeps } from '../../testing/fakeWebSocket';
import { WebSocket as WsClient } from 'ws';
import { ConnectionManager } from '../socket/connectionManager';
import { createConnectionNotice } from '../socket/connectionNotice';
import { MsgType } from '../socket/msgTypes';
import { OrvelSocketBridge, socketUrlFor, type WebSocketLike } from '../socket/orvelSocketBridge';
import {
  eventually,
  flush,
  standinPerTest,
  quiet,
  studentProfile,
  teacherProfile,
  teacherToken,
} from '../../testing/standinClients';

// Frames cross a real socket: on a busy machine a test takes longer than the default allows.
vi.setConfig({ testTimeout: 30_000 });

const { standin, clock, cleanups, client } = standinPerTest();

async function classroom() {
  const teacher = client();
  const created = await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  const student = client();
  await student.room.joinRoom('student-a', created.roomCode!, null, studentProfile('가'));
  await eventually(() => teacher.room.getRoomState().clientCount === 2, 'the student at the teacher');
  return { teacher, student, roomId: created.roomId!, code: created.roomCode! };
}

const failureOf = (promise: Promise<unknown>) =>
  promise.then(
    () => 'resolved',
    (e: Error) => e.message,
  );

it('room settings, class binding and host change reach the service and every member', async () => {
  const lonely = client();
  expect(await failureOf(lonely.room.updateRoomSettings({ sameNetworkOnly: true }))).toBe(
    'Cannot update room settings: not in a room',
  );
  const { teacher, student, roomId } = await classroom();

  const reply = await teacher.room.updateRoomSettings({ sameNetworkOnly: true, browserAccessAllowed: false });
  expect(reply).toMatchObject({ sameNetworkOnly: true, browserAccessAllowed: false });
  expect(teacher.room.getRoomState()).toMatchObject({ sameNetworkOnly: true, browserAccessAllowed: false });
  await eventually(() => student.room.getRoomState().sameNetworkOnly, 'the settings at the student');
  expect(await failureOf(student.room.updateRoomSettings({ sameNetworkOnly: false }))).toBe('forbidden');

  await teacher.room.bindClass(roomId, 'S100', ['3-1', '3-2'], [], ['모둠1']);
  expect(teacher.room.getRoomState()).toMatchObject({
    schoolCode: 'S100',
    targetClasses: ['3-1', '3-2'],
    targetStudents: null,
    targetGroupNames: ['모둠1'],
  });
  await eventually(() => student.room.getRoomState().targetClasses?.length === 2, 'the binding at the student');
  await teacher.room.unbindClass(roomId, '3', '1');
  expect(teacher.room.getRoomState()).toMatchObject({ schoolCode: 'S100', targetClasses: ['3-2'] });
  await teacher.room.unbindClass(roomId, '3', '2');
  expect(teacher.room.getRoomState()).toMatchObject({
    schoolCode: null,
    targetClasses: null,
    targetStudents: null,
    targetGroupNames: null,
  });

  expect(teacher.room.changeHost('student-a')).toBe(true);
  await eventually(() => student.room.getRoomState().isHost, 'the student as host');
  await eventually(() => teacher.room.getRoomState().hostId === 'student-a', 'the hand-over at the teacher');
  expect(teacher.room.getRoomState().isHost).toBe(false);
});

it.each([
  { call: 'updateRoomSettings', msg: 'UPDATE_ROOM_SETTINGS', text: 'Update room settings request timeout' },
  { call: 'bindClass', msg: 'BIND_CLASS', text: 'Bind class request timeout' },
  { call: 'unbindClass', msg: 'UNBIND_CLASS', text: 'Unbind class request timeout' },
])('$call gives up 10 s after its reply was lost', async ({ call, msg, text }) => {
  const { teacher, roomId } = await classroom();
  standin().control.dropNextReplies(msg, 1);
  const requests = {
    updateRoomSettings: () => teacher.room.updateRoomSettings({ sameNetworkOnly: true }),
    bindClass: () => teacher.room.bindClass(roomId, 'S100', ['3-1']),
    unbindClass: () => teacher.room.unbindClass(roomId, '3', '1'),
  };
  const outcome = failureOf(requests[call as keyof typeof requests]());
  await eventually(() => standin().stats.messages(msg) === 1, 'the request at the stand-in');
  clock().advance(9_999);
  await flush();
  clock().advance(1);
  expect(await outcome).toBe(text);
});

it('a service that ignores browser access in its reply is reported as not supporting it', async () => {
  const { teacher, roomId } = await classroom();
  standin().control.dropNextReplies('UPDATE_ROOM_SETTINGS', 1);
  const outcome = failureOf(teacher.room.updateRoomSettings({ browserAccessAllowed: false }));
  await eventually(() => standin().stats.messages('UPDATE_ROOM_SETTINGS') === 1, 'the request');
  standin().control.push('teacher-1', { msgType: MsgType.UPDATE_ROOM_SETTINGS, status: 'success', data: { roomId } });
  expect(await outcome).toBe('browser_access_setting_unsupported');
});

it('verbose diagnostics orders arm and disarm the log store window for the current room only', async () => {
  let until: number | null = null;
  let refuse = false;
  const store = {
    setRoomScope: vi.fn(),
    setVerboseUntil: vi.fn((next: number | null) => {
      if (next === null || refuse) return (until = null);
      return (until = Math.min(next, clock().now() + 3_600_000));
    }),
    isVerboseArmed: () => until !== null && clock().now() < until,
  };
  const teacher = client();
  const created = await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  const student = client({ logStore: store });
  await student.room.joinRoom('student-a', created.roomCode!, null, studentProfile('가'));
  expect(store.setRoomScope).toHaveBeenLastCalledWith({ roomId: created.roomId, role: 'student' });
  const verbose = () => student.monitored.filter((e) => e.eventCode === 'MONITORING_VERBOSE_MODE');
  const order = (data: Record<string, unknown>) =>
    standin().control.push('student-a', { msgType: MsgType.MONITORING_VERBOSE, status: 'success', data });

  order({ enabled: true, ttlSec: 60, roomId: created.roomId! + 1 });
  order({ enabled: true, ttlSec: 'soon', roomId: created.roomId });
  await eventually(() => student.warnings.length >= 2, 'both ignored');
  expect(student.warnings.slice(-2)).toEqual([
    '[RoomService] MONITORING_VERBOSE ignored - room mismatch',
    '[RoomService] MONITORING_VERBOSE ignored - unusable ttlSec',
  ]);
  expect(store.setVerboseUntil).not.toHaveBeenCalled();

  standin().control.orderVerbose(created.roomCode!, {
    enabled: true,
    ttlSec: 7_200,
    reason: ` ${'r'.repeat(80)} `,
    issuedBy: 'ops',
  });
  await eventually(() => verbose().length === 1, 'the window opened');
  expect(verbose()[0]).toMatchObject({
    message: 'Verbose diagnostics window opened: effectiveTtlSec=3600',
    context: {
      state: 'armed',
      requestedTtlSec: 7_200,
      effectiveTtlSec: 3_600,
      armedUntilMs: clock().now() + 3_600_000,
      reason: 'r'.repeat(64),
      issuedBy: 'ops',
      scope: 'js-router-only',
    },
  });
  standin().control.orderVerbose(created.roomCode!, { enabled: false });
  await eventually(() => verbose().length === 2, 'the window closed');
  expect(verbose()[1]).toMatchObject({
    message: 'Verbose diagnostics window closed by server',
    context: { state: 'disarmed' },
  });
  standin().control.orderVerbose(created.roomCode!, { enabled: false }); // nothing armed: nothing logged
  refuse = true;
  standin().control.orderVerbose(created.roomCode!, { enabled: true, ttlSec: 30 });
  await eventually(
    () => student.warnings.at(-1) === '[RoomService] MONITORING_VERBOSE refused by router - window already over',
    'the refusal',
  );
  expect(verbose()).toHaveLength(2);

  await student.room.leaveRoom();
  expect(store.setRoomScope).toHaveBeenLastCalledWith(null);
  expect(store.setVerboseUntil).toHaveBeenLastCalledWith(null);
});

it('a roster sent whole replaces the kept one; an older whole roster is ignored', async () => {
  standin().control.setRosterMode('full');
  const { teacher } = await classroom();
  expect(teacher.room.getRoomState().clientIds.sort()).toEqual(['student-a', 'teacher-1']);
  const b = client();
  await b.room.joinRoom('student-b', teacher.room.getRoomState().roomCode!, null, studentProfile('나'));
  await eventually(() => teacher.room.getRoomState().clientIds.length === 3, 'the whole roster');
  standin().control.push('teacher-1', {
    msgType: MsgType.ROOM_STATE_UPDATE,
    status: 'success',
    data: {
      eventType: 'join',
      rosterMode: 'full',
      revision: 1,
      roomId: teacher.room.getRoomState().roomId,
      clients: {},
    },
  });
  await eventually(
    () => teacher.warnings.some((w) => w.startsWith('[RoomService] Roster revision out of order:')),
    'the stale roster',
  );
  expect(teacher.room.getRoomState().clientIds).toHaveLength(3);
});

it('the sixth membership event of one client within 5 s is not logged; the next carries the count', async () => {
  const { teacher, student, code } = await classroom();
  const membership = () => teacher.monitored.filter((e) => e.eventCode === 'ROOM_MEMBERSHIP_EVT');
  const before = membership().length; // the first join
  for (let i = 0; i < 2; i += 1) {
    await student.room.leaveRoom();
    await student.room.joinRoom('student-a', code, null, studentProfile('가'));
  }
  await student.room.leaveRoom(); // the sixth event of student-a
  await eventually(() => teacher.room.getRoomState().clientCount === 1, 'the last leave');
  expect(membership().length - before).toBe(4);
  clock().advance(5_000);
  await student.room.joinRoom('student-a', code, null, studentProfile('가'));
  await eventually(() => membership().length - before === 5, 'the next logged event');
  expect(membership().at(-1)).toMatchObject({ level: 'warn', context: { suppressedSinceLast: 1 } });
});

it('joins through the connection manager, feeds the connection notice and takes the room network mode', async () => {
  const { code } = await classroom();
  const managed = new OrvelSocketBridge(
    isolatedBridgeDeps({
      timers: clock(),
      createWebSocket: (url) => new WsClient(url) as unknown as WebSocketLike,
      socketUrl: async () => socketUrlFor(`${standin().url}/api/v1`),
    }),
  );
  cleanups.push(() => managed.cleanup());
  const manager = new ConnectionManager({
    makeTransport: () => managed,
    adoptTransport: () => undefined,
    monitor: () => undefined,
    now: clock().now,
    log: quiet,
    cleanupRegistry: { register: () => undefined, unregister: () => undefined },
  });
  const notice = createConnectionNotice(clock(), quiet);
  const stored: string[] = [];
  const s = client({
    connectionManager: manager,
    connectionNotice: notice,
    networkMode: () => 'legacy_relay',
    setNetworkMode: (mode) => void stored.push(mode),
  });
  await s.room.joinRoom('student-b', code, null, studentProfile('나'));
  expect(s.room.getTransport()).toBe(managed);
  expect(s.bridge.isConnected()).toBe(false); // the bridge it was built with stayed unused
  expect(stored).toEqual(['webrtc_p2p']);
  expect(notice.getInputs()).toMatchObject({ inRoom: true, roomRecovering: false });

  // A rejoin deferred by "server_busy" counts as recovering until it succeeds.
  standin().control.setJoinBusy(1, 0);
  standin().control.dropClient('student-b');
  await eventually(() => !managed.isConnected(), 'the drop');
  clock().advance(1_000);
  await eventually(() => s.room.isBusyRetryPending(), 'the busy answer');
  expect(notice.getInputs().roomRecovering).toBe(true);
  clock().advance(1_000);
  await eventually(() => s.monitored.some((e) => e.eventCode === 'SESSION_RECOVERY_OK'), 'the rejoin');
  await flush();
  expect(notice.getInputs()).toMatchObject({ inRoom: true, roomRecovering: false });
  await s.room.leaveRoom();
  expect(notice.getInputs().inRoom).toBe(false);
});
