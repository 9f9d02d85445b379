// The socket over raw WebSocket clients: the handshake's two replies, heartbeat control, room errors, leaving and
// dropping, relay targets, host rules, pushes, room recovery and the origin check.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { WebSocket } from 'ws';
import { MsgType } from '../src/index.js';
import { call, standinWith } from './helpers.js';
import { classroom, Client, settled, student, teacher } from './socketClients.js';

it('answers INIT_CONNECTION with a bare acknowledgement first and the data after', async () => {
  const standin = await standinWith();
  const client = await Client.open(standin);
  client.send(MsgType.INIT_CONNECTION, { clientId: 'student-1', platform: 'orvel', version: '1.0.0' }, 'init-1');
  await client.next((envelope) => envelope.data !== undefined);
  expect(client.received[0]).toEqual({ msgType: 0, status: 'success' });
  expect(client.received[1]).toMatchObject({
    msgType: 0,
    status: 'success',
    requestId: 'init-1',
    data: { clientId: 'student-1' },
  });

  const refused = await Client.open(standin);
  expect(
    await refused.ask(MsgType.INIT_CONNECTION, { clientId: 'student-2', authToken: 'not-a-session-key' }),
  ).toMatchObject({
    status: 'error',
    message: 'unauthorized',
  });
  expect(await refused.ask(MsgType.JOIN_ROOM, { roomCode: '123456' })).toMatchObject({ message: 'not_initialized' });
});

it('answers heartbeats until the control switches them off', async () => {
  const standin = await standinWith();
  const client = await student(standin, 'student-1');
  expect(await client.ask(MsgType.HEARTBEAT, { timestamp: 1, ping: true })).toMatchObject({ data: { pong: true } });
  standin.control.setHeartbeat(false);
  const before = client.received.length;
  client.send(MsgType.HEARTBEAT, { timestamp: 2, ping: true });
  // A later request's answer shows the heartbeat was read and left unanswered.
  await client.ask(MsgType.JOIN_ROOM, { roomCode: '000000' });
  expect(client.received.slice(before).filter((envelope) => envelope.msgType === MsgType.HEARTBEAT)).toEqual([]);
});

it('refuses joins of unknown rooms, defers busy ones, and lets only teachers create', async () => {
  const standin = await standinWith();
  const { roomCode } = await classroom(standin, []);
  const client = await student(standin, 'student-1');
  expect(await client.ask(MsgType.JOIN_ROOM, { roomCode: '000000' })).toMatchObject({
    status: 'error',
    message: 'room_not_found',
  });
  standin.control.setJoinBusy(1, 1500);
  expect(await client.ask(MsgType.JOIN_ROOM, { roomCode })).toMatchObject({
    status: 'error',
    message: 'server_busy',
    data: { errorCode: 'server_busy', retryAfterMs: 1500 },
  });
  expect(await client.ask(MsgType.JOIN_ROOM, { roomCode })).toMatchObject({ status: 'success' });
  expect(await client.ask(MsgType.CREATE_ROOM, {})).toMatchObject({ status: 'error', message: 'forbidden' });
  expect((await call(standin, 'GET', `/api/v1/admin/rooms/check-code?code=${roomCode}`)).body.data.available).toBe(
    false,
  );
});

it('relays to toId, to the target lists, or to every other member; stamps the sender', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1', 'student-2', 'student-3']);
  const [one, two, three] = students;
  const everyone = [host, one, two, three];
  const marks = () => everyone.map((client) => client.received.length);
  // Which clients got the message tagged `tag`, once everything the sender sent has been handled and delivered.
  const relayedTo = async (sender: Client, before: number[], tag: string) => {
    await settled(
      sender,
      everyone.filter((client) => client !== sender),
    );
    return everyone.flatMap((client, index) =>
      client.received.slice(before[index]).some((envelope) => envelope.data?.tag === tag) ? [index] : [],
    );
  };
  let before = marks();
  one.send(74, { tag: 'to', toId: 'student-3', fromId: 'teacher-1' });
  expect(await relayedTo(one, before, 'to')).toEqual([3]);
  expect(three.received.find((envelope) => envelope.data?.tag === 'to')?.data).toMatchObject({ fromId: 'student-1' });
  before = marks();
  host.send(86, { tag: 'list', targetStudents: ['student-1', 'student-2', 'nobody'] });
  expect(await relayedTo(host, before, 'list')).toEqual([1, 2]);
  before = marks();
  host.send(86, { tag: 'all' });
  expect(await relayedTo(host, before, 'all')).toEqual([1, 2, 3]);
  // A student's unaddressed message from a host-only family reaches nobody.
  before = marks();
  expect(await two.ask(86, { tag: 'student-all' })).toMatchObject({ status: 'error', message: 'forbidden' });
  expect(await relayedTo(two, before, 'student-all')).toEqual([]);

  const outsider = await student(standin, 'student-9');
  expect(await outsider.ask(86, { tag: 'x' })).toMatchObject({ status: 'error', message: 'not_in_room' });
});

