// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, handler } from '../../testing/fakeOrvel';
import { classifyFault, type ExecutionSnapshot, type FaultSignal } from './authorityResync';
import type { BaselineDescriptor, LifecycleSnapshot } from './host';
import { removalFaultClass } from './removal';
import { recoveryDelayMs } from './runtimeController';
import { TransmitAcknowledgement } from './transmitAck';
import type { TransmitResponse } from '../../services/featureSockets/screenShareService';
import { callsAt, createHarness, peerOf, SESSION, TEACHER, type Harness } from '../../testing/nativeBroadcastHarness';

let h: Harness;
let baseline: BaselineDescriptor | null;
let lifecycle: LifecycleSnapshot | null;
let transition: boolean;

beforeEach(() => {
  for (const level of ['info', 'debug', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  baseline = null;
  lifecycle = null;
  transition = false;
  h = createHarness(['student-1', 'student-2'], {
    baseline: {
      getBaseline: () => baseline,
      getLifecycleSnapshot: () => lifecycle,
      hasActiveTransition: () => transition,
    },
  });
});
afterEach(() => {
  h.uninstall();
  vi.restoreAllMocks();
});

// The native broadcast runs and the student is in `state` with an intent of the current generation.
function arrange(id: string, state: 'queued' | 'initializing' | 'active' | 'awaiting-answer' | 'none') {
  const { setup, intents, authority } = h.rt.ctx;
  h.controller.enable(SESSION);
  intents.record(id, 'explicit-start', 'test');
  if (state === 'queued') setup.queued.add(id);
  if (state === 'initializing') setup.initializing.add(id);
  if (state === 'initializing' || state === 'active' || state === 'awaiting-answer') setup.active.add(id);
  if (state === 'awaiting-answer') setup.awaitingAnswer.add(id);
  authority.noteChange(id);
}

describe('ingress decision for a student candidate', () => {
  const rows: [string, () => string, string, string][] = [
    [
      'on a student client',
      () => ((h.room.currentClientId = 'student-9'), arrange('student-1', 'active'), 'student-1'),
      'deny-not-authoritative',
      'not_teacher',
    ],
    ['with native broadcast off', () => 'student-1', 'deny-not-authoritative', 'native_broadcast_disabled'],
    [
      'from a non-eligible id',
      () => (arrange('guest-1', 'active'), 'guest-1'),
      'deny-not-authoritative',
      'peer_not_native_broadcast_eligible',
    ],
    [
      'after a recent removal',
      () => (
        arrange('student-1', 'none'),
        h.rt.ctx.authority.recordRemoval('student-1', 'x', 'active', false),
        'student-1'
      ),
      'drop-recently-removed',
      'removed_recently',
    ],
    ['while active', () => (arrange('student-1', 'active'), 'student-1'), 'accept-native', 'native_authority_active'],
    [
      'while awaiting the answer',
      () => (arrange('student-1', 'awaiting-answer'), 'student-1'),
      'accept-native',
      'native_authority_active',
    ],
    [
      'while initialising',
      () => (arrange('student-1', 'initializing'), 'student-1'),
      'queue-native',
      'native_authority_pending',
    ],
    ['while queued', () => (arrange('student-1', 'queued'), 'student-1'), 'queue-native', 'native_authority_pending'],
    [
      'for a current target without state',
      () => (arrange('student-1', 'none'), 'student-1'),
      'deny-not-authoritative',
      'native_target_without_authority',
    ],
    [
      'for a student out of the broadcast',
      () => (arrange('student-1', 'none'), 'student-2'),
      'deny-not-authoritative',
      'native_authority_absent',
    ],
  ];

  it.each(rows)('%s: %s (%s)', (_case, given, decision, reason) => {
    const id = given();
    expect(h.rt.reader.inspectIngress(id)).toMatchObject({ decision, reason });
  });

  it('pending grace runs 4 s from the last state change', () => {
    arrange('student-1', 'initializing');
    h.timers.advance(2_500);
    expect(h.rt.reader.readExecutionSnapshot('student-1')).toMatchObject({
      pendingGraceMs: 1_500,
      pendingGraceExpired: false,
    });
    h.timers.advance(2_000);
    expect(h.rt.reader.readExecutionSnapshot('student-1')).toMatchObject({
      pendingGraceMs: 0,
      pendingGraceExpired: true,
    });
  });
});

describe('candidates around setup and removal', () => {
  it('drops a candidate of a student removed 10 s ago; 16 s later it is no longer a recent removal', async () => {
    arrange('student-1', 'active');
    await h.rt.removal.removePeerStateAndWait('student-1', 'teacher_cleanup');
    await h.advance(10_000, 100);
    await expect(h.rt.runtime.receiveStudentCandidate('student-1', { candidate: 'c1' })).resolves.toBe('dropped');
    h.timers.advance(6_000);
    await expect(h.rt.runtime.receiveStudentCandidate('student-1', { candidate: 'c2' })).resolves.toBe('denied');
    expect(callsAt(h, 'screenshare_broadcast_add_ice_candidate')).toEqual([]);
  });

  it('queues a candidate while the peer initialises and applies it once the offer went out', async () => {
    const order: string[] = [];
    let release: () => void = () => undefined;
    h.fake.script(
      'screenshare_broadcast_create_peer',
      handler(async (args) => {
        await new Promise<void>((resolve) => (release = resolve));
        return {
          session_id: SESSION,
          peer_id: (args.options as { peer_id: string }).peer_id,
          offer_sdp: 'v=0\r\nm=video 9 X 96\r\n',
        };
      }),
    );
    h.host.signaling.sendTeacherShareOfferAsync.mockImplementation(async () => (order.push('offer'), true));
    h.fake.script(
      'screenshare_broadcast_add_ice_candidate',
      handler((args) => void order.push(`ice:${(args.options as { candidate: string }).candidate}`)),
    );
    void h.rt.runtime.start({ targetClientIds: ['student-1'], source: 'test', sessionId: SESSION });
    await h.advance(5);
    expect(h.rt.ctx.setup.trackedState('student-1')).toBe('initializing');
    await expect(
      h.rt.runtime.receiveStudentCandidate('student-1', { candidate: 'c1', sdpMid: '0', sdpMLineIndex: 0 }),
    ).resolves.toBe('queued');
    expect(h.rt.iceQueue.getPendingIceCount('student-1')).toBe(1);
    release();
    await h.advance(5);
    expect(order).toEqual(['offer', 'ice:c1']);
    expect(h.rt.iceQueue.hasPendingIce('student-1')).toBe(false);
    expect(callsAt(h, 'screenshare_broadcast_add_ice_candidate')[0].args).toEqual({
      options: {
        session_id: SESSION,
        peer_id: 'student-1',
        candidate: 'c1',
        sdp_mid: '0',
        sdp_m_line_index: 0,
        username_fragment: null,
      },
    });
  });

  // What changed while the add was in flight, what the flush then does.
  const notFound: [string, () => void, number, string | null][] = [
    ['removed meanwhile', () => h.rt.ctx.authority.recordRemoval('student-1', 'x', 'active', true), 0, null],
    [
      'authority lost meanwhile',
      () => h.rt.ctx.setup.removeFromAll('student-1'),
      0,
      'flushPendingNativeBroadcastIceCandidates:not-found-after-authority-loss',
    ],
    ['still accepted', () => undefined, 1, 'flushPendingNativeBroadcastIceCandidates:not-found-after-accept'],
  ];

  it.each(notFound)('"Broadcast peer <id> not found" when %s', async (_case, change, kept, fault) => {
    arrange('student-1', 'active');
    h.rt.iceQueue.queuePendingIceCandidate('student-1', { candidate: 'c1' }, { source: 'test' });
    h.fake.script(
      'screenshare_broadcast_add_ice_candidate',
      handler(() => {
        change();
        throw 'Broadcast peer student-1 not found';
      }),
    );
    const faults = vi.spyOn(h.rt.resync, 'notifyFault');
    await expect(h.rt.iceQueue.flushPendingIceCandidates('student-1')).resolves.toBe(0);
    expect(h.rt.iceQueue.getPendingIceCount('student-1')).toBe(kept);
    expect(faults.mock.calls.map(([signal]) => signal.source)).toEqual(fault ? [fault] : []);
  });

  it('other add errors reach the caller', async () => {
    arrange('student-1', 'active');
    h.rt.iceQueue.queuePendingIceCandidate('student-1', { candidate: 'c1' }, { source: 'test' });
    h.fake.script('screenshare_broadcast_add_ice_candidate', failure('transport closed'));
    await expect(h.rt.iceQueue.flushPendingIceCandidates('student-1')).rejects.toBe('transport closed');
  });

  it('discards an entry queued under a superseded fence and keeps one whose route names another session', async () => {
    arrange('student-1', 'active');
    const stale = { ...h.rt.ctx.buildFence('student-1')!, epoch: 99 };
    h.rt.iceQueue.queuePendingIceCandidate(
      'student-1',
      { candidate: 'stale' },
      { snapshot: { fence: stale } as ExecutionSnapshot },
    );
    h.rt.iceQueue.queuePendingIceCandidate(
      'student-1',
      { candidate: 'other' },
      { routeDescriptor: { teacherShareSessionId: 'ts-other' } },
    );
    await expect(h.rt.iceQueue.flushPendingIceCandidates('student-1')).resolves.toBe(0);
    expect(h.rt.iceQueue.getPendingIceCount('student-1')).toBe(1);
    expect(callsAt(h, 'screenshare_broadcast_add_ice_candidate')).toEqual([]);
  });
});

describe('fault class', () => {
  const snap = (over: Partial<ExecutionSnapshot>) =>
    ({ recentlyRemoved: false, isCurrentTarget: false, reason: 'x', ...over }) as ExecutionSnapshot;
  const rows: [string, Partial<ExecutionSnapshot>, string][] = [
    ['a:b', { recentlyRemoved: true, isCurrentTarget: true }, 'removed-recently'],
    ['x:wrong_generation', { isCurrentTarget: true }, 'wrong-generation'],
    ['flush:admission-timeout', { isCurrentTarget: true }, 'true-unknown'],
    ['flush:admission_timeout', {}, 'true-unknown'],
    ['flush:not_found_after_accept', {}, 'true-unknown'],
    ['flush:other', { isCurrentTarget: true }, 'authority-missing'],
    ['flush:other', { reason: 'native_broadcast_disabled' }, 'authority-denied'],
    ['flush:other', { reason: 'peer_not_native_broadcast_eligible' }, 'authority-denied'],
    ['flush:other', { reason: 'native_authority_absent' }, 'authority-denied'],
    ['flush:other', { reason: 'not_teacher' }, 'true-unknown'],
  ];
  it.each(rows)('%s with %o is %s', (source, snapshot, reasonClass) => {
    const signal: FaultSignal = { studentId: 'student-1', source, fallbackPossible: true };
    expect(classifyFault(signal, snap(snapshot))).toBe(reasonClass);
  });

  it.each([
    ['teacher_cleanup', 'removed-recently'],
    ['setup_reset', 'removed-recently'],
    ['peer_recently_removed', 'removed-recently'],
    ['stale_wrong_generation', 'wrong-generation'],
    ['missing_offer_metadata', 'true-unknown'],
    ['student_left', 'authority-denied'],
  ])('a removal for %s is %s', (reason, reasonClass) => {
    expect(removalFaultClass(reason)).toBe(reasonClass);
  });
});

describe('resync decision', () => {
  const base: BaselineDescriptor = {
    lineageId: 'lineage-student-1',
    epoch: 1,
    expectedOfferShape: 'video',
    useCase: 'reattach',
  };
  type Row = [string, () => Partial<FaultSignal>, string, string | null];
  const rows: Row[] = [
    ['on a student client', () => ((h.room.currentClientId = 'student-9'), {}), 'ignore', null],
    ['for a browser receiver', () => ({ studentId: 'browser-1' }), 'ignore', null],
    ['during internal clean-up', () => ((h.rt.ctx.internalCleanup = true), {}), 'ignore', null],
    [
      'for a pending bootstrap of the same fence',
      () => ((baseline = base), { snapshot: { bootstrapPendingSameFence: true } as ExecutionSnapshot }),
      'fallback-only',
      null,
    ],
    ['for a recent removal', () => ((baseline = base), { reasonClass: 'removed-recently' }), 'fallback-only', null],
    [
      'on a surveillance route',
      () => (
        (baseline = base),
        (lifecycle = { ...base, route: 'surveillance', transitionActive: false, sameFenceTransition: false }),
        {}
      ),
      'fallback-only',
      null,
    ],
    [
      'over a dc-only baseline',
      () => ((baseline = { ...base, expectedOfferShape: 'dc-only' }), {}),
      'fallback-only',
      null,
    ],
    ['without a baseline', () => ({}), 'request-baseline-refresh', null],
    ['during a transition', () => ((baseline = base), (transition = true), {}), 'fallback-only', null],
    ['queued with grace left', () => ((baseline = base), arrange('student-1', 'queued'), {}), 'fallback-only', null],
    [
      'queued with the grace spent',
      () => ((baseline = base), arrange('student-1', 'queued'), h.timers.advance(4_000), {}),
      'enqueue-startup',
      'startup',
    ],
    [
      'established and active',
      () => (
        (baseline = base),
        arrange('student-1', 'active'),
        h.rt.ctx.authority.markEstablished('student-1', 'lineage-student-1', 1),
        { reasonClass: 'true-unknown' }
      ),
      'enqueue-recovery',
      'restore',
    ],
    [
      'active, never established',
      () => ((baseline = base), arrange('student-1', 'active'), { reasonClass: 'authority-missing' }),
      'enqueue-startup',
      'startup',
    ],
    ['not a current target', () => ((baseline = base), { reasonClass: 'authority-denied' }), 'fallback-only', null],
  ];

  it.each(rows)('%s: %s', (_case, given, decision, signal) => {
    const extra = given();
    const result = h.rt.resync.notifyFault({
      studentId: 'student-1',
      source: 'test:source',
      fallbackPossible: true,
      ...extra,
    });
    expect(result).toBe(decision);
    const enqueue = h.baseline.enqueueLifecycleSignal as ReturnType<typeof vi.fn>;
    expect(enqueue.mock.calls).toEqual(signal ? [['student-1', signal, 'native_authority_resync:test:source']] : []);
  });
});

describe('removal and recovery', () => {
  it('removes one peer in order: sets, fault, native removal, quality refresh', async () => {
    arrange('student-1', 'awaiting-answer');
    h.rt.iceQueue.queuePendingIceCandidate('student-1', { candidate: 'c1' });
    const order: string[] = [];
    vi.spyOn(h.rt.resync, 'notifyFault').mockImplementation((signal) => {
      order.push(`fault:${signal.source}:${signal.reasonClass}:${h.rt.ctx.setup.trackedState('student-1')}`);
      return 'ignore';
    });
    h.fake.script(
      'screenshare_broadcast_remove_peer',
      handler(() => void order.push('remove_peer')),
    );
    h.host.quality.scheduleRefresh.mockImplementation(() => void order.push('quality'));
    await expect(h.rt.removal.removePeerStateAndWait('student-1', 'student_left')).resolves.toBe(true);
    expect(order).toEqual([
      'fault:removeNativeTeacherBroadcastPeerState:student_left:authority-denied:none',
      'remove_peer',
      'quality',
    ]);
    expect(h.rt.ctx.authority.recentRemoval('student-1')).toMatchObject({
      authorityStateBeforeRemoval: 'awaiting-answer',
      hadPendingIce: true,
      expiresAtMs: h.timers.now() + 15_000,
    });
    expect(h.rt.iceQueue.hasPendingIce('student-1')).toBe(false);
    expect(h.rt.ctx.intents.current('student-1')).toBeNull();
  });

  it('does nothing when the share-scope clean-up would be skipped', async () => {
    arrange('student-1', 'active');
    h.rt.ctx.deps.scope.previewOwnershipCleanup = () => false;
    await expect(h.rt.removal.removePeerStateAndWait('student-1', 'student_left')).resolves.toBe(false);
    expect(h.rt.ctx.setup.trackedState('student-1')).toBe('active');
    expect(callsAt(h, 'screenshare_broadcast_remove_peer')).toEqual([]);
  });

  it('previews the share scope against the negotiation authority: a scope it gave another share is not removed', async () => {
    arrange('student-1', 'active');
    arrange('student-2', 'active');
    for (const id of ['student-1', 'student-2'])
      h.facade.commitTeacherShareSessionAuthority(id, { teacherShareSessionId: `ts-${SESSION}`, source: 'test' });
    // student-2's record moved on to another share session that the authority never gave the scope to.
    h.records.ensureDescriptor({
      participantId: 'student-2',
      teacherShareSessionId: 'ts-other',
      authorityOwnerId: TEACHER,
      baselineAuthorityKey: 'baseline:student-2',
      lineageId: 'lineage-student-2',
      epoch: 1,
      expectedPhase: 'REALTIME',
      source: 'test',
    });
    await expect(h.rt.removal.removePeerStateAndWait('student-2', 'student_left')).resolves.toBe(false);
    expect(h.rt.ctx.setup.trackedState('student-2')).toBe('active');
    await expect(h.rt.removal.removePeerStateAndWait('student-1', 'student_left')).resolves.toBe(true);
    expect(callsAt(h, 'screenshare_broadcast_remove_peer').map(peerOf)).toEqual(['student-1']);
    // Without any share authority for the student the removal goes ahead.
    h.facade.clearTeacherShareSessionAuthority('student-2');
    await expect(h.rt.removal.removePeerStateAndWait('student-2', 'student_left')).resolves.toBe(true);
  });

  it('retries a failing recovery at 3, 6, 12, 24, 30 and 30 s, with the retry number on the source', async () => {
    h.fake.script('screenshare_broadcast_create_peer', failure('engine busy'));
    h.controller.enable(SESSION);
    const t0 = h.timers.now();
    const setups = vi.spyOn(h.rt.orchestrator, 'setupNativeTeacherBroadcastPeersWithIntent');
    const first = h.rt.runtime.recoverPeer({ peerId: 'student-1', source: 'stats-monitor' });
    await h.advance(106_000, 1_000);
    await expect(first).resolves.toBe(false);
    const created = callsAt(h, 'screenshare_broadcast_create_peer').map((entry) => entry.at - t0);
    expect(created).toEqual([0, 3_000, 9_000, 21_000, 45_000, 75_000, 105_000]);
    expect(setups.mock.calls.map(([, intent]) => intent)).toEqual([
      { activation: 'share-recovery', source: 'stats-monitor' },
      ...[1, 2, 3, 4, 5, 6].map((n) => ({ activation: 'share-recovery', source: `stats-monitor:retry-${n}` })),
    ]);
    expect([7, 20].map(recoveryDelayMs)).toEqual([30_000, 30_000]);
    // A second failure while a retry waits schedules nothing more; an applied answer clears the retry.
    const again = h.rt.runtime.recoverPeer({ peerId: 'student-1', source: 'again' });
    await h.advance(1_000, 100);
    await again;
    expect(console.info).toHaveBeenCalledWith(
      '[OrvelTeacherSendRuntimeController] TEACHER_SHARE_RECOVERY_RETRY_ALREADY_SCHEDULED',
      expect.anything(),
    );
    h.fake.script(
      'screenshare_broadcast_set_remote_description',
      handler(() => null),
    );
    await h.rt.runtime.applyRemoteAnswer({ peerId: 'student-1', sdp: 'v=0' });
    expect(h.rt.runtime.hasPendingRetry('student-1')).toBe(false);
  });

  it('ending the broadcast resets the session, clears every state and disables the controller', async () => {
    arrange('student-1', 'active');
    arrange('student-2', 'queued');
    await h.rt.removal.cleanupAllPeers();
    expect(callsAt(h, 'screenshare_broadcast_remove_peer').map(peerOf)).toEqual(['student-1']);
    expect(callsAt(h, 'screenshare_broadcast_reset_session')[0].args).toEqual({ sessionId: SESSION });
    expect(h.rt.ctx.authority.recentRemoval('student-2')).not.toBeNull();
    expect(h.rt.ctx.setup.knownIds()).toEqual([]);
    expect(h.records.get('student-1')).toBeNull();
    expect(h.host.statisticsMonitor.stop).toHaveBeenCalled();
    expect(h.host.browserFrameProducer.stop).toHaveBeenCalled();
    expect(h.host.dropNativeBroadcastListeners).toHaveBeenCalled();
    expect(h.controller.isEnabled()).toBe(false);
    expect(h.rt.ctx.gate.isActive()).toBe(false);
    void TEACHER;
  });

  it.each([
    ['the broadcast ending', {}, 'terminate'],
    ['a connection lost', { reason: 'connection_failed' }, 'reattach'],
    ['a residue reset, whatever its reason', { semantic: 'residue-reset', reason: 'class_end' }, 'reattach'],
  ])('hands each student share scope the classification of %s', async (_case, options, useCase) => {
    arrange('student-1', 'active');
    const terminated: string[] = [];
    h.rt.ctx.deps.scope.terminate = (id, classification) => void terminated.push(`${id} ${classification}`);
    await h.rt.removal.cleanupAllPeers(options);
    expect(terminated).toEqual([`student-1 ${useCase}`]);
  });
});

describe('transmit tracking', () => {
  it('listens once the service hands in its source, and a stop forgets the acknowledgement of that transmission', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const ack = new TransmitAcknowledgement({
      now: () => 5,
      log: () => undefined,
      current: () => ({ ...h.rt.runtime.getRuntimeFence(), sessionId: SESSION, startedAtMs: 0, runtimeGeneration: 1 }),
    });
    h.rt.runtime.bindTransmitTracking({ ensureListener: () => ack.ensureListener(), clear: () => ack.clear() });
    let deliver: ((response: TransmitResponse) => void) | null = null;
    const subscribe = vi.fn(
      (callback: (response: TransmitResponse) => void) => ((deliver = callback), () => undefined),
    );
    ack.ensureListener(subscribe);
    ack.dispose();
    await h.rt.runtime.start({ targetClientIds: [], source: 'test', sessionId: SESSION });
    expect(subscribe).toHaveBeenCalledTimes(2);
    deliver!({
      clientId: TEACHER,
      roomId: Number(SESSION),
      success: true,
      multicastIp: '',
      multicastPort: 0,
      processedAt: 1,
    });
    expect(ack.traceContext().transmitAckSuccess).toBe(true);
    await h.rt.runtime.stop({ reason: 'test_stop' });
    expect(ack.traceContext()).toEqual({ transmitAckSuccess: null });
  });
});

describe('answers, candidates and reads', () => {
  it('an applied answer takes three connectivity snapshots unless the runtime fence moved on', async () => {
    arrange('student-1', 'awaiting-answer');
    h.fake.script(
      'screenshare_broadcast_set_remote_description',
      handler(() => null),
    );
    void h.rt.runtime.start({ targetClientIds: [], source: 'test', sessionId: SESSION });
    await h.flush();
    const t0 = h.timers.now();
    await h.rt.runtime.applyRemoteAnswer({ peerId: 'student-1', sdp: 'v=0' });
    expect(h.rt.ctx.setup.trackedState('student-1')).toBe('active');
    expect(h.rt.runtime.getLastStats()).toMatchObject({ session_id: SESSION });
    await h.advance(3_000, 100);
    const reads = callsAt(h, 'screenshare_broadcast_get_peer_diagnostics').map((entry) => entry.at - t0);
    expect(reads).toEqual([0, 1_000, 2_500]);

    await h.rt.runtime.applyRemoteAnswer({ peerId: 'student-1', sdp: 'v=0' });
    void h.rt.runtime.start({ targetClientIds: [], source: 'restart', sessionId: SESSION });
    await h.advance(3_000, 100);
    expect(callsAt(h, 'screenshare_broadcast_get_peer_diagnostics')).toHaveLength(4);
  });

  it('a candidate naming an old runtime generation is dropped', async () => {
    void h.rt.runtime.start({ targetClientIds: [], source: 'test', sessionId: SESSION });
    await h.flush();
    const { generation } = h.rt.runtime.getRuntimeFence();
    h.fake.script(
      'screenshare_broadcast_add_ice_candidate',
      handler(() => null),
    );
    await expect(
      h.rt.runtime.addIceCandidate({
        peerId: 'student-1',
        candidate: { candidate: 'c' },
        runtimeGeneration: generation - 1,
      }),
    ).resolves.toBe(false);
    await expect(
      h.rt.runtime.addIceCandidate({
        peerId: 'student-1',
        candidate: { candidate: 'c' },
        runtimeGeneration: generation,
      }),
    ).resolves.toBe(true);
    expect(callsAt(h, 'screenshare_broadcast_add_ice_candidate')).toHaveLength(1);
  });

  it('stats and diagnostics reads that fail yield null and are logged', async () => {
    h.fake.script(
      'screenshare_broadcast_get_stats',
      handler(() => ({ session_id: SESSION })),
    );
    h.fake.script('screenshare_broadcast_get_diagnostics', failure('engine gone'));
    await expect(h.rt.runtime.getNativeBroadcastStats(SESSION)).resolves.toBeNull();
    await expect(h.rt.runtime.getNativeBroadcastDiagnostics(SESSION)).resolves.toBeNull();
    expect(console.error).toHaveBeenCalledWith(
      '[OrvelWebRTCService] Failed to get native teacher broadcast stats:',
      expect.any(Error),
    );
    expect(console.error).toHaveBeenCalledWith(
      '[OrvelWebRTCService] Failed to get native teacher broadcast diagnostics:',
      'engine gone',
    );
  });
});
