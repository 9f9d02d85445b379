// The presentation state a host keeps in the stand-in: who may change it, the revision guard, who hears it, and
// its end with the room.
import { expect, it } from 'vitest';
import { MsgType } from '../src/index.js';
import { PresentationMsgType as P } from '../src/presentationDesk.js';
import { standinWith } from './helpers.js';
import { classroom, type Envelope } from './socketClients.js';

const pushed = (envelope: Envelope) =>
  envelope.msgType === P.STUDENT_PRESENTATION && envelope.status === 'success' && !envelope.requestId;

it('only the host starts and stops; every member hears the new state and a stale revision is refused', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students;
  const start = { roomId: 1, action: 'start', sessionId: 's-a', studentId: 'student-a', expectedRevision: 0 };

  expect(await a.ask(P.STUDENT_PRESENTATION, { ...start, requestId: 'r0' })).toMatchObject({
    status: 'error',
    message: 'forbidden',
  });

  const started = await host.ask(P.STUDENT_PRESENTATION, { ...start, requestId: 'presentation-request-1' });
  expect(started).toMatchObject({ status: 'success' });
  const roomId = started.data!.roomId;
  expect(started.data).toEqual({
    requestId: 'presentation-request-1',
    roomId,
    active: true,
    sessionId: 's-a',
    studentId: 'student-a',
    revision: 1,
  });
  for (const member of [a, b])
    expect((await member.next(pushed)).data).toMatchObject({
      roomId,
      active: true,
      studentId: 'student-a',
      revision: 1,
    });

  for (const [label, body, message] of [
    ['stale revision', { ...start, expectedRevision: 0 }, 'revision_conflict'],
    ['unknown action', { ...start, action: 'pause', expectedRevision: 1 }, 'invalid_action'],
  ] as const)
    expect(await host.ask(P.STUDENT_PRESENTATION, body), label).toMatchObject({ status: 'error', message });

  const stopped = await host.ask(P.STUDENT_PRESENTATION, {
    roomId: 1,
    action: 'stop',
    sessionId: 's-a',
    studentId: 'student-a',
    requestId: 'presentation-request-2',
    expectedRevision: 1,
  });
  expect(stopped.data).toMatchObject({ active: false, sessionId: null, studentId: null, revision: 2 });
});

it('the state is dropped with the room: a new room starts again at revision 0', async () => {
  const standin = await standinWith();
  const first = await classroom(standin, ['student-a']);
  const start = { roomId: 1, action: 'start', sessionId: 's', studentId: 'student-a', expectedRevision: 0 };
  expect((await first.host.ask(P.STUDENT_PRESENTATION, start)).data).toMatchObject({ revision: 1 });
  first.host.send(MsgType.LEAVE_ROOM, {});
  await first.students[0].next((envelope) => envelope.msgType === MsgType.ROOM_CLOSED);

  const created = await first.host.ask(MsgType.CREATE_ROOM, { profile: { type: 'teacher' } });
  expect(created.status).toBe('success');
  const again = await first.host.ask(P.STUDENT_PRESENTATION, { ...start, roomId: created.data!.roomId });
  expect(again.data).toMatchObject({ active: true, revision: 1 });
});

it('answers a state query from any member to the asker alone, changing nothing', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students;
  const start = { roomId: 1, action: 'start', sessionId: 's-a', studentId: 'student-a', expectedRevision: 0 };
  await host.ask(P.STUDENT_PRESENTATION, { ...start, requestId: 'presentation-request-1' });
  await b.next(pushed);
  const heardBefore = host.received.length;
  const answer = await b.ask(P.STUDENT_PRESENTATION, { roomId: 1, action: 'query', requestId: 'presentation-query-1' });
  expect(answer.data).toMatchObject({
    requestId: 'presentation-query-1',
    active: true,
    studentId: 'student-a',
    revision: 1,
  });
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(host.received.slice(heardBefore).filter((e) => e.msgType === P.STUDENT_PRESENTATION)).toEqual([]);
  expect(a.received.filter(pushed)).toHaveLength(1);
});
