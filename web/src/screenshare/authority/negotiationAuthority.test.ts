import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import type { BaselineRecord } from './contracts';
import {
  OrvelTeacherNegotiationAuthorityFacade,
  OWNER_UNRESOLVED_TEXT,
  SHARE_ACTIVATION_FAILED_TEXT,
  SHARE_LOCAL_OFFER_LANE_TEXT,
  SHARE_OUTBOUND_TUPLE_TEXT,
} from './negotiationAuthority';
import { ACK_LOG_WINDOW_MS, ReceiveContextAckCollector } from './receiveContextAckCollector';
import { TeacherThumbnailRuntime } from './teacherThumbnailRuntime';

const TEACHER = 'teacher-1';
const STUDENT = 'student-1';
const dcOnly: BaselineRecord = { expectedOfferShape: 'dc-only', lineageId: 'lin-1', epoch: 2 };
const video: BaselineRecord = { expectedOfferShape: 'video', lineageId: 'lin-1', epoch: 2 };

function setup(options: { selfId?: string | null; receiveContext?: BaselineRecord | null } = {}) {
  const timers = new FakeTimers();
  const records = new TeacherShareStateMachine(undefined, timers.now);
  const log = { info: vi.fn(), warn: vi.fn() };
  let ids = 0;
  const facade = new OrvelTeacherNegotiationAuthorityFacade({
    records,
    now: timers.now,
    randomId: () => `uuid-${++ids}`,
    selfId: () => (options.selfId === undefined ? TEACHER : options.selfId),
    receiveContextBaseline: () => options.receiveContext ?? null,
    log,
    metadataDeps: { sha1Hex: async (text) => `sha1(${text.length})`, randomId: () => `neg-${++ids}`, now: timers.now },
  });
  const codes = () => [...log.info.mock.calls, ...log.warn.mock.calls].map(([line]) => String(line).split(' ')[1]);
  return { facade, records, log, codes, timers };
}

describe('owner and baseline', () => {
  it('resolves the owner from the given, stored or own id that is a teacher, else fails with its text', () => {
    expect(setup().facade.resolveOwner(STUDENT, 'teacher-9')).toBe('teacher-9');
    expect(setup().facade.resolveOwner(STUDENT, 'student-2')).toBe(TEACHER);
    expect(() => setup({ selfId: 'student-5' }).facade.resolveOwner(STUDENT)).toThrow(
      `${OWNER_UNRESOLVED_TEXT}${STUDENT}`,
    );
    expect(OWNER_UNRESOLVED_TEXT).toBe(
      '[OrvelTeacherNegotiationAuthorityFacade] Canonical teacher authority owner unresolved for ',
    );
  });

  it.each([
    [dcOnly, 'quiesce-thumbnail', 'thumbnail', 'teacher-stream-recv-assist', 'assist'],
    [video, 'expect-realtime', 'realtime', 'student-uplink-primary', 'direct'],
  ] as const)(
    'an atomic transition to %j moves lane, ingress and runtime owner together',
    (baseline, action, scope, contract, route) => {
      const { facade, codes } = setup();
      const result = facade.commitBaselineAtomicTransition(STUDENT, baseline, 'test')!;
      expect(codes()).toContain('BASELINE_COMMITTED');
      expect(result.nativeOwnerAction).toBe(action);
      expect(result.lane).toMatchObject({
        sessionContract: contract,
        route,
        runtimeScope: scope,
        teacherRole: 'answer-only',
        offerAuthority: 'student',
        activeLaneId: result.authority.activeLaneId,
      });
      expect(result.ingress).toMatchObject({
        runtimeScope: scope,
        contractSessionId: result.authority.contractSessionId,
      });
      expect(result.owner).toMatchObject({
        runtimeScope: scope,
        baselineAuthorityKey: result.authority.authorityKey,
        lineageId: 'lin-1',
        epoch: 2,
      });
    },
  );

  it('reads the committed record while it matches the baseline, else a computed one it does not store', () => {
    const received: { value: BaselineRecord | null } = { value: dcOnly };
    const h = setup();
    const facade = new OrvelTeacherNegotiationAuthorityFacade({
      records: h.records,
      now: h.timers.now,
      randomId: () => 'x',
      selfId: () => TEACHER,
      receiveContextBaseline: () => received.value,
      log: h.log,
    });
    const computed = facade.readAuthoritativeBaselineAuthority(STUDENT)!;
    expect(computed.authorityKey).toBe('teacher-baseline:teacher-1:lin-1:2:dc-only');
    expect(facade.getBaselineAuthority(STUDENT)).toBeNull();
    const committed = facade.commitBaselineAuthority(STUDENT, video, 'test')!;
    expect(facade.readAuthoritativeBaselineAuthority(STUDENT)).toBe(committed);
  });
});

