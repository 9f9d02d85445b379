// The baseline descriptor's keys and derived fields for each shape and use case, how the previous descriptor and a
// handed-in use case decide the current baseline, the envelope's defaults, and the classification of an incoming
// authority.
import { describe, expect, it } from 'vitest';
import {
  buildBaselineDescriptor,
  classifyAuthority,
  commitAuthoritySourceOf,
  normalizeBaseline,
  surveillanceRestoreKeyOf,
  surveillanceStartupKeyOf,
  type Baseline,
  type UseCase,
} from './descriptor';
import { buildEnvelope, defaultRequestId, normalizeContext } from './envelope';

const root = { teacherId: 'teacher-1', lineageId: 'lin-7', epoch: 3 };

describe('baseline descriptor', () => {
  const rows: [Baseline, Baseline | null, UseCase, string, string][] = [
    ['dc-only', null, 'initial-attach', 'startup', 'startup-complete'],
    ['dc-only', 'dc-only', 'reattach', 'restore', 'restore-complete'],
    ['dc-only', 'video', 'baseline-switch', 'forward', 'forward-complete'],
    ['video', null, 'initial-attach', 'startup', 'startup-complete'],
    ['video', 'video', 'reattach', 'restore', 'restore-complete'],
    ['video', 'dc-only', 'baseline-switch', 'forward', 'forward-complete'],
  ];
  it.each(rows)('target %s from %s: %s, %s', (target, current, useCase, kind, completion) => {
    const d = buildBaselineDescriptor({ root, targetBaseline: target, currentBaseline: current });
    const video = target === 'video';
    const contract = video ? 'student-uplink-primary' : 'teacher-stream-recv-assist';
    expect(d).toEqual({
      authorityOwnerId: 'teacher-1',
      lineageId: 'lin-7',
      epoch: 3,
      baselineAuthorityKey: `teacher-baseline:teacher-1:lin-7:3:${target}`,
      contractSessionId: `teacher-stream-recv-assist:teacher-1:lin-7:3:${target}`,
      activeLaneSessionContract: contract,
      activeLaneId: `teacher-active-lane:${contract}:teacher-1:lin-7:3`,
      route: video ? 'direct' : 'surveillance',
      expectedPhase: video ? 'REALTIME' : 'SURVEILLANCE',
      nativeOwnerTarget: video ? 'expect-realtime' : 'quiesce-thumbnail',
      currentBaseline: current,
      targetBaseline: target,
      useCase,
      expectedOfferShape: target,
      transitionKind: kind,
      completionState: completion,
    });
    expect(commitAuthoritySourceOf(d.route)).toBe(
      video ? 'teacher_baseline_commit_direct' : 'teacher_baseline_commit_surveillance',
    );
  });

  it('keys of the restore and startup transitions', () => {
    const key = buildBaselineDescriptor({ root, targetBaseline: 'dc-only' }).baselineAuthorityKey;
    expect(surveillanceRestoreKeyOf(key)).toBe('surveillance-restore:teacher-baseline:teacher-1:lin-7:3:dc-only');
    expect(surveillanceStartupKeyOf(key)).toBe('surveillance-startup:teacher-baseline:teacher-1:lin-7:3:dc-only');
  });

  it.each([
    ['video', 'video'],
    ['video-capable', 'video'],
    ['native-uplink', 'video'],
    ['dc-only', 'dc-only'],
    ['thumbnail', 'dc-only'],
    [undefined, 'dc-only'],
  ])('the shape %j counts as %s', (shape, baseline) => {
    expect(normalizeBaseline(shape)).toBe(baseline);
  });

  it('takes the current baseline from the previous descriptor and keeps a handed-in use case only when it fits', () => {
    const first = buildBaselineDescriptor({ root, targetBaseline: 'dc-only' });
    expect(first).toMatchObject({ currentBaseline: null, useCase: 'initial-attach' });

    // Another target: the previous target becomes the current baseline.
    const toVideo = buildBaselineDescriptor({ root, targetBaseline: 'video', previous: first });
    expect(toVideo).toMatchObject({ currentBaseline: 'dc-only', useCase: 'baseline-switch' });

    // The same target again: the previous current baseline and use case stay.
    const again = buildBaselineDescriptor({ root: { ...root, epoch: 4 }, targetBaseline: 'video', previous: toVideo });
    expect(again).toMatchObject({ currentBaseline: 'dc-only', useCase: 'baseline-switch', transitionKind: 'forward' });

    // A use case that contradicts the baselines is replaced by the inferred one; a fitting one is kept.
    expect(buildBaselineDescriptor({ root, targetBaseline: 'video', useCase: 'reattach' }).useCase).toBe(
      'initial-attach',
    );
    expect(
      buildBaselineDescriptor({ root, targetBaseline: 'video', currentBaseline: 'video', useCase: 'baseline-switch' })
        .useCase,
    ).toBe('reattach');
    expect(buildBaselineDescriptor({ root, targetBaseline: 'video', useCase: 'terminate' })).toMatchObject({
      useCase: 'terminate',
      transitionKind: null,
    });
  });
});

describe('authority classification', () => {
  const current = { baselineAuthorityKey: 'teacher-baseline:teacher-1:lin-7:3:dc-only', epoch: 3 };
  it.each([
    [null, current, 'initial', 'initial'],
    [current, { ...current }, 'duplicate', 'duplicate-authority-key'],
    [
      current,
      { baselineAuthorityKey: 'teacher-baseline:teacher-1:lin-7:2:dc-only', epoch: 2 },
      'stale',
      'older-epoch-authority',
    ],
    [
      current,
      { baselineAuthorityKey: 'teacher-baseline:teacher-1:lin-7:4:dc-only', epoch: 4 },
      'superseding',
      'superseding-authority-key',
    ],
    // Same epoch, other shape: a new authority, not a stale one.
    [
      current,
      { baselineAuthorityKey: 'teacher-baseline:teacher-1:lin-7:3:video', epoch: 3 },
      'superseding',
      'superseding-authority-key',
    ],
  ])('%j against %j: %s', (held, incoming, result, reason) => {
    expect(classifyAuthority(held, incoming)).toEqual({ result, reason });
  });
});

describe('envelope', () => {
  it('carries the descriptor with the default request id, and a received one gets its defaults', () => {
    const envelope = buildEnvelope({
      studentId: 'student-a',
      sessionId: '4821',
      seed: { ...root, targetBaseline: 'native-uplink', currentBaseline: 'dc-only' },
    });
    expect(defaultRequestId('lin-7', 3, 'student-a')).toBe('teacher-receive-context:lin-7:3:student-a');
    expect(envelope).toMatchObject({
      subtype: 'teacher_receive_context',
      requestId: 'teacher-receive-context:lin-7:3:student-a',
      studentId: 'student-a',
      sessionId: '4821',
      useCase: 'baseline-switch',
      targetBaseline: 'video',
      mode: 'realtime',
      expectedOfferShape: 'video',
      reentryIntent: 'normal',
      restartRequired: false,
      reason: 'teacher_receive_context',
    });
    expect(normalizeContext({ requestId: '' }, () => 'fresh-id')).toMatchObject({
      requestId: 'fresh-id',
      useCase: 'baseline-switch',
      epoch: 0,
      mode: 'surveillance',
      currentBaseline: null,
      targetBaseline: 'dc-only',
      expectedPhase: 'SURVEILLANCE',
      authorityOwnerId: '',
      reason: 'teacher_receive_context',
      reentryIntent: 'normal',
      restartRequired: false,
    });
  });
});
