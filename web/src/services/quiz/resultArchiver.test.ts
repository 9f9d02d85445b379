import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import type { QuizView } from './model';
import { QuizResultArchiver } from './resultArchiver';

const view = (fields: Partial<QuizView> = {}): QuizView =>
  ({
    id: 'q1',
    revision: 2,
    savedRevision: 0,
    status: 'open',
    teacher: true,
    submittedCount: 0,
    config: { title: 'T', questions: [], durationSeconds: 0, shuffle: 'none' },
    ...fields,
  }) as QuizView;

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

function setup() {
  const timers = new FakeTimers();
  const steps: string[] = [];
  const errors: (string | null)[] = [];
  let current: QuizView | null = view();
  const failures: Record<string, Error | undefined> = {};
  const archiver = new QuizResultArchiver({
    timers,
    service: {
      getState: () => (current ? { roomId: 1, generation: 1, view: current } : null),
      getAssets: async () => {
        steps.push('assets');
        return { img: 'data' };
      },
      persisted: async (id, revision) => {
        steps.push(`persist ${id}@${revision}`);
        const failure = failures.persist;
        failures.persist = undefined;
        if (failure) throw failure;
      },
    },
    library: {
      saveResult: async (saved) => {
        steps.push(`save @${saved.revision}`);
        const failure = failures.save;
        failures.save = undefined;
        if (failure) throw failure;
      },
    },
    onError: (key) => void errors.push(key),
  });
  return { timers, steps, errors, archiver, failures, setCurrent: (v: QuizView | null) => void (current = v) };
}

describe('result archiver', () => {
  it('saves the first result locally before it persists', async () => {
    const { archiver, steps, timers } = setup();
    archiver.push(view({ revision: 2 }));
    timers.advance(2_000);
    await settle();
    expect(steps).toEqual(['assets', 'save @2', 'persist q1@2']);
  });

  it('waits 2 s for a quiet change and runs at once when the quiz ends or a submission arrives', async () => {
    const { archiver, steps, timers } = setup();
    archiver.push(view({ revision: 2 }));
    timers.advance(1_999);
    await settle();
    expect(steps).toEqual([]);
    archiver.push(view({ revision: 3, submittedCount: 1 }));
    await settle();
    expect(steps).toEqual(['assets', 'save @3', 'persist q1@3']);
    timers.advance(5_000);
    await settle();
    expect(steps).toHaveLength(3);
    archiver.push(view({ revision: 4, submittedCount: 1, status: 'closing' }));
    await settle();
    expect(steps.slice(3)).toEqual(['assets', 'save @4', 'persist q1@4']);
  });

  it.each([
    ['a student view', view({ teacher: false })],
    ['a view already saved by the service', view({ revision: 2, savedRevision: 2 })],
  ])('ignores %s', async (_name, ignored) => {
    const { archiver, steps, timers } = setup();
    archiver.push(ignored);
    timers.advance(10_000);
    await settle();
    expect(steps).toEqual([]);
  });

  it('ignores a revision already persisted and a lower one than the pending view', async () => {
    const { archiver, steps, timers } = setup();
    archiver.push(view({ revision: 5 }));
    archiver.push(view({ revision: 4 }));
    timers.advance(2_000);
    await settle();
    archiver.push(view({ revision: 5 }));
    timers.advance(2_000);
    await settle();
    expect(steps).toEqual(['assets', 'save @5', 'persist q1@5']);
  });

  it('keeps a failed view pending, reports the error, retries and clears it', async () => {
    const { archiver, steps, timers, errors, failures } = setup();
    failures.persist = Object.assign(new Error('x'), { message: 'quiz.error.timeout' });
    archiver.push(view({ revision: 2, status: 'closed' }));
    await settle();
    expect(archiver.getError()).toBe('quiz.error.timeout');
    timers.advance(2_000);
    await settle();
    // Saved locally once; only the persist is tried again.
    expect(steps).toEqual(['assets', 'save @2', 'persist q1@2', 'persist q1@2']);
    expect(errors).toEqual(['quiz.error.timeout', null]);
  });

  it('runs one at a time and then takes the newer view', async () => {
    const { archiver, steps, timers } = setup();
    archiver.push(view({ revision: 2, status: 'closing' }));
    archiver.push(view({ revision: 3, status: 'closed' })); // arrives while the first run is under way
    await settle();
    expect(steps).toEqual(['assets', 'save @2', 'persist q1@2', 'assets', 'save @3', 'persist q1@3']);
    timers.advance(10_000);
    await settle();
    expect(steps).toHaveLength(6);
  });

  it('drops a view that is no longer the current quiz, and nothing runs after disposal', async () => {
    const { archiver, steps, timers, setCurrent } = setup();
    archiver.push(view({ revision: 2 }));
    setCurrent(view({ id: 'q2' }));
    timers.advance(2_000);
    await settle();
    expect(steps).toEqual([]);
    setCurrent(view());
    archiver.push(view({ revision: 3 }));
    archiver.dispose();
    archiver.push(view({ revision: 4, status: 'closed' }));
    timers.advance(10_000);
    await settle();
    expect(steps).toEqual([]);
  });
});
