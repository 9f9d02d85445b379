// Two real socket bridges, a teacher's and a student's, against the stand-in's socket: the handshake, heartbeats,
// a room with its state updates, and the relay that stamps the real sender. The bridges' timers are fake: the test
// moves them to the next heartbeat and waits for the frames to cross the loopback socket.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { WebSocket as WsClient } from 'ws';
import { startStandin, type Standin } from '../../../../tools/classroom-standin/src/index.ts';
import { eventually, FakeTimers } from '../../testing/fakeTimers';
import { isolatedBridgeDeps } from '../../testing/fakeWebSocket';
import { MsgType, type SocketEnvelope } from './msgTypes';
import { OrvelSocketBridge, socketUrlFor, type WebSocketLike } from './orvelSocketBridge';

let standin: Standin;
let timers: FakeTimers;
const bridges: OrvelSocketBridge[] = [];

beforeEach(async () => {
  standin = await startStandin({ seed: { teacherPassword: 'demo-password-1' } });
  timers = new FakeTimers();
});

afterEach(async () => {
  for (const bridge of bridges.splice(0)) bridge.cleanup();
  await standin.close();
});

function newBridge(): OrvelSocketBridge {
  const bridge = new OrvelSocketBridge(
    isolatedBridgeDeps({
      timers,
      createWebSocket: (url) => new WsClient(url) as unknown as WebSocketLike,
      socketUrl: async () => socketUrlFor(`${standin.url}/api/v1`),
    }),
  );
  bridges.push(bridge);
  return bridge;
}

