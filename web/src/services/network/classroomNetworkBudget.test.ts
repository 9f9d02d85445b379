import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import type { MonitoringEventInput } from '../monitoring/monitoringLogger';
import { createClassroomNetworkBudget, perStudentBitrate, type NetworkSnapshot } from './classroomNetworkBudget';
import { createShareNetworkFeedback } from './shareNetworkFeedback';
import { isSignificantFailure, receiveDelta, summariseReceiveFailure } from './receiveFailure';

function setup() {
  const clock = new FakeTimers();
  const events: { severity: string; event: MonitoringEventInput }[] = [];
  const warnings: unknown[][] = [];
  const budget = createClassroomNetworkBudget({
    now: clock.now,
    log: (severity, event) => void events.push({ severity, event }),
    warn: (...args) => void warnings.push(args),
  });
  const heard: [NetworkSnapshot, string][] = [];
  budget.subscribe((snapshot, reason) => void heard.push([snapshot, reason]));
  const codes = (code: string) => events.filter(({ event }) => event.eventCode === code);
  return { clock, budget, events, warnings, heard, codes };
}

const bad = { source: 'share', lossPct: 8, rttMs: 50 };
const good = { source: 'share', lossPct: 0.2, rttMs: 20 };

describe('classroom network budget: bitrates', () => {
  it.each([
    ['normal', 20, 1_250_000],
    ['low', 20, 500_000],
    ['low', 40, 300_000],
    ['high', 2, 2_500_000],
    ['normal', Number.NaN, 2_500_000],
  ] as const)('share at %s for %s students: %i bps', (tier, studentCount, expected) => {
    expect(perStudentBitrate({ tier, studentCount, maxBps: 2_500_000 })).toBe(expected);
  });

  it('halves the share when real-time students exist, and announces the inputs that change the numbers', () => {
    const { budget, heard, codes } = setup();
    budget.setShareState({ active: true, studentCount: 20 });
    expect(budget.getSnapshot().shareBitrateBps).toBe(1_250_000);
    budget.setShareState({ active: true, studentCount: 10 });
    budget.setRealtimeStudents(['s2', 's1', 's2']);
    const snapshot = budget.getSnapshot();
    expect(snapshot.shareBitrateBps).toBe(1_250_000);
    expect(snapshot.realtimeStudentCount).toBe(2);
    expect(snapshot.realtimeBitrateBps).toBe(4_000_000);
    expect(budget.getRealtimeStudentIds()).toEqual(['s1', 's2']);
    // A repeated share state changes nothing and is not announced; a start tier always is.
    budget.setShareState({ active: true });
    budget.setStartTier({ tier: 'normal', reason: 'stored' });
    budget.resetClassState();
    expect(heard.map(([, reason]) => reason)).toEqual([
      'share:on:20',
      'share:on:10',
      'realtime:2',
      'start-tier:stored',
      'class-ended',
    ]);
    expect(budget.getSnapshot()).toMatchObject({ shareActive: false, shareStudentCount: 0, realtimeStudentCount: 0 });
    const last = codes('CLASSROOM_NETWORK_TIER_STATE').at(-1)!.event;
    expect(last).toMatchObject({ module: 'ClassroomNetwork', origin: 'js-network', sinks: { backend: 'none' } });
    expect(JSON.parse(last.message)).toEqual({ reason: 'class-ended', ...budget.getSnapshot() });
  });

  it('keeps announcing to the other listeners when one throws', () => {
    const { budget, heard, warnings } = setup();
    budget.subscribe(() => {
      throw new Error('boom');
    });
    budget.setSelection('low');
    expect(heard).toHaveLength(1);
    expect(warnings).toEqual([['[ClassroomNetwork] LISTENER_FAILED', 'selection:low', 'boom']]);
  });
});

