// The thumbnail liveness watch on explicit time: the escalation of a student whose pictures stop, the seed mint cap,
// the roster-lane reconcile and the missing-screen episodes.
import { beforeEach, describe, expect, it } from 'vitest';
import type { ReceiveSeed } from '../receive-context/envelope';
import { ThumbnailLivenessWatchdog, type LivenessActions } from './thumbnailLiveness';

const S = 'student-1';
let calls: string[];
let reports: { cause: string; clientId: string }[];
let lines: string[];
let epoch: number;
let mintable: boolean;
let room: string[];
let nudging: boolean;
let channelOpen: boolean;
let reconcileResult: string;
let watchdog: ThumbnailLivenessWatchdog;

const actions = (): LivenessActions => ({
  canNudge: () => nudging,
  nudge: (id) => void calls.push(`nudge:${id}`),
  redeliverSuperseding: (id, seed) => void calls.push(`l2:${id}:${seed.epoch}`),
  hardReoffer: (id, seed) => void calls.push(`l3:${id}:${seed.epoch}`),
  canReachOverDataChannel: () => channelOpen,
  shouldSuppressRecovery: () => false,
  getRoomStudentIds: () => room,
  reconcileLane: (id) => (calls.push(`reconcile:${id}`), reconcileResult),
  mintSupersedingSeed: (): ReceiveSeed | null =>
    mintable ? { teacherId: 'teacher-1', lineageId: 'lin', epoch: ++epoch, targetBaseline: 'dc-only' } : null,
});

beforeEach(() => {
  calls = [];
  reports = [];
  lines = [];
  epoch = 0;
  mintable = true;
  room = [S];
  nudging = true;
  channelOpen = true;
  reconcileResult = 'dispatched';
  watchdog = new ThumbnailLivenessWatchdog({
    active: () => true,
    report: (event) => void reports.push(event),
    log: { info: (line: string) => void lines.push(line), warn: (line: string) => void lines.push(line) },
  });
});

// Pictures every 1.5 s up to `until`, then rounds every 250 ms; records each action with its time.
function stallAfter(until: number, roundsUntil: number, ids = [S]): { at: number; call: string }[] {
  for (let t = 0; t <= until; t += 1_500) for (const id of ids) watchdog.noteSample(id, t);
  const timeline: { at: number; call: string }[] = [];
  for (let t = until; t <= roundsUntil; t += 250) {
    const before = calls.length;
    watchdog.runRound(t, actions());
    for (const call of calls.slice(before)) timeline.push({ at: t - until, call });
  }
  return timeline;
}

describe('escalation', () => {
  it('goes suspect after 3 s, recovering after 5.25 s, then nudge, superseding redelivery, two hard re-offers', () => {
    for (let t = 0; t <= 6_000; t += 1_500) watchdog.noteSample(S, t);
    const health = (at: number) => (watchdog.runRound(6_000 + at, actions()), watchdog.getHealth(S));
    expect(health(3_000).health).toBe('healthy');
    expect(health(3_250)).toMatchObject({ health: 'suspect' });
    expect(calls).toEqual([]);
    expect(health(5_250).health).toBe('suspect');
    expect(health(5_500)).toMatchObject({ health: 'recovering', reason: 'frame-stall-l1', recoveryLevel: 1 });

    const timeline: { at: number; call: string }[] = [];
    for (let t = 5_750; t <= 80_000; t += 250) {
      const before = calls.length;
      watchdog.runRound(6_000 + t, actions());
      for (const call of calls.slice(before)) timeline.push({ at: t, call });
    }
    expect([{ at: 5_500, call: `nudge:${S}` }, ...timeline]).toEqual([
      { at: 5_500, call: `nudge:${S}` },
      { at: 10_500, call: `l2:${S}:1` },
      { at: 15_500, call: `l3:${S}:2` },
      { at: 23_500, call: `l3:${S}:3` },
      { at: 53_500, call: `l3:${S}:4` },
    ]);
    expect(watchdog.getHealth(S)).toMatchObject({ health: 'recovering', reason: 'offline-gated-present' });
    expect(reports.filter((r) => r.cause === 'recovery_l3_reoffer')).toHaveLength(3);

    // Gone from the room, the exhausted student is offline; a picture brings it back.
    room = [];
    watchdog.runRound(6_000 + 80_250, actions());
    expect(watchdog.getHealth(S)).toMatchObject({ health: 'offline', reason: 'recovery-exhausted' });
    expect(reports.map((r) => r.cause)).toContain('liveness_offline');
    watchdog.noteSample(S, 6_000 + 81_000);
    expect(watchdog.getHealth(S)).toMatchObject({ health: 'healthy', recoveryLevel: 0 });
    expect(reports.at(-1)?.cause).toBe('liveness_recovered');
  });

  // [case, can nudge, data channel open, first action]
  const firsts: [string, boolean, boolean, string][] = [
    ['with nudging', true, true, `nudge:${S}`],
    ['without nudging', false, true, `l2:${S}:1`],
    ['with a closed data channel', true, false, `l2:${S}:1`],
  ];
  it.each(firsts)('the first attempt %s is %s', (_case, canNudge, open, first) => {
    nudging = canNudge;
    channelOpen = open;
    expect(stallAfter(6_000, 12_000)[0]).toEqual({ at: 5_500, call: first });
  });

  it('mints at most three seeds in 10 s: a fourth stall reuses the third', () => {
    nudging = false;
    const ids = ['student-1', 'student-2', 'student-3', 'student-4'];
    room = ids;
    const timeline = stallAfter(6_000, 11_500, ids);
    expect(timeline.map((entry) => entry.call)).toEqual([
      'l2:student-1:1',
      'l2:student-2:2',
      'l2:student-3:3',
      'l2:student-4:3',
    ]);
    expect(lines).toContain('[MonitoringService] THUMBNAIL_LIVENESS_CAPPED_SEED_REUSED');
  });

  it('makes no attempt without a seed, and reports a capped mint once', () => {
    nudging = false;
    mintable = false;
    stallAfter(6_000, 12_000);
    expect(watchdog.getHealth(S)).toMatchObject({ health: 'recovering', reason: 'l-mint-unavailable' });
    expect(calls).toEqual([]);

    mintable = true;
    const ids = ['student-1', 'student-2', 'student-3', 'student-4', 'student-5'];
    room = ids;
    for (const id of ids) watchdog.noteSample(id, id < 'student-4' ? 20_000 : 21_000);
    // Three stalls mint three seeds; with the memory of the last one gone, the next two are capped.
    watchdog.runRound(26_000, actions());
    watchdog.forgetSeeds();
    watchdog.runRound(27_000, actions());
    expect(calls).toEqual(['l2:student-1:1', 'l2:student-2:2', 'l2:student-3:3']);
    expect(reports.filter((r) => r.cause === 'recovery_rate_capped')).toHaveLength(1);
    expect(watchdog.getHealth('student-5')).toMatchObject({ health: 'recovering', reason: 'l-mint-capped' });
  });
});

