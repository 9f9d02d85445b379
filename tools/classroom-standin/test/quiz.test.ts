// The live quiz: who may start, answer, close and persist it, each member's own view, answer versions, the closing
// times, the pushes to every member, and the quiz outliving a restart of the service.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { MsgType } from '../src/index.js';
import { QUIZ_COLLECTION_MS, QUIZ_REFUSALS as R } from '../src/quizDesk.js';
import { ManualClock, standinWith } from './helpers.js';
import { classroom, teacher, type Client, type Envelope } from './socketClients.js';

const QUIZ = 23;
type Data = Record<string, any>; // views are checked field by field

let serial = 0;
async function quiz(client: Client, action: string, fields: Record<string, unknown> = {}): Promise<Envelope> {
  const requestId = `quiz-1-${++serial}`;
  const from = client.received.length;
  client.send(QUIZ, { action, roomId: 1, requestId, ...fields }, requestId);
  return client.next((e) => e.msgType === QUIZ && e.requestId === requestId, from);
}

const ok = async (reply: Promise<Envelope>): Promise<Data> => {
  const envelope = await reply;
  expect(envelope.status, envelope.message).toBe('success');
  return envelope.data as Data;
};

const paper = (shuffle = 'none', durationSeconds = 0) => ({
  title: 'Unit 1',
  durationSeconds,
  shuffle,
  questions: [
    { id: 'q1', kind: 'ox', prompt: 'Is it?', options: [], solution: 'O', explanation: 'because' },
    { id: 'q2', kind: 'number', prompt: 'How much?', options: [], solution: '1.5', unit: 'kg' },
    { id: 'q3', kind: 'text', prompt: 'Name', options: [], solution: 'abc', imageId: 'img' },
    {
      id: 'q4',
      kind: 'choice',
      prompt: 'Pick',
      options: [
        { id: 'a', text: 'A' },
        { id: 'b', text: 'B' },
      ],
      solution: 'b',
    },
  ],
});

async function startedClass(ids = ['student-1', 'student-2', 'student-3'], clock = new ManualClock()) {
  const standin = await standinWith({ clock });
  const room = await classroom(standin, ids);
  expect((await room.host.ask(MsgType.START_CLASS, {})).status).toBe('success');
  return { standin, clock, ...room };
}

async function deploy(host: Client, config = paper(), targets: string[] = []) {
  const { generation } = await ok(quiz(host, 'sync'));
  return ok(quiz(host, 'start', { expectedGeneration: generation, config, assets: { img: 'data:x' }, targets }));
}

const pushesOf = (client: Client) =>
  client.received.filter((e) => e.msgType === QUIZ && e.requestId === undefined).map((e) => e.data as Data);

it('refuses a start before the class starts, from a student, at a stale generation and while a quiz is active', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1']);
  const start = (client: Client, expectedGeneration = 0) =>
    quiz(client, 'start', { expectedGeneration, config: paper(), assets: { img: 'x' }, targets: [] });
  expect(await start(host)).toMatchObject({ status: 'error', message: R.classNotStarted });
  await host.ask(MsgType.START_CLASS, {});
  expect(await start(students[0])).toMatchObject({ status: 'error', message: R.forbidden });
  expect(await start(host, 3)).toMatchObject({ status: 'error', message: R.stateChanged });
  expect(
    await quiz(host, 'start', { expectedGeneration: 0, config: { ...paper(), questions: [] }, assets: {} }),
  ).toMatchObject({ status: 'error', message: R.invalid });
  expect((await ok(start(host))).generation).toBe(1);
  expect(await start(host, 1)).toMatchObject({ status: 'error', message: R.activeQuiz });
});

