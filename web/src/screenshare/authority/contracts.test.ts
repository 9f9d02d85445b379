import { describe, expect, it } from 'vitest';
import { buildBaselineDescriptor } from '../receive-context/descriptor';
import {
  normalizeContract,
  resolveContractVerdict,
  signalAliasContract,
  type BaselineRecord,
  type VerdictInput,
} from './contracts';

const TEACHER = 'teacher-1';
const dcOnly: BaselineRecord = { expectedOfferShape: 'dc-only', lineageId: 'lin-1', epoch: 3 };
const video: BaselineRecord = { expectedOfferShape: 'video', lineageId: 'lin-1', epoch: 3 };
const tupleOf = (baseline: BaselineRecord) =>
  buildBaselineDescriptor({
    root: { teacherId: TEACHER, lineageId: baseline.lineageId!, epoch: baseline.epoch! },
    targetBaseline: baseline.expectedOfferShape,
  });

// A teacher talking to a student, with nothing else known.
const teacherToStudent = (over: Partial<VerdictInput> = {}): VerdictInput => ({
  ownRole: 'teacher',
  peerRole: 'student',
  ownerId: TEACHER,
  baseline: null,
  ...over,
});

describe('contract names', () => {
  it.each([
    ['teacher-share', 'teacher-share'],
    ['teacher-broadcast-primary', 'teacher-share'],
    ['student-uplink-primary', 'student-uplink-primary'],
    ['teacher-stream-recv-assist', 'teacher-stream-recv-assist'],
    ['teacher-surveillance-recv-assist', null],
    [undefined, null],
  ])('%s normalises to %s', (given, expected) => {
    expect(normalizeContract(given)).toBe(expected);
  });

  it.each<[{ intent?: string; peerRole?: string }, string | null]>([
    [{ intent: 'teacher-surveillance-recv-assist' }, 'teacher-stream-recv-assist'],
    [{ intent: 'teacher-stream-recv-assist' }, 'teacher-stream-recv-assist'],
    [{ intent: 'student-uplink-primary' }, 'student-uplink-primary'],
    [{ intent: 'realtime-native-uplink' }, 'student-uplink-primary'],
    [{ peerRole: 'teacher-requesting-student-surveillance-uplink' }, 'teacher-stream-recv-assist'],
    [{ intent: 'answer', peerRole: 'student' }, null],
  ])('the signal alias of %j is %s', (request, expected) => {
    expect(signalAliasContract(request.intent, request.peerRole)).toBe(expected);
  });
});

