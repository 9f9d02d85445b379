// The file-transfer family: announcements answered with their targets, the sender's messages only to the file's
// targets, the receivers' answers only to its sender, each stamped with the real sender; everyone else refused.
import { expect, it } from 'vitest';
import { FileMsgType as F } from '../src/fileDesk.js';
import { standinWith } from './helpers.js';
import { classroom, type Client, type Envelope } from './socketClients.js';

const of = (msgType: number, fileId: string) => (envelope: Envelope) =>
  envelope.msgType === msgType && envelope.data?.fileId === fileId && envelope.data?.fromId !== undefined;
const none = async (client: Client, msgType: number, fileId: string) => {
  await new Promise((resolve) => setTimeout(resolve, 100));
  expect(client.received.filter(of(msgType, fileId))).toEqual([]);
};

it('announces a file to the named students, or to every student, and answers with them', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students as [Client, Client];

  const named = await host.ask(F.FILE_PREPARE, {
    roomId: 1,
    fileId: 'f1',
    targetStudents: ['student-b'],
    requestedBy: 'student-a',
    sessionKey: 'k',
  });
  expect(named.data).toMatchObject({
    success: true,
    fileId: 'f1',
    students: [{ clientId: 'student-b', userName: 'student-b' }],
  });
  expect((await b.next(of(F.FILE_PREPARE, 'f1'))).data).toMatchObject({
    requestedBy: 'teacher-1',
    targetClientIds: ['student-b'],
    sessionKey: 'k',
  });
  await none(a, F.FILE_PREPARE, 'f1');

  const everyone = await host.ask(F.FILE_PREPARE, { roomId: 1, fileId: 'f2', targetStudents: [] });
  expect((everyone.data!.students as { clientId: string }[]).map((s) => s.clientId).sort()).toEqual([
    'student-a',
    'student-b',
  ]);

  // The sender's messages reach the targets only, the metadata with the sender's name.
  host.send(F.FILE_METADATA, {
    roomId: 1,
    fileId: 'f1',
    fileName: 'a.pdf',
    targetStudents: ['student-a', 'student-b'],
  });
  expect((await b.next(of(F.FILE_METADATA, 'f1'))).data).toMatchObject({ fileName: 'a.pdf', fromId: 'teacher-1' });
  await none(a, F.FILE_METADATA, 'f1');

  // Answers go to the sender alone, stamped with the student; the student's request is answered with its type.
  const from = b.received.length;
  const ready = await b.ask(F.FILE_READY, { roomId: 1, fileId: 'f1', studentId: 'student-a' });
  expect(ready).toMatchObject({ status: 'success', data: { success: true, fileId: 'f1' } });
  expect(ready.data!.studentId).toBeUndefined();
  expect((await host.next(of(F.FILE_READY, 'f1'))).data).toMatchObject({ studentId: 'student-b', fromId: 'student-b' });
  expect(b.received.slice(from).filter((e) => e.msgType === F.FILE_READY)).toHaveLength(1);
});

it('refuses file messages from members the file does not name, and lets a student announce only to the host', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const [a, b] = students as [Client, Client];
  await host.ask(F.FILE_PREPARE, { roomId: 1, fileId: 'f1', targetStudents: ['student-b'] });

  for (const [client, msgType, body] of [
    [a, F.FILE_METADATA, { fileId: 'f1', fileName: 'evil.exe' }],
    [b, F.FILE_CANCEL, { fileId: 'f1', reason: 'x' }],
    [a, F.FILE_TRANSMISSION_COMPLETE, { fileId: 'f1' }],
    [a, F.FILE_NACK, { fileId: 'f1', missingChunks: [1] }],
    [a, F.FILE_PREPARE, { fileId: 'f1' }],
  ] as const) {
    expect(await client.ask(msgType, { roomId: 1, ...body }), `${msgType}`).toMatchObject({
      status: 'error',
      message: 'forbidden',
    });
  }
  expect(await a.ask(F.FILE_COMPLETE, { roomId: 1, fileId: 'nope' })).toMatchObject({ message: 'file_not_found' });
  await none(b, F.FILE_METADATA, 'f1');

  // A hand-in (while the host collects) goes to the host whatever the student names.
  await host.ask(90, { roomId: 1, collectionId: 'c1', targetClientIds: [] });
  const handIn = await a.ask(F.FILE_PREPARE, { roomId: 1, fileId: 'h1', targetStudents: ['student-b'] });
  expect(handIn.data).toMatchObject({ students: [{ clientId: 'teacher-1' }] });
  expect((await host.next(of(F.FILE_PREPARE, 'h1'))).data).toMatchObject({
    requestedBy: 'student-a',
    targetClientIds: ['teacher-1'],
  });
  await none(b, F.FILE_PREPARE, 'h1');

  // A cancel ends the file: nothing more of it is relayed.
  expect(await host.ask(F.FILE_CANCEL, { roomId: 1, fileId: 'f1', reason: 'user_cancel' })).toMatchObject({
    status: 'success',
  });
  expect((await b.next(of(F.FILE_CANCEL, 'f1'))).data).toMatchObject({ reason: 'user_cancel' });
  expect(await b.ask(F.FILE_NACK, { roomId: 1, fileId: 'f1', missingChunks: [0] })).toMatchObject({
    message: 'file_not_found',
  });
});
