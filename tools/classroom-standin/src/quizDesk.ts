// The live classroom quiz (message 23, one `action` per request), kept per room code in the database so that a
// restarted service still holds it. A room has a generation that counts the quizzes started in it; a quiz has a
// revision that counts its changes, the revision the host last reported saved, and one answer record per target
// student with its own version. Every change is pushed to each member with that member's own view: the host sees
// every submission and the solutions, a student only its own answers and the questions without solutions, in the
// quiz's order (shuffled once for all, or once per student).
import { randomInt, randomUUID } from 'node:crypto';
import type { Db } from './db.js';
import { idRecord, isObject, type Json } from './values.js';

export const QUIZ_MSG_TYPE = 23;
// After "closing" begins the service waits this long for the last answers before it closes the quiz.
export const QUIZ_COLLECTION_MS = 10_000;

// The service's refusals, word for word as the clients map them.
export const QUIZ_REFUSALS = {
  invalid: '퀴즈 입력을 확인해 주세요',
  forbidden: '이 퀴즈에 접근할 수 없습니다',
  locked: '제출 또는 마감된 답안은 수정할 수 없습니다',
  stale: '다른 요청으로 답안이 변경되었습니다. 다시 확인해 주세요',
  saveVersion: '저장 버전이 올바르지 않습니다',
  classNotStarted: '수업을 시작한 뒤 퀴즈를 배포해 주세요',
  activeQuiz: '진행 중인 퀴즈를 마감하고 결과 저장을 완료해 주세요',
  stateChanged: '현재 퀴즈가 변경되었습니다',
} as const;

const LIMITS = { questions: 30, options: 8, text: 2000, title: 120, duration: 14_400, assetChars: 6_291_456 };
const KINDS = new Set(['ox', 'choice', 'text', 'number']);
const SHUFFLES = new Set(['none', 'shared', 'individual']);

export class QuizRefusal extends Error {}

const refuse = (key: keyof typeof QUIZ_REFUSALS): never => {
  throw new QuizRefusal(QUIZ_REFUSALS[key]);
};

interface Target {
  studentId: string;
  name: string;
  number: string;
}

interface AnswerRecord {
  answers: Record<string, string>;
  version: number;
  submitted: boolean;
  automatic: boolean;
  finalRevision?: number;
  persisted: boolean;
}

interface Quiz {
  id: string;
  revision: number;
  savedRevision: number;
  status: 'open' | 'closing' | 'closed';
  config: Json & { questions: Json[] };
  assets: Record<string, string>;
  startedAt: number;
  endsAt?: number;
  closingAt?: number;
  targets: Target[];
  records: Record<string, AnswerRecord>;
  orders: Record<string, string[]>; // question ids per student
}

interface RoomQuiz {
  generation: number;
  quiz: Quiz | null;
}

/** What the desk sees of a room. */
export interface QuizRoom {
  roomNumber: number;
  roomCode: string;
  hostId: string;
  classStarted: boolean;
  members: Map<string, { profile: Json }>;
}

export interface QuizContext {
  room: QuizRoom;
  now: number;
  // Sends the service's push to one member; false when it is not connected.
  push(clientId: string, data: Json): boolean;
}

const SCHEMA = `CREATE TABLE IF NOT EXISTS quiz_rooms (
  room_code TEXT PRIMARY KEY, generation INTEGER NOT NULL, quiz TEXT)`;

function shuffled<T>(items: T[]): T[] {
  const list = [...items];
  for (let i = list.length - 1; i > 0; i--) {
    const j = randomInt(i + 1);
    [list[i], list[j]] = [list[j], list[i]];
  }
  return list;
}

const isText = (value: unknown, max: number) => typeof value === 'string' && value.length <= max;

