import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeLaneSnapshot } from './laneRuntime';
import { decideRebuild, isLaneEstablished, LaneRebuildScheduler, type RebuildPassInput } from './rebuildScheduler';

const base: RebuildPassInput = {
  passEpoch: 2,
  currentEpoch: 2,
  requestedGeneration: 5,
  currentGeneration: 5,
  force: false,
  laneOpen: true,
};

describe('lane rebuild decisions', () => {
  it.each<[string, Partial<RebuildPassInput>, string]>([
    ['the epoch moved on', { currentEpoch: 3, currentGeneration: null }, 'skip-stale-epoch'],
    ['no current generation', { currentGeneration: null }, 'restart'],
    ['the generation changed', { currentGeneration: 6, laneOpen: false }, 'skip-generation-mismatch'],
    ['forced on an open lane', { force: true }, 'rebuild'],
    ['the lane is not open', { laneOpen: false }, 'rebuild'],
    ['the lane is open', {}, 'skip-already-open'],
  ])('%s: %s', (_case, change, decision) => {
    expect(decideRebuild({ ...base, ...change })).toBe(decision);
  });

  const snapshot = (state: string, generation: number) =>
    normalizeLaneSnapshot({ peerId: 's1', lane: 'surveillance-thumbnail', generation, engine: '', owner: '', state });
  it.each([
    [snapshot('open', 5), 5, false, true],
    [snapshot('open', 5), 5, true, false],
    [snapshot('open', 4), 5, false, false],
    [snapshot('connecting', 5), 5, false, false],
    [null, 5, false, false],
  ])('established %#', (lane, generation, authority, expected) => {
    expect(isLaneEstablished(lane, generation, authority)).toBe(expected);
  });
});

describe('lane rebuild scheduler', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs passes with the epoch they were scheduled in; beginning again cancels them', async () => {
    const scheduler = new LaneRebuildScheduler();
    const decisions: string[] = [];
    const view = { currentGeneration: 5 as number | null, laneOpen: false };
    scheduler.begin();
    scheduler.schedule(
      100,
      { generation: 5 },
      () => view,
      (d) => decisions.push(`a:${d}`),
    );
    scheduler.schedule(
      300,
      { generation: 5 },
      () => view,
      (d) => decisions.push(`b:${d}`),
    );
    await vi.advanceTimersByTimeAsync(150);
    scheduler.begin();
    scheduler.schedule(
      100,
      { generation: 5 },
      () => ({ ...view, laneOpen: true }),
      (d) => decisions.push(`c:${d}`),
    );
    await vi.advanceTimersByTimeAsync(500);
    expect(decisions).toEqual(['a:rebuild', 'c:skip-already-open']);
    expect(scheduler.currentEpoch).toBe(2);
  });
});