it('gives the host every submission with solutions and each student its own answers without them', async () => {
  const { host, students } = await startedClass(['student-1', 'student-2']);
  const started = await deploy(host, paper('shared'));
  expect(started.view).toMatchObject({
    teacher: true,
    revision: 1,
    savedRevision: 0,
    status: 'open',
    participantCount: 2,
    submittedCount: 0,
    config: { questions: expect.arrayContaining([expect.objectContaining({ solution: 'O', explanation: 'because' })]) },
  });
  expect(started.view.endsAt).toBeUndefined();
  expect(started.view.submissions.map((s: Data) => s.studentId)).toEqual(['student-1', 'student-2']);

  const views = await Promise.all(students.map(async (s) => (await ok(quiz(s, 'sync'))).view));
  for (const view of views) {
    expect(view.teacher).toBe(false);
    expect(view.submissions).toBeUndefined();
    expect(view.config.questions.some((q: Data) => 'solution' in q || 'explanation' in q)).toBe(false);
  }
  expect(views[0].own).toMatchObject({ studentId: 'student-1', name: 'student-1', version: 0, submitted: false });
  // "shared": one order for everyone.
  const order = (view: Data) => view.config.questions.map((q: Data) => q.id);
  expect(order(views[0])).toEqual(order(views[1]));
  expect([...order(views[0])].sort()).toEqual(['q1', 'q2', 'q3', 'q4']);

  const asset = await ok(quiz(students[0], 'asset', { quizId: started.view.id, assetId: 'img' }));
  expect(asset.asset).toEqual({ id: 'img', data: 'data:x' });
  expect((await ok(quiz(students[0], 'asset', { quizId: started.view.id, assetId: 'nope' }))).asset).toBeNull();
});

it('counts answer versions, refuses a stale version and a locked answer, and pushes each change', async () => {
  const { host, students } = await startedClass(['student-1', 'student-2']);
  const { view } = await deploy(host);
  const [one, two] = students;
  const draft = await ok(quiz(one, 'draft', { quizId: view.id, expectedVersion: 0, answers: { q1: 'O' } }));
  expect(draft.view.own).toMatchObject({ version: 1, answers: { q1: 'O' }, submitted: false });
  expect(draft.view.revision).toBe(2);
  expect(await quiz(one, 'draft', { quizId: view.id, expectedVersion: 0, answers: {} })).toMatchObject({
    status: 'error',
    message: R.stale,
  });
  expect(await quiz(one, 'draft', { quizId: 'other', expectedVersion: 1, answers: {} })).toMatchObject({
    message: R.stateChanged,
  });
  const submitted = await ok(quiz(one, 'submit', { quizId: view.id, expectedVersion: 1, answers: { q1: 'X' } }));
  expect(submitted.view.own).toMatchObject({ version: 2, submitted: true, automatic: false, finalRevision: 3 });
  expect(await quiz(one, 'draft', { quizId: view.id, expectedVersion: 2, answers: {} })).toMatchObject({
    message: R.locked,
  });
  await host.next((e) => pushesOf(host).some((d) => d.view?.submittedCount === 1) && e.msgType === QUIZ);
  const seen = pushesOf(host).at(-1)!.view;
  expect(seen.submissions.find((s: Data) => s.studentId === 'student-1')).toMatchObject({
    answers: { q1: 'X' },
    submitted: true,
  });
  // The other student hears the change with its own view only.
  await two.next(() => pushesOf(two).some((d) => d.view?.revision === 3));
  expect(pushesOf(two).at(-1)!.view.own.studentId).toBe('student-2');
});

it('closes on "close" from the host only: closing, then closed when every target submitted', async () => {
  const { host, students } = await startedClass(['student-1', 'student-2']);
  const { view } = await deploy(host);
  const [one, two] = students;
  await ok(quiz(one, 'submit', { quizId: view.id, expectedVersion: 0, answers: { q1: 'O' } }));
  expect(await quiz(one, 'close', { quizId: view.id })).toMatchObject({ status: 'error', message: R.forbidden });
  expect(await quiz(one, 'persist', { quizId: view.id, revision: 2 })).toMatchObject({ message: R.forbidden });
  expect(await quiz(two, 'finish', { quizId: view.id, answers: {} })).toMatchObject({ message: R.locked });
  const closing = await ok(quiz(host, 'close', { quizId: view.id }));
  expect(closing.view.status).toBe('closing');
  expect(await quiz(two, 'draft', { quizId: view.id, expectedVersion: 0, answers: {} })).toMatchObject({
    message: R.locked,
  });
  const finished = await ok(quiz(two, 'finish', { quizId: view.id, answers: { q2: '3' } }));
  expect(finished.view.own).toMatchObject({ submitted: true, automatic: true, answers: { q2: '3' } });
  expect(finished.view.status).toBe('closed');
  // A repeated finish changes nothing.
  expect((await ok(quiz(two, 'finish', { quizId: view.id, answers: {} }))).view.revision).toBe(finished.view.revision);
});

