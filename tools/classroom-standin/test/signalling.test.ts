// The signalling family over raw WebSocket clients: a record for a member outside the room is acknowledged as not
// relayed, the sender is stamped, 75 is acknowledged with kind "ack" and kept with its real sender, and 79 is
// taken from the host only and answered with success or, while switched on, with an error code.
import { afterEach, expect, it } from 'vitest';
import { WebSocket } from 'ws';
import { MsgType, type Standin } from '../src/index.js';
import { signIn, standinWith } from './helpers.js';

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
  const waitFor = async (match: (envelope: Envelope) => boolean) => {
    for (let round = 0; round < 200; round++) {
      const found = received.find(match);
      if (found) return found;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    throw new Error('no such message');
  };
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
