import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { BANNER_LOG, createBannerPoller, type BannerRoomsReply, type BannerSource } from './bannerPoll';
import { flush } from '../../testing/classSelectionFakes';

const httpError = (status: number, headers: Record<string, string> = {}) =>
  Object.assign(new Error(`Request failed with status ${status}`), { response: { status, headers, data: {} } });

function setup(answer: (call: number, token: string, revision: unknown) => Promise<BannerRoomsReply>) {
  const timers = new FakeTimers();
  const calls: { at: number; token: string; revision: unknown }[] = [];
  let issued = 0;
  const source: BannerSource = {
    getTokens: vi.fn(async (force: boolean) => {
      if (force || issued === 0) issued += 1;
      return { bannerToken: `banner-${issued}` };
    }),
    invalidate: vi.fn(),
    fetchRooms: async (token, revision) => {
      calls.push({ at: timers.now(), token, revision });
      return answer(calls.length, token, revision);
    },
  };
  const log = { warn: vi.fn() };
  const states: unknown[] = [];
  const poller = createBannerPoller({ timers, source, onChange: (s) => void states.push(s), log });
  const start = timers.now();
  // The waits between one call and the next, as far as `totalMs` of fake time.
  const gaps = async (totalMs: number) => {
    for (let t = 0; t < totalMs; t += 1_000) {
      timers.advance(1_000);
      await flush();
    }
    return calls.slice(1).map((call, i) => call.at - calls[i].at);
  };
  return { timers, calls, source, log, states, poller, start, gaps };
}

describe('banner poll', () => {
  it('backs off after failures: 5, 10, 20, 40 s, and from the seventh on 300 s', async () => {
    const t = setup(async () => Promise.reject(httpError(500)));
    t.poller.start();
    await flush();
    expect(t.calls[0].at).toBe(t.start);
    const waits = await t.gaps(1_300_000);
    expect(waits.slice(0, 8)).toEqual([5_000, 10_000, 20_000, 40_000, 80_000, 160_000, 300_000, 300_000]);
    expect(t.log.warn).toHaveBeenCalledWith(BANNER_LOG.failed, expect.anything());
    expect(t.poller.getState().stale).toBe(true);
  });

  it('a 429 waits its Retry-After, without one the back-off; other 4xx are logged as rejected', async () => {
    const t = setup(async (call) => {
      if (call === 1) throw httpError(429, { 'retry-after': '12' });
      if (call <= 4) throw httpError(429);
      if (call === 5) throw httpError(403);
      return { rooms: [], pollAfterMs: 4_000 };
    });
    t.poller.start();
    await flush();
    // Throttled once with 12 s, then three more failures: 10, 20, 40 s; the 403 is the fifth failure.
    expect((await t.gaps(200_000)).slice(0, 5)).toEqual([12_000, 10_000, 20_000, 40_000, 80_000]);
    expect(t.log.warn.mock.calls.map((c) => c[0])).toEqual([
      BANNER_LOG.throttled,
      BANNER_LOG.throttled,
      BANNER_LOG.throttled,
      BANNER_LOG.throttled,
      BANNER_LOG.rejected,
    ]);
  });

  it('a 401 invalidates the tokens and retries once at once with fresh ones', async () => {
    const t = setup(async (call) => {
      if (call === 1) throw httpError(401);
      return { rooms: [{ roomId: 1, roomCode: 'ROOM1' }], revision: 'r1' };
    });
    t.poller.start();
    await flush();
    expect(t.source.invalidate).toHaveBeenCalledTimes(1);
    expect(t.calls.map((c) => [c.at - t.start, c.token])).toEqual([
      [0, 'banner-1'],
      [0, 'banner-2'],
    ]);
    expect(t.poller.getState()).toMatchObject({ rooms: [{ roomCode: 'ROOM1' }], stale: false, lastSuccessAt: t.start });
  });

  it('keeps the list on "unchanged", sends the revision back, and follows pollAfterMs (else 4 s)', async () => {
    const t = setup(async (call) => {
      if (call === 1) return { rooms: [{ roomId: 1, roomCode: 'ROOM1' }], revision: 7, pollAfterMs: 9_000 };
      if (call === 2) return { unchanged: true, revision: 7, rooms: [] };
      return { rooms: [], revision: 8 };
    });
    t.poller.start();
    await flush();
    const waits = await t.gaps(13_000);
    expect(waits).toEqual([9_000, 4_000]);
    expect(t.calls.map((c) => c.revision)).toEqual([null, 7, 7]);
    expect(t.states[1]).toMatchObject({ rooms: [{ roomCode: 'ROOM1' }] });
    expect(t.poller.getState().rooms).toEqual([]);
  });

  it('a forced look-up polls now and tells whether the room is listed; stop ends the polling', async () => {
    const t = setup(async (call) => ({ rooms: call >= 2 ? [{ roomId: 2, roomCode: 'ROOM2' }] : [] }));
    t.poller.start();
    await flush();
    expect(await t.poller.listsRoom('ROOM2')).toBe(true);
    expect(t.calls).toHaveLength(2);
    t.poller.stop();
    await t.gaps(60_000);
    expect(t.calls).toHaveLength(2);
  });
});
