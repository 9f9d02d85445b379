import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import type { Answers, QuizDraft, QuizView } from '../../../services/quiz';
import { AnswerSheet } from './answerSheet';

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

function view(over: Partial<QuizView> = {}, own: Partial<NonNullable<QuizView['own']>> = {}): QuizView {
  return {
    id: 'quiz1',
    revision: 1,
    savedRevision: 0,
    status: 'open',
    config: {
      title: 'Q',
      durationSeconds: 60,
      shuffle: 'none',
      questions: [
        { id: 'n', kind: 'number', prompt: 'How much?', options: [] },
        { id: 't', kind: 'text', prompt: 'Name it', options: [] },
      ],
    },
    startedAt: 0,
    serverTime: 100_000,
    endsAt: 160_000,
    participantCount: 1,
    submittedCount: 0,
    own: {
      studentId: 'stu 1',
      name: 'A',
      number: '1',
      answers: {},
      version: 3,
      submitted: false,
      automatic: false,
      persisted: false,
      ...own,
    },
    ...over,
  };
}

function setup(draft: QuizDraft | null = null) {
  const timers = new FakeTimers(5_000);
  const sent: { action: string; answers: Answers; version?: number }[] = [];
  let reply: (action: string) => Record<string, unknown> = () => ({});
  const saved: { answers: Answers; version: number; sent: boolean }[] = [];
  const acknowledged: [number, number][] = [];
  let connected = true;
  const sheet = new AnswerSheet({
    timers,
    service: {
      answer: async (answers, submit, version) => {
        sent.push({ action: submit ? 'submit' : 'draft', answers, version });
        return reply(submit ? 'submit' : 'draft');
      },
      finish: async (_id, answers) => {
        sent.push({ action: 'finish', answers });
        return reply('finish');
      },
      getAsset: async () => 'data:image/jpeg;base64,AA==',
    },
    library: {
      loadDraft: async () => draft,
      saveDraft: async (_key, answers, version, isSent) => void saved.push({ answers, version, sent: isSent }),
      acknowledgeDraft: async (_key, previous, next) => void acknowledged.push([previous, next]),
    },
    connected: () => connected,
    log: { warn: vi.fn() },
  });
  return {
    timers,
    sheet,
    sent,
    saved,
    acknowledged,
    setReply: (fn: typeof reply) => (reply = fn),
    setConnected: (value: boolean) => (connected = value),
  };
}

describe('the clock', () => {
  it('counts from endsAt, the service time and the time since the packet arrived', async () => {
    const { timers, sheet } = setup();
    sheet.setView(view(), timers.now());
    expect(sheet.remainingSeconds()).toBe(60);
    timers.advance(500);
    expect(sheet.remainingSeconds()).toBe(60);
    timers.advance(1_000);
    expect(sheet.remainingSeconds()).toBe(59);
    // A packet that arrived 10 s ago with the service 20 s on.
    sheet.setView(view({ serverTime: 120_000 }), timers.now() - 10_000);
    expect(sheet.remainingSeconds()).toBe(30);
    timers.advance(40_000);
    expect(sheet.remainingSeconds()).toBe(0);
    expect(sheet.state().view?.id).toBe('quiz1');
  });

  it('refuses an edit once the estimated service time reached endsAt, and edits that break the input rules', async () => {
    const { timers, sheet } = setup();
    sheet.setView(view(), timers.now());
    await flush();
    expect(sheet.edit('n', '-1.5')).toBe(true);
    expect(sheet.edit('n', '1e5')).toBe(false);
    expect(sheet.edit('n', '1'.repeat(81))).toBe(false);
    expect(sheet.edit('t', 'one\ntwo')).toBe(false);
    expect(sheet.edit('t', 'x'.repeat(2001))).toBe(false);
    timers.advance(59_999);
    expect(sheet.edit('t', 'late but in time')).toBe(true);
    timers.time += 1;
    expect(sheet.edit('t', 'too late')).toBe(false);
    expect(sheet.state().answers.t).toBe('late but in time');
  });
});

