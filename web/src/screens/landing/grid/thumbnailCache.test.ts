import { describe, expect, it, vi } from 'vitest';
import type { DeliveredThumbnail } from '../../../screenshare/monitoring/monitoringService';
import {
  GridThumbnailCache,
  monitoringKeyOf,
  MONITORING_UPDATE_FAILED,
  thumbnailDataUrl,
  type GridMonitoring,
} from './thumbnailCache';

function fakeTimers() {
  let now = 1_000;
  const queue: { at: number; fn: () => void; handle: number }[] = [];
  let next = 1;
  return {
    now: () => now,
    setTimeout: (fn: () => void, ms: number) => {
      queue.push({ at: now + ms, fn, handle: next });
      return next++;
    },
    clearTimeout: (handle: unknown) => {
      const i = queue.findIndex((t) => t.handle === handle);
      if (i >= 0) queue.splice(i, 1);
    },
    advance(ms: number) {
      now += ms;
      for (const due of queue.filter((t) => t.at <= now)) {
        queue.splice(queue.indexOf(due), 1);
        due.fn();
      }
    },
  };
}

function monitoring(patch: Partial<GridMonitoring> = {}): GridMonitoring {
  return {
    isMonitoring: () => false,
    startMonitoring: vi.fn(),
    updateCallbacks: vi.fn(() => true),
    shouldCommitThumbnailCacheEntry: () => true,
    ...patch,
  };
}

const picture = (timestamp: number, correlationId: string, imageBase64 = '/9j/AAA'): DeliveredThumbnail => ({
  clientId: 's1',
  timestamp,
  imageBase64,
  correlationId,
  receivedAt: timestamp + 1,
  deliveredAt: timestamp + 2,
});

function cacheWith(service: GridMonitoring) {
  const timers = fakeTimers();
  const log = { warn: vi.fn() };
  const cache = new GridThumbnailCache({ timers, monitoring: service, log });
  cache.bindSources({
    profileOf: () => ({ type: 'student', userName: '김하나', studentNumber: '3' }),
    streamOf: () => null,
  });
  return { cache, timers, log };
}

describe('picture data URLs', () => {
  it.each([
    ['UklGRabc', 'data:image/webp;base64,UklGRabc'],
    ['/9j/4AAQ', 'data:image/jpeg;base64,/9j/4AAQ'],
    ['data:image/png;base64,iVBO', 'data:image/png;base64,iVBO'],
  ])('%s', (input, url) => expect(thumbnailDataUrl(input)).toBe(url));
});