// The paper as the host sent it, checked against the limits the clients share.
function checkedConfig(config: unknown, assets: unknown): { config: Quiz['config']; assets: Record<string, string> } {
  if (!isObject(config) || !isObject(assets)) return refuse('invalid');
  const { title, questions, durationSeconds, shuffle } = config;
  if (!isText(title, LIMITS.title) || !(title as string).trim()) refuse('invalid');
  if (!Array.isArray(questions) || questions.length === 0 || questions.length > LIMITS.questions) refuse('invalid');
  if (!Number.isInteger(durationSeconds) || (durationSeconds as number) < 0) refuse('invalid');
  if ((durationSeconds as number) > LIMITS.duration || !SHUFFLES.has(shuffle as string)) refuse('invalid');
  let assetChars = 0;
  for (const data of Object.values(assets)) {
    if (typeof data !== 'string') refuse('invalid');
    assetChars += (data as string).length;
  }
  if (assetChars > LIMITS.assetChars) refuse('invalid');
  const ids = new Set<string>();
  for (const question of questions as unknown[]) {
    if (!isObject(question) || typeof question.id !== 'string' || !question.id || ids.has(question.id)) {
      return refuse('invalid');
    }
    ids.add(question.id);
    if (!KINDS.has(question.kind as string) || !isText(question.prompt, LIMITS.text)) refuse('invalid');
    const options: unknown = question.options ?? [];
    if (!Array.isArray(options) || options.length > LIMITS.options) return refuse('invalid');
    if (question.kind === 'choice' && options.length < 2) refuse('invalid');
    if (question.imageId !== undefined && typeof assets[question.imageId as string] !== 'string') refuse('invalid');
  }
  return { config: config as Quiz['config'], assets: assets as Record<string, string> };
}

function checkedAnswers(quiz: Quiz, answers: unknown): Record<string, string> {
  if (!isObject(answers)) return refuse('invalid');
  const ids = new Set(quiz.config.questions.map((question) => question.id as string));
  for (const [key, value] of Object.entries(answers)) {
    if (!ids.has(key) || !isText(value, LIMITS.text)) refuse('invalid');
  }
  return { ...(answers as Record<string, string>) };
}

export class QuizDesk {
  constructor(private readonly db: Db) {
    db.exec(SCHEMA);
  }

  private load(code: string): RoomQuiz {
    const withIdRecords = (quiz: Quiz): Quiz => ({
      ...quiz,
      records: idRecord(quiz.records),
      orders: idRecord(quiz.orders),
    });
    const row = this.db.prepare('SELECT generation, quiz FROM quiz_rooms WHERE room_code = ?').get(code) as
      { generation: number; quiz: string | null } | undefined;
    return row
      ? { generation: row.generation, quiz: row.quiz ? withIdRecords(JSON.parse(row.quiz) as Quiz) : null }
      : { generation: 0, quiz: null };
  }

  private store(code: string, state: RoomQuiz): void {
    this.db
      .prepare('INSERT OR REPLACE INTO quiz_rooms (room_code, generation, quiz) VALUES (?, ?, ?)')
      .run(code, state.generation, state.quiz ? JSON.stringify(state.quiz) : null);
  }

  /** A new room under a code: whatever an earlier room of that code held is gone (a recovered room keeps it). */
  roomCreated(code: string, recovered: boolean): void {
    if (!recovered) this.db.prepare('DELETE FROM quiz_rooms WHERE room_code = ?').run(code);
  }

  /** What one member sees: null when the member takes no part in the quiz. */
  private viewFor(room: QuizRoom, quiz: Quiz | null, clientId: string, now: number): Json | null {
    if (!quiz) return null;
    const submittedCount = quiz.targets.filter((t) => quiz.records[t.studentId]?.submitted).length;
    const base: Json = {
      id: quiz.id,
      revision: quiz.revision,
      savedRevision: quiz.savedRevision,
      status: quiz.status,
      startedAt: quiz.startedAt,
      serverTime: now,
      ...(quiz.endsAt !== undefined ? { endsAt: quiz.endsAt } : {}),
      participantCount: quiz.targets.length,
      submittedCount,
    };
    if (clientId === room.hostId) {
      return {
        ...base,
        config: quiz.config,
        teacher: true,
        submissions: quiz.targets.map((target) => {
          const record = quiz.records[target.studentId];
          return {
            ...target,
            answers: record.answers,
            submitted: record.submitted,
            persisted: record.persisted,
            automatic: record.automatic,
          };
        }),
      };
    }
    const target = quiz.targets.find((t) => t.studentId === clientId);
    if (!target) return null;
    const byId = new Map(quiz.config.questions.map((question) => [question.id as string, question]));
    const questions = (quiz.orders[clientId] ?? [...byId.keys()]).map((id) => {
      const { solution: _solution, explanation: _explanation, ...rest } = byId.get(id)!;
      return rest;
    });
    return {
      ...base,
      config: { ...quiz.config, questions },
      teacher: false,
      own: { ...target, ...quiz.records[clientId] },
    };
  }

