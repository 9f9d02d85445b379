import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { newDocument, QUIZ_LIMITS, type QuizPacket } from './model';
import { jsonByteSize, QuizService } from './quizService';

type Body = Record<string, unknown>;

class FakeTransport {
  connected = true;
  sendResult: boolean | Error = true;
  sent: { msgType: number; body: Body; requestId?: string }[] = [];
  private handler: ((envelope: SocketEnvelope) => void) | null = null;

  isConnected = () => this.connected;
  sendMessage = (msgType: number, body: unknown, requestId?: string): boolean => {
    if (this.sendResult instanceof Error) throw this.sendResult;
    this.sent.push({ msgType, body: body as Body, requestId });
    return this.sendResult;
  };
  onMessageType = (msgType: number, handler: (envelope: SocketEnvelope) => void) => {
    expect(msgType).toBe(MsgType.CLASSROOM_QUIZ);
    this.handler = handler;
    return () => void (this.handler = null);
  };
  deliver(envelope: Partial<SocketEnvelope>): void {
    this.handler?.({ msgType: MsgType.CLASSROOM_QUIZ, ...envelope });
  }
  last(): Body {
    return this.sent.at(-1)!.body;
  }
  // Answers the last request with this data (room and request id filled in unless given).
  reply(data: Body): void {
    const body = this.last();
    this.deliver({ status: 'success', data: { roomId: body.roomId, requestId: body.requestId, ...data } });
  }
}

const HOST = 'teacher-1';
const view = (fields: Record<string, unknown> = {}) => ({
  id: 'q1',
  revision: 1,
  savedRevision: 0,
  status: 'open',
  config: { title: 'T', questions: [], durationSeconds: 0, shuffle: 'none' },
  startedAt: 0,
  serverTime: 1000,
  participantCount: 3,
  submittedCount: 0,
  ...fields,
});

function setup(roomId: number | null = 7) {
  const timers = new FakeTimers();
  const transport = new FakeTransport();
  const errors: unknown[] = [];
  const service = new QuizService({
    transport,
    timers,
    log: { log: () => undefined, warn: () => undefined, error: (...args) => void errors.push(args) },
  });
  service.setRoom(roomId, HOST);
  const seen: (QuizPacket | null)[] = [];
  service.subscribe((packet) => void seen.push(packet));
  return { timers, transport, service, seen };
}

const outcome = <T>(promise: Promise<T>) => {
  const state: { value?: T; error?: string } = {};
  promise.then(
    (value) => void (state.value = value),
    (error: Error) => void (state.error = error.message),
  );
  return state;
};
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('requests', () => {
  it('sends the action with the room and a counting "quiz-" request id', () => {
    const { transport, service, timers } = setup();
    void service.sync();
    void service.sync();
    expect(transport.sent.map((s) => s.requestId)).toEqual([`quiz-${timers.now()}-1`, `quiz-${timers.now()}-2`]);
    expect(transport.sent[0]).toMatchObject({
      msgType: 23,
      body: { action: 'sync', roomId: 7, requestId: `quiz-${timers.now()}-1` },
    });
  });

  it('a reply for another room changes nothing and the request times out at 12 s', async () => {
    const { transport, service, timers, seen } = setup();
    const state = outcome(service.sync());
    const { requestId } = transport.last();
    transport.deliver({ status: 'success', data: { roomId: 8, requestId, generation: 1, view: view() } });
    timers.advance(11_999);
    await settle();
    expect(state).toEqual({});
    expect(service.getState()).toBeNull();
    expect(seen).toEqual([null]);
    timers.advance(1);
    await settle();
    expect(state.error).toBe('quiz.error.timeout');
  });

  it('a success without a safe-integer generation is not used', async () => {
    const { transport, service, timers } = setup();
    const state = outcome(service.sync());
    transport.reply({ generation: 1.5, view: view() });
    transport.reply({ generation: '2', view: view() });
    timers.advance(12_000);
    await settle();
    expect(state.error).toBe('quiz.error.timeout');
    expect(service.getState()).toBeNull();
  });

  it('resends a slow request once: after 5 s, and after 1 s for "finish"', () => {
    const { transport, service, timers } = setup();
    void service.sync();
    timers.advance(4_999);
    expect(transport.sent).toHaveLength(1);
    timers.advance(1);
    expect(transport.sent).toHaveLength(2);
    expect(transport.sent[1]).toEqual(transport.sent[0]);
    timers.advance(6_999);
    expect(transport.sent).toHaveLength(2);

    transport.reply({ generation: 1, view: view({ own: { answers: {}, version: 0 } }) });
    transport.sent = [];
    void service.finish('q1', { a: '1' });
    timers.advance(1_000);
    expect(transport.sent.map((s) => s.body.action)).toEqual(['finish', 'finish']);
    timers.advance(10_000);
    expect(transport.sent).toHaveLength(2);
  });

  it('an answered request is not resent', async () => {
    const { transport, service, timers } = setup();
    const state = outcome(service.sync());
    transport.reply({ generation: 1, view: null });
    timers.advance(20_000);
    await settle();
    expect(transport.sent).toHaveLength(1);
    expect(state.value).toMatchObject({ generation: 1, view: null });
  });

  it.each([
    ['no bound room', (_t: FakeTransport, s: QuizService) => s.setRoom(null, null), 'quiz.error.join'],
    ['a disconnected socket', (t: FakeTransport) => void (t.connected = false), 'quiz.error.connection'],
    ['a send that reports false', (t: FakeTransport) => void (t.sendResult = false), 'quiz.error.send'],
    ['a send that throws', (t: FakeTransport) => void (t.sendResult = new Error('socket gone')), 'socket gone'],
  ])('fails at once with %s', async (_name, arrange, key) => {
    const { transport, service } = setup();
    arrange(transport, service);
    const state = outcome(service.sync());
    await settle();
    expect(state.error).toBe(key);
  });

  it.each([
    ['퀴즈 입력을 확인해 주세요', 'quiz.error.invalid'],
    ['제출 또는 마감된 답안은 수정할 수 없습니다', 'quiz.error.locked'],
    ['다른 요청으로 답안이 변경되었습니다. 다시 확인해 주세요', 'quiz.error.stale'],
    ['수업을 시작한 뒤 퀴즈를 배포해 주세요', 'quiz.error.classNotStarted'],
    ['진행 중인 퀴즈를 마감하고 결과 저장을 완료해 주세요', 'quiz.error.activeQuiz'],
    ['현재 퀴즈가 변경되었습니다', 'quiz.error.stateChanged'],
    ['something else', 'quiz.error.request'],
  ])('a refusal "%s" fails the request with %s', async (message, key) => {
    const { transport, service } = setup();
    const state = outcome(service.sync());
    transport.deliver({ status: 'error', message, requestId: transport.last().requestId as string });
    await settle();
    expect(state.error).toBe(key);
  });
});

