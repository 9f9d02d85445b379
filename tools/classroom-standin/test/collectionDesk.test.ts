// File collections: only the host opens and closes them, only a targeted student reports, the limit holds at the
// service, the open collections answer a query, a hand-in is relayed only while collected, and all of it survives
// a restart by room code.
import { expect, it } from 'vitest';
import { CollectionDesk, CollectionMsgType as C, LIMIT_REACHED } from '../src/collectionDesk.js';
import { collectionStatesIn, openDb } from '../src/db.js';
import type { DeskRequest, DeskRoom } from '../src/featureDesk.js';
import { FileMsgType as F } from '../src/fileDesk.js';
import type { Json } from '../src/values.js';
import { standinWith } from './helpers.js';
import { classroom, type Client, type Envelope } from './socketClients.js';

const of = (msgType: number) => (envelope: Envelope) => envelope.msgType === msgType && envelope.status === 'success';
const OPEN = {
  roomId: 1,
  collectionId: 'c1',
  title: '활동지',
  description: '',
  targetClientIds: ['student-a'],
  allowedTypes: ['pdf'],
  maxFiles: 2,
  autoOpen: true,
  openedAt: 5,
};

it('takes opens and closes from the host only and pushes them to the students with the teacher', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students as [Client, Client];

  for (const [msgType, body] of [
    [C.FILE_COLLECTION_OPEN, OPEN],
    [C.FILE_COLLECTION_CLOSE, { roomId: 1, collectionId: 'c1' }],
  ] as const) {
    expect(await a.ask(msgType, body), `${msgType}`).toMatchObject({ status: 'error', message: 'forbidden' });
  }

  const opened = await host.ask(C.FILE_COLLECTION_OPEN, OPEN);
  expect(opened.data).toMatchObject({ success: true, collectionId: 'c1', teacherClientId: 'teacher-1' });
  for (const client of [a, b]) {
    expect((await client.next(of(C.FILE_COLLECTION_OPEN))).data).toMatchObject({
      collectionId: 'c1',
      teacherClientId: 'teacher-1',
      allowedTypes: ['pdf'],
      maxFiles: 2,
      autoOpen: true,
    });
  }
  // A student the collection does not name neither reports nor sees it.
  expect(await b.ask(C.FILE_COLLECTION_STATUS, { collectionId: 'c1', status: 'uploading' })).toMatchObject({
    status: 'error',
    message: 'forbidden',
  });
  expect((await b.ask(C.FILE_COLLECTION_QUERY, { roomId: 1 })).data).toMatchObject({ collections: [] });
  expect((await a.ask(C.FILE_COLLECTION_QUERY, { roomId: 1 })).data).toMatchObject({
    collections: [{ collectionId: 'c1', submittedCount: 0 }],
  });

  host.send(C.FILE_COLLECTION_CLOSE, { roomId: 1, collectionId: 'c1', reason: 'teacher_closed', closedAt: 9 });
  expect((await a.next(of(C.FILE_COLLECTION_CLOSE))).data).toMatchObject({
    collectionId: 'c1',
    reason: 'teacher_closed',
    closedAt: 9,
  });
  expect((await a.ask(C.FILE_COLLECTION_QUERY, { roomId: 1 })).data).toMatchObject({ collections: [] });
});

it('counts submissions against the limit, answers with the counts and relays them to the host', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a']);
  const [a] = students as [Client];
  await host.ask(C.FILE_COLLECTION_OPEN, OPEN);

  for (const expected of [1, 2]) {
    expect(
      await a.ask(C.FILE_COLLECTION_STATUS, { collectionId: 'c1', status: 'uploading', requestId: `u${expected}` }),
    ).toMatchObject({ status: 'success', data: { submittedCount: expected - 1 } });
    const from = host.received.length;
    const submitted = await a.ask(C.FILE_COLLECTION_STATUS, {
      collectionId: 'c1',
      status: 'submitted',
      fileId: `f${expected}`,
      requestId: `s${expected}`,
      studentClientId: 'student-b',
    });
    expect(submitted.data).toMatchObject({
      requestId: `s${expected}`,
      submittedCount: expected,
      maxFiles: 2,
      remainingFiles: 2 - expected,
    });
    expect((await host.next(of(C.FILE_COLLECTION_STATUS), from)).data).toMatchObject({
      studentClientId: 'student-a',
      studentName: 'student-a',
      status: 'submitted',
      submittedCount: expected,
      fileId: `f${expected}`,
    });
  }
  for (const status of ['uploading', 'submitted']) {
    const refused = await a.ask(C.FILE_COLLECTION_STATUS, { collectionId: 'c1', status, requestId: 'x' });
    expect(refused).toMatchObject({ status: 'error' });
    expect(refused.message).toContain(LIMIT_REACHED);
  }
  // A failure is still told to the host.
  expect(await a.ask(C.FILE_COLLECTION_STATUS, { collectionId: 'c1', status: 'failed', requestId: 'f' })).toMatchObject(
    {
      status: 'success',
      data: { submittedCount: 2 },
    },
  );
});

it("relays a student's hand-in to the host only while a collection awaits its files", async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students as [Client, Client];
  expect(await a.ask(F.FILE_PREPARE, { roomId: 1, fileId: 'h0' })).toMatchObject({ message: 'no_open_collection' });
  await host.ask(C.FILE_COLLECTION_OPEN, OPEN);
  expect(await b.ask(F.FILE_PREPARE, { roomId: 1, fileId: 'h1' })).toMatchObject({ message: 'no_open_collection' });
  expect(await a.ask(F.FILE_PREPARE, { roomId: 1, fileId: 'h2' })).toMatchObject({
    status: 'success',
    data: { students: [{ clientId: 'teacher-1' }] },
  });
  expect(host.received.filter((e) => e.msgType === F.FILE_PREPARE).map((e) => e.data?.fileId)).toEqual(['h2']);
});

it('keeps open collections and counts by room code across a restart', () => {
  const saved = collectionStatesIn(openDb(':memory:'));
  const members = new Map([
    ['host', { clientId: 'host', profile: {} }],
    ['student-a', { clientId: 'student-a', profile: {} }],
  ]);
  const replies: Json[] = [];
  const refusals: string[] = [];
  const request = (room: DeskRoom, sender: string, msgType: number, body: Json): DeskRequest => ({
    room,
    sender,
    msgType,
    body,
    push: () => true,
    reply: (data) => void replies.push(data),
    refuse: (code) => void refusals.push(code),
    relayTargets: () => [],
    now: () => 0,
  });
  const first = new CollectionDesk(saved);
  const room = { roomNumber: 1, roomCode: 'ABC123', hostId: 'host', members };
  first.handle(request(room, 'host', C.FILE_COLLECTION_OPEN, { ...OPEN, maxFiles: 1 }));
  first.handle(request(room, 'student-a', C.FILE_COLLECTION_STATUS, { collectionId: 'c1', status: 'submitted' }));

  const restarted = new CollectionDesk(saved);
  const again = { ...room, roomNumber: 7 };
  expect(restarted.collecting(again, 'student-a')).toBe(true);
  restarted.handle(request(again, 'student-a', C.FILE_COLLECTION_QUERY, {}));
  expect(replies.at(-1)).toMatchObject({ collections: [{ collectionId: 'c1', submittedCount: 1, maxFiles: 1 }] });
  restarted.handle(request(again, 'student-a', C.FILE_COLLECTION_STATUS, { collectionId: 'c1', status: 'uploading' }));
  expect(refusals).toEqual([LIMIT_REACHED]);
  expect(restarted.collecting({ ...again, roomCode: 'OTHER1' }, 'student-a')).toBe(false);
});
