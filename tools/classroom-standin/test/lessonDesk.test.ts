// Lesson collections handed out through the stand-in, and the students' receipt reports.
import { expect, it } from 'vitest';
import { LessonMsgType as L } from '../src/lessonDesk.js';
import { standinWith } from './helpers.js';
import { classroom, type Envelope } from './socketClients.js';

const of = (msgType: number) => (envelope: Envelope) => envelope.msgType === msgType && envelope.status === 'success';
const items = [{ kind: 'url', itemId: 'i1', url: 'https://example.org', name: 'Ex' }];

it('only the host hands out a collection; it is answered and reaches every student when none is named', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students;
  expect(await a.ask(L.LESSON_COLLECTION, { roomId: 1, collectionId: 'c1', items })).toMatchObject({
    status: 'error',
    message: 'forbidden',
  });
  const reply = await host.ask(L.LESSON_COLLECTION, {
    roomId: 1,
    collectionId: 'c1',
    collectionName: 'N',
    targetStudents: [],
    items,
  });
  expect(reply).toMatchObject({ status: 'success', data: { collectionId: 'c1', deliveredCount: 2 } });
  for (const student of [a, b]) {
    expect((await student.next(of(L.LESSON_COLLECTION))).data).toMatchObject({
      roomId: 1,
      collectionId: 'c1',
      collectionName: 'N',
      items,
    });
  }
});

it('reaches only the named students, and a receipt goes to the host stamped with its sender', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students;
  await host.ask(L.LESSON_COLLECTION, { roomId: 1, collectionId: 'c2', targetStudents: ['student-b'], items });
  expect((await b.next(of(L.LESSON_COLLECTION))).data).toMatchObject({ collectionId: 'c2' });
  expect(a.received.filter(of(L.LESSON_COLLECTION))).toEqual([]);

  b.send(L.LESSON_COLLECTION_RECEIVED, { roomId: 1, collectionId: 'c2', status: 'opened', clientId: 'student-a' });
  const result = await host.next(of(L.LESSON_COLLECTION_RECEIVED));
  expect(result.data).toMatchObject({ collectionId: 'c2', status: 'opened', clientId: 'student-b' });
  expect(a.received.filter(of(L.LESSON_COLLECTION_RECEIVED))).toEqual([]);
});