describe('thumbnail intake', () => {
  it('keeps the newer picture: an older source timestamp never replaces the cached one', () => {
    const { cache } = cacheWith(monitoring());
    cache.intake(picture(200, 'c2', 'NEW'));
    cache.intake(picture(100, 'c1', 'OLD'));
    expect(cache.get('s1')).toMatchObject({
      thumbnail: 'data:image/jpeg;base64,NEW',
      sourceTimestamp: 200,
      correlationId: 'c2',
      clientName: '김하나',
      studentNumber: 3,
    });
  });

  it('asks the monitoring service before replacing a cached picture', () => {
    const shouldCommit = vi.fn(() => false);
    const { cache } = cacheWith(monitoring({ shouldCommitThumbnailCacheEntry: shouldCommit }));
    cache.intake(picture(100, 'c1', 'FIRST'));
    cache.intake(picture(300, 'c3', 'REFUSED'));
    expect(shouldCommit).toHaveBeenCalledWith({ clientId: 's1', correlationId: 'c3', sourceTimestamp: 300 });
    expect(cache.get('s1')?.thumbnail).toBe('data:image/jpeg;base64,FIRST');
  });

  it('renders at once, then at most once per 200 ms with one trailing render', () => {
    const { cache, timers } = cacheWith(monitoring());
    const renders = vi.fn();
    cache.subscribeClient('s1', renders);
    cache.intake(picture(1, 'a'));
    expect(renders).toHaveBeenCalledTimes(1);
    for (let n = 2; n < 6; n++) cache.intake(picture(n, `c${n}`));
    expect(renders).toHaveBeenCalledTimes(1);
    timers.advance(199);
    expect(renders).toHaveBeenCalledTimes(1);
    timers.advance(1);
    expect(renders).toHaveBeenCalledTimes(2);
    expect(cache.get('s1')?.correlationId).toBe('c5');
    expect(cache.getClientVersion('s1')).toBe(2);
  });

  // A class's pictures arrive every second per student: they re-render the student's tile, not the grid around it.
  it("a new picture re-renders its student's tile only; the grid hears of students and names", () => {
    const { cache, timers } = cacheWith(monitoring());
    const grid = vi.fn();
    const tiles = { s1: vi.fn(), s2: vi.fn() };
    cache.subscribe(grid);
    cache.subscribeClient('s1', tiles.s1);
    cache.subscribeClient('s2', tiles.s2);
    const of = (clientId: string, n: number, userName?: string) => ({
      ...picture(n, `${clientId}-${n}`),
      clientId,
      ...(userName ? { userName } : {}),
    });
    const step = (thumbnail: DeliveredThumbnail) => {
      cache.intake(thumbnail);
      timers.advance(200);
    };
    step(of('s1', 1));
    step(of('s2', 1));
    expect(grid).toHaveBeenCalledTimes(2);
    for (let n = 2; n < 5; n++) step(of('s1', n));
    expect(grid).toHaveBeenCalledTimes(2);
    expect([tiles.s1.mock.calls.length, tiles.s2.mock.calls.length]).toEqual([4, 1]);
    cache.bindSources({
      profileOf: () => ({ type: 'student', userName: '박둘', studentNumber: '4' }),
      streamOf: () => null,
    });
    step(of('s2', 2));
    expect(grid).toHaveBeenCalledTimes(3);
    cache.delete('s1');
    timers.advance(200);
    expect(grid).toHaveBeenCalledTimes(4);
    expect(tiles.s1).toHaveBeenCalledTimes(5);
  });
});

describe('dropping students', () => {
  it('forgets the picture here and what the service keeps of the student', () => {
    const clearClientThumbnailResidue = vi.fn();
    const { cache } = cacheWith(monitoring({ clearClientThumbnailResidue, knownClientIds: () => ['s1', 's9'] }));
    cache.intake(picture(1, 'a'));
    cache.delete('s1');
    expect(cache.get('s1')).toBeNull();
    expect(clearClientThumbnailResidue).toHaveBeenCalledWith('s1', 'grid-entry-dropped');
    cache.intake(picture(2, 'b'));
    cache.clear();
    expect(cache.get('s1')).toBeNull();
    expect(clearClientThumbnailResidue.mock.calls.slice(1)).toEqual([
      ['s1', 'grid-cleared'],
      ['s9', 'grid-cleared'],
    ]);
  });
});

describe('monitoring start', () => {
  it.each([
    [false, 'webrtc_p2p', ['a'], null],
    [true, 'webrtc_p2p', [], null],
    [true, 'webrtc_p2p', ['b', 'a'], 'active|webrtc_p2p|a,b'],
    [true, null, ['a'], 'active|unknown-network|a'],
  ])('active %s, network %s, streams %o: key %s', (active, network, ids, key) => {
    expect(monitoringKeyOf(active, network, ids)).toBe(key);
  });

  it('starts once per key, hands a running service its callbacks, and retries a failed key', async () => {
    let running = false;
    const start = vi.fn(() => {
      if (start.mock.calls.length === 1) throw new Error('boom');
      running = true;
    });
    const service = monitoring({ isMonitoring: () => running, startMonitoring: start });
    const { cache, log } = cacheWith(service);
    await cache.syncMonitoring('k1', ['s1']);
    expect(log.warn).toHaveBeenCalledWith(MONITORING_UPDATE_FAILED, expect.any(Error));
    await cache.syncMonitoring('k1', ['s1']);
    await cache.syncMonitoring('k1', ['s1']);
    expect(start).toHaveBeenCalledTimes(2);
    await cache.syncMonitoring('k2', ['s1']);
    expect(service.updateCallbacks).toHaveBeenCalledWith(cache.callbacks);
    expect(start).toHaveBeenCalledTimes(2);
  });
});