describe('teacher share session', () => {
  it('stores the canonical "teacher-share:" id when committed with a foreign contract session id', () => {
    const { facade, codes, records } = setup();
    const record = facade.commitTeacherShareSessionAuthority(STUDENT, {
      teacherShareSessionId: 'ts-1',
      contractSessionId: 'student-made-up',
      source: 'test',
    });
    expect(record).toMatchObject({
      contractSessionId: 'teacher-share:teacher-1:ts-1',
      activeLaneId: 'teacher-share-lane:teacher-1:ts-1',
      authorityKey: 'teacher-share-authority:teacher-1:ts-1',
      sessionRootId: 'teacher-share-root:teacher-1:ts-1',
      expectedPhase: 'REALTIME',
    });
    expect(codes()).toContain('SHARE_SESSION_CONTRACT_CANONICALIZED');
    expect(records.get(STUDENT)?.contractSessionId).toBe('teacher-share:teacher-1:ts-1');
  });

  it('takes a new session id when none is given or stored, and keeps the stored one after that', () => {
    const { facade } = setup();
    const first = facade.commitTeacherShareSessionAuthority(STUDENT, { source: 'test' });
    expect(first.teacherShareSessionId).toBe('uuid-1');
    expect(facade.commitTeacherShareSessionAuthority(STUDENT, { source: 'again' }).teacherShareSessionId).toBe(
      'uuid-1',
    );
  });

  it('fills the share from the committed baseline and remembers its key for the session', () => {
    const { facade } = setup();
    const baseline = facade.commitBaselineAuthority(STUDENT, dcOnly, 'test')!;
    const share = facade.commitTeacherShareSessionAuthority(STUDENT, { teacherShareSessionId: 'ts-1', source: 'test' });
    expect(share).toMatchObject({
      baselineAuthorityKey: baseline.authorityKey,
      baseline: 'dc-only',
      lineageId: 'lin-1',
    });
    expect(facade.getRememberedShareBaselineAuthorityKey('ts-1')).toBe(baseline.authorityKey);
  });

  it('activating the lane activates the descriptor and opens the outbound gate', () => {
    const { facade, records } = setup();
    const lane = facade.activateTeacherShareLane(STUDENT, { teacherShareSessionId: 'ts-1', source: 'test' });
    expect(lane).toMatchObject({
      route: 'share',
      teacherRole: 'offerer',
      offerAuthority: 'teacher',
      runtimeScope: 'share',
    });
    expect(records.get(STUDENT)?.active).toBe(true);
    expect(facade.getTeacherShareOutboundGate(STUDENT)).toMatchObject({ open: true, activeLaneId: lane.activeLaneId });
  });

  it('fails the activation with its text when no active lane results', () => {
    const { facade, records } = setup();
    vi.spyOn(records, 'activateDescriptor').mockReturnValue(null);
    expect(() => facade.activateTeacherShareLane(STUDENT, { teacherShareSessionId: 'ts-1', source: 'test' })).toThrow(
      `${SHARE_ACTIVATION_FAILED_TEXT}${STUDENT}`,
    );
    expect(facade.getTeacherShareLaneAuthority(STUDENT)).toBeNull();
  });

  it('tells a read-state listener only of substantial changes', () => {
    const { facade, timers } = setup();
    const seen: string[] = [];
    const off = facade.subscribeTeacherShareReadState((id) => seen.push(id));
    facade.commitTeacherShareSessionAuthority(STUDENT, { teacherShareSessionId: 'ts-1', source: 'test' });
    const afterCommit = seen.length;
    expect(afterCommit).toBeGreaterThan(0);
    timers.advance(1_000);
    facade.ensureTeacherShareDescriptor(STUDENT, 'test');
    expect(seen.length).toBe(afterCommit);
    off();
  });
});

