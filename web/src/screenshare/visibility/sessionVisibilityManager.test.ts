import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { SurveillanceRestoreLatch } from '../monitoring/restoreLatch';
import { clientOfRealtimeSession } from './sessionClient';
import { SessionOperationLock } from './sessionLock';
import { SessionVisibilityManager } from './sessionVisibilityManager';
import type { RestoreLatchReports, SessionInstance } from './visibilityTypes';
import type { LatchIdentity } from './visibilityTypes';
import { PauseResumeFactory, type PausableMedia } from './pauseResumeAdapter';
import { createGlobalSessionVisibilityConsole, MAX_SAMPLES, SAMPLE_INTERVAL_MS } from './globalConsole';

const quiet = () => ({ log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() });

function setup(restore?: RestoreLatchReports) {
  const timers = new FakeTimers();
  const log = quiet();
  const manager = new SessionVisibilityManager({ enabled: true, timers, log });
  if (restore) manager.attachRestoreLatch(restore);
  const calls: string[] = [];
  const register = (sessionId: string): SessionInstance => {
    const instance = {
      pause: () => (calls.push(`pause ${sessionId}`), true),
      resume: () => (calls.push(`resume ${sessionId}`), true),
    };
    manager.registerSession(sessionId, 'normal', instance);
    return instance;
  };
  return { timers, log, manager, calls, register };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('client of a realtime session id', () => {
  it.each([
    ['h264-rx-student-1-42', 'student-1'],
    ['receiver_student-7_10.0.0.5_5004', 'student-7'],
    ['receiver_student-7_5004_ab12', 'student-7'],
    ['screen_share_special-room-3_live', 'special-room-3'],
    ['rx-student-9-1712345678', 'student-9'],
    ['rx-student-9', 'student-9'],
    ['rx-student-9-12', 'student-9-12'],
    ['rx-Student-9-1712345678', null],
    ['rx-student--9', null],
    ['h264-rx-Student-1-42', null],
    ['screen_share_student--1_live', null],
    ['recv-rt-student-1', null],
    ['student-1', null],
  ])('%s gives %s', (sessionId, client) => {
    expect(clientOfRealtimeSession(sessionId)).toBe(client);
  });
});

describe('surveillance returns', () => {
  it.each([
    { name: 'same signature within the hold keeps the epoch', latch: false, gaps: [0, 1_000], epochs: [1, 1] },
    { name: 'a third return after the hold opens a new one', latch: false, gaps: [0, 1_000, 1_800], epochs: [1, 1, 2] },
    {
      name: 'with a latch the same signature keeps it at any distance',
      latch: true,
      gaps: [0, 60_000],
      epochs: [1, 1],
    },
  ])('$name', ({ latch, gaps, epochs }) => {
    const identity: LatchIdentity = { baselineAuthorityKey: 'bak-1', contractSessionId: 'contract-1', epoch: 3 };
    const reports: RestoreLatchReports = {
      latch: () => (latch ? identity : null),
      authorityHoldActive: () => false,
      noteTransportReady: vi.fn(),
      noteVisibilitySettled: vi.fn(),
      noteCompletionMarker: vi.fn(),
    };
    const { timers, manager } = setup(reports);
    const seen = gaps.map((gap) => {
      timers.advance(gap);
      return manager.noteSurveillanceReturnBegin(['student-2', 'student-1'], 'focus-return');
    });
    expect(seen).toEqual(epochs);
  });

  it('a different set of students is another signature', () => {
    const { manager } = setup();
    expect(manager.noteSurveillanceReturnBegin(['student-1'], 'r')).toBe(1);
    expect(manager.noteSurveillanceReturnBegin(['student-2'], 'r')).toBe(2);
    expect(manager.noteSurveillanceReturnBegin(['student-2'], 'r')).toBe(2);
  });

  it('holds the returning students: released becomes pending_restore, visible, and losses are ignored until the hold ends', () => {
    const { timers, manager } = setup();
    manager.registerSurveillanceSession('student-1', { clientId: 'student-1', ownershipState: 'released' });
    manager.noteSurveillanceReturnBegin(['student-1'], 'r');
    expect(manager.getSurveillanceVisibility('student-1')).toMatchObject({
      ownershipState: 'pending_restore',
      authoritativeVisible: true,
      restoreEpoch: 1,
      holdUntil: timers.now() + 1_800,
    });
    manager.updateSurveillanceSession('student-1', { authoritativeVisible: false, ownershipState: 'released' });
    expect(manager.getSurveillanceVisibility('student-1')).toMatchObject({
      ownershipState: 'pending_restore',
      authoritativeVisible: true,
    });
    timers.advance(1_800);
    manager.updateSurveillanceSession('student-1', { authoritativeVisible: false, ownershipState: 'released' });
    expect(manager.getSurveillanceVisibility('student-1')).toMatchObject({
      ownershipState: 'released',
      authoritativeVisible: false,
    });
  });

  it('unregistering a held session keeps it pending_restore and visible; after the hold it is removed', () => {
    const { timers, manager } = setup();
    manager.registerSurveillanceSession('recv-student-1-a', {
      clientId: 'student-1',
      producerAlive: true,
      consumerBound: true,
      ownershipState: 'owned',
    });
    manager.noteSurveillanceReturnBegin(['student-1'], 'r');
    manager.unregisterSession('student-1');
    expect(manager.getSurveillanceVisibility('student-1')).toMatchObject({
      ownershipState: 'pending_restore',
      authoritativeVisible: true,
      producerAlive: false,
      consumerBound: false,
    });
    expect(manager.getAuthoritativeVisibleClientIds()).toEqual(['student-1']);
    timers.advance(2_000);
    manager.unregisterSession('student-1');
    expect(manager.getCurrentState().surveillanceSessionCount).toBe(0);
    // An unknown student reads as a released, invisible placeholder.
    expect(manager.getSurveillanceVisibility('student-1')).toMatchObject({
      ownershipState: 'released',
      authoritativeVisible: false,
      producerAlive: false,
      consumerBound: false,
      canonicalizationState: 'placeholder',
    });
  });

  it('unregistering one runtime key falls back to another, then to deferred canonicalisation', () => {
    const { manager } = setup();
    manager.registerSurveillanceSession('recv-a', { clientId: 'student-1' });
    manager.registerSurveillanceSession('recv-b', { clientId: 'student-1' });
    manager.unregisterSession('recv-b');
    expect(manager.getSurveillanceVisibility('student-1')).toMatchObject({ runtimeSessionKey: 'recv-a' });
    manager.unregisterSession('recv-a');
    expect(manager.getSurveillanceVisibility('student-1')).toMatchObject({
      runtimeSessionKey: null,
      canonicalizationState: 'deferred',
    });
  });

  it('active streams own their students; an absent owned student waits for restore', () => {
    const { manager } = setup();
    manager.consumeProjectedActiveStreams([
      { clientId: 'student-1', authoritativeSource: 'dc-thumbnail', sessionId: 'recv-student-1' },
      { clientId: 'student-2' },
    ]);
    expect(manager.getSurveillanceVisibility('student-1')).toMatchObject({
      ownershipState: 'owned',
      authoritativeVisible: true,
      runtimeSessionKey: 'recv-student-1',
      canonicalizationState: 'canonicalized',
    });
    manager.consumeProjectedActiveStreams([{ clientId: 'student-1' }]);
    expect(manager.getSurveillanceVisibility('student-2').ownershipState).toBe('pending_restore');
  });
});

describe('visibility plans', () => {
  it('grid mode plays six sessions a page in registration order', async () => {
    const { manager, calls, register } = setup();
    const ids = Array.from({ length: 12 }, (_, i) => `screen_share_student-${i + 1}_live`);
    ids.forEach(register);
    await manager.updateVisibility({ mode: 'grid', currentPage: 0, selectedSession: null });
    expect(calls).toEqual(ids.slice(6).map((id) => `pause ${id}`));
    calls.length = 0;
    await manager.updateVisibility({ mode: 'grid', currentPage: 1, selectedSession: null });
    expect(calls).toEqual([...ids.slice(0, 6).map((id) => `pause ${id}`), ...ids.slice(6).map((id) => `resume ${id}`)]);
    expect(manager.getCurrentState()).toMatchObject({ sessionCount: 12, visibleSessionCount: 6 });
    expect(manager.getCurrentState().metrics).toMatchObject({ pauseCount: 12, resumeCount: 6 });
  });

  it('fullscreen plays the selected student only; realtime mode plays all and pauses nothing', async () => {
    const { manager, calls, register } = setup();
    ['h264-rx-student-1-1', 'h264-rx-student-2-1', 'h264-rx-student-1-2'].forEach(register);
    await manager.updateVisibility({ mode: 'fullscreen', selectedSession: 'h264-rx-student-1-1', currentPage: 0 });
    expect(calls).toEqual(['pause h264-rx-student-2-1']);
    expect(manager.getSessionStates().map((s) => s.state)).toEqual(['fullscreen', 'hidden', 'fullscreen']);
    calls.length = 0;
    await manager.updateVisibility({ mode: 'realtime', selectedSession: null, currentPage: 0 });
    expect(calls).toEqual(['resume h264-rx-student-2-1']);
  });

  it('a session whose student is visible through another session is not paused (counted as skipped)', async () => {
    const { manager, calls, register } = setup();
    for (let i = 1; i <= 6; i++) register(`h264-rx-student-${i}-1`);
    register('h264-rx-student-1-2');
    await manager.updateVisibility({ mode: 'grid', currentPage: 0, selectedSession: null });
    expect(calls).toEqual([]);
    expect(manager.getCurrentState().metrics.skippedOperations).toBe(1);
  });

  it('thumbnail mode with protected students and no resolved session is deferred', async () => {
    const { manager } = setup();
    manager.noteSurveillanceReturnBegin(['student-1', 'student-2'], 'r');
    await manager.updateVisibility({ mode: 'thumbnail', currentPage: 0, selectedSession: null });
    const plan = manager.getCommittedExecutionPlanSnapshot()!;
    expect(plan.commitState).toBe('deferred-unresolved-session');
    expect(plan.pauseProtectedClientIds.sort()).toEqual(['student-1', 'student-2']);
    expect(plan.unresolvedAuthoritativeClientIds.map((u) => u.reason)).toEqual([
      'no-realtime-session',
      'no-realtime-session',
    ]);
  });

  it('thumbnail mode keeps the returning students’ realtime sessions playing until the hold ends', async () => {
    const { timers, manager, calls, register } = setup();
    register('h264-rx-student-1-1');
    register('h264-rx-student-2-1');
    await manager.updateVisibility({ mode: 'grid', currentPage: 1, selectedSession: null });
    calls.length = 0;
    await manager.updateVisibility({ mode: 'thumbnail', currentPage: 0, selectedSession: null });
    expect(calls).toEqual([]);
    manager.noteSurveillanceReturnBegin(['student-1'], 'r');
    await flush();
    expect(calls).toEqual(['resume h264-rx-student-1-1']);
    const plan = manager.getCommittedExecutionPlanSnapshot()!;
    expect(plan).toMatchObject({ commitState: 'committed', pauseProtectedSessionIds: ['h264-rx-student-1-1'] });
    expect(manager.getPauseGuardDecision('h264-rx-student-1-1')).toMatchObject({
      allowed: false,
      reason: 'pause-protected-session',
    });
    manager.updateSurveillanceSession('student-1', { authoritativeVisible: false, ownershipState: 'released' });
    timers.advance(1_800);
    manager.updateSurveillanceSession('student-1', { authoritativeVisible: false, ownershipState: 'released' });
    timers.advance(0);
    await flush();
    expect(calls).toEqual(['resume h264-rx-student-1-1', 'pause h264-rx-student-1-1']);
    expect(manager.getPauseGuardDecision('h264-rx-student-1-1').allowed).toBe(true);
  });

  it('reconciles in thumbnail mode: at most one micro-task and one 0 ms timer pending', async () => {
    const { timers, manager } = setup();
    const updates = vi.fn();
    manager.on('visibility-updated', updates);
    manager.consumeProjectedActiveStreams([{ clientId: 'student-1' }]);
    manager.registerSurveillanceSession('student-2', {});
    timers.advance(0);
    await flush();
    expect(updates).toHaveBeenCalledTimes(1);
    manager.triggerImmediateCanonicalizationOnFreshReceipt({ clientId: 'student-1', reason: 'a' });
    manager.triggerImmediateCanonicalizationOnFreshReceipt({ clientId: 'student-2', reason: 'b' });
    await flush();
    expect(updates).toHaveBeenCalledTimes(2);
    await manager.updateVisibility({ mode: 'grid', currentPage: 0, selectedSession: null });
    manager.registerSurveillanceSession('student-3', {});
    timers.advance(0);
    await flush();
    expect(updates).toHaveBeenCalledTimes(3);
  });

  // Every picture refreshes its student's receipt time; only a change the plan reads, or a return waiting for the
  // students' pictures, re-runs the plan.
  it('a picture that only refreshes the receipt time does not re-run the plan, unless a return waits for it', async () => {
    const { timers, manager } = setup({
      latch: () => ({ baselineAuthorityKey: 'bak-1', contractSessionId: 'contract-1', epoch: 1 }),
      authorityHoldActive: () => false,
      noteTransportReady: () => undefined,
      noteVisibilitySettled: () => undefined,
      noteCompletionMarker: () => undefined,
    });
    const updates = vi.fn();
    manager.on('visibility-updated', updates);
    const picture = (at: number) =>
      manager.updateSurveillanceSession('student-1', {
        clientId: 'student-1',
        producerAlive: true,
        consumerBound: true,
        lastThumbnailAt: at,
        runtimeSessionKey: 'recv-student-1',
      });
    const settle = async () => {
      timers.advance(0);
      await flush();
    };
    manager.consumeProjectedActiveStreams([{ clientId: 'student-1' }]);
    picture(1);
    await settle();
    const before = updates.mock.calls.length;
    for (let at = 2; at < 6; at++) picture(at);
    await settle();
    expect(updates).toHaveBeenCalledTimes(before);
    manager.updateSurveillanceSession('student-1', { producerAlive: false });
    await settle();
    expect(updates).toHaveBeenCalledTimes(before + 1);
    picture(7);
    await settle();
    expect(updates).toHaveBeenCalledTimes(before + 2);
    manager.noteSurveillanceReturnBegin(['student-1'], 'focus-return');
    await settle();
    const inReturn = updates.mock.calls.length;
    picture(8);
    await settle();
    expect(updates).toHaveBeenCalledTimes(inReturn + 1);
  });
});

describe('reports to the restore latch', () => {
  it('a return with a latch is restored once its student sends again', async () => {
    const timers = new FakeTimers();
    const latch = new SurveillanceRestoreLatch({ now: timers.now, log: quiet() });
    latch.open(
      {
        teacherId: 'teacher-1',
        baselineAuthorityKey: 'bak-1',
        contractSessionId: 'contract-1',
        currentBaseline: 'video',
        targetBaseline: 'dc-only',
        useCase: 'return',
      },
      { epoch: 4, mode: 'count:2' },
    );
    const manager = new SessionVisibilityManager({ enabled: true, timers, log: quiet() });
    manager.attachRestoreLatch({
      latch: () => {
        const state = latch.state();
        return state && { baselineAuthorityKey: 'bak-1', contractSessionId: 'contract-1', epoch: state.epoch };
      },
      authorityHoldActive: () => false,
      noteTransportReady: (report) => void latch.noteTransportReady(report),
      noteVisibilitySettled: (report) => void latch.noteVisibilitySettled(report),
      noteCompletionMarker: (report) => void latch.noteCompletionMarker(report),
    });
    await manager.updateVisibility({ mode: 'thumbnail', currentPage: 0, selectedSession: null });
    manager.consumeProjectedActiveStreams([{ clientId: 'student-1' }]);
    manager.noteSurveillanceReturnBegin(null, 'focus-return');
    await flush();
    expect(latch.state()).toMatchObject({ transportRestored: false, completionMarkerKind: null });
    timers.advance(100);
    latch.noteFreshnessRestored({ epoch: 4 });
    manager.triggerImmediateCanonicalizationOnFreshReceipt({
      clientId: 'student-1',
      runtimeSessionKey: 'recv-student-1',
      reason: 'MonitoringService.first-callback-fresh-receipt',
    });
    await flush();
    expect(latch.state()).toMatchObject({
      transportRestored: true,
      visibilityRestored: true,
      completionMarkerKind: 'surveillance-restore-complete',
      restored: true,
    });
  });
});

describe('session operation lock', () => {
  it('is re-entrant for its holder; a holder kept past 5 s is released and the waiters run in order', async () => {
    const timers = new FakeTimers();
    const log = quiet();
    const lock = new SessionOperationLock({ timers, log });
    const order: string[] = [];
    let stuck = false;
    void lock.run('stuck-holder', async () => {
      await lock.run('stuck-holder', () => order.push('re-entered'));
      stuck = true;
      await new Promise(() => undefined);
    });
    const waiters = ['first', 'second', 'third'].map((name) => lock.run(name, () => order.push(name)));
    await flush();
    expect(stuck).toBe(true);
    expect(order).toEqual(['re-entered']);
    timers.advance(4_999);
    await flush();
    expect(order).toEqual(['re-entered']);
    timers.advance(1);
    await Promise.all(waiters);
    expect(order).toEqual(['re-entered', 'first', 'second', 'third']);
    expect(log.error).toHaveBeenCalledWith('[Lock]  Deadlock detected! Auto-releasing lock held by: stuck-holder');
    expect(lock.currentHolder).toBeNull();
  });
});

describe('pause guard of the adapters', () => {
  function adapterFor(manager: SessionVisibilityManager, sessionId: string, timers: FakeTimers) {
    const log = quiet();
    const media: PausableMedia & { paused: boolean } = {
      paused: false,
      pause() {
        this.paused = true;
      },
      play() {
        this.paused = false;
      },
    };
    const factory = new PauseResumeFactory({
      inShell: () => false,
      guard: (id) => manager.getPauseGuardDecision(id),
      timers,
      log,
    });
    const adapter = factory.create(sessionId, { media: () => media, initialState: 'active' });
    return { adapter, media, log, factory };
  }

  it('a visible session asked to pause for a visibility change stays active and logs both codes; another reason pauses', async () => {
    const { timers, manager, register } = setup();
    register('h264-rx-student-1-1');
    await manager.updateVisibility({ mode: 'grid', currentPage: 0, selectedSession: null });
    const { adapter, media, log } = adapterFor(manager, 'h264-rx-student-1-1', timers);
    expect(await adapter.pause('visibility_change')).toBe(false);
    expect(adapter.getState().state).toBe('active');
    expect(media.paused).toBe(false);
    expect(log.error).toHaveBeenCalledWith(
      'VISIBILITY_PAUSE_INVARIANT_VIOLATION',
      expect.objectContaining({ reason: 'visible-session' }),
    );
    expect(log.warn).toHaveBeenCalledWith('VISIBLE_SESSION_PAUSE_BLOCKED', expect.anything());
    expect(await adapter.pause('user')).toBe(true);
    expect(adapter.getState()).toMatchObject({ state: 'paused', pauseCount: 1 });
    expect(media.paused).toBe(true);
    expect(await adapter.resume('visibility_change')).toBe(true);
    expect(media.paused).toBe(false);
  });

  it('refuses by client when the session id itself is not on screen', async () => {
    const { timers, manager } = setup();
    manager.noteSurveillanceReturnBegin(['student-5'], 'r');
    await manager.updateVisibility({ mode: 'thumbnail', currentPage: 0, selectedSession: null });
    expect(manager.getPauseGuardDecision('h264-rx-student-5-9').reason).toBe('pause-protected-client-fallback');
    const { adapter } = adapterFor(manager, 'h264-rx-student-5-9', timers);
    expect(await adapter.pause('visibility_change')).toBe(false);
  });

  it('the adapter walks its states, counts, reports a failure as error and cleans up with component_unmount', async () => {
    const timers = new FakeTimers();
    const factory = new PauseResumeFactory({
      inShell: () => false,
      guard: () => ({ allowed: true, reason: 'not-visible', snapshot: null }),
      timers,
      log: quiet(),
    });
    let failPlay = false;
    const media = {
      pause: vi.fn(),
      play: vi.fn(async () => {
        if (failPlay) throw new Error('play refused');
      }),
    };
    const adapter = factory.create('s-1', { media: () => media });
    expect(factory.create('s-1')).toBe(adapter);
    const changes: string[] = [];
    adapter.on('state_changed', (p) => changes.push(String(p.state)));
    const errors = vi.fn();
    adapter.once('error', errors);
    expect(await adapter.pause('visibility_change')).toBe(false); // loading cannot pause
    adapter.markReady();
    await adapter.pause('x');
    failPlay = true;
    expect(await adapter.resume('x')).toBe(false);
    expect(adapter.getState()).toMatchObject({ state: 'error', errorCount: 1, currentError: 'play refused' });
    expect(errors).toHaveBeenCalledTimes(1);
    failPlay = false;
    expect(await adapter.resume('x')).toBe(true);
    expect(changes).toEqual(['active', 'paused', 'error', 'active']);
    expect(factory.getStatistics()).toMatchObject({ total: 1, byState: { active: 1 }, byPlatform: { web: 1 } });
    await factory.destroy('s-1');
    expect(media.pause).toHaveBeenCalledTimes(2);
    expect(adapter.getState().state).toBe('paused');
    expect(factory.get('s-1')).toBeNull();
  });

  it('the factory gives the shell adapter in the shell, which pauses the native session too', async () => {
    const timers = new FakeTimers();
    const session = { pause: vi.fn(), resume: vi.fn() };
    const loading = vi.fn();
    const factory = new PauseResumeFactory({
      inShell: () => true,
      guard: () => ({ allowed: true, reason: 'not-visible', snapshot: null }),
      timers,
      log: quiet(),
    });
    const adapter = factory.create('s-1', {
      desktopSession: session,
      desktopUpdateLoadingState: loading,
      initialState: 'active',
    });
    expect(adapter.platform).toBe('desktop');
    await adapter.pause('visibility_change');
    await adapter.resume('visibility_change');
    expect(session.pause).toHaveBeenCalledTimes(1);
    expect(session.resume).toHaveBeenCalledTimes(1);
    expect(loading.mock.calls).toEqual([[true], [false]]);
    expect(factory.create('s-2', { webFallback: true }).platform).toBe('web');
    expect(factory.create('s-1', { forceRecreate: true })).not.toBe(adapter);
  });
});

describe('console object', () => {
  it('samples every 5 s up to 720 samples, compares on stop, and ends with the manager clean-up', async () => {
    const { timers, manager, register } = setup();
    const consoleObject = createGlobalSessionVisibilityConsole(manager, timers, quiet());
    expect(consoleObject.startMonitoring()).toBe(true);
    expect(consoleObject.startMonitoring()).toBe(false);
    register('h264-rx-student-1-1');
    register('h264-rx-student-2-1');
    await manager.updateVisibility({ mode: 'fullscreen', selectedSession: 'h264-rx-student-1-1', currentPage: 0 });
    timers.advance(SAMPLE_INTERVAL_MS * 800);
    expect(consoleObject.getSamples()).toHaveLength(MAX_SAMPLES);
    const comparison = consoleObject.stopMonitoring()!;
    expect(comparison.delta).toMatchObject({ sessionCount: 2, pauseCount: 1 });
    expect(comparison.durationMs).toBe(SAMPLE_INTERVAL_MS * 800);
    expect(consoleObject.generateReport()).toContain('h264-rx-student-2-1 [normal] hidden client student-2');
    expect(consoleObject.help()).toContain('startMonitoring');
    consoleObject.startMonitoring();
    manager.cleanup();
    expect(timers.count()).toBe(0);
    expect(consoleObject.stopMonitoring()).toBeNull();
  });
});