describe('classroom network budget: automatic tier', () => {
  it('downgrades once for two bad samples 1 s apart, not again 10 s later', () => {
    const { clock, budget, heard } = setup();
    budget.observe(bad);
    clock.advance(1_000);
    budget.observe(bad);
    expect(budget.getSnapshot().tier).toBe('low');
    expect(heard.at(-1)![1]).toBe('feedback:down:share:loss=8:rtt=50:fail=-');
    clock.advance(10_000);
    budget.setStartTier({ tier: 'normal', reason: 'test' });
    heard.length = 0;
    // A fresh controller: the 20 s spacing is about downgrades, not about the tier itself.
    budget.observe(bad);
    clock.advance(1_000);
    budget.observe(bad);
    clock.advance(10_000);
    budget.observe(bad);
    expect(heard.map(([, reason]) => reason)).toEqual(['feedback:down:share:loss=8:rtt=50:fail=-']);
    expect(budget.getSnapshot().tier).toBe('low');
  });

  it('holds back an upgrade for 120 s after a downgrade, then goes up', () => {
    const { clock, budget } = setup();
    budget.observe(bad);
    clock.advance(1_000);
    budget.observe(bad);
    const tiers: string[] = [];
    for (let second = 10; second <= 130; second += 10) {
      clock.advance(10_000);
      budget.observe(good);
      tiers.push(budget.getSnapshot().tier);
    }
    // Good samples from 11 s: 60 s of them by 71 s, but the downgrade was at 1 s.
    expect(tiers.indexOf('normal')).toBe(tiers.findIndex((_, i) => 11 + i * 10 >= 121));
  });

  it('a sample with only a mild loss breaks the good run', () => {
    const { clock, budget } = setup();
    for (let i = 0; i < 6; i++) {
      budget.observe(good);
      clock.advance(10_000);
    }
    budget.observe({ source: 'share', lossPct: 2 });
    clock.advance(10_000);
    budget.observe(good);
    expect(budget.getSnapshot().tier).toBe('normal');
    for (let i = 0; i < 6; i++) {
      clock.advance(10_000);
      budget.observe(good);
    }
    expect(budget.getSnapshot().tier).toBe('high');
  });

  it('a fixed "high" never moves, but failures are still logged once per source per 30 s', () => {
    const { clock, budget, codes } = setup();
    budget.setSelection('high');
    const failure = { failing: 3, expected: 4 };
    for (let i = 0; i < 5; i++) {
      budget.observe({ ...bad, failure });
      clock.advance(10_000);
    }
    expect(budget.getSnapshot()).toMatchObject({ tier: 'high', autoTier: 'normal' });
    const logged = codes('CLASSROOM_NETWORK_RECEIVE_FAILURE');
    expect(logged).toHaveLength(2);
    expect(JSON.parse(logged[0].event.message)).toEqual({
      source: 'share',
      fail: '3/4',
      lossPct: 8,
      rttMs: 50,
      selection: 'high',
      tier: 'high',
    });
  });
});

describe('receive failures', () => {
  it.each([
    [{ failing: 1, expected: 3 }, false],
    [{ failing: 2, expected: 8 }, true],
    [{ failing: 1, expected: 1 }, true],
    [{ failing: 1, expected: 5 }, false],
    [{ failing: 0, expected: 4 }, false],
    [{ failing: Number.NaN, expected: 4 }, false],
  ])('%o significant: %s', (failure, significant) => {
    expect(isSignificantFailure(failure)).toBe(significant);
  });

  it('counts anonymous failures only beyond the students not yet judged, capped by the connected count', () => {
    const base = { expectedIds: ['a', 'b', 'c', 'd'], judgedIds: ['a', 'b', 'c'], failingIds: ['a', 'x'] };
    expect(summariseReceiveFailure({ ...base, judgedIds: [] })).toBeNull();
    expect(summariseReceiveFailure(base)).toEqual({ failing: 1, expected: 3 });
    expect(summariseReceiveFailure({ ...base, anonymousFailingCount: 3 })).toEqual({ failing: 2, expected: 3 });
    expect(summariseReceiveFailure({ ...base, anonymousFailingCount: 9, connectedCount: 2 })).toEqual({
      failing: 2,
      expected: 3,
    });
  });

  it('judges real-time students only after 30 s in the expected set', () => {
    const { clock, budget } = setup();
    budget.setRealtimeStudents(['a', 'b']);
    clock.advance(20_000);
    budget.setRealtimeStudents(['a', 'b', 'c']);
    clock.advance(10_000);
    expect(budget.resolveRealtimeReceiveFailure(['a', 'c'])).toEqual({ failing: 1, expected: 2 });
  });
});