async function post<T>(path: string, body: unknown): Promise<T> {
  const response = await fetch(`${standin.url}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return (await response.json()) as T;
}

const teacherToken = async () =>
  (
    await post<{ accessToken: string }>('/api/v1/license/user/sign-in', {
      email: 'teacher@demo.tovanta.example',
      password: 'demo-password-1',
    })
  ).accessToken;

const studentKey = async () =>
  (
    await post<{ data: { sessionKey: string } }>('/api/v1/license/student/session', {
      schoolName: '토반타초등학교',
      userName: '이학생',
      studentGrade: '5',
      studentClass: '1',
      studentNumber: '7',
    })
  ).data.sessionKey;

function collect(bridge: OrvelSocketBridge, msgType: number): SocketEnvelope[] {
  const seen: SocketEnvelope[] = [];
  bridge.onMessageType(msgType, (envelope) => void seen.push(envelope));
  return seen;
}

it('a teacher and a student: handshake, pongs, a room, state updates and the stamping relay', async () => {
  const teacher = newBridge();
  const student = newBridge();
  const teacherInit = await teacher.connectToProxy('teacher-1', await teacherToken());
  // The stand-in sends a bare acknowledgement before the reply with data; the handshake ends on the latter.
  expect(teacherInit.data).toMatchObject({ clientId: 'teacher-1' });
  const key = await studentKey();
  expect((await student.connectToProxy('student-7', key)).data).toMatchObject({ clientId: 'student-7' });

  const pongs = collect(teacher, MsgType.HEARTBEAT);
  timers.advance(10_000);
  await eventually(() => pongs.length === 1, 'a pong');
  expect(pongs[0]).toMatchObject({ status: 'success', data: { pong: true } });

  const states = collect(teacher, MsgType.ROOM_STATE_UPDATE);
  const created = await teacher.sendAndWaitForResponse(MsgType.CREATE_ROOM, {
    clientId: 'teacher-1',
    profile: { type: 'teacher', userName: '김데모' },
    networkMode: 'internet',
    browserAccessAllowed: true,
  });
  const room = created.data as { roomCode: string; roomId: string; revision: number; hostId: string };
  expect(room.roomCode).toMatch(/^\d{6}$/);
  expect(room.hostId).toBe('teacher-1');

  const joined = await student.sendAndWaitForResponse(MsgType.JOIN_ROOM, {
    clientId: 'student-7',
    roomCode: room.roomCode,
    profile: { type: 'student', userName: '이학생' },
  });
  expect(joined.data).toMatchObject({ roomId: room.roomId, isHost: false, clientCount: 2 });
  await eventually(() => states.length === 1, 'the join update at the teacher');
  expect(states[0].data).toMatchObject({
    eventType: 'join',
    clientId: 'student-7',
    rosterMode: 'delta',
    client: { userName: '이학생' },
  });
  expect((states[0].data as { revision: number }).revision).toBeGreaterThan(room.revision);

  // A signalling record that claims to come from the teacher reaches the teacher with the student's real id.
  const signals = collect(teacher, MsgType.WEBRTC_SIGNALING);
  student.sendMessage(MsgType.WEBRTC_SIGNALING, { fromId: 'teacher-1', toId: 'teacher-1', type: 'offer', sdp: 'v=0' });
  await eventually(() => signals.length === 1, 'the relayed signal');
  expect(signals[0].data).toMatchObject({ fromId: 'student-7', toId: 'teacher-1', type: 'offer' });

  // A request waited for with sendAndWaitForResponse carries a request id: the relay's reply under that id settles
  // the wait, and the teacher gets the request stamped with the student's id.
  const asked = collect(teacher, MsgType.DRAWING_START);
  const relayed = await student.sendAndWaitForResponse(MsgType.DRAWING_START, {
    action: 'request-permission',
    targetClientId: 'teacher-1',
    toId: 'teacher-1',
  });
  expect(relayed).toMatchObject({ status: 'success', data: { success: true, relayed: 1 } });
  await eventually(() => asked.length === 1, 'the relayed request');
  expect(asked[0].data).toMatchObject({ toId: 'teacher-1', fromId: 'student-7' });

  // A status report reaches the host alone, under the id of its real sender whatever the report claims.
  const reports = collect(teacher, MsgType.STUDENT_STATUS_REPORT);
  student.sendMessage(MsgType.STUDENT_STATUS_REPORT, { clientId: 'student-99', batteryLevel: -1 });
  await eventually(() => reports.length === 1, 'the status report at the host');
  expect(reports[0].data).toMatchObject({ clientId: 'student-7', batteryLevel: -1 });
});

it('refuses a student that claims the teacher id, and an id another account holds live', async () => {
  const teacher = newBridge();
  await teacher.connectToProxy('teacher-1', await teacherToken());
  const key = await studentKey();
  await expect(newBridge().connectToProxy('teacher-1', key)).rejects.toThrow('unauthorized');
  await expect(newBridge().connectToProxy('teacher-1', '')).rejects.toThrow('unauthorized');

  await newBridge().connectToProxy('student-7', key);
  await expect(newBridge().connectToProxy('student-7', '')).rejects.toThrow('client_id_in_use');
});

it('stamps every sender field of the message, and answers a request id with the relay count', async () => {
  const teacher = newBridge();
  const student = newBridge();
  await teacher.connectToProxy('teacher-1', await teacherToken());
  await student.connectToProxy('student-7', await studentKey());
  const created = await teacher.sendAndWaitForResponse(MsgType.CREATE_ROOM, { profile: {} });
  await student.sendAndWaitForResponse(MsgType.JOIN_ROOM, {
    roomCode: (created.data as { roomCode: string }).roomCode,
  });
  const acks = collect(student, MsgType.DRAWING_START);
  const relayed = collect(teacher, MsgType.DRAWING_START);
  student.sendMessage(
    MsgType.DRAWING_START,
    { action: 'request-permission', senderClientId: 'student-99', targetClientId: 'teacher-1' },
    'draw-1',
  );
  await eventually(() => acks.length === 1 && relayed.length === 1, 'the relay and its reply');
  expect(acks[0]).toMatchObject({ requestId: 'draw-1', status: 'success', data: { success: true, relayed: 1 } });
  expect(relayed[0].data).toMatchObject({ senderClientId: 'student-7', fromId: 'student-7' });

  // A raised hand is confirmed to its student under the request id and told to the host, both with the real id.
  const handAcks = collect(student, MsgType.HAND_RAISE);
  const raised = collect(teacher, MsgType.HAND_RAISE);
  student.sendMessage(MsgType.HAND_RAISE, { clientId: 'student-99' }, 'hand-1');
  await eventually(() => handAcks.length === 1 && raised.length === 1, 'the raise confirmed and told');
  expect(handAcks[0]).toMatchObject({ requestId: 'hand-1', status: 'success', data: { clientId: 'student-7' } });
  expect(raised[0].data).toMatchObject({ clientId: 'student-7' });
});
