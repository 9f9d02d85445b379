// The signalling family over raw WebSocket clients: a record for a member outside the room is acknowledged as not
// relayed, the sender is stamped, 75 is acknowledged with kind "ack" and kept with its real sender, and 79 is
// taken from the host only and answered with success or, while switched on, with an error code.
import { afterEach, expect, it } from 'vitest';
import { WebSocket } from 'ws';
import { MsgType, type Standin } from '../src/index.js';
import { eventually, signIn, standinWith } from './helpers.js';

interface Envelope {
  msgType: number;
  status: string;
  data?: Record<string, unknown>;
  message?: string;
  errorCode?: string;
  requestId?: string;
}

const open: WebSocket[] = [];
let standin: Standin | null = null;
let serial = 0;

afterEach(async () => {
  for (const ws of open.splice(0)) ws.terminate();
  await standin?.close();
  standin = null;
});

async function connect(clientId: string, authToken?: string) {
  const ws = new WebSocket(standin!.socketUrl);
  open.push(ws);
  const received: Envelope[] = [];
  ws.on('message', (data) => received.push(JSON.parse(data.toString()) as Envelope));
  await new Promise((resolve, reject) => ws.once('open', resolve).once('error', reject));
  const waitFor = (match: (envelope: Envelope) => boolean) => eventually('no such message', () => received.find(match));
  const ask = (msgType: number, body: Record<string, unknown>) => {
    const requestId = `r-${++serial}`;
    ws.send(JSON.stringify({ msgType, body, requestId }));
    return waitFor((envelope) => envelope.requestId === requestId);
  };
  await ask(MsgType.INIT_CONNECTION, { clientId, ...(authToken ? { authToken } : {}) });
  return { received, ask, waitFor };
}

it('answers the signalling family: relayed or not, the stamped sender, 75 and 79', async () => {
  standin = await standinWith();
  const teacher = await connect('teacher-1', (await signIn(standin)).accessToken);
  const created = await teacher.ask(MsgType.CREATE_ROOM, {});
  const roomCode = created.data!.roomCode as string;
  const student = await connect('student-1');
  await student.ask(MsgType.JOIN_ROOM, { roomCode });
  await connect('student-2'); // connected, not in the room

  const offer = { type: 'offer', fromId: 'teacher-9', toId: 'teacher-1', sdp: 'v=0' };
  expect((await student.ask(70, offer)).data).toEqual({ success: true, relayed: true });
  const arrived = await teacher.waitFor((envelope) => envelope.msgType === 70 && envelope.data?.type === 'offer');
  expect(arrived.data).toMatchObject({ fromId: 'student-1', toId: 'teacher-1' });
  expect((await teacher.ask(72, { type: 'teacher-share-stop', toId: 'student-2' })).data).toEqual({
    success: true,
    relayed: false,
  });

  const directive = await student.ask(75, { failedUpstreamId: 'teacher-1', clientId: 'student-9', eventCode: 'X' });
  expect(directive).toMatchObject({ status: 'success', data: { success: true, kind: 'ack', tier: 0 } });
  expect(standin.control.pathFailureReports()).toEqual([
    {
      roomNumber: expect.any(Number),
      sender: 'student-1',
      receivedAt: expect.any(Number),
      body: { failedUpstreamId: 'teacher-1', clientId: 'student-1', eventCode: 'X' },
    },
  ]);

  // Runtime state comes from the host only; the last one per room is kept with a count.
  expect(await student.ask(79, { studentsTotal: 9 })).toMatchObject({ status: 'error', errorCode: 'forbidden' });
  expect(standin.control.runtimeStateReports()).toEqual([]);
  expect((await teacher.ask(79, { studentsTotal: 1 })).data).toEqual({ success: true });
  expect((await teacher.ask(79, { studentsTotal: 2 })).data).toEqual({ success: true });
  expect(standin.control.runtimeStateReports()).toEqual([
    {
      roomNumber: expect.any(Number),
      sender: 'teacher-1',
      receivedAt: expect.any(Number),
      body: { studentsTotal: 2 },
      count: 2,
    },
  ]);
  standin.control.state.signalling.runtimeStateErrorCode = 'room_state_conflict';
  expect(await teacher.ask(79, { state: 'sharing' })).toMatchObject({
    status: 'error',
    errorCode: 'room_state_conflict',
  });
});

it('relays receive-context handshakes only along the authority: contexts from the host, the rest from a student to the host', async () => {
  standin = await standinWith();
  const teacher = await connect('teacher-1', (await signIn(standin)).accessToken);
  const roomCode = (await teacher.ask(MsgType.CREATE_ROOM, {})).data!.roomCode as string;
  const a = await connect('student-1');
  const b = await connect('student-2');
  await a.ask(MsgType.JOIN_ROOM, { roomCode });
  await b.ask(MsgType.JOIN_ROOM, { roomCode });
  const byName = { teacher, a, b };
  const handshake = (subtype: string, toId: string) => ({
    type: 'handshake',
    subtype,
    toId,
    requestId: `h-${++serial}`,
    authorityOwnerId: 'teacher-1',
  });

  const cases: [keyof typeof byName, string, string, boolean][] = [
    ['teacher', 'teacher_receive_context', 'student-1', true],
    ['b', 'teacher_receive_context', 'student-1', false],
    ['a', 'teacher_receive_context_ack', 'teacher-1', true],
    ['a', 'teacher_receive_context_request', 'teacher-1', true],
    ['a', 'teacher_receive_context_status', 'teacher-1', true],
    ['b', 'teacher_receive_context_ack', 'student-1', false],
    ['b', 'teacher_receive_context_request', 'student-1', false],
    ['teacher', 'teacher_receive_context_ack', 'student-1', false],
    ['teacher', 'teacher_receive_context_status', 'student-2', false],
  ];
  for (const [from, subtype, toId, relayed] of cases) {
    const body = handshake(subtype, toId);
    const answer = await byName[from].ask(70, body);
    if (relayed) {
      expect(answer.data, `${from} ${subtype}`).toEqual({ success: true, relayed: true });
    } else {
      expect(answer, `${from} ${subtype}`).toMatchObject({ status: 'error', errorCode: 'forbidden' });
    }
  }
  // Wait for the last allowed record, then check that no refused one was delivered.
  await a.waitFor((envelope) => envelope.msgType === 70 && envelope.data?.subtype === 'teacher_receive_context');
  await teacher.waitFor((envelope) => envelope.data?.subtype === 'teacher_receive_context_status');
  const delivered = (who: { received: Envelope[] }) =>
    who.received
      .filter((envelope) => envelope.msgType === 70 && envelope.data?.type === 'handshake')
      .map((envelope) => `${envelope.data!.fromId as string}:${envelope.data!.subtype as string}`);
  expect(delivered(a)).toEqual(['teacher-1:teacher_receive_context']);
  expect(delivered(b)).toEqual([]);
  expect(delivered(teacher)).toEqual([
    'student-1:teacher_receive_context_ack',
    'student-1:teacher_receive_context_request',
    'student-1:teacher_receive_context_status',
  ]);
});
