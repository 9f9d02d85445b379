// The stand-in against a member that lies: service pushes and host orders from a student, identity fields naming
// someone else, a seat taken with the host's id, guessed room codes, frames built to crash the process, a gzip bomb,
// guessed one-time codes, the database file's mode and a room whose host never returns.
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { expect, it } from 'vitest';
import { MsgType } from '../src/index.js';
import { call, EMAIL, ManualClock, PASSWORD, standinWith } from './helpers.js';
import { classroom, Client, settled, type Envelope } from './socketClients.js';

const SECOND_TEACHER = 'second@demo.tovanta.example';

// Everything each receiver got since `from` once the sender's messages have all been handled: what a relay could
// have brought (heartbeat answers aside).
async function receivedUntilMarker(sender: Client, receivers: Client[], from: number[]) {
  await settled(sender, receivers);
  return receivers.map((receiver, index) =>
    receiver.received.slice(from[index]).filter((e) => e.msgType !== MsgType.HEARTBEAT),
  );
}

it('refuses service pushes, host orders and unknown numbers from a student and relays none of them', async () => {
  const standin = await standinWith();
  const { host, students, roomCode } = await classroom(standin, ['student-1', 'student-2']);
  const [liar, classmate] = students;
  const cases: [number, string][] = [
    ...[40, 41, 43, 47, 48].map((n): [number, string] => [n, 'service_message']),
    ...[24, 30, 34, 42, 44, 50, 53, 68, 80, 90, 91, 97].map((n): [number, string] => [n, 'forbidden']),
    [70, 'recipient_required'],
    [83, 'unsupported_message'],
    [1234, 'unsupported_message'],
  ];
  await settled(liar, [host, classmate]); // the joins' broadcasts are all in
  const from = [host.received.length, classmate.received.length];
  for (const [msgType, code] of cases) {
    liar.send(msgType, { roomId: 1, reason: 'host_left', enabled: true, revision: 1e12 }, `forged-${msgType}`);
    const answer = await liar.next((e) => e.requestId === `forged-${msgType}`);
    expect({ msgType, status: answer.status, message: answer.message }).toEqual({
      msgType,
      status: 'error',
      message: code,
    });
  }
  expect(await receivedUntilMarker(liar, [host, classmate], from)).toEqual([[], []]);
  expect(standin.control.roomSnapshot(roomCode)).toMatchObject({ members: ['teacher-1', 'student-1', 'student-2'] });
});

it('stamps the real sender over identity fields: a student cannot speak for the teacher or a classmate', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1', 'student-2']);
  const [liar] = students;
  // Answers to a file are taken only from the students it was announced to.
  expect(await host.ask(60, { roomId: 1, fileId: 'f', targetStudents: ['student-1'] })).toMatchObject({
    status: 'success',
  });
  // A student's own announcement reaches the host while it collects files.
  await host.ask(90, { roomId: 1, collectionId: 'c1', targetClientIds: [] });
  const forged: [number, Record<string, unknown>, Record<string, unknown>][] = [
    [61, { studentId: 'student-2', fileId: 'f' }, { studentId: 'student-1', fromId: 'student-1' }],
    [64, { studentId: 'student-2', fileId: 'f' }, { studentId: 'student-1' }],
    [60, { fileId: 'g', requestedBy: 'teacher-1', targetClientIds: ['teacher-1'] }, { requestedBy: 'student-1' }],
    [35, { clientId: 'student-2', senderId: 'teacher-1' }, { clientId: 'student-1', senderId: 'student-1' }],
    [
      52,
      { clientId: 'student-2', senderClientId: 'student-2' },
      { clientId: 'student-1', senderClientId: 'student-1' },
    ],
  ];
  for (const [msgType, body, stamped] of forged) {
    const from = host.received.length;
    liar.send(msgType, { ...body, toId: 'teacher-1', tag: `forged-${msgType}` });
    const got = await host.next((e) => e.data?.tag === `forged-${msgType}`, from);
    expect({ msgType, ...got.data }).toMatchObject({ msgType, ...stamped });
  }
  // The host may name a student where it acts on one (lowering that student's hand).
  const from = students[1].received.length;
  host.send(55, { roomId: 1, targetClientId: 'student-2' });
  expect((await students[1].next((e) => e.msgType === 55, from)).data).toMatchObject({ targetClientId: 'student-2' });
});