describe('the roster and missing screens', () => {
  it('reconciles a student without a lane after 10 s, once per 30 s; "throttled" is not an attempt', () => {
    room = ['student-9'];
    const at: number[] = [];
    for (let t = 0; t <= 75_000; t += 1_000) {
      const before = calls.length;
      if (t === 40_000) reconcileResult = 'throttled';
      if (t === 42_000) reconcileResult = 'dispatched';
      watchdog.runRound(t, actions());
      if (calls.length > before) at.push(t);
    }
    expect(at).toEqual([10_000, 40_000, 41_000, 42_000, 72_000]);
  });

  // [case, rounds (time, in room, picture), screen_missing reports, resolved reports]
  it.each([
    ['missing 29 s', 29_000, 0],
    ['missing 30 s', 30_000, 1],
  ])('%s: %s ms of absence opens %i episode(s)', (_case, span, opened) => {
    room = ['student-9'];
    reconcileResult = 'recv-alive';
    for (let t = 0; t <= span; t += 1_000) watchdog.runRound(t, actions());
    expect(reports.filter((r) => r.cause === 'screen_missing')).toHaveLength(opened);
    watchdog.noteSample('student-9', span + 500);
    watchdog.runRound(span + 1_000, actions());
    expect(reports.filter((r) => r.cause === 'screen_missing_resolved')).toHaveLength(opened);
  });

  it('does not count a gap of more than 60 s between rounds', () => {
    room = ['student-9'];
    reconcileResult = 'recv-alive';
    watchdog.runRound(0, actions());
    watchdog.runRound(20_000, actions());
    watchdog.runRound(85_000, actions());
    watchdog.runRound(90_000, actions());
    expect(reports.filter((r) => r.cause === 'screen_missing')).toHaveLength(0);
    watchdog.runRound(100_000, actions());
    expect(reports.filter((r) => r.cause === 'screen_missing')).toHaveLength(1);
  });
});

describe('share-transition grace', () => {
  it('holds off recovery for 30 s for students whose last picture came before the share changed', () => {
    for (let t = 0; t <= 6_000; t += 1_500) watchdog.noteSample(S, t);
    watchdog.noteShareTransitionGrace(7_000, 'teacher-share-started');
    for (let t = 7_000; t < 37_000; t += 1_000) watchdog.runRound(t, actions());
    expect(calls).toEqual([]);
    expect(watchdog.getHealth(S).health).toBe('healthy');
    // After the grace the silence counts again, from the last round of the grace.
    for (let t = 37_000; t <= 42_000; t += 250) watchdog.runRound(t, actions());
    expect(watchdog.getHealth(S).health).toBe('recovering');
    expect(calls).toEqual(['nudge:student-1']);
  });

  it('a student sending pictures after the change is judged as usual', () => {
    watchdog.noteShareTransitionGrace(0, 'teacher-share-ended:stop');
    for (let t = 0; t <= 3_000; t += 1_500) watchdog.noteSample(S, t);
    for (let t = 3_000; t <= 9_000; t += 250) watchdog.runRound(t, actions());
    expect(calls).toEqual(['nudge:student-1']);
  });
});