describe('outbound metadata', () => {
  it("fails a teacher's local share offer without an active share lane before any metadata is built", async () => {
    const { facade, codes, records } = setup();
    facade.commitTeacherShareSessionAuthority(STUDENT, { teacherShareSessionId: 'ts-1', source: 'test' });
    const ensure = vi.spyOn(records, 'ensureDescriptor');
    await expect(
      facade.buildOutboundMetadata({
        participantId: STUDENT,
        kind: 'offer',
        contract: 'teacher-share',
        source: 'test',
      }),
    ).rejects.toThrow(`${SHARE_LOCAL_OFFER_LANE_TEXT}${STUDENT}`);
    expect(codes()).toContain('SHARE_ACTIVE_LANE_REQUIRED_FOR_LOCAL_OFFER');
    expect(ensure).not.toHaveBeenCalled();
  });

  it('fails full share metadata without a baseline key', async () => {
    const { facade, codes } = setup();
    facade.activateTeacherShareLane(STUDENT, { teacherShareSessionId: 'ts-1', source: 'test' });
    await expect(
      facade.buildOutboundMetadata({
        participantId: STUDENT,
        kind: 'offer',
        contract: 'teacher-share',
        source: 'test',
      }),
    ).rejects.toThrow(`${SHARE_OUTBOUND_TUPLE_TEXT}${STUDENT}`);
    expect(codes()).toContain('SHARE_OUTBOUND_FULL_TUPLE_REQUIRED');
  });

  it("builds a share offer's record with the share's canonical tuple and the request's lineage", async () => {
    const { facade } = setup();
    facade.activateTeacherShareLane(STUDENT, {
      teacherShareSessionId: 'ts-1',
      baselineAuthorityKey: 'teacher-share:1:student-1',
      source: 'test',
    });
    const metadata = await facade.buildOutboundMetadata({
      participantId: STUDENT,
      kind: 'offer',
      contract: 'teacher-broadcast-primary',
      metadata: { producerId: 'p', offerVersion: 1, contractSessionId: 'forged' },
      request: { lineageId: 'send-lineage', generation: 4 },
      source: 'test',
    });
    expect(metadata).toMatchObject({
      version: '1.0',
      negotiationId: expect.stringMatching(/^neg-/),
      contract: 'teacher-broadcast-primary',
      contractSessionId: 'teacher-share:teacher-1:ts-1',
      activeLaneId: 'teacher-share-lane:teacher-1:ts-1',
      teacherShareSessionId: 'ts-1',
      baselineAuthorityKey: 'teacher-share:1:student-1',
      expectedPhase: 'REALTIME',
      authorityOwnerId: TEACHER,
      useCase: 'initial-attach',
      targetBaseline: 'video',
      lineageId: 'send-lineage',
      generation: 4,
      producerId: 'p',
      mlineMap: [],
      phase: 'REALTIME',
    });
  });

  it("completes a record with an SDP into full metadata, under the committed baseline's session", async () => {
    const { facade } = setup();
    const baseline = facade.commitBaselineAuthority(STUDENT, video, 'test')!;
    const sdp = ['v=0', 'o=- 1 2 IN IP4 0.0.0.0', 's=-', 't=0 0', 'm=video 9 UDP/TLS/RTP/SAVPF 96', 'a=mid:0'].join(
      '\r\n',
    );
    const metadata = await facade.buildOutboundMetadata({
      participantId: STUDENT,
      kind: 'answer',
      sdp,
      metadata: { contractSessionId: 'stale-session' },
      source: 'test',
    });
    expect(metadata).toMatchObject({
      contract: 'student-uplink-primary',
      contractSessionId: baseline.contractSessionId,
      activeLaneId: baseline.activeLaneId,
      lineageId: 'lin-1',
      generation: 2,
      phase: 'REALTIME',
    });
    expect(metadata.mlineMap).toHaveLength(1);
    expect(facade.getPrimaryLaneAuthority(STUDENT)?.activeLaneId).toBe(baseline.activeLaneId);
  });

  it('overrides the verdict with the share, and with the lane in force', () => {
    const { facade } = setup();
    facade.commitBaselineAtomicTransition(STUDENT, dcOnly, 'test');
    facade.activateTeacherShareLane(STUDENT, { teacherShareSessionId: 'ts-1', source: 'test' });
    const share = facade.resolveContractVerdict({ participantId: STUDENT, metadata: { contract: 'teacher-share' } });
    expect(share).toMatchObject({ sessionContract: 'teacher-share', route: 'share', teacherRole: 'offerer' });
    const own = facade.resolveContractVerdict({ participantId: STUDENT });
    expect(own).toMatchObject({ sessionContract: 'teacher-stream-recv-assist', route: 'surveillance' });
    expect(facade.getRealtimeOfferContractGuard({ participantId: STUDENT })).toMatchObject({
      sessionContract: 'teacher-stream-recv-assist',
      route: 'assist',
    });
  });
});