it("answers touch-control state from the service's own record; a classmate's answer is never relayed", async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1', 'student-2']);
  const [locked, classmate] = students;
  const lock = await host.ask(MsgType.TOUCH_CONTROL, {
    roomId: 1,
    enabled: true,
    targetStudents: ['student-1'],
    options: { blockKeyboard: true, lockScreen: true },
    requestId: 'lock-1',
  });
  expect(lock.data).toMatchObject({ stateSaved: true, failedClientIds: [] });
  const order = await locked.next((e) => e.msgType === MsgType.TOUCH_CONTROL && e.data?.enabled === true);
  expect(order.data!.revision).toBe(1);

  const from = locked.received.length;
  const forged = await classmate.ask(MsgType.TOUCH_CONTROL_STATE, {
    roomId: 1,
    effectiveState: { enabled: true, options: { lockScreen: true }, revision: 1e12 },
    toId: 'student-1',
  });
  expect(forged.data).toEqual({
    roomId: 1,
    effectiveState: {
      enabled: false,
      options: { blockTouch: false, blockMouse: false, blockKeyboard: false, focusMode: false, lockScreen: false },
      revision: 1,
    },
  });
  const own = await locked.ask(MsgType.TOUCH_CONTROL_STATE, { roomId: 1, requestId: 'touch-state-1' });
  expect(own.data).toMatchObject({ requestId: 'touch-state-1', roomId: 1 });
  expect(own.data!.effectiveState).toMatchObject({ enabled: true, revision: 1, options: { blockKeyboard: true } });
  expect(locked.received.slice(from).filter((e) => e.msgType === MsgType.TOUCH_CONTROL_STATE)).toEqual([own]);

  await host.ask(MsgType.TOUCH_CONTROL, { roomId: 1, enabled: false, targetStudents: ['student-1'], requestId: 'r' });
  const release = await locked.next((e) => e.msgType === MsgType.TOUCH_CONTROL && e.data?.enabled === false);
  expect(release.data!.revision).toBe(2);
  expect((await locked.ask(MsgType.TOUCH_CONTROL_STATE, { roomId: 1 })).data!.effectiveState).toMatchObject({
    enabled: false,
    revision: 2,
  });
});

it("keeps an away host's seat for the host's account: another teacher is refused, the host comes back", async () => {
  const standin = await standinWith({ seed: { teacherPassword: PASSWORD, otherTeacherEmails: [SECOND_TEACHER] } });
  const { host, students, roomCode } = await classroom(standin, ['student-1']);
  expect(standin.control.dropClient('teacher-1')).toBe(true);
  await students[0].next((e) => e.msgType === MsgType.HOST_CONNECTION_STATE && e.data?.connected === false);
  expect(host.received.length).toBeGreaterThan(0);

  const token = async (email: string) =>
    (await call(standin, 'POST', '/api/v1/license/user/sign-in', { email, password: PASSWORD })).body.accessToken;
  const intruder = await Client.open(standin);
  const refused = await intruder.ask(MsgType.INIT_CONNECTION, {
    clientId: 'teacher-1',
    authToken: await token(SECOND_TEACHER),
  });
  expect(refused).toMatchObject({ status: 'error', message: 'client_id_in_use' });
  expect(await intruder.ask(MsgType.KICK_CLIENT, { targetClientId: 'student-1' })).toMatchObject({
    message: 'not_initialized',
  });
  // An anonymous id cannot take the seat either.
  expect(await (await Client.open(standin)).ask(MsgType.INIT_CONNECTION, { clientId: 'teacher-x' })).toMatchObject({
    message: 'unauthorized',
  });

  const back = await Client.open(standin);
  const from = students[0].received.length;
  expect(
    (await back.ask(MsgType.INIT_CONNECTION, { clientId: 'teacher-1', authToken: await token(EMAIL) })).status,
  ).toBe('success');
  await students[0].next((e) => e.msgType === MsgType.HOST_CONNECTION_STATE && e.data?.connected === true, from);
  expect(standin.control.roomSnapshot(roomCode)).toMatchObject({
    hostId: 'teacher-1',
    members: ['teacher-1', 'student-1'],
  });
});

it('a member that takes another id on its socket leaves its seat: it never speaks in the room under that id', async () => {
  const standin = await standinWith();
  const { host, students, roomCode } = await classroom(standin, ['student-1', 'student-2']);
  const [liar, classmate] = students;
  await settled(liar, [host]); // the joins' broadcasts are all in
  const from = host.received.length;
  expect((await liar.ask(MsgType.INIT_CONNECTION, { clientId: 'student-absent' })).status).toBe('success');
  const left = await host.next((e) => e.msgType === MsgType.ROOM_STATE_UPDATE, from);
  expect(left.data).toMatchObject({ clientId: 'student-1', eventType: 'timeout' });
  expect(standin.control.roomSnapshot(roomCode)).toMatchObject({ members: ['teacher-1', 'student-2'] });

  expect(await liar.ask(88, { tag: 'as-absent' })).toMatchObject({ status: 'error', message: 'not_in_room' });
  const unheard = await receivedUntilMarker(classmate, [host], [from]);
  expect(unheard[0].filter((e) => e.msgType !== MsgType.ROOM_STATE_UPDATE)).toEqual([]);
});