  private packet(room: QuizRoom, state: RoomQuiz, clientId: string, now: number): Json {
    return {
      roomId: room.roomNumber,
      generation: state.generation,
      view: this.viewFor(room, state.quiz, clientId, now),
    };
  }

  private pushAll(context: QuizContext, state: RoomQuiz, except?: string): void {
    for (const id of context.room.members.keys()) {
      if (id !== except) context.push(id, this.packet(context.room, state, id, context.now));
    }
  }

  // Time moves the quiz on: "closing" at its end time, "closed" once every target submitted or the collection
  // time is over. True when something changed.
  private advance(quiz: Quiz | null, now: number): boolean {
    if (!quiz) return false;
    let changed = false;
    if (quiz.status === 'open' && quiz.endsAt !== undefined && now >= quiz.endsAt) {
      quiz.status = 'closing';
      quiz.closingAt = quiz.endsAt;
      quiz.revision += 1;
      changed = true;
    }
    if (quiz.status === 'closing') {
      const allIn = quiz.targets.every((t) => quiz.records[t.studentId]?.submitted);
      if (allIn || now >= (quiz.closingAt ?? now) + QUIZ_COLLECTION_MS) {
        quiz.status = 'closed';
        quiz.revision += 1;
        changed = true;
      }
    }
    return changed;
  }

  /** The clock's turn for a live room: pushes the quiz's own changes (its end time, the collection's end). */
  tick(context: QuizContext): void {
    const state = this.load(context.room.roomCode);
    if (!this.advance(state.quiz, context.now)) return;
    this.store(context.room.roomCode, state);
    this.pushAll(context, state);
  }

  /** Answers one request; a refusal throws `QuizRefusal` with the service's message. */
  handle(context: QuizContext, sender: string, body: Json): Json {
    const { room, now } = context;
    const state = this.load(room.roomCode);
    let changed = this.advance(state.quiz, now);
    try {
      changed = this.act(context, state, sender, body) || changed;
    } finally {
      if (changed) {
        this.store(room.roomCode, state);
        this.pushAll(context, state, sender);
      }
    }
    return this.packet(room, state, sender, now);
  }