describe('saving', () => {
  it('writes the local draft 200 ms after the last edit and autosaves every 800 ms while connected', async () => {
    const { timers, sheet, sent, saved, acknowledged, setReply } = setup();
    setReply(() => ({ view: view({}, { version: 4, answers: { t: 'ab' } }) }));
    sheet.setView(view(), timers.now());
    await flush();
    sheet.edit('t', 'a');
    timers.advance(100);
    sheet.edit('t', 'ab');
    timers.advance(199);
    expect(saved).toEqual([]);
    timers.advance(1);
    await flush();
    expect(saved).toEqual([{ answers: { t: 'ab' }, version: 3, sent: false }]);
    timers.advance(800);
    await flush();
    expect(sent).toEqual([{ action: 'draft', answers: { t: 'ab' }, version: 3 }]);
    expect(acknowledged).toEqual([[3, 4]]);
    expect(sheet.state()).toMatchObject({ unsent: false, saveState: 'quiz.autosaved' });
  });

  it('restores a draft the service took but never acknowledged on disk', async () => {
    const answers = { t: 'mine' };
    const { timers, sheet } = setup({ answers, baseVersion: 4, sent: [{ answers, baseVersion: 4 }] });
    sheet.setView(view({}, { version: 5, answers }), timers.now());
    await flush();
    expect(sheet.state()).toMatchObject({ loaded: true, answers, unsent: false });
  });

  it('takes the service answers when the draft is older', async () => {
    const { timers, sheet } = setup({ answers: { t: 'old' }, baseVersion: 1 });
    sheet.setView(view({}, { version: 3, answers: { t: 'server' } }), timers.now());
    await flush();
    expect(sheet.state().answers).toEqual({ t: 'server' });
  });
});

describe('the end of the quiz', () => {
  it('"closing" with nothing submitted sends "finish" every 500 ms until the own answers show submitted', async () => {
    const { timers, sheet, sent, acknowledged, setReply } = setup();
    sheet.setView(view(), timers.now());
    await flush();
    sheet.edit('t', 'kept');
    sheet.setView(view({ status: 'closing', revision: 2 }), timers.now());
    await flush();
    expect(sent.map((s) => s.action)).toEqual(['finish']);
    expect(sheet.edit('t', 'changed')).toBe(false);
    for (let i = 0; i < 3; i += 1) {
      timers.advance(500);
      await flush();
    }
    expect(sent.filter((s) => s.action === 'finish')).toHaveLength(4);
    expect(sent.every((s) => s.answers.t === 'kept')).toBe(true);
    setReply(() => ({ view: view({ status: 'closing' }, { submitted: true, version: 4, answers: { t: 'kept' } }) }));
    timers.advance(500);
    await flush();
    timers.advance(2_000);
    await flush();
    expect(sent.filter((s) => s.action === 'finish')).toHaveLength(5);
    expect(acknowledged).toContainEqual([3, 4]);
  });

  it('sends no finish while disconnected and starts as soon as it is connected again', async () => {
    const { timers, sheet, sent, setConnected } = setup();
    setConnected(false);
    sheet.setView(view(), timers.now());
    await flush();
    timers.advance(60_000);
    await flush();
    expect(sent).toEqual([]);
    setConnected(true);
    timers.advance(500);
    await flush();
    expect(sent.map((s) => s.action)).toEqual(['finish']);
  });
});

describe('submitting', () => {
  it('refuses a number answer that is not a number and sends a valid one', async () => {
    const { timers, sheet, sent, setReply } = setup();
    setReply(() => ({ view: view({}, { submitted: true, version: 4 }) }));
    sheet.setView(view(), timers.now());
    await flush();
    sheet.edit('n', '-');
    expect(sheet.checkSubmit()).toEqual({ error: 'quiz.error.numericAnswer' });
    expect(await sheet.submit()).toBe(false);
    sheet.edit('n', '007.50');
    expect(sheet.checkSubmit()).toEqual({ missing: 1 });
    expect(await sheet.submit()).toBe(true);
    expect(sent.at(-1)).toEqual({ action: 'submit', answers: { n: '007.50' }, version: 3 });
  });

  // A student who hands in right after typing: the autosave of the last edit is on its way with the same version.
  it('waits for an autosave in flight and submits with the version the service answered it with', async () => {
    const { timers, sheet, sent, setReply } = setup();
    let answerDraft: (value: Record<string, unknown>) => void = () => undefined;
    setReply((action) =>
      action === 'draft'
        ? (new Promise((resolve) => (answerDraft = resolve)) as unknown as Record<string, unknown>)
        : { view: view({}, { submitted: true, version: 5 }) },
    );
    sheet.setView(view(), timers.now());
    await flush();
    sheet.edit('t', 'done');
    timers.advance(800);
    await flush();
    expect(sent.map((s) => s.action)).toEqual(['draft']);
    const submitted = sheet.submit();
    await flush();
    expect(sent.map((s) => s.action)).toEqual(['draft']);
    answerDraft({ view: view({}, { version: 4, answers: { t: 'done' } }) });
    expect(await submitted).toBe(true);
    expect(sent.at(-1)).toEqual({ action: 'submit', answers: { t: 'done' }, version: 4 });
  });
});