describe('acceptance', () => {
  const gen = (generation: number, fields: Record<string, unknown>) => ({ generation, view: view(fields) });

  it.each([
    ['a lower generation, even with a higher revision', gen(2, { revision: 1 }), gen(1, { revision: 9 }), false],
    ['a higher generation with a lower revision', gen(1, { revision: 5 }), gen(2, { revision: 1 }), true],
    ['a lower revision', gen(1, { revision: 5 }), gen(1, { revision: 4, savedRevision: 4 }), false],
    [
      'a lower saved revision',
      gen(1, { revision: 5, savedRevision: 5 }),
      gen(1, { revision: 5, savedRevision: 4 }),
      false,
    ],
    ['an older server time', gen(1, { revision: 5, serverTime: 10 }), gen(1, { revision: 5, serverTime: 9 }), false],
    ['the same packet again', gen(1, { revision: 5 }), gen(1, { revision: 5 }), true],
    ['no view at the same generation', gen(1, { revision: 5 }), { generation: 1, view: null }, true],
  ])('%s: kept = %s', (_name, first, second, kept) => {
    const { transport, service, seen } = setup();
    transport.deliver({ status: 'success', data: { roomId: 7, ...first } });
    transport.deliver({ status: 'success', data: { roomId: 7, ...second } });
    expect(service.getState()).toMatchObject(kept ? second : first);
    expect(seen).toHaveLength(kept ? 3 : 2);
  });

  it('another room rejects every waiting request, drops the packet and tells subscribers null', async () => {
    const { transport, service, seen } = setup();
    transport.deliver({ status: 'success', data: { roomId: 7, generation: 1, view: view() } });
    const a = outcome(service.sync());
    const b = outcome(service.close());
    service.setRoom(7, HOST); // the same room changes nothing
    await settle();
    expect(a).toEqual({});
    service.setRoom(9, HOST);
    await settle();
    expect([a.error, b.error]).toEqual(['quiz.error.roomChanged', 'quiz.error.roomChanged']);
    expect(service.getState()).toBeNull();
    expect(seen.at(-1)).toBeNull();
  });
});

