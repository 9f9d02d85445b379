// The surveillance restore latch: what completes it, what it ignores, and what blocks its re-opening.
import { beforeEach, describe, expect, it } from 'vitest';
import { SurveillanceRestoreLatch } from './restoreLatch';

const BASELINE = {
  teacherId: 'teacher-1',
  baselineAuthorityKey: 'teacher-baseline:teacher-1:lin:3:dc-only',
  contractSessionId: 'teacher-stream-recv-assist:teacher-1:lin:3:dc-only',
  currentBaseline: null,
  targetBaseline: 'dc-only',
  useCase: 'initial-attach',
};
const ID = { baselineAuthorityKey: BASELINE.baselineAuthorityKey, contractSessionId: BASELINE.contractSessionId };
const transport = { ...ID, epoch: 5, producerAlive: true, consumerBound: true, ownership: 'owned' };
const marker = {
  completionKind: 'fresh-receipt',
  attemptId: 'a-1',
  reason: 'test',
  ...ID,
  surveillanceReturnEpoch: 5,
};

let now: number;
let latch: SurveillanceRestoreLatch;

beforeEach(() => {
  now = 1_000;
  latch = new SurveillanceRestoreLatch({ now: () => now, log: { info: () => undefined } });
  latch.open(BASELINE, { epoch: 5, mode: 'count:2' });
});

describe('surveillance restore latch', () => {
  it('is restored once transport, freshness and a completion marker are in, in any order', () => {
    latch.noteCompletionMarker(marker);
    latch.noteFreshnessRestored({ epoch: 5 });
    expect(latch.state()?.restored).toBe(false);
    now = 2_000;
    latch.noteTransportReady(transport);
    expect(latch.state()).toMatchObject({ restored: true, restoredAt: 2_000, completionMarkerAttemptId: 'a-1' });
  });

  it.each([
    ['a producer not alive', { ...transport, producerAlive: false }],
    ['an unbound consumer', { ...transport, consumerBound: false }],
    ['ownership not owned', { ...transport, ownership: 'shared' }],
    ['another epoch', { ...transport, epoch: 4 }],
    ['another baseline key', { ...transport, baselineAuthorityKey: 'other' }],
    ['another contract session', { ...transport, contractSessionId: 'other' }],
  ])('transport with %s does not count', (_name, report) => {
    expect(latch.noteTransportReady(report)).toBe(false);
    expect(latch.state()?.transportRestored).toBe(false);
  });

  it('visibility needs transport and freshness first and a visible student', () => {
    expect(latch.noteVisibilitySettled({ ...ID, epoch: 5, visibleCount: 1 })).toBe(false);
    latch.noteTransportReady(transport);
    latch.noteFreshnessRestored({ epoch: 5 });
    expect(latch.noteVisibilitySettled({ ...ID, epoch: 5, visibleCount: 0 })).toBe(false);
    expect(latch.noteVisibilitySettled({ ...ID, epoch: 5, visibleCount: 2 })).toBe(true);
    expect(latch.state()?.visibilityRestored).toBe(true);
  });

  it('a second opening for the same baseline is blocked until it is restored or dropped; none without a thumbnail baseline', () => {
    expect(latch.open(BASELINE, { epoch: 6, mode: 'count:2' })).toBe(false);
    expect(latch.state()?.epoch).toBe(5);
    latch.drop('left-thumbnail-monitoring');
    expect(latch.state()).toBeNull();
    expect(latch.open({ ...BASELINE, targetBaseline: 'video' }, { epoch: 6, mode: null })).toBe(false);
    expect(latch.open(null, { epoch: 6, mode: null })).toBe(false);
    expect(latch.open(BASELINE, { epoch: 6, mode: 'count:2' })).toBe(true);
  });
});