it('throttles guessed room codes per connection and says when to try again', async () => {
  const clock = new ManualClock();
  const standin = await standinWith({ clock });
  const { roomCode } = await classroom(standin, []);
  const guesser = await Client.open(standin);
  await guesser.ask(MsgType.INIT_CONNECTION, { clientId: 'guesser' });
  const answers: Envelope[] = [];
  for (let code = 100_000; code < 100_100; code++)
    answers.push(await guesser.ask(MsgType.JOIN_ROOM, { roomCode: String(code) }));
  const counts = answers.reduce<Record<string, number>>(
    (acc, e) => ({ ...acc, [e.message!]: (acc[e.message!] ?? 0) + 1 }),
    {},
  );
  expect(counts).toEqual({ room_not_found: 10, too_many_attempts: 90 });
  expect(answers[99].data).toMatchObject({ retryAfterMs: 60_000 });
  // Even the right code waits; after the window it is let in.
  expect((await guesser.ask(MsgType.JOIN_ROOM, { roomCode })).message).toBe('too_many_attempts');
  clock.advance(60_001);
  expect((await guesser.ask(MsgType.JOIN_ROOM, { roomCode })).status).toBe('success');
});

it('refuses a frame nested 20,000 deep without falling over; every room stays up', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1']);
  const deep = '['.repeat(20_000) + ']'.repeat(20_000);
  for (const msgType of [MsgType.JOIN_ROOM, 88]) {
    const from = students[0].received.length;
    students[0].ws.send(`{"msgType":${msgType},"requestId":"deep-${msgType}","body":{"profile":${deep}}}`);
    const answer = await students[0].next((e) => e.requestId === `deep-${msgType}`, from);
    expect(answer).toMatchObject({ status: 'error', message: 'message_too_deep' });
  }
  expect((await host.ask(MsgType.HEARTBEAT, { ping: true })).data).toMatchObject({ pong: true });
  const from = host.received.length;
  students[0].send(52, { tag: 'still-here' });
  await host.next((e) => e.data?.tag === 'still-here', from);
});

it('refuses a gzip bomb before inflating it, limits one-time codes and keeps the database to its owner', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'standin-'));
  try {
    const dbPath = join(folder, 'standin.sqlite');
    const standin = await standinWith({ dbPath });
    expect(statSync(dbPath).mode & 0o777).toBe(0o600);

    const bomb = gzipSync(Buffer.alloc(10 * 1024 * 1024));
    const response = await fetch(`${standin.url}/api/v1/admin/monitoring/attachments`, {
      method: 'POST',
      headers: { 'X-Attachment-Id': 'bomb', 'Content-Encoding': 'gzip', 'Content-Type': 'text/plain' },
      body: bomb,
    });
    expect(response.status).toBe(413);
    expect(standin.control.state.attachments).toEqual([]);

    const { accessToken } = (await call(standin, 'POST', '/api/v1/user/sign-in', { email: EMAIL, password: PASSWORD }))
      .body;
    const auth = { Authorization: `Bearer ${accessToken}` };
    await call(standin, 'POST', '/api/v1/user/otp/setup', { password: PASSWORD }, auth);
    const statuses: number[] = [];
    for (let i = 0; i < 7; i++) {
      statuses.push((await call(standin, 'POST', '/api/v1/user/otp/verify-setup', { code: '000000' }, auth)).status);
    }
    expect(statuses).toEqual([400, 400, 400, 400, 400, 429, 429]);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

it('closes a room whose host never returns', async () => {
  const clock = new ManualClock();
  const standin = await standinWith({ clock });
  const { students, roomCode } = await classroom(standin, ['student-1']);
  standin.control.dropClient('teacher-1');
  await students[0].next((e) => e.msgType === MsgType.HOST_CONNECTION_STATE);
  clock.advance(29 * 60_000);
  await students[0].ask(MsgType.HEARTBEAT, {});
  expect(standin.control.roomSnapshot(roomCode)).not.toBeNull();
  clock.advance(60_000);
  await students[0].ask(MsgType.HEARTBEAT, {});
  expect((await students[0].next((e) => e.msgType === MsgType.ROOM_CLOSED)).data).toMatchObject({
    reason: 'host_timeout',
  });
  expect(standin.control.roomSnapshot(roomCode)).toBeNull();
});