it('tells the room of a dropped student, closes it when the host leaves; only the host may hand over', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1', 'student-2']);
  const [one, two] = students;
  expect(await one.ask(MsgType.HOST_CHANGE, { newHostId: 'student-1' })).toMatchObject({ message: 'forbidden' });

  const mark = host.received.length;
  expect(standin.control.dropClient('student-2')).toBe(true);
  const timeout = await host.next((envelope) => envelope.data?.eventType === 'timeout', mark);
  expect(timeout.data).toMatchObject({ clientId: 'student-2', clientCount: 2 });
  expect(two.ws.readyState).not.toBe(WebSocket.OPEN);

  expect(standin.control.push('student-1', { msgType: 47, status: 'success', data: { verbose: true } })).toBe(true);
  await one.next((envelope) => envelope.msgType === 47);

  const left = await host.ask(MsgType.LEAVE_ROOM, {});
  expect(left.status).toBe('success');
  const closed = await one.next((envelope) => envelope.msgType === MsgType.ROOM_CLOSED);
  expect(closed.data).toMatchObject({ reason: 'host_left', closedBy: 'teacher-1' });
});

it('gives a teacher the same room code back after a restart with the recovery token', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'standin-'));
  try {
    const dbPath = join(folder, 'standin.sqlite');
    const first = await standinWith({ dbPath });
    const { created } = await classroom(first, []);
    await first.close();
    const second = await standinWith({ dbPath });
    const host = await teacher(second);
    const recovered = await host.ask(MsgType.CREATE_ROOM, { recoveryToken: created.data!.recoveryToken });
    expect(recovered.data).toMatchObject({ roomCode: created.data!.roomCode, recovered: true });
    const other = await teacher(second, 'teacher-2');
    expect(
      (await other.ask(MsgType.CREATE_ROOM, { recoveryToken: created.data!.recoveryToken })).data?.recovered,
    ).toBeUndefined();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

it('refuses a socket opened by a page of another origin', async () => {
  const standin = await standinWith();
  await expect(Client.open(standin, 'https://elsewhere.test')).rejects.toThrow(/401/);
  await expect(Client.open(standin, 'tovanta://localhost')).resolves.toBeDefined();
});

it('relays a removal only from the host and only to the member it names, stamped with the remover and the time, and takes the member out', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1', 'student-2']);
  const [one, two] = students;
  expect(
    await one.ask(MsgType.KICK_CLIENT, { roomId: 1, targetClientId: 'student-2', reason: 'class_ended' }),
  ).toMatchObject({ status: 'error', message: 'forbidden' });
  expect(await host.ask(MsgType.KICK_CLIENT, { targetClientId: 'nobody' })).toMatchObject({
    message: 'client_not_found',
  });

  const marks = [one.received.length, two.received.length];
  host.send(
    MsgType.KICK_CLIENT,
    { roomId: 1, targetClientId: 'student-1', reason: 'class_ended', kickedBy: 'student-2', kickedAt: 1 },
    'kick-1',
  );
  const kick = await one.next((envelope) => envelope.msgType === MsgType.KICK_CLIENT, marks[0]);
  expect(kick.data).toMatchObject({ targetClientId: 'student-1', reason: 'class_ended', kickedBy: 'teacher-1' });
  expect(kick.data!.kickedAt).not.toBe(1);
  expect(await host.next((envelope) => envelope.requestId === 'kick-1')).toMatchObject({
    data: { targetClientId: 'student-1', delivered: true },
  });
  // A later relay to student-2 arrives after anything the removal could have sent it.
  host.send(86, { tag: 'after', toId: 'student-2' });
  await two.next((envelope) => envelope.data?.tag === 'after', marks[1]);
  expect(two.received.slice(marks[1]).some((envelope) => envelope.msgType === MsgType.KICK_CLIENT)).toBe(false);
  expect(standin.control.relayedKicks()).toEqual([expect.objectContaining({ to: 'student-1', kickedBy: 'teacher-1' })]);
  // The removed member sends no leave of its own: the others hear it leave at once.
  const left = two.received
    .slice(marks[1])
    .find((envelope) => envelope.msgType === MsgType.ROOM_STATE_UPDATE && envelope.data?.clientId === 'student-1');
  expect(left?.data).toMatchObject({ eventType: 'leave', clientCount: 2 });
  expect(await one.ask(MsgType.KICK_CLIENT, { targetClientId: 'student-2' })).toMatchObject({ message: 'not_in_room' });
});
