// Drawing together through the stand-in: session actions between members, drawings only inside a granted session.
import { expect, it } from 'vitest';
import { DrawingMsgType as D } from '../src/drawingDesk.js';
import type { Standin } from '../src/index.js';
import { eventually, standinWith } from './helpers.js';
import { classroom, type Envelope } from './socketClients.js';

const of = (msgType: number) => (envelope: Envelope) => envelope.msgType === msgType && envelope.status === 'success';
const settle = () => new Promise((resolve) => setTimeout(resolve, 60));
// Until the stand-in has handled the member's closed socket (and with it the end of its sessions).
const disconnected = (standin: Standin, clientId: string) =>
  eventually(`${clientId} still connected`, () => !standin.control.connectedClients().includes(clientId));

const action = (name: string, sender: string, target: string) => ({
  action: name,
  scenario: 'student-screen',
  senderClientId: sender,
  targetClientId: target,
  screenOwnerClientId: 'student-a',
  screenAspectRatio: 1.6,
});

it('relays drawings only between the two members of a granted session, stamped with the real sender', async () => {
  const standin = await standinWith();
  const { host, students, roomCode } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students;
  const stroke = { senderClientId: 'teacher-1', targetClientId: 'student-a', strokeId: 's1', points: [] };

  // Before any grant a stroke is refused.
  expect(await host.ask(D.DRAWING_STROKE, stroke)).toMatchObject({ status: 'error', message: 'no_drawing_session' });
  // A grant nobody asked for is refused too.
  expect(await a.ask(D.DRAWING_START, action('grant-permission', 'student-a', 'teacher-1'))).toMatchObject({
    status: 'error',
    message: 'not_asked',
  });

  host.send(D.DRAWING_START, action('request-permission', 'teacher-1', 'student-a'));
  expect((await a.next(of(D.DRAWING_START))).data).toMatchObject({
    action: 'request-permission',
    senderClientId: 'teacher-1',
  });
  const mark = host.received.length;
  a.send(D.DRAWING_START, action('grant-permission', 'student-a', 'teacher-1'));
  expect((await host.next(of(D.DRAWING_START), mark)).data).toMatchObject({ action: 'grant-permission' });

  host.send(D.DRAWING_STROKE, stroke);
  expect((await a.next(of(D.DRAWING_STROKE))).data).toMatchObject({ strokeId: 's1', senderClientId: 'teacher-1' });
  // The student's own stroke claims to come from the other student: it is stamped with the real sender.
  const fromA = host.received.length;
  a.send(D.DRAWING_UNDO, { senderClientId: 'student-b', targetClientId: 'teacher-1', strokeId: 's1' });
  expect((await host.next(of(D.DRAWING_UNDO), fromA)).data).toMatchObject({ senderClientId: 'student-a' });

  // A third member draws into the session under the teacher's name: refused, nobody receives it.
  const refused = await b.ask(D.DRAWING_STROKE, { ...stroke, targetClientId: 'student-a' });
  expect(refused).toMatchObject({ status: 'error', message: 'no_drawing_session' });
  const image = await b.ask(D.DRAWING_STROKE, { type: 'drawing-image-add', senderClientId: 'teacher-1' });
  expect(image).toMatchObject({ status: 'error', message: 'no_drawing_session' });
  await settle();
  expect(a.received.filter(of(D.DRAWING_STROKE))).toHaveLength(1);
  expect(b.received.filter((e) => of(D.DRAWING_STROKE)(e) || of(D.DRAWING_START)(e))).toEqual([]);

  // A stop ends the session for both.
  host.send(D.DRAWING_START, action('stop', 'teacher-1', 'student-a'));
  await a.next((e) => e.msgType === D.DRAWING_START && e.data?.action === 'stop');
  expect(await host.ask(D.DRAWING_CLEAR, { ...stroke, clearType: 'all' })).toMatchObject({ status: 'error' });
  // Every drawing that came over the socket is counted, relayed or refused.
  expect(standin.control.roomSnapshot(roomCode)?.drawings).toEqual({ strokes: 4, clears: 1, undos: 1 });
});

it('a member leaving ends its sessions; unknown actions and targets are refused', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a']);
  const [a] = students;
  expect(await host.ask(D.DRAWING_START, action('draw', 'teacher-1', 'student-a'))).toMatchObject({
    message: 'invalid_action',
  });
  expect(await host.ask(D.DRAWING_START, action('request-permission', 'teacher-1', 'student-z'))).toMatchObject({
    message: 'target_not_found',
  });
  host.send(D.DRAWING_START, action('request-permission', 'teacher-1', 'student-a'));
  await a.next(of(D.DRAWING_START));
  a.send(D.DRAWING_START, action('grant-permission', 'student-a', 'teacher-1'));
  await host.next((e) => e.msgType === D.DRAWING_START && e.data?.action === 'grant-permission');
  a.ws.close();
  await disconnected(standin, 'student-a');
  const stroke = { senderClientId: 'teacher-1', targetClientId: 'student-a' };
  expect(await host.ask(D.DRAWING_STROKE, stroke)).toMatchObject({ status: 'error', message: 'no_drawing_session' });
});