describe('actions', () => {
  it('start syncs first and sends the synced generation with the paper', async () => {
    const { transport, service } = setup();
    const doc = newDocument('Quiz', 0);
    doc.assets = { img: 'data:image/jpeg;base64,AAAA' };
    const started = service.start(doc, ['s1']);
    transport.reply({ generation: 4, view: null });
    await settle();
    expect(transport.last()).toMatchObject({
      action: 'start',
      expectedGeneration: 4,
      config: doc.config,
      assets: doc.assets,
      targets: ['s1'],
    });
    transport.reply({ generation: 5, view: view() });
    await expect(started).resolves.toMatchObject({ generation: 5 });
  });

  it.each([
    ['pictures above the asset limit', { big: 'A'.repeat(QUIZ_LIMITS.totalAssetChars + 1) }, ''],
    // Six bytes each: far fewer characters than the asset limit, yet above the body size.
    ['a body whose "<" count six each', {}, '<'.repeat(Math.ceil(QUIZ_LIMITS.requestBodyBytes / 6))],
  ])('a start with %s fails before it is sent', async (_name, assets, prompt) => {
    const { transport, service } = setup();
    const doc = newDocument('Quiz', 0);
    doc.assets = assets;
    doc.config.questions[0].prompt = prompt;
    const state = outcome(service.start(doc, []));
    transport.reply({ generation: 1, view: null });
    await settle();
    expect(state.error).toBe('quiz.error.payloadTooLarge');
    expect(transport.sent.map((s) => s.body.action)).toEqual(['sync']);
  });

  it('a start just inside the asset limit goes out', async () => {
    const { transport, service } = setup();
    const doc = newDocument('Quiz', 0);
    doc.assets = { a: 'A'.repeat(QUIZ_LIMITS.totalAssetChars / 2), b: 'B'.repeat(QUIZ_LIMITS.totalAssetChars / 2) };
    void service.start(doc, []);
    transport.reply({ generation: 1, view: null });
    await settle();
    expect(transport.last().action).toBe('start');
  });

  it.each([
    ['<', 6],
    ['>&', 12],
    ['\u2028\u2029', 12],
    ['a', 1],
    ['é', 2],
    ['한', 3],
    ['😀', 4],
  ])('the JSON size counts %j as %i', (text, size) => {
    expect(jsonByteSize(text)).toBe(size);
  });

  it('answers need the own answers of a view; the version defaults to the own version', async () => {
    const { transport, service } = setup();
    const missing = outcome(service.answer({}, false));
    await settle();
    expect(missing.error).toBe('quiz.error.noQuiz');
    transport.deliver({
      status: 'success',
      data: { roomId: 7, generation: 1, view: view({ own: { answers: {}, version: 3 } }) },
    });
    void service.answer({ q: 'O' }, false);
    expect(transport.last()).toMatchObject({ action: 'draft', quizId: 'q1', expectedVersion: 3, answers: { q: 'O' } });
    void service.answer({ q: 'X' }, true, 5);
    expect(transport.last()).toMatchObject({ action: 'submit', expectedVersion: 5 });
    const other = outcome(service.finish('q2', {}));
    await settle();
    expect(other.error).toBe('quiz.error.noQuiz');
  });
});

describe('assets', () => {
  function withPictures() {
    const s = setup();
    const questions = [{ imageId: 'a' }, { imageId: 'b' }, { imageId: 'a' }, {}];
    s.transport.deliver({
      status: 'success',
      data: { roomId: 7, generation: 1, view: view({ config: { questions } }) },
    });
    return s;
  }

  it('fails "quiz.error.ended" without a view', async () => {
    const { service } = setup();
    const state = outcome(service.getAsset('a'));
    await settle();
    expect(state.error).toBe('quiz.error.ended');
  });

  it('shares a request in flight, caches the answer and fails a reply without the asset', async () => {
    const { transport, service } = withPictures();
    const first = service.getAsset('a');
    const second = service.getAsset('a');
    expect(transport.sent).toHaveLength(1);
    expect(transport.last()).toMatchObject({ action: 'asset', quizId: 'q1', assetId: 'a' });
    transport.reply({ generation: 1, view: null, asset: { id: 'a', data: 'DATA' } });
    await expect(Promise.all([first, second])).resolves.toEqual(['DATA', 'DATA']);
    // An asset reply is no quiz state: the view stays.
    expect(service.getState()?.view?.id).toBe('q1');
    await expect(service.getAsset('a')).resolves.toBe('DATA');
    expect(transport.sent).toHaveLength(1);

    const missing = service.getAsset('b');
    transport.reply({ generation: 1, asset: { id: 'other', data: 'X' } });
    await expect(missing).rejects.toThrow('quiz.error.imageMissing');
  });

  it('getAssets fetches each distinct picture in turn', async () => {
    const { transport, service } = withPictures();
    const all = service.getAssets();
    for (const id of ['a', 'b']) {
      await settle();
      expect(transport.last().assetId).toBe(id);
      transport.reply({ generation: 1, asset: { id, data: `data-${id}` } });
    }
    await expect(all).resolves.toEqual({ a: 'data-a', b: 'data-b' });
  });

  it('a new quiz forgets the cached pictures', async () => {
    const { transport, service } = withPictures();
    const first = service.getAsset('a');
    transport.reply({ generation: 1, asset: { id: 'a', data: 'old' } });
    await first;
    transport.deliver({ status: 'success', data: { roomId: 7, generation: 2, view: view({ id: 'q2' }) } });
    void service.getAsset('a');
    expect(transport.last()).toMatchObject({ action: 'asset', quizId: 'q2' });
  });
});

describe('listeners', () => {
  it('cleanup cancels waiting requests; reinitializing listens again and syncs in a room', async () => {
    const { transport, service } = setup();
    const waiting = outcome(service.sync());
    service.cleanup();
    await settle();
    expect(waiting.error).toBe('quiz.error.connection');
    transport.sent = [];
    service.reinitializeListeners();
    expect(transport.last()).toMatchObject({ action: 'sync', roomId: 7 });
    transport.reply({ generation: 3, view: null });
    expect(service.getState()).toMatchObject({ generation: 3 });
  });
});