describe('share feedback', () => {
  it('sets the share state, waits 30 s after the session start, and feeds each statistics sample once', () => {
    const { clock, budget } = setup();
    const fed: unknown[] = [];
    const spy = { ...budget, observe: (feedback: unknown) => void fed.push(feedback) };
    const feedback = createShareNetworkFeedback({ now: clock.now, budget: spy });
    feedback.startSession();
    const expectation = { expectedStudentIds: ['a', 'b', 'c', 'd'], stalledStudentIds: ['a', 'b'] };
    const stats = (sampledAtMs: number) => ({
      connected_peer_count: 4,
      peer_network_summary: { sampled_at_ms: sampledAtMs, loss_pct_median: 1.5, rtt_ms_median: 40 },
    });
    feedback.observe(stats(1), expectation);
    expect(budget.getSnapshot()).toMatchObject({ shareActive: true, shareStudentCount: 4 });
    clock.advance(30_000);
    feedback.observe(stats(1), expectation);
    feedback.observe(stats(2), expectation);
    feedback.suppressFailureForTeacherRejoin();
    feedback.observe(stats(2), expectation);
    expect(fed).toEqual([
      { source: 'share', lossPct: 1.5, rttMs: 40, failure: null },
      { source: 'share', failure: { failing: 2, expected: 4 } },
      { source: 'share', lossPct: 1.5, rttMs: 40, failure: { failing: 2, expected: 4 } },
    ]);
  });
});

describe('receive delta', () => {
  const previous = {
    sampledAtMs: 0,
    bytesReceived: 1_000_000,
    framesDecoded: 100,
    packetsReceived: 1_000,
    packetsLost: 10,
    framesDropped: 2,
    jitter: 0.0123,
  };
  it.each([
    [
      'a healthy stream',
      { sampledAtMs: 30_000, bytesReceived: 4_750_000, framesDecoded: 1_000, packetsReceived: 1_990, packetsLost: 20 },
      { fps: 30, mbps: 1, lossPct: 1, stalled: false },
    ],
    [
      'counters that went backwards are unknown',
      { sampledAtMs: 30_000, bytesReceived: 10, framesDecoded: 5, packetsReceived: 3, packetsLost: 0 },
      { fps: null, mbps: null, lossPct: null, stalled: null },
    ],
    [
      'no new packets: stalled, its loss unknown',
      { sampledAtMs: 30_000, bytesReceived: 1_000_000, framesDecoded: 100, packetsReceived: 1_000, packetsLost: 15 },
      { fps: 0, mbps: 0, lossPct: null, stalled: true },
    ],
    [
      'a trickle without decoded frames is stalled',
      { sampledAtMs: 30_000, bytesReceived: 1_100_000, framesDecoded: 100, packetsReceived: 1_050, packetsLost: 10 },
      { fps: 0, mbps: 0.03, lossPct: null, stalled: true },
    ],
    [
      'time that did not advance is unknown',
      { sampledAtMs: 0, bytesReceived: 2_000_000, framesDecoded: 200, packetsReceived: 2_000, packetsLost: 10 },
      { fps: null, mbps: null, lossPct: 0, stalled: null },
    ],
  ])('%s', (_, current, expected) => {
    expect(receiveDelta(previous, { ...current, frameWidth: 1280, jitter: 0.0123 })).toMatchObject({
      ...expected,
      width: 1280,
      height: null,
      jitterMs: 12,
    });
  });
});