it('moves to closing at the end time and to closed 10 s later, and persists only a known revision', async () => {
  const { standin, host, students, clock } = await startedClass(['student-1']);
  const { view } = await deploy(host, paper('none', 60));
  expect(view.endsAt).toBe(clock.now() + 60_000);
  clock.advance(60_000);
  standin.control.tickQuizzes();
  await host.next(() => pushesOf(host).some((d) => d.view?.status === 'closing'));
  expect(await quiz(students[0], 'submit', { quizId: view.id, expectedVersion: 0, answers: {} })).toMatchObject({
    message: R.locked,
  });
  clock.advance(QUIZ_COLLECTION_MS);
  standin.control.tickQuizzes();
  await host.next(() => pushesOf(host).some((d) => d.view?.status === 'closed'));
  const closed = pushesOf(host).at(-1)!.view;
  expect(closed.submissions[0].submitted).toBe(false);

  expect(await quiz(host, 'persist', { quizId: view.id, revision: closed.revision + 1 })).toMatchObject({
    message: R.saveVersion,
  });
  const persisted = await ok(quiz(host, 'persist', { quizId: view.id, revision: closed.revision }));
  expect(persisted.view).toMatchObject({ savedRevision: closed.revision, revision: closed.revision });
  expect(await quiz(host, 'persist', { quizId: view.id, revision: 1 })).toMatchObject({ message: R.saveVersion });
  // Closed and saved: the next quiz may start.
  expect((await deploy(host)).generation).toBe(2);
});

it('gives each student its own order for "individual" and targets only the students named', async () => {
  const ids = Array.from({ length: 6 }, (_, i) => `student-${i + 1}`);
  const { host, students } = await startedClass(ids);
  const config = paper('individual');
  config.questions = Array.from({ length: 12 }, (_, i) => ({
    id: `q${i}`,
    kind: 'ox',
    prompt: 'p',
    options: [],
  })) as never;
  await deploy(host, config, ids.slice(0, 5));
  const orders = await Promise.all(
    students
      .slice(0, 5)
      .map(async (s) => (await ok(quiz(s, 'sync'))).view.config.questions.map((q: Data) => q.id).join()),
  );
  expect(new Set(orders).size).toBeGreaterThan(1);
  expect((await ok(quiz(students[5], 'sync'))).view).toBeNull();
  expect(await quiz(students[5], 'draft', { quizId: 'x', expectedVersion: 0, answers: {} })).toMatchObject({
    status: 'error',
  });
});

it('still holds the quiz with its versions after a restart of the service', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'standin-quiz-'));
  try {
    const dbPath = join(folder, 'standin.sqlite');
    const clock = new ManualClock();
    const first = await standinWith({ dbPath, clock });
    const { host, students, created, roomCode } = await classroom(first, ['student-1']);
    await host.ask(MsgType.START_CLASS, {});
    const { view } = await deploy(host);
    await ok(quiz(students[0], 'draft', { quizId: view.id, expectedVersion: 0, answers: { q1: 'O' } }));
    await first.close();

    const second = await standinWith({ dbPath, clock });
    const back = await teacher(second);
    await back.ask(MsgType.CREATE_ROOM, { recoveryToken: created.data!.recoveryToken });
    const held = await ok(quiz(back, 'sync'));
    expect(held.generation).toBe(1);
    expect(held.view).toMatchObject({ id: view.id, revision: 2, status: 'open' });
    expect(held.view.submissions[0]).toMatchObject({ studentId: 'student-1', answers: { q1: 'O' } });
    // A room made afresh under another code starts without a quiz.
    const other = await teacher(second, 'teacher-2');
    await other.ask(MsgType.CREATE_ROOM, {});
    expect((await ok(quiz(other, 'sync'))).generation).toBe(0);
    expect(roomCode).toBe(created.data!.roomCode);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
