// Hand raises and lowers, status reports and status requests through the stand-in.
import { expect, it } from 'vitest';
import { HandMsgType as H } from '../src/handDesk.js';
import { standinWith } from './helpers.js';
import { classroom, type Envelope } from './socketClients.js';

const of = (msgType: number) => (envelope: Envelope) => envelope.msgType === msgType;

it('confirms a raise to the student and the host, and lets a student lower only its own hand', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students;

  a.send(H.HAND_RAISE, { roomId: 1, clientId: 'student-b' }, 'hand-raise-student-a-1-1');
  const confirmed = await a.next(of(H.HAND_RAISE));
  expect(confirmed).toMatchObject({ status: 'success', requestId: 'hand-raise-student-a-1-1' });
  // The sender is the raised one, whatever the body named.
  expect(confirmed.data).toMatchObject({ roomId: 1, clientId: 'student-a' });
  expect(typeof confirmed.data!.raisedAt).toBe('number');
  expect((await host.next(of(H.HAND_RAISE))).data).toMatchObject({ clientId: 'student-a' });
  expect(b.received.filter(of(H.HAND_RAISE))).toEqual([]);

  const refused = await b.ask(H.HAND_LOWER, { roomId: 1, targetClientId: 'student-a' });
  expect(refused).toMatchObject({ status: 'error', message: 'forbidden' });
  expect(host.received.filter(of(H.HAND_LOWER))).toEqual([]);

  const fromHost = host.received.length;
  const own = await a.ask(H.HAND_LOWER, { roomId: 1, targetClientId: 'student-a' });
  expect(own.data).toEqual({ roomId: 1, targetClientId: 'student-a' });
  expect((await host.next(of(H.HAND_LOWER), fromHost)).data).toEqual({ roomId: 1, targetClientId: 'student-a' });
});

it('a lower by the host reaches the host, the student and nobody else', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students;
  await a.ask(H.HAND_RAISE, { roomId: 1 });
  host.send(H.HAND_LOWER, { roomId: 1, targetClientId: 'student-a' }, 'hand-lower_by_teacher-teacher-1-1-1');
  const reply = await host.next((e) => e.msgType === H.HAND_LOWER && e.requestId !== undefined);
  expect(reply.data).toEqual({ roomId: 1, targetClientId: 'student-a' });
  expect((await a.next(of(H.HAND_LOWER))).data).toEqual({ roomId: 1, targetClientId: 'student-a' });
  expect(b.received.filter(of(H.HAND_LOWER))).toEqual([]);
});

it('status reports reach only the host, stamped with the sender; requests only come from the host', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students;
  a.send(H.STUDENT_STATUS_REPORT, { roomId: 1, clientId: 'student-b', batteryLevel: -1, isPc: true });
  const report = await host.next(of(H.STUDENT_STATUS_REPORT));
  expect(report.data).toMatchObject({ clientId: 'student-a', batteryLevel: -1, isPc: true });
  expect(b.received.filter(of(H.STUDENT_STATUS_REPORT))).toEqual([]);

  expect(await a.ask(H.STUDENT_STATUS_REQUEST, { roomId: 1, targetClientIds: [] })).toMatchObject({
    status: 'error',
    message: 'forbidden',
  });
  host.send(H.STUDENT_STATUS_REQUEST, { roomId: 1, targetClientIds: ['student-b'] });
  expect((await b.next(of(H.STUDENT_STATUS_REQUEST))).data).toMatchObject({ targetClientIds: ['student-b'] });
  const mark = a.received.length;
  host.send(H.STUDENT_STATUS_REQUEST, { roomId: 1, targetClientIds: [] });
  expect((await a.next(of(H.STUDENT_STATUS_REQUEST), mark)).data).toMatchObject({ targetClientIds: [] });
});