describe('clean-up', () => {
  function tracked() {
    const h = setup();
    h.facade.commitBaselineAtomicTransition(STUDENT, video, 'test');
    h.facade.activateTeacherShareLane(STUDENT, { teacherShareSessionId: 'ts-1', source: 'test' });
    return h;
  }

  it('skips an ownership clean-up of "realtime" whose expected lane differs, and clears nothing', () => {
    const { facade, codes } = tracked();
    const before = facade.getCleanupSnapshot(STUDENT);
    const plan = facade.applyOwnershipScopedCleanup(STUDENT, {
      semantic: 'realtime-cleanup',
      runtimeScope: 'realtime',
      expectation: { activeLaneId: 'teacher-active-lane:someone-else' },
    });
    expect(plan.skipped).toBe(true);
    expect(plan.reasons).toEqual(expect.arrayContaining(['active_laneId_mismatch', 'recv_laneId_mismatch']));
    expect(codes()).toContain('TEACHER_OWNERSHIP_CLEANUP_SKIPPED');
    expect(facade.getCleanupSnapshot(STUDENT)).toEqual(before);
  });

  it('clears the matched realtime lane, ingress and owner, and leaves the share', () => {
    const { facade } = tracked();
    const lane = facade.getPrimaryLaneAuthority(STUDENT)!;
    facade.applyOwnershipScopedCleanup(STUDENT, {
      semantic: 'realtime-cleanup',
      runtimeScope: 'realtime',
      expectation: { activeLaneId: lane.activeLaneId },
    });
    expect(facade.getCleanupSnapshot(STUDENT)).toEqual({
      baseline: true,
      primaryLane: false,
      shareLane: true,
      shareSession: true,
      recvIngress: false,
      runtimeOwner: false,
    });
  });

  it.each(['realtime', 'share', 'all', null])('"residue-reset" for scope %s never clears the baseline', (scope) => {
    const { facade } = tracked();
    facade.applyOwnershipScopedCleanup(STUDENT, {
      semantic: 'residue-reset',
      runtimeScope: scope,
      clearBaseline: true,
    });
    expect(facade.getBaselineAuthority(STUDENT)).not.toBeNull();
  });

  it('the policy skips a lane whose session is not the expected one, unless the clean-up is terminal', () => {
    const { facade, codes } = tracked();
    const result = facade.applyCleanupPolicy(STUDENT, {
      reason: 'late',
      expectedPrimaryContractSessionId: 'old-primary',
      expectedShareContractSessionId: 'old-share',
    });
    expect(result).toEqual({ primaryCleared: false, shareCleared: false, baselineCleared: false });
    expect(codes()).toEqual(expect.arrayContaining(['CLEANUP_POLICY_PRIMARY_SKIPPED', 'CLEANUP_POLICY_SHARE_SKIPPED']));
    const terminal = facade.applyCleanupPolicy(STUDENT, {
      reason: 'left',
      terminal: true,
      expectedPrimaryContractSessionId: 'old-primary',
    });
    expect(terminal).toEqual({ primaryCleared: true, shareCleared: true, baselineCleared: true });
  });

  it('clearing a contract session keeps the baseline unless asked', () => {
    const { facade } = tracked();
    facade.clearContractSessionAuthority(STUDENT, { reason: 'session-end' });
    expect(facade.getCleanupSnapshot(STUDENT)).toMatchObject({
      baseline: true,
      primaryLane: false,
      shareSession: false,
    });
    facade.clearContractSessionAuthority(STUDENT, { reason: 'supersede', clearBaseline: true });
    expect(facade.getCleanupSnapshot(STUDENT).baseline).toBe(false);
  });

  it('clearAll leaves no tracked participant', () => {
    const { facade, records } = tracked();
    facade.commitBaselineAtomicTransition('special-room-2', dcOnly, 'test');
    facade.observeLocalOffer('send-student-1', STUDENT, { teacherShareSessionId: 'ts-1' }, 'test');
    facade.clearAll();
    expect(facade.getTrackedParticipantIds()).toEqual([]);
    expect(facade.getObservation('send-student-1')).toBeNull();
    expect(records.get(STUDENT)).toBeNull();
  });
});

