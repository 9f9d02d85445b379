import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import type { QuizDocument, QuizPacket } from '../../../services/quiz';
import { QuizSync } from './quizSync';

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

function setup() {
  const timers = new FakeTimers();
  const actions: string[] = [];
  const pending: (() => void)[] = [];
  let activate: () => void = () => undefined;
  const slow = (name: string) => () =>
    new Promise<Record<string, unknown>>((resolve) => {
      actions.push(name);
      pending.push(() => resolve({}));
    });
  const sync = new QuizSync({
    service: {
      sync: slow('sync'),
      start: slow('start'),
      close: slow('close'),
      getState: () => null as QuizPacket | null,
      getAssets: async () => ({}),
      persisted: async () => ({}),
      subscribe: () => () => undefined,
    },
    library: { save: async (document: QuizDocument) => document, saveResult: async () => undefined },
    timers,
    isHost: false,
    onActive: (listener) => {
      activate = listener;
      return () => undefined;
    },
    log: { warn: () => undefined },
  });
  const finishOne = async () => {
    pending.shift()?.();
    await flush();
  };
  return { sync, timers, actions, finishOne, activate: () => activate() };
}

describe('the class hold on the quiz', () => {
  it('syncs at start, every 4 s and on activation, one action at a time and without piling up syncs', async () => {
    const { sync, timers, actions, finishOne, activate } = setup();
    await flush();
    expect(actions).toEqual(['sync']);
    void sync.end();
    timers.advance(4_000);
    activate();
    timers.advance(4_000);
    await flush();
    // The first sync still runs: the close and one queued sync wait their turn.
    expect(actions).toEqual(['sync']);
    await finishOne();
    expect(actions).toEqual(['sync', 'close']);
    await finishOne();
    expect(actions).toEqual(['sync', 'close', 'sync']);
    await finishOne();
    expect(actions).toEqual(['sync', 'close', 'sync']);
    sync.stop();
    timers.advance(20_000);
    await flush();
    expect(actions).toHaveLength(3);
  });
});