  // True when the quiz changed.
  private act(context: QuizContext, state: RoomQuiz, sender: string, body: Json): boolean {
    const { room, now } = context;
    const isHost = sender === room.hostId;
    const quiz = state.quiz;
    const current = (): Quiz => {
      if (!quiz || body.quizId !== quiz.id) return refuse('stateChanged');
      return quiz;
    };
    const record = (q: Quiz): AnswerRecord => q.records[sender] ?? refuse('forbidden');
    switch (body.action) {
      case 'sync':
        return false;
      case 'start':
        if (!isHost) refuse('forbidden');
        if (!room.classStarted) refuse('classNotStarted');
        if (quiz && (quiz.status !== 'closed' || quiz.savedRevision < quiz.revision)) refuse('activeQuiz');
        if (body.expectedGeneration !== state.generation) refuse('stateChanged');
        state.quiz = this.started(room, body, now);
        state.generation += 1;
        return true;
      case 'draft':
      case 'submit': {
        const q = current();
        const own = record(q);
        if (own.submitted || q.status !== 'open') refuse('locked');
        if (body.expectedVersion !== own.version) refuse('stale');
        own.answers = checkedAnswers(q, body.answers);
        own.version += 1;
        q.revision += 1;
        if (body.action === 'submit') {
          own.submitted = true;
          own.finalRevision = q.revision;
        }
        return true;
      }
      case 'finish': {
        const q = current();
        const own = record(q);
        if (own.submitted) return false; // a repeated finish changes nothing
        if (q.status !== 'closing') refuse('locked');
        own.answers = checkedAnswers(q, body.answers);
        own.version += 1;
        own.submitted = true;
        own.automatic = true;
        q.revision += 1;
        own.finalRevision = q.revision;
        this.advance(q, now);
        return true;
      }
      case 'close': {
        if (!isHost) refuse('forbidden');
        const q = current();
        if (q.status !== 'open') return false;
        q.status = 'closing';
        q.closingAt = now;
        q.revision += 1;
        this.advance(q, now);
        return true;
      }
      case 'persist': {
        if (!isHost) refuse('forbidden');
        const q = current();
        const revision = body.revision;
        if (!Number.isSafeInteger(revision) || (revision as number) > q.revision) refuse('saveVersion');
        if ((revision as number) < q.savedRevision) refuse('saveVersion');
        if (revision === q.savedRevision) return false;
        q.savedRevision = revision as number;
        for (const own of Object.values(q.records)) {
          if (own.submitted && (own.finalRevision ?? Infinity) <= q.savedRevision) own.persisted = true;
        }
        return true;
      }
      case 'asset':
        return false;
      default:
        return refuse('invalid');
    }
  }

  /** The asset a member asks for: null when the quiz has no such picture. */
  asset(context: QuizContext, sender: string, body: Json): Json {
    const state = this.load(context.room.roomCode);
    const quiz = state.quiz;
    if (!quiz || body.quizId !== quiz.id) refuse('stateChanged');
    if (sender !== context.room.hostId && !quiz!.records[sender]) refuse('forbidden');
    const id = typeof body.assetId === 'string' ? body.assetId : '';
    const data = Object.hasOwn(quiz!.assets, id) ? quiz!.assets[id] : undefined;
    return {
      roomId: context.room.roomNumber,
      generation: state.generation,
      asset: data === undefined ? null : { id, data },
    };
  }

  private started(room: QuizRoom, body: Json, now: number): Quiz {
    const { config, assets } = checkedConfig(body.config, body.assets ?? {});
    const named = Array.isArray(body.targets) ? body.targets.filter((id) => typeof id === 'string') : [];
    const students = [...room.members.keys()].filter((id) => id !== room.hostId);
    const ids = named.length > 0 ? named.filter((id) => room.members.has(id) && id !== room.hostId) : students;
    if (ids.length === 0) refuse('invalid');
    const targets = ids.map((studentId) => {
      const profile = room.members.get(studentId)?.profile ?? {};
      const name = typeof profile.userName === 'string' ? profile.userName : studentId;
      const number = profile.studentNumber ?? profile.number;
      return {
        studentId,
        name,
        number: typeof number === 'string' || typeof number === 'number' ? String(number) : '',
      };
    });
    const questionIds = config.questions.map((question) => question.id as string);
    const shared = shuffled(questionIds);
    const orders = idRecord<string[]>();
    for (const target of targets) {
      orders[target.studentId] =
        config.shuffle === 'none' ? questionIds : config.shuffle === 'shared' ? shared : shuffled(questionIds);
    }
    const duration = config.durationSeconds as number;
    return {
      id: `quiz-${randomUUID()}`,
      revision: 1,
      savedRevision: 0,
      status: 'open',
      config,
      assets,
      startedAt: now,
      ...(duration > 0 ? { endsAt: now + duration * 1000 } : {}),
      targets,
      records: idRecord(
        Object.fromEntries(
          targets.map((t) => [
            t.studentId,
            { answers: {}, version: 0, submitted: false, automatic: false, persisted: false },
          ]),
        ),
      ),
      orders,
    };
  }
}
