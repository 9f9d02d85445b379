import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import {
  DRAIN_BATCH_STALL_MS,
  DRAIN_GATHER_MS,
  DRAIN_RETRY_MS,
  SurveillanceLaneDrainScheduler,
  type DrainEntry,
  type DrainResult,
} from './drainScheduler';

// Enough turns for a batch of a few lanes to finish (each entry's handlers are awaited).
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

// A scheduler over a scripted batch call; `tell` is the native side's notice, `heard` confirms the listener.
function harness() {
  const timers = new FakeTimers();
  const batches: string[][] = [];
  const handled: string[] = [];
  const errors: string[] = [];
  let notice: ((peerId: string, generation: number) => void) | null = null;
  let heard: (() => void) | null = null;
  let reply: (entries: DrainEntry[]) => Promise<(DrainResult | undefined)[]> = async (entries) =>
    entries.map(() => ({ ok: true, payloads: [] }));
  const unlisten = vi.fn();
  const scheduler = new SurveillanceLaneDrainScheduler({
    timers,
    log: { warn: vi.fn() },
    listen: (onNotice, onListening) => {
      notice = onNotice;
      heard = onListening;
      return unlisten;
    },
    drainBatch: (entries) => {
      batches.push(entries.map((entry) => `${entry.peerId}:${entry.generation}`));
      return reply(entries);
    },
    onPayloads: (entry) => void handled.push(entry.peerId),
    onError: (entry, error) => void errors.push(`${entry.peerId} ${error}`),
    afterEntry: () => 'keep',
  });
  const run = async (ms: number) => {
    timers.advance(ms);
    await settle();
  };
  return {
    timers,
    scheduler,
    batches,
    handled,
    errors,
    unlisten,
    run,
    tell: (peerId: string, generation: number) => notice!(peerId, generation),
    heard: () => heard!(),
    reply: (next: typeof reply) => (reply = next),
  };
}

const recv = (peerId: string, generation = 1): DrainEntry => ({ direction: 'recv', peerId, generation });

describe('the lane drain on notice', () => {
  it('drains a new lane once, then only when told, with no timer left at rest', async () => {
    const h = harness();
    h.scheduler.start(recv('s1'));
    h.scheduler.start(recv('s2'));
    await h.run(0);
    expect(h.batches).toEqual([['s1:1', 's2:1']]);
    await h.run(60_000);
    expect(h.batches).toHaveLength(1);
    expect(h.timers.count()).toBe(0);

    h.tell('s2', 1);
    h.tell('s9', 1); // no such entry
    h.tell('s2', 0); // an older generation
    await h.run(DRAIN_GATHER_MS);
    expect(h.batches).toEqual([['s1:1', 's2:1'], ['s2:1']]);
    expect(h.timers.count()).toBe(0);
  });

  it("gathers the lanes' notices of a short span into one batch; a new lane does not wait", async () => {
    const h = harness();
    for (const peer of ['s1', 's2', 's3']) h.scheduler.start(recv(peer));
    await h.run(0);
    h.tell('s1', 1);
    await h.run(DRAIN_GATHER_MS - 30);
    h.tell('s3', 1);
    await h.run(29);
    expect(h.batches).toHaveLength(1);
    await h.run(1);
    expect(h.batches.slice(1)).toEqual([['s1:1', 's3:1']]);

    h.tell('s2', 1);
    await h.run(10);
    h.scheduler.start(recv('s4'));
    await h.run(0);
    expect(h.batches.slice(2)).toEqual([['s2:1', 's4:1']]);
    await h.run(DRAIN_GATHER_MS);
    expect(h.batches).toHaveLength(3);
    expect(h.timers.count()).toBe(0);
  });

  it('makes one drain of a burst, and one more of the notices that came while a batch was out', async () => {
    const h = harness();
    let release: () => void = () => undefined;
    h.scheduler.start(recv('s1'));
    h.scheduler.start(recv('s2'));
    await h.run(0);
    h.reply((entries) => new Promise((resolve) => (release = () => resolve(entries.map(() => ({ ok: true }))))));
    for (let i = 0; i < 5; i += 1) h.tell('s1', 1);
    await h.run(DRAIN_GATHER_MS);
    expect(h.batches).toHaveLength(2);
    for (let i = 0; i < 5; i += 1) h.tell('s2', 1);
    h.tell('s1', 1);
    await h.run(100);
    expect(h.batches).toHaveLength(2); // one batch at a time
    release();
    await settle();
    await h.run(0);
    expect(h.batches.slice(1)).toEqual([['s1:1'], ['s2:1', 's1:1']]);
  });

  it('drains every lane once the notices reach the page, since earlier ones were told to nobody', async () => {
    const h = harness();
    h.scheduler.start(recv('s1'));
    h.scheduler.start(recv('s2'));
    await h.run(0);
    h.heard();
    await h.run(0);
    expect(h.batches).toEqual([
      ['s1:1', 's2:1'],
      ['s1:1', 's2:1'],
    ]);
  });

  it('tries a failed lane again a second later; a stalled batch is logged and its lanes drained anew', async () => {
    const h = harness();
    h.scheduler.start(recv('s1'));
    h.reply(async () => {
      throw new Error('bridge gone');
    });
    await h.run(0);
    expect(h.errors).toEqual(['s1 bridge gone']);
    h.reply(() => new Promise(() => undefined)); // never answers
    await h.run(DRAIN_RETRY_MS - 1);
    expect(h.batches).toHaveLength(1);
    await h.run(1);
    expect(h.batches).toHaveLength(2);
    await h.run(DRAIN_BATCH_STALL_MS);
    expect(h.batches).toHaveLength(3);
    expect(h.scheduler.list()).toEqual([recv('s1')]);
  });

  it('stops listening and leaves no timer once every lane is stopped', async () => {
    const h = harness();
    h.scheduler.start(recv('s1'));
    h.scheduler.start(recv('s1', 2)); // takes the older generation's place
    expect(h.scheduler.list()).toEqual([recv('s1', 2)]);
    h.scheduler.stopAll();
    await h.run(10_000);
    expect(h.batches).toEqual([]);
    expect(h.unlisten).toHaveBeenCalledTimes(1);
    expect(h.timers.count()).toBe(0);
  });
});
