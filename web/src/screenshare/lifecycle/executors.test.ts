// The lifecycle executors over the real orchestrator, the real negotiation authority and the real coordinator: a
// transition opens only for its baseline, runs its callback once, and ends only on evidence of its own fence.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { OrvelTeacherNegotiationAuthorityFacade } from '../authority/negotiationAuthority';
import { BaselineLifecycleOrchestrator } from '../receive-context/baselineLifecycleOrchestrator';
import { buildBaselineDescriptor, type BaselineDescriptor } from '../receive-context/descriptor';
import { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import { createBaselineContract, createLifecycleExecutors, type LifecycleExecutors } from './index';
import { planBaselineCommand, type TransitionToken } from './lifecycleCommands';
import { StudentPrimaryTransitionCoordinator } from './studentPrimaryTransitionCoordinator';

const S = 'student-1';
const TEACHER = 'teacher-1';
const root = { teacherId: TEACHER, lineageId: 'lin-1', epoch: 1 };

let timers: FakeTimers;
let lines: { line: string; details: Record<string, unknown> }[];
let orchestrator: BaselineLifecycleOrchestrator;
let coordinator: StudentPrimaryTransitionCoordinator;
let facade: OrvelTeacherNegotiationAuthorityFacade;
let x: LifecycleExecutors;

beforeEach(() => {
  timers = new FakeTimers();
  lines = [];
  const log = (line: string, details?: unknown) =>
    void lines.push({ line, details: (details ?? {}) as Record<string, unknown> });
  const quiet = { info: log, warn: log };
  orchestrator = new BaselineLifecycleOrchestrator({ now: timers.now, log: quiet });
  coordinator = new StudentPrimaryTransitionCoordinator({ timers, log: quiet });
  facade = new OrvelTeacherNegotiationAuthorityFacade({
    records: new TeacherShareStateMachine(undefined, timers.now),
    now: timers.now,
    randomId: () => 'rid',
    selfId: () => TEACHER,
    receiveContextBaseline: () => null,
    log: quiet,
  });
  x = createLifecycleExecutors({ orchestrator, coordinator, facade, platform: 'linux', log: quiet });
});

// Syncs the subject to a baseline and returns the token the service would hand the executors.
function commit(target: 'dc-only' | 'video', current: 'dc-only' | 'video' | null = null): BaselineDescriptor {
  const descriptor = buildBaselineDescriptor({ root, targetBaseline: target, currentBaseline: current });
  orchestrator.syncBaseline(S, target, { descriptor });
  facade.commitBaselineAuthority(
    S,
    { expectedOfferShape: target, lineageId: root.lineageId, epoch: root.epoch },
    'test',
  );
  return descriptor;
}

const tokenOf = (d: BaselineDescriptor, overrides: Partial<TransitionToken> = {}): TransitionToken => ({
  baseline: { expectedOfferShape: d.expectedOfferShape, useCase: d.useCase },
  authorityKey: d.baselineAuthorityKey,
  contractSessionId: d.contractSessionId,
  lineageId: d.lineageId,
  epoch: d.epoch,
  ...overrides,
});

const logged = (code: string) => lines.filter((l) => l.line.endsWith(code));
const reverted = () =>
  logged('LIFECYCLE_TRANSITION_REVERTED').map((l) => (l.details.details as { reason: string }).reason);

describe('startup orchestrator', () => {
  it('runs once for a baseline: a second run is deduplicated and its callback not called', async () => {
    const token = tokenOf(commit('dc-only'));
    const execute = vi.fn(() => true);
    expect(await x.startup.runTransition({ teacherId: S, source: 'join', token, execute })).toBe(true);
    expect(orchestrator.getState(S)).toBe('startup_inflight');
    expect(orchestrator.getSnapshot(S).metadata).toMatchObject({
      aliasKind: 'startup',
      canonicalUseCase: 'initial-attach',
      canonicalTransitionKind: 'startup',
      currentBaseline: null,
      targetBaseline: 'dc-only',
      route: 'surveillance',
    });
    expect(await x.startup.runTransition({ teacherId: S, source: 'again', token, execute })).toBe(true);
    expect(execute).toHaveBeenCalledTimes(1);
    expect(logged('STARTUP_EXECUTOR_SKIPPED')).toHaveLength(1);

    // Completed, the same baseline is still deduplicated.
    x.startup.observeSubordinateEvidence({ teacherId: S, source: 'recv', evidence: 'first-frame' });
    expect(orchestrator.getState(S)).toBe('startup_steady');
    expect(x.startup.openTransition({ teacherId: S, source: 'later', token })).toMatchObject({
      deduped: true,
      started: false,
    });
    expect(await x.startup.runTransition({ teacherId: S, source: 'later', token, execute })).toBe(true);
    expect(execute).toHaveBeenCalledTimes(1);
  });

  it('"answer-sent" only correlates; later evidence of another kind completes the startup', async () => {
    const d = commit('dc-only');
    await x.startup.runTransition({ teacherId: S, source: 'join', token: tokenOf(d), execute: () => true });
    const token = orchestrator.getSnapshot(S).token;
    const identity = { token, authorityKey: d.baselineAuthorityKey, lineageId: 'lin-1', epoch: 1 };
    expect(
      x.startup.observeSubordinateEvidence({ teacherId: S, source: 's', evidence: 'answer-sent', ...identity }),
    ).toBe(true);
    expect(orchestrator.getState(S)).toBe('startup_inflight');
    expect(x.startup.observeSubordinateEvidence({ teacherId: S, source: 's', evidence: 'dc-frame', ...identity })).toBe(
      true,
    );
    expect(orchestrator.getState(S)).toBe('startup_steady');
    expect(logged('STARTUP_COMPLETED')).toHaveLength(1);
    // Evidence after the end changes nothing.
    expect(x.startup.observeSubordinateEvidence({ teacherId: S, source: 's', evidence: 'dc-frame' })).toBe(false);
    expect(logged('STARTUP_EVIDENCE_IGNORED').at(-1)?.details.reason).toBe('startup_already_completed');
  });

  it('fails the transition when the callback does not dispatch or throws, and rethrows', async () => {
    const token = tokenOf(commit('dc-only'));
    expect(await x.startup.runTransition({ teacherId: S, source: 'a', token, execute: () => false })).toBe(false);
    expect(orchestrator.getState(S)).toBe('baseline_synced');
    const boom = new Error('native side gone');
    await expect(
      x.startup.runTransition({
        teacherId: S,
        source: 'b',
        token,
        execute: () => {
          throw boom;
        },
      }),
    ).rejects.toBe(boom);
    expect(orchestrator.getState(S)).toBe('baseline_synced');
    expect(reverted()).toEqual(['startup_executor_not_dispatched', 'startup_executor_threw']);
  });

  // [case, arrange, token] -> opening is deferred with the code
  const deferrals: [string, () => TransitionToken | null, string][] = [
    ['no token', () => (commit('dc-only'), null), 'STARTUP_OPEN_DEFERRED_NO_DC_BASELINE'],
    ['a video token', () => tokenOf(commit('video')), 'STARTUP_OPEN_DEFERRED_NO_DC_BASELINE'],
    ['a reattach baseline', () => tokenOf(commit('dc-only', 'dc-only')), 'STARTUP_OPEN_DEFERRED_USE_CASE_MISMATCH'],
  ];
  it.each(deferrals)('defers opening for %s', async (_case, arrange, code) => {
    const token = arrange();
    const execute = vi.fn(() => true);
    expect(await x.startup.runTransition({ teacherId: S, source: 's', token, execute })).toBe(false);
    expect(execute).not.toHaveBeenCalled();
    expect(logged(code)).toHaveLength(1);
  });

  // Evidence that does not belong to the open startup leaves it open.
  const mismatches: [string, Record<string, unknown>, string][] = [
    ['another token', { token: 'other' }, 'startup_token_mismatch'],
    ['another authority', { authorityKey: 'teacher-baseline:x' }, 'baseline_authority_mismatch'],
    ['another contract session', { contractSessionId: 'cs-x' }, 'contract_session_mismatch'],
    ['another lineage', { lineageId: 'lin-2' }, 'lineage_mismatch'],
    ['another epoch', { epoch: 2 }, 'epoch_mismatch'],
  ];
  it.each(mismatches)('ignores evidence with %s', async (_case, identity, reason) => {
    await x.startup.runTransition({
      teacherId: S,
      source: 's',
      token: tokenOf(commit('dc-only')),
      execute: () => true,
    });
    expect(x.startup.observeSubordinateEvidence({ teacherId: S, source: 's', evidence: 'dc-frame', ...identity })).toBe(
      false,
    );
    expect(logged('STARTUP_EVIDENCE_IGNORED').at(-1)?.details.reason).toBe(reason);
    expect(orchestrator.getState(S)).toBe('startup_inflight');
  });
});

describe('restore executor', () => {
  it('ignores evidence of another epoch with "epoch_mismatch" and completes on its own', async () => {
    const d = commit('dc-only', 'dc-only');
    expect(
      await x.restore.runTransition({ teacherId: S, source: 'rejoin', token: tokenOf(d), execute: () => true }),
    ).toBe(true);
    expect(orchestrator.getState(S)).toBe('restore_inflight');
    expect(x.restore.observeSubordinateEvidence({ teacherId: S, source: 'r', evidence: 'dc-frame', epoch: 2 })).toBe(
      false,
    );
    expect(logged('RESTORE_EVIDENCE_IGNORED').at(-1)?.details.reason).toBe('epoch_mismatch');
    expect(orchestrator.getState(S)).toBe('restore_inflight');
    expect(
      x.restore.observeSubordinateEvidence({ teacherId: S, source: 'r', evidence: 'answer-applied', epoch: 1 }),
    ).toBe(true);
    expect(orchestrator.getState(S)).toBe('restore_inflight');
    expect(x.restore.observeSubordinateEvidence({ teacherId: S, source: 'r', evidence: 'dc-frame', epoch: 1 })).toBe(
      true,
    );
    expect(orchestrator.getState(S)).toBe('restore_steady');
  });

  it('lets a platform adapter prepare the run, and fails it with the adapter reason on refusal', async () => {
    const token = tokenOf(commit('dc-only', 'dc-only'));
    const execute = vi.fn(() => true);
    const refusing = {
      platform: 'linux',
      prepareExecution: () => ({ ok: false as const, reason: 'native_lane_busy', details: { lane: 'x' } }),
    };
    expect(await x.restore.runTransition({ teacherId: S, source: 'a', token, execute, adapter: refusing })).toBe(false);
    expect(execute).not.toHaveBeenCalled();
    expect(reverted()).toEqual(['native_lane_busy']);
    const preparing = { prepareExecution: vi.fn(() => ({ ok: true as const })) };
    expect(await x.restore.runTransition({ teacherId: S, source: 'b', token, execute, adapter: preparing })).toBe(true);
    expect(logged('RESTORE_PREPARED')[0]?.details).toMatchObject({ platform: 'common' });
    expect(execute).toHaveBeenCalledTimes(1);
  });

  it('defers a startup baseline and a video token', async () => {
    const execute = vi.fn(() => true);
    expect(
      await x.restore.runTransition({ teacherId: S, source: 's', token: tokenOf(commit('dc-only')), execute }),
    ).toBe(false);
    expect(logged('RESTORE_OPEN_DEFERRED_USE_CASE_MISMATCH')).toHaveLength(1);
    expect(await x.restore.runTransition({ teacherId: S, source: 's', token: tokenOf(commit('video')), execute })).toBe(
      false,
    );
    expect(logged('RESTORE_OPEN_DEFERRED_NO_DC_BASELINE')).toHaveLength(1);
    expect(execute).not.toHaveBeenCalled();
  });
});

describe('reverse request-offer', () => {
  const assist = 'teacher-stream-recv-assist';

  it('defers an assist request without a descriptor and never dispatches it', async () => {
    const d = commit('dc-only', 'dc-only');
    await x.restore.runTransition({ teacherId: S, source: 'r', token: tokenOf(d), execute: () => true });
    const request = { teacherId: S, source: 'poll', contract: assist };
    const admission = x.reverseRequestOffer.admitReverseRequestOffer(request);
    expect(admission).toMatchObject({
      status: 'deferred',
      reason: 'explicit_baseline_descriptor_required',
      useCase: 'initial-attach',
    });
    expect(x.reverseRequestOffer.dispatchSubordinateTrigger(request, admission)).toBe(false);
    expect(logged('REVERSE_TRIGGER_ACCEPTED')).toHaveLength(0);
    expect(orchestrator.getState(S)).toBe('restore_inflight');
  });

  it('admits a reattach with its descriptor and hands it to the open restore', async () => {
    const d = commit('dc-only', 'dc-only');
    await x.restore.runTransition({ teacherId: S, source: 'r', token: tokenOf(d), execute: () => true });
    const request = { teacherId: S, source: 'poll', contract: assist, descriptor: d };
    const admission = x.reverseRequestOffer.admitReverseRequestOffer(request);
    expect(admission).toMatchObject({
      status: 'accepted',
      reason: 'reverse_request_offer_admitted',
      useCase: 'reattach',
      transitionKind: 'restore',
    });
    expect(x.reverseRequestOffer.dispatchSubordinateTrigger(request, admission)).toBe(true);
    expect(logged('REVERSE_REQUEST_OFFER_TRIGGER_DISPATCHED')).toHaveLength(1);

    // A descriptor read from metadata that names another lineage is quarantined.
    const stale = x.reverseRequestOffer.admitReverseRequestOffer({
      teacherId: S,
      source: 'poll',
      contract: assist,
      metadata: { lineageId: 'lin-0', epoch: 1, useCase: 'reattach' },
    });
    expect(stale).toMatchObject({ status: 'quarantined', reason: 'stale_baseline_descriptor' });
    // A teacher-share request needs no descriptor, but the verdict refuses it for a share never admitted.
    expect(
      x.reverseRequestOffer.admitReverseRequestOffer({ teacherId: S, source: 'poll', contract: 'teacher-share' }),
    ).toMatchObject({ status: 'ignored', reason: 'stale_reverse_request_offer', descriptor: null });
    expect(logged('STALE_REVERSE_REQUEST_OFFER_IGNORED')).toHaveLength(1);
  });
});

describe('video executor', () => {
  const beginDirect = (d: BaselineDescriptor, overrides: Record<string, unknown> = {}) =>
    coordinator.beginAttempt({
      attemptId: 'a1',
      participantId: S,
      baselineAuthorityKey: d.baselineAuthorityKey,
      contractSessionId: d.contractSessionId,
      lineageId: d.lineageId,
      epoch: d.epoch,
      ...overrides,
    });

  it('refuses the active commit before the answer, commits once after it and completes the forward switch', () => {
    const d = commit('video', 'dc-only');
    const token = tokenOf(d);
    expect(x.video.openTransition({ teacherId: S, source: 'focus', token })?.started).toBe(true);
    beginDirect(d);
    const commitRequest = { teacherId: S, token, source: 'recv', evidence: 'first-frame' };
    expect(x.video.commitSyntheticActiveSingleShot(commitRequest)).toEqual({
      allowed: false,
      reason: 'answer_not_applied',
    });
    expect(x.video.emitAnswerApplied(S, token, 'answer')).toBe(true);
    expect(coordinator.getSnapshot(S)).toMatchObject({ phase: 'answer-applied', source: 'js-synthetic' });
    expect(x.video.commitSyntheticActiveSingleShot(commitRequest)).toEqual({ allowed: true, reason: 'commit_allowed' });
    expect(coordinator.getSnapshot(S)).toMatchObject({ phase: 'active', reason: 'recv:first-frame' });
    expect(orchestrator.getState(S)).toBe('forward_steady');
    expect(x.video.evaluateActiveCommit(commitRequest).reason).toBe('active_already_committed');
  });

  // [case, arrange, request overrides, reason]
  const refusals: [string, (d: BaselineDescriptor) => void, Record<string, unknown>, string][] = [
    ['no token', (d) => beginDirect(d), { token: null }, 'missing_video_baseline_token'],
    ['no attempt', () => undefined, {}, 'no_active_direct_primary_attempt'],
    [
      'a surveillance attempt',
      (d) => beginDirect(d, { attemptKind: 'surveillance-restore', activeLane: 'surveillance-receipt-lane' }),
      {},
      'no_active_direct_primary_attempt',
    ],
    ['evidence of another lane', (d) => beginDirect(d), { evidenceLane: 'surveillance-receipt-lane' }, 'lane_mismatch'],
    [
      'an attempt of another authority',
      (d) => beginDirect(d, { baselineAuthorityKey: 'k' }),
      {},
      'baseline_authority_mismatch',
    ],
    [
      'an attempt of another session',
      (d) => beginDirect(d, { contractSessionId: 'c' }),
      {},
      'contract_session_mismatch',
    ],
    [
      'evidence of another authority',
      (d) => beginDirect(d),
      { evidenceAuthorityKey: 'k' },
      'evidence_authority_mismatch',
    ],
    [
      'evidence of another session',
      (d) => beginDirect(d),
      { evidenceContractSessionId: 'c' },
      'evidence_contract_session_mismatch',
    ],
    [
      'a platform refusal',
      (d) => (beginDirect(d), coordinator.emitSyntheticReceipt(S, 'answer-applied')),
      { adapter: { allowsActiveCommit: () => ({ ok: false, reason: 'native_owner_busy' }) } },
      'native_owner_busy',
    ],
  ];
  it.each(refusals)('refuses the active commit for %s', (_case, arrange, overrides, reason) => {
    const d = commit('video', 'dc-only');
    arrange(d);
    const request = { teacherId: S, token: tokenOf(d), source: 'recv', evidence: 'first-frame', ...overrides };
    expect(x.video.commitSyntheticActiveSingleShot(request)).toEqual({ allowed: false, reason });
    expect(coordinator.getSnapshot(S)?.phase ?? null).not.toBe('active');
  });

  it('opens only for a video baseline switch', () => {
    expect(x.video.openTransition({ teacherId: S, source: 's', token: tokenOf(commit('dc-only')) })).toBeNull();
    expect(logged('FORWARD_TRANSITION_OPEN_DEFERRED_NO_VIDEO_BASELINE')).toHaveLength(1);
    expect(x.video.openTransition({ teacherId: S, source: 's', token: tokenOf(commit('video')) })).toBeNull();
    expect(logged('FORWARD_TRANSITION_OPEN_DEFERRED_USE_CASE_MISMATCH')).toHaveLength(1);
  });
});

describe('planner', () => {
  const dcOnly = { expectedOfferShape: 'dc-only' };
  const rows: [string, Parameters<typeof planBaselineCommand>, ReturnType<typeof planBaselineCommand>][] = [
    ['no baseline', [null, 'startup', false], { kind: 'skip', reason: 'missing-baseline' }],
    ['a restore at a fresh session', [dcOnly, 'restore', true], { kind: 'skip', reason: 'fresh-session-boundary' }],
    ['a startup at a fresh session', [dcOnly, 'startup', true], { kind: 'run-surveillance-startup' }],
    ['a dc-only restore', [dcOnly, 'restore', false], { kind: 'run-surveillance-restore', useCase: 'reattach' }],
    [
      'a dc-only switch back',
      [{ ...dcOnly, useCase: 'baseline-switch' }, 'restore', false],
      { kind: 'run-surveillance-restore', useCase: 'baseline-switch' },
    ],
    [
      'a video startup',
      [{ expectedOfferShape: 'video' }, 'startup', false],
      { kind: 'defer-to-runtime-transition', useCase: 'initial-attach' },
    ],
    [
      'a video restore',
      [{ expectedOfferShape: 'video' }, 'restore', false],
      { kind: 'defer-to-runtime-transition', useCase: 'reattach' },
    ],
    [
      'a forward switch',
      [dcOnly, 'forward', false],
      { kind: 'defer-to-runtime-transition', useCase: 'baseline-switch' },
    ],
  ];
  it.each(rows)('%s', (_case, args, plan) => expect(planBaselineCommand(...args)).toEqual(plan));
});

describe('baseline contract', () => {
  it("answers from the authority's baseline and turns lifecycle signals into started transitions", () => {
    const contract = createBaselineContract({
      facade,
      commands: x.commands,
      teacherId: () => TEACHER,
      log: { info: vi.fn(), warn: vi.fn() },
    });
    expect(contract.getBaseline(S)).toBeNull();
    contract.enqueueLifecycleSignal(S, 'startup', 'participant_joined');
    expect(orchestrator.getState(S)).toBe('terminal');

    facade.commitBaselineAuthority(S, { expectedOfferShape: 'dc-only', lineageId: 'lin-1', epoch: 1 }, 'test');
    expect(contract.getBaseline(S)).toEqual({
      lineageId: 'lin-1',
      epoch: 1,
      expectedOfferShape: 'dc-only',
      useCase: null,
    });
    expect(contract.getLifecycleSnapshot(S)).toBeNull();
    contract.enqueueLifecycleSignal(S, 'startup', 'participant_joined');
    expect(orchestrator.getSnapshot(S)).toMatchObject({
      state: 'startup_inflight',
      source: 'participant_joined',
      metadata: { aliasKind: 'startup', canonicalUseCase: 'initial-attach', route: 'surveillance' },
    });
    expect(contract.hasActiveTransition(S)).toBe(true);
    expect(contract.getLifecycleSnapshot(S)).toMatchObject({
      lineageId: 'lin-1',
      epoch: 1,
      expectedOfferShape: 'dc-only',
      route: 'surveillance',
      transitionActive: true,
      sameFenceTransition: true,
    });

    // A new epoch synced in ends the old transition; a restore signal then runs under the new baseline.
    contract.syncLifecycleBaseline(S, { lineageId: 'lin-1', epoch: 2, expectedOfferShape: 'dc-only' });
    expect(orchestrator.getState(S)).toBe('baseline_synced');
    contract.enqueueLifecycleSignal(S, 'restore', 'native_authority_resync:x');
    expect(orchestrator.getSnapshot(S)).toMatchObject({ state: 'restore_inflight', useCase: 'reattach' });
  });
});
