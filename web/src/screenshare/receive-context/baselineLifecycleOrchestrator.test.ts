// The baseline lifecycle: a sync needs a whole, self-consistent descriptor (else the exact throw), ingress decisions,
// enqueue with dedupe, start and complete by token only, failure back to "baseline_synced", and the subject's end.
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { BaselineLifecycleOrchestrator } from './baselineLifecycleOrchestrator';
import { buildBaselineDescriptor, type BaselineDescriptor } from './descriptor';

const root = { teacherId: 'teacher-1', lineageId: 'lin-1', epoch: 1 };
const dcOnly = buildBaselineDescriptor({ root, targetBaseline: 'dc-only' });

let logs: { line: string; details: unknown }[];
let onSuperseded: Mock<(subject: string, previous: BaselineDescriptor, next: BaselineDescriptor) => void>;
let lifecycle: BaselineLifecycleOrchestrator;

beforeEach(() => {
  logs = [];
  const log = (line: string, details: unknown) => void logs.push({ line, details });
  onSuperseded = vi.fn();
  lifecycle = new BaselineLifecycleOrchestrator({
    now: new FakeTimers().now,
    log: { info: log, warn: log },
    onSuperseded,
  });
});

describe('syncBaseline', () => {
  it('throws without a descriptor, and with the mismatched fields when the tuple does not hold together', () => {
    expect(() => lifecycle.syncBaseline('student-a', 'dc-only', {})).toThrow(
      new Error('syncBaseline requires committed canonical descriptor'),
    );
    const bent: BaselineDescriptor = {
      ...dcOnly,
      activeLaneId: 'teacher-active-lane:other',
      expectedPhase: 'REALTIME',
    };
    expect(() => lifecycle.syncBaseline('student-a', 'dc-only', { descriptor: bent })).toThrow(
      new Error('[BaselineLifecycleOrchestrator] syncBaseline canonical tuple mismatch (activeLaneId, expectedPhase)'),
    );
    expect(logs.at(-1)).toMatchObject({
      line: '[BaselineLifecycleOrchestrator] LIFECYCLE_CANONICAL_TUPLE_MISMATCH',
      details: { reason: 'descriptor-baseline-contract-diverged' },
    });
    // A baseline that is not the descriptor's target is a divergence too.
    expect(() => lifecycle.syncBaseline('student-a', 'video', { descriptor: dcOnly })).toThrow(/mismatch \(/);

    const reattachFromNothing: BaselineDescriptor = { ...dcOnly, useCase: 'reattach' };
    expect(() => lifecycle.syncBaseline('student-a', 'dc-only', { descriptor: reattachFromNothing })).toThrow(
      '(useCase)',
    );
    expect(logs.at(-1)?.details).toMatchObject({ reason: 'illegal-reattach-with-null-currentBaseline' });
    expect(lifecycle.isBaselineCommitted('student-a')).toBe(false);
  });

  it('syncs the subject with the descriptor route and calls onSuperseded when lineage, epoch or shape change', () => {
    expect(lifecycle.syncBaseline('student-a', 'dc-only', { descriptor: dcOnly })).toMatchObject({
      state: 'baseline_synced',
      route: 'surveillance',
      baseline: 'dc-only',
      token: null,
      source: 'teacher_baseline_commit_surveillance',
    });
    expect(lifecycle.getAuthoritySignature('student-a')).toBe('lin-1:1:dc-only');
    lifecycle.syncBaseline('student-a', 'dc-only', { descriptor: dcOnly });
    expect(onSuperseded).not.toHaveBeenCalled();
    const video = buildBaselineDescriptor({ root: { ...root, epoch: 2 }, targetBaseline: 'video', previous: dcOnly });
    lifecycle.syncBaseline('student-a', 'video', { descriptor: video });
    expect(onSuperseded).toHaveBeenCalledExactlyOnceWith('student-a', dcOnly, video);
    expect(lifecycle.getSnapshot('student-a').route).toBe('direct');
  });
});

describe('transitions', () => {
  beforeEach(() => void lifecycle.syncBaseline('student-a', 'dc-only', { descriptor: dcOnly }));

  it('decides ingress: no baseline, startup or restore allowed, startup after a pending one illegal', () => {
    expect(lifecycle.inspectIngress('student-z', 'startup')).toBe('baseline-sync');
    expect(lifecycle.inspectIngress('student-a', 'startup')).toBe('startup-enqueue');
    expect(lifecycle.inspectIngress('student-a', 'restore')).toBe('restore-enqueue');
    lifecycle.enqueueStartup('student-a');
    expect(lifecycle.inspectIngress('student-a', 'startup')).toBe('illegal-after-baseline');
    expect(logs.at(-1)?.line).toBe('[BaselineLifecycleOrchestrator] LIFECYCLE_ILLEGAL_AFTER_BASELINE');
    // A restore is held back only by another restore.
    expect(lifecycle.inspectIngress('student-a', 'restore')).toBe('restore-enqueue');
    lifecycle.enqueueRestore('student-a');
    expect(lifecycle.inspectIngress('student-a', 'restore')).toBe('illegal-after-baseline');
  });

  it('enqueues once per token, starts and completes by token, and goes steady on success', () => {
    const first = lifecycle.enqueueStartup('student-a', { source: 'test' });
    expect(first).toEqual({
      status: 'enqueued',
      token:
        'student-a:teacher-baseline:teacher-1:lin-1:1:dc-only:teacher-stream-recv-assist:teacher-1:lin-1:1:dc-only:' +
        'teacher-active-lane:teacher-stream-recv-assist:teacher-1:lin-1:1:none->dc-only:initial-attach',
    });
    const token = (first as { token: string }).token;
    expect(lifecycle.enqueueStartup('student-a')).toEqual({ status: 'deduplicated', token });
    expect(lifecycle.getTransitionActivity('student-a')).toEqual({
      startupPending: true,
      startupInflight: false,
      restorePending: false,
      restoreInflight: false,
      anyActive: true,
    });
    expect(lifecycle.startTransition('student-a', 'not-the-token')).toEqual({
      status: 'staleIgnored',
      reason: 'transition_missing_or_token_mismatch',
    });
    expect(lifecycle.startTransition('student-a', token)).toEqual({ status: 'started', token });
    expect(lifecycle.getState('student-a')).toBe('startup_inflight');
    expect(lifecycle.completeTransition('student-a', token, { outcome: 'completed' })).toEqual({
      status: 'completed',
      token,
    });
    expect(lifecycle.getSnapshot('student-a')).toMatchObject({ state: 'startup_steady', token });
    expect(lifecycle.isTransitionSteady('student-a', 'startup')).toBe(true);
    expect(lifecycle.getCommandDescriptor('student-a', 'initial-attach')).toMatchObject({
      token,
      transitionKind: 'startup',
      completionState: 'startup-complete',
      commitAuthoritySource: 'teacher_baseline_commit_surveillance',
    });
  });

  it('returns to "baseline_synced" on a failed outcome and ignores a token from before a new baseline', () => {
    const { token } = lifecycle.enqueueRestore('student-a') as { token: string };
    lifecycle.startTransition('student-a', token);
    expect(
      lifecycle.completeTransition('student-a', token, { outcome: 'failed', details: { why: 'no frames' } }),
    ).toEqual({
      status: 'reverted',
      token: null,
    });
    expect(lifecycle.getSnapshot('student-a')).toMatchObject({ state: 'baseline_synced', token: null });

    const again = (lifecycle.enqueueRestore('student-a') as { token: string }).token;
    const newer = buildBaselineDescriptor({ root: { ...root, epoch: 2 }, targetBaseline: 'dc-only', previous: dcOnly });
    lifecycle.syncBaseline('student-a', 'dc-only', { descriptor: newer });
    expect(lifecycle.startTransition('student-a', again)).toMatchObject({ status: 'staleIgnored' });
    expect(lifecycle.completeTransition('student-a', again, { outcome: 'completed' })).toMatchObject({
      status: 'staleIgnored',
    });
    expect(lifecycle.getState('student-a')).toBe('baseline_synced');
  });

  it('ends a subject: terminal, deleted, reset, and a terminate transition is "transitioning"', () => {
    expect(lifecycle.enqueueLifecycleTransition('student-a', { kind: 'terminate' })).toMatchObject({
      status: 'enqueued',
    });
    expect(lifecycle.getState('student-a')).toBe('transitioning');
    lifecycle.markTerminal('student-a', 'class_ended');
    expect(lifecycle.getSnapshot('student-a')).toMatchObject({ state: 'terminal', source: 'class_ended' });
    expect(lifecycle.isBaselineCommitted('student-a')).toBe(false);
    expect(lifecycle.enqueueStartup('student-a')).toMatchObject({ status: 'staleIgnored' });
    lifecycle.deleteSubject('student-a');
    expect(lifecycle.getState('student-a')).toBe('terminal');
    expect(lifecycle.getCommandDescriptor('student-a', 'reattach')).toBeNull();
    lifecycle.syncBaseline('student-b', 'dc-only', { descriptor: dcOnly });
    lifecycle.reset();
    expect(lifecycle.isBaselineCommitted('student-b')).toBe(false);
  });
});