describe('contract verdict', () => {
  it('a request for the uplink under a committed dc-only baseline is invalidated as the assist contract', () => {
    const verdict = resolveContractVerdict(
      teacherToStudent({ baseline: dcOnly, requestedContract: 'student-uplink-primary' }),
    );
    expect(verdict.sessionContract).toBe('teacher-stream-recv-assist');
    expect(verdict.staleReasons).toContain('contract_mismatch:student-uplink-primary->teacher-stream-recv-assist');
    expect(verdict.allowedIngress.requestOffer).toBe('invalidate-stale');
    expect(verdict.invalidationRoute).toBe('direct');
    expect(verdict.route).toBe('surveillance');
  });

  // Each row is the smallest input that raises its reason.
  const dcTuple = tupleOf(dcOnly);
  const videoTuple = tupleOf(video);
  it.each<[string, Partial<VerdictInput>]>([
    [
      'contract_mismatch:student-uplink-primary->teacher-stream-recv-assist',
      { baseline: dcOnly, requestedContract: 'student-uplink-primary' },
    ],
    [
      'baseline_bound_signal_alias_quarantined:student-uplink-primary->teacher-stream-recv-assist',
      { baseline: dcOnly, requestIntent: 'realtime-native-uplink' },
    ],
    [
      'baseline_authority_descriptor_required',
      { baseline: { expectedOfferShape: 'dc-only', lineageId: null, epoch: 1 } },
    ],
    ['teacher_share_not_admitted', { requestedContract: 'teacher-share', teacherShareAdmitted: false }],
    [
      'stale_surveillance_request_offer_on_direct_baseline',
      { baseline: video, requestedContract: 'teacher-stream-recv-assist' },
    ],
    [
      'stale_direct_request_offer_on_surveillance_baseline',
      { baseline: dcOnly, requestedContract: 'student-uplink-primary' },
    ],
    [
      'missing_contract_session',
      { requestedContract: 'teacher-stream-recv-assist', activeSessions: { surveillance: 's-1' } },
    ],
    [
      'session_mismatch',
      {
        requestedContract: 'teacher-stream-recv-assist',
        activeSessions: { surveillance: 's-1' },
        contractSessionId: 's-2',
      },
    ],
    ['baseline_authority_key_mismatch', { baseline: dcOnly, baselineAuthorityKey: 'teacher-baseline:other' }],
    ['missing_baseline_contract_session', { baseline: video }],
    ['baseline_contract_session_mismatch', { baseline: video, contractSessionId: 'elsewhere' }],
    ['active_lane_mismatch', { baseline: dcOnly, activeLaneId: 'teacher-active-lane:other' }],
    ['teacher_recv_ingress_expects_realtime', { recvIngressExpectedPhase: 'REALTIME' }],
    ['surveillance_restore_requires_baseline_aligned_authority', { surveillanceAttemptKind: 'restore' }],
    ['baseline_lineage_required', { ownRole: 'student', surveillanceAttemptKind: 'startup' }],
    ['baseline_epoch_required', { ownRole: 'student', surveillanceAttemptKind: 'startup' }],
    ['baseline_lineage_mismatch', { baseline: dcOnly, lineageId: 'lin-2' }],
    ['baseline_epoch_mismatch', { baseline: dcOnly, generation: 4 }],
    ['use_case_required', { baseline: dcOnly, surveillanceAttemptKind: 'startup' }],
    [
      'use_case_mismatch:reattach->startup',
      { baseline: dcOnly, surveillanceAttemptKind: 'startup', lifecycle: { useCase: 'reattach' } },
    ],
    [
      'use_case_mismatch:initial-attach->restore',
      { ownRole: 'student', surveillanceAttemptKind: 'restore', lifecycle: { useCase: 'initial-attach' } },
    ],
    [
      'use_case_transition_alias_mismatch:reattach<-forward',
      { baseline: dcOnly, lifecycle: { useCase: 'reattach', transitionKind: 'forward' } },
    ],
  ])('raises %s', (reason, over) => {
    const verdict = resolveContractVerdict(teacherToStudent(over));
    expect(verdict.staleReasons).toContain(reason);
    expect(verdict.stale).toBe(true);
  });

  it('a request that matches its committed baseline in every key is not stale', () => {
    const verdict = resolveContractVerdict(
      teacherToStudent({
        baseline: video,
        requestedContract: 'student-uplink-primary',
        contractSessionId: videoTuple.contractSessionId,
        baselineAuthorityKey: videoTuple.baselineAuthorityKey,
        activeLaneId: videoTuple.activeLaneId,
        lineageId: 'lin-1',
        generation: 3,
      }),
    );
    expect(verdict.staleReasons).toEqual([]);
    expect(verdict).toMatchObject({
      sessionContract: 'student-uplink-primary',
      baselineAuthorityKey: videoTuple.baselineAuthorityKey,
      baselineContractSessionId: videoTuple.contractSessionId,
      activeLaneId: videoTuple.activeLaneId,
      expectedPhase: 'REALTIME',
    });
  });

  it('an aligned restore and an admitted dc-only startup are exempt from the session checks', () => {
    const restore = resolveContractVerdict(
      teacherToStudent({
        ownRole: 'student',
        baseline: dcOnly,
        activeSessions: { surveillance: 's-1' },
        surveillanceAttemptKind: 'restore',
        restoreBaselineAligned: true,
      }),
    );
    expect(restore.staleReasons).toEqual([]);
    const startup = resolveContractVerdict(
      teacherToStudent({
        baseline: dcOnly,
        activeSessions: { surveillance: dcTuple.contractSessionId },
        contractSessionId: 'other',
        surveillanceAttemptKind: 'startup',
        lifecycle: { useCase: 'reattach' },
      }),
    );
    expect(startup.staleReasons).not.toContain('session_mismatch');
    expect(startup.allowedIngress.surveillanceStartup).toBe('allow');
  });

  type Ingress = ReturnType<typeof resolveContractVerdict>['allowedIngress'];
  it.each<[string, Partial<VerdictInput>, Partial<Ingress>]>([
    [
      'an admitted share',
      { ownRole: 'teacher', requestedContract: 'teacher-share', teacherShareAdmitted: true },
      {
        requestOffer: 'allow',
        reverseRequestOffer: 'deny',
        localOffer: 'allow',
        rememberLocalOffer: 'allow',
        surveillanceStartup: 'deny',
        nativeOwner: 'allow',
      },
    ],
    [
      'the direct contract',
      { baseline: video, contractSessionId: videoTuple.contractSessionId },
      {
        requestOffer: 'allow',
        reverseRequestOffer: 'allow',
        localOffer: 'deny',
        surveillanceStartup: 'deny',
        surveillanceRestart: 'deny',
        nativeOwner: 'quiesce',
        nativeRearm: 'quiesce',
        nativeEmit: 'quiesce',
      },
    ],
    [
      'the assist contract',
      { baseline: dcOnly },
      {
        requestOffer: 'surveillance-only',
        reverseRequestOffer: 'allow',
        localOffer: 'deny',
        surveillanceStartup: 'allow',
        surveillanceRestart: 'allow',
        nativeOwner: 'allow',
      },
    ],
    [
      'a stale assist request',
      { baseline: dcOnly, lineageId: 'lin-old' },
      {
        requestOffer: 'invalidate-stale',
        reverseRequestOffer: 'deny',
        surveillanceStartup: 'deny',
        surveillanceRestart: 'deny',
      },
    ],
  ])('allowed ingress under %s', (_name, over, expected) => {
    expect(resolveContractVerdict(teacherToStudent(over)).allowedIngress).toMatchObject(expected);
  });

  it('fence keys name the contract, the baseline lineage and epoch and the session, "none" where missing', () => {
    const verdict = resolveContractVerdict(
      teacherToStudent({
        baseline: dcOnly,
        requestedContract: 'teacher-stream-recv-assist',
        activeSessions: { surveillance: 's-1' },
        contractSessionId: 's-1',
      }),
    );
    expect(verdict.staleFenceKey).toBe('contract:teacher-stream-recv-assist|lineage:lin-1|epoch:3|session:s-1');
    expect(verdict.incomingFenceKey).toBe('contract:teacher-stream-recv-assist|lineage:lin-1|epoch:3|session:s-1');
    const bare = resolveContractVerdict({ ownRole: 'student', peerRole: 'teacher', ownerId: null, baseline: null });
    expect(bare.staleFenceKey).toBe('contract:teacher-stream-recv-assist|lineage:none|epoch:none|session:none');
    expect(bare.incomingFenceKey).toBeNull();
  });

  it('derives the use case from the baselines, and off the baseline from the attempt or the transition', () => {
    const derive = (over: Partial<VerdictInput>) => resolveContractVerdict(teacherToStudent(over)).useCase;
    expect(derive({ baseline: dcOnly, lifecycle: { targetBaseline: 'video' } })).toBe('initial-attach');
    expect(derive({ baseline: dcOnly, lifecycle: { currentBaseline: 'video', targetBaseline: 'video' } })).toBe(
      'reattach',
    );
    expect(derive({ baseline: dcOnly, lifecycle: { currentBaseline: 'dc-only', targetBaseline: 'video' } })).toBe(
      'baseline-switch',
    );
    expect(derive({ ownRole: 'student', surveillanceAttemptKind: 'restore' })).toBe('reattach');
    expect(derive({ ownRole: 'student', lifecycle: { transitionKind: 'forward' } })).toBe('baseline-switch');
    // A baseline-bound request gets no use case from its attempt kind.
    expect(derive({ baseline: dcOnly, surveillanceAttemptKind: 'restore' })).toBeNull();
  });
});
