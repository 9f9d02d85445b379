// The quiz services of a teacher and three students on real socket bridges against the stand-in on 127.0.0.1: a whole
// quiz from start to close, the refusals a student meets, and a quiz that outlives a restart of the service.
import { expect, it, vi } from 'vitest';
import {
  eventually,
  flush,
  standinPerTest,
  quiet,
  studentProfile,
  teacherProfile,
  teacherToken,
  type Client,
} from '../../testing/standinClients';
import { newDocument, type QuizView } from './model';
import { QuizService } from './quizService';

vi.setConfig({ testTimeout: 30_000 });

const { standin, clock, cleanups, client, withClass } = standinPerTest();

// A quiz service bound to the client's room as the registry binds it.
function quizOf(c: Client): QuizService {
  const service = new QuizService({ transport: c.bridge, timers: clock(), log: quiet });
  const off = c.room.subscribeToRoomState((state) => service.setRoom(state.roomId, state.hostId));
  service.setRoom(c.room.getRoomState().roomId, c.room.getRoomState().hostId);
  cleanups.push(() => {
    off();
    service.cleanup();
  });
  return service;
}

async function classWithQuiz(names: string[]) {
  const teacher = client();
  const teacherClass = withClass(teacher);
  const created = await teacher.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  const students: Client[] = [];
  for (const [index, name] of names.entries()) {
    const student = client({ random: () => 0 });
    withClass(student);
    await student.room.joinRoom(`student-${index + 1}`, created.roomCode!, null, studentProfile(name));
    students.push(student);
  }
  expect(teacherClass.startClass(created.roomId!, 'teacher-1')).toBe(true);
  await eventually(() => teacher.room.getRoomState().classStarted, 'the class start');
  return { teacher, students, code: created.roomCode!, host: quizOf(teacher), quizzes: students.map(quizOf) };
}

function paper() {
  const doc = newDocument('Fractions', Date.now());
  doc.config.questions = [
    { id: 'q1', kind: 'ox', prompt: 'Is ½ = 0.5?', options: [], solution: 'O' },
    { id: 'q2', kind: 'number', prompt: '¼ as a decimal', options: [], solution: '0.25', imageId: 'pic' },
  ];
  doc.assets = { pic: 'data:image/jpeg;base64,/9j/AAAA' };
  return doc;
}

const viewOf = (service: QuizService): QuizView | null => service.getState()?.view ?? null;

it('a teacher and three students: start, drafts, submits and close end with three submissions', async () => {
  const { host, quizzes } = await classWithQuiz(['가', '나', '다']);
  await host.start(paper(), []);
  await eventually(() => quizzes.every((q) => viewOf(q)?.own?.version === 0), 'the quiz at every student');
  const quizId = viewOf(host)!.id;
  expect(viewOf(quizzes[0])!.config.questions.every((q) => q.solution === undefined)).toBe(true);
  await expect(quizzes[0].getAssets()).resolves.toEqual({ pic: 'data:image/jpeg;base64,/9j/AAAA' });

  await quizzes[0].answer({ q1: 'O' }, false);
  await quizzes[0].answer({ q1: 'O', q2: '.25' }, true);
  await quizzes[1].answer({ q1: 'X' }, false);
  await expect(quizzes[1].answer({ q1: 'O' }, false, 0)).rejects.toThrow('quiz.error.stale');
  await expect(quizzes[0].answer({ q1: 'X' }, false)).rejects.toThrow('quiz.error.locked');
  await expect(quizzes[2].close()).rejects.toThrow('quiz.error.forbidden');
  await eventually(() => viewOf(host)?.submittedCount === 1, 'the first submission at the teacher');

  await host.close();
  await eventually(() => quizzes.every((q) => viewOf(q)?.status === 'closing'), 'closing at every student');
  await quizzes[1].finish(quizId, { q1: 'X', q2: '0.3' });
  await quizzes[2].finish(quizId, {});
  await eventually(() => viewOf(host)?.status === 'closed', 'the quiz closed at the teacher');
  const final = viewOf(host)!;
  expect(final).toMatchObject({ teacher: true, participantCount: 3, submittedCount: 3 });
  expect(final.submissions!.map((s) => [s.name, s.submitted, s.automatic, s.answers])).toEqual([
    ['가', true, false, { q1: 'O', q2: '.25' }],
    ['나', true, true, { q1: 'X', q2: '0.3' }],
    ['다', true, true, {}],
  ]);

  await host.persisted(quizId, final.revision);
  await eventually(() => viewOf(host)?.savedRevision === final.revision, 'the saved revision');
  expect(viewOf(host)!.submissions!.every((s) => s.persisted)).toBe(true);
});

it('the quiz outlives a restart of the service with its answer versions', async () => {
  const { teacher, students, host, quizzes } = await classWithQuiz(['가', '나', '다']);
  await host.start(paper(), []);
  await eventually(() => quizzes.every((q) => viewOf(q)?.own !== undefined), 'the quiz at every student');
  await quizzes[0].answer({ q1: 'O' }, false);
  await quizzes[0].answer({ q1: 'X' }, false);
  await quizzes[1].answer({ q2: '1' }, true);
  const before = viewOf(host)!;
  const roomBefore = teacher.room.getRoomState().roomId;

  standin().control.restartForgettingRooms();
  await eventually(() => !teacher.bridge.isConnected(), 'the dropped socket');
  clock().advance(1_000); // the teacher's bridge reconnects and recreates the room
  await eventually(() => teacher.room.getRoomState().roomId !== roomBefore, 'the recreated room');
  for (let waited = 0; waited < 6_000; waited += 1_000) {
    clock().advance(1_000); // the students wait for the room to come back, then join it again
    await flush();
  }
  await eventually(
    () => students.every((s) => s.room.getRoomState().roomId === teacher.room.getRoomState().roomId),
    'every student back in the room',
  );

  const held = await host.sync();
  expect(held.generation).toBe(1);
  expect(viewOf(host)).toMatchObject({ id: before.id, revision: before.revision, submittedCount: 1 });
  await quizzes[0].sync();
  expect(viewOf(quizzes[0])!.own).toMatchObject({ version: 2, answers: { q1: 'X' }, submitted: false });
  await quizzes[0].answer({ q1: 'O' }, true);
  await eventually(() => viewOf(host)?.submittedCount === 2, 'the next submission after the restart');
});