describe('companions', () => {
  it('normalises acknowledgements with their defaults and logs identical ones once per 15 s', () => {
    const timers = new FakeTimers();
    const log = { info: vi.fn(), warn: vi.fn() };
    const collector = new ReceiveContextAckCollector({ now: timers.now, log });
    expect(collector.collect(STUDENT, { expectedOfferShape: 'video' })).toEqual({
      studentId: STUDENT,
      requestId: '',
      restoreAttemptId: '',
      lineageId: '',
      epoch: 0,
      mode: 'surveillance',
      reason: 'teacher_receive_context_barrier_ack',
      useCase: 'baseline-switch',
      targetBaseline: 'video',
      baselineAuthorityKey: '',
      contractSessionId: '',
      activeLaneId: '',
      authorityOwnerId: '',
      expectedPhase: 'SURVEILLANCE',
      duplicate: false,
    });
    collector.collect(STUDENT, { expectedOfferShape: 'video' });
    timers.advance(ACK_LOG_WINDOW_MS - 1);
    collector.collect(STUDENT, { expectedOfferShape: 'video' });
    collector.collect(STUDENT, { expectedOfferShape: 'video', duplicate: true });
    expect(log.info).toHaveBeenCalledTimes(2);
    timers.advance(1);
    collector.collect(STUDENT, { expectedOfferShape: 'video' });
    expect(log.info).toHaveBeenCalledTimes(3);
    collector.barrierTimedOut(STUDENT, 'req-1');
    expect(log.warn.mock.calls[0][1]).toMatchObject({ timeoutBehavior: 'no_lifecycle_authority' });
    expect(String(log.warn.mock.calls[0][0])).toContain('TEACHER_RECEIVE_CONTEXT_TIMEOUT_BARRIER_ONLY');
  });

  it('the thumbnail runtime answers whether any baseline is video and forgets a participant', () => {
    const runtime = new TeacherThumbnailRuntime();
    runtime.baselines.set('student-1', dcOnly);
    expect(runtime.hasVideoBaseline()).toBe(false);
    runtime.baselines.set('student-2', video);
    runtime.resumeTokens.set('student-2', 'token');
    expect(runtime.hasVideoBaseline()).toBe(true);
    runtime.forgetParticipant('student-2');
    expect(runtime.hasVideoBaseline()).toBe(false);
    expect(runtime.resumeTokens.get('student-2')).toBeNull();
  });
});
