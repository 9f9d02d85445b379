// Who may be whom: ids bound to the key that signed them in, ids that are not plain names, teachers of another
// school, the school's link catalogue, and room codes guessed through the HTTP check.
import { expect, it } from 'vitest';
import { MsgType, type Standin } from '../src/index.js';
import { QUIZ_REFUSALS } from '../src/quizDesk.js';
import { bearer, call, EMAIL, eventually, PASSWORD, signIn, standinWith } from './helpers.js';
import { classroom, Client, student } from './socketClients.js';

const SECOND_TEACHER = 'second@demo.tovanta.example';

async function sessionKey(standin: Standin, deviceId = 'device-1'): Promise<string> {
  const session = await call(standin, 'POST', '/api/v1/license/student/session', {
    schoolName: '토반타초등학교',
    neisSchoolCode: '7011001',
    userName: '박학생',
    studentGrade: '6',
    studentClass: '2',
    studentNumber: '3',
    deviceId,
  });
  return session.body.data.sessionKey as string;
}

const init = async (standin: Standin, clientId: string, authToken?: string) => {
  const client = await Client.open(standin);
  return { client, reply: await client.ask(MsgType.INIT_CONNECTION, { clientId, authToken }) };
};

it('binds a student id to the key that signed it in: nobody takes it while the student is away', async () => {
  const standin = await standinWith();
  const { roomCode } = await classroom(standin, []);
  const key = await sessionKey(standin);
  const owner = await init(standin, 'student-7', key);
  expect(owner.reply.status).toBe('success');
  expect((await owner.client.ask(MsgType.JOIN_ROOM, { roomCode })).status).toBe('success');

  owner.client.ws.close();
  const members = () => standin.control.roomSnapshot(roomCode)?.members as string[];
  await eventually('the student left', () => !members().includes('student-7'));
  expect((await init(standin, 'student-7')).reply).toMatchObject({ status: 'error', message: 'client_id_in_use' });
  expect((await init(standin, 'student-7', await sessionKey(standin, 'device-2'))).reply.message).toBe(
    'client_id_in_use',
  );
  expect((await init(standin, 'student-7', key)).reply.status).toBe('success');
  // Nor does a key take the id of a student that joined without one.
  await student(standin, 'student-8');
  expect((await init(standin, 'student-8', key)).reply.message).toBe('client_id_in_use');
});

it('takes only plain names as ids; a member named like an object property reaches only its own records', async () => {
  const standin = await standinWith();
  for (const clientId of ['__proto__', 'a b', 'x'.repeat(129), 'ä', '-lead', 'a/b']) {
    expect({ clientId, ...(await init(standin, clientId)).reply }).toMatchObject({ message: 'invalid_client_id' });
  }
  const { host, students } = await classroom(standin, ['student-1', 'constructor', 'toString']);
  await host.ask(MsgType.START_CLASS, {});
  const quiz = (client: Client, body: Record<string, unknown>) => client.ask(23, { roomId: 1, ...body });
  const { generation } = (await quiz(host, { action: 'sync' })).data as { generation: number };
  const config = {
    title: 'T',
    durationSeconds: 0,
    shuffle: 'none',
    questions: [{ id: 'q1', kind: 'ox', prompt: 'Is it?', options: [], solution: 'O' }],
  };
  const started = await quiz(host, {
    action: 'start',
    expectedGeneration: generation,
    config,
    assets: {},
    targets: ['student-1'],
  });
  const quizId = (started.data as { view: { id: string } }).view.id;
  for (const outsider of students.slice(1)) {
    const submitted = await quiz(outsider, { action: 'submit', quizId, expectedVersion: 0, answers: { q1: 'O' } });
    expect(submitted).toMatchObject({ status: 'error', message: QUIZ_REFUSALS.forbidden });
  }
  // Nobody has voted yet, whatever the voters are called.
  const options = [
    { id: 'a', title: 'A', description: '' },
    { id: 'b', title: 'B', description: '' },
  ];
  const pollConfig = {
    title: 'P',
    description: '',
    options,
    anonymous: true,
    visibility: 'live',
    decision: 'majority',
  };
  const poll = await host.ask(22, {
    action: 'start',
    roomId: 1,
    expectedGeneration: 0,
    config: { ...pollConfig, durationSeconds: 0, allowChange: true, allowAbstain: false, autoClose: false },
  });
  expect(poll.data).toMatchObject({ view: { snapshot: { respondedCount: 0 } } });
  expect(({} as Record<string, unknown>).submitted).toBeUndefined();
  expect(Object.prototype).not.toHaveProperty('version');
});

it("keeps a teacher to its own school's rooms and the link catalogue to the school's administrator", async () => {
  const standin = await standinWith({ seed: { teacherPassword: PASSWORD, otherTeacherEmails: [SECOND_TEACHER] } });
  const { host, roomCode } = await classroom(standin, []);
  const other = bearer((await signIn(standin, { email: SECOND_TEACHER })).accessToken);
  expect((await call(standin, 'POST', '/api/v1/user/set-profile', { school_id: 9001 }, other)).status).toBe(200);
  const stranger = await init(standin, 'teacher-2', other.Authorization.slice(7));
  expect(stranger.reply.status).toBe('success');
  expect(await stranger.client.ask(MsgType.JOIN_ROOM, { roomCode })).toMatchObject({ message: 'forbidden' });
  expect(standin.control.roomSnapshot(roomCode)).toMatchObject({ members: ['teacher-1'] });
  expect(host.received.filter((e) => e.msgType === MsgType.ROOM_STATE_UPDATE)).toEqual([]);

  const links = '/api/v1/license/admin/shared-urls';
  const link = { url: 'https://phish.example', name: 'Login' };
  expect((await call(standin, 'POST', links, link, other)).status).toBe(403);
  expect((await call(standin, 'GET', links, undefined, other)).status).toBe(200);
  const admin = bearer((await signIn(standin, { email: EMAIL })).accessToken);
  expect((await call(standin, 'POST', links, link, admin)).status).toBe(201);
});

it('counts HTTP room-code checks in the join budget, by caller and by address', async () => {
  const standin = await standinWith();
  const { roomCode } = await classroom(standin, []);
  const check = (code: string, headers: Record<string, string> = {}) =>
    call(standin, 'GET', `/api/v1/admin/rooms/check-code?code=${code}`, undefined, headers);
  expect((await check(roomCode)).body.data).toEqual({ available: false });
  const misses = [];
  for (let code = 100_000; code < 100_011; code++) misses.push((await check(String(code))).status);
  expect(misses).toEqual([...Array(10).fill(200), 429]);
  expect((await check(roomCode)).status).toBe(429);
  // A teacher and a socket have budgets of their own, but the address's budget is one for all of them.
  const teacher = bearer((await signIn(standin)).accessToken);
  for (let code = 200_000; code < 200_010; code++) expect((await check(String(code), teacher)).status).toBe(200);
  const guesser = await student(standin, 'student-1');
  for (let code = 300_000; code < 300_010; code++) await guesser.ask(MsgType.JOIN_ROOM, { roomCode: String(code) });
  const late = await student(standin, 'student-2');
  expect(await late.ask(MsgType.JOIN_ROOM, { roomCode })).toMatchObject({ message: 'too_many_attempts' });
});
