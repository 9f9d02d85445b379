// The teacher's per-student dispatch over the real acknowledgement authority and negotiation authority: the class
// start's forced dispatch, the pre-class block, the held non-focused "video" context, forced redelivery, the
// fresh participant's attach, a student's request, and the ledger its acknowledgements and status reports move.
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { OrvelTeacherNegotiationAuthorityFacade } from '../authority/negotiationAuthority';
import { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import { ackOf, type TeacherReceiveContextEnvelope } from './envelope';
import { TeacherReceiveContextDispatch, TeacherReceiveSeeds } from './teacherDispatch';
import { TeacherReceiveContextAuthority } from './teacherReceiveContextAuthority';

let timers: FakeTimers;
let sent: { to: string; payload: TeacherReceiveContextEnvelope }[];
let lines: string[];
let classStarted: boolean;
let focused: string | null;
let authority: TeacherReceiveContextAuthority;
let facade: OrvelTeacherNegotiationAuthorityFacade;
let dispatch: TeacherReceiveContextDispatch;
let seeds: TeacherReceiveSeeds;

beforeEach(() => {
  timers = new FakeTimers();
  sent = [];
  lines = [];
  classStarted = false;
  focused = null;
  let ids = 0;
  const randomId = () => `rid-${++ids}`;
  const log = { info: (line: string) => void lines.push(line), warn: (line: string) => void lines.push(line) };
  authority = new TeacherReceiveContextAuthority({ timers, log, randomId, seedFor: () => null });
  facade = new OrvelTeacherNegotiationAuthorityFacade({
    records: new TeacherShareStateMachine(undefined, timers.now),
    now: timers.now,
    randomId,
    selfId: () => 'teacher-1',
    receiveContextBaseline: () => null,
    log,
  });
  seeds = new TeacherReceiveSeeds({ teacherId: () => 'teacher-1', randomId, log });
  dispatch = new TeacherReceiveContextDispatch({
    authority,
    seeds,
    presentationSeed: () => null,
    send: (to, payload) => (sent.push({ to, payload }), true),
    isTeacher: () => true,
    hasSignaling: () => true,
    sessionId: () => '7',
    classStarted: () => classStarted,
    focusedStudentId: () => focused,
    commitBaseline: (id, p, source) => void facade.commitBaselineAtomicTransition(id, p, source, p.authorityOwnerId),
    timers,
    randomId,
    log,
  });
});

const ack = (payload: TeacherReceiveContextEnvelope, duplicate = false) => {
  const { subtype: _subtype, ...context } = payload;
  return authority.acknowledge({ send: () => true }, ackOf(context, duplicate));
};

describe('class start', () => {
  it('is blocked before the class starts, then commits and force-dispatches its seed to every student', () => {
    expect(dispatch.dispatchTeacherReceiveContextForStudent('student-1', 'poll').status).toBe('unavailable');
    expect(lines).toContain('[TeacherReceiveContext] TEACHER_RECEIVE_CONTEXT_DISPATCH_BLOCKED_PRECLASS');
    expect(sent).toEqual([]);

    classStarted = true;
    const results = dispatch.dispatchClassStart(['student-1', 'student-2', 'guest-1']);
    expect(results.map((r) => r.status)).toEqual(['dispatched', 'dispatched', 'not-applicable']);
    expect(sent.map((s) => s.to)).toEqual(['student-1', 'student-2']);
    const first = sent[0]!.payload;
    expect(first).toMatchObject({
      expectedOfferShape: 'dc-only',
      useCase: 'initial-attach',
      currentBaseline: null,
      authorityOwnerId: 'teacher-1',
      reason: 'class-start',
      requestId: 'rid-2',
    });
    expect(lines).toContain('[TeacherReceiveContext] TEACHER_RECEIVE_CONTEXT_FORCE_REDELIVERY');
    // The teacher's authority over each student is the dispatched baseline.
    expect(facade.getBaselineAuthority('student-1')).toMatchObject({
      authorityKey: first.baselineAuthorityKey,
      contractSessionId: first.contractSessionId,
    });
    expect(dispatch.getLedger('student-1')).toMatchObject({
      dispatchStatus: 'dispatched',
      ackState: 'none',
      startupState: 'pending',
      activeState: 'idle',
      requestId: first.requestId,
    });

    dispatch.noteAck('student-1', ack(first), false);
    expect(dispatch.getLedger('student-1')?.ackState).toBe('acked');
    // The same context again, not forced, is not sent a second time.
    expect(
      dispatch.dispatchTeacherReceiveContextForStudent('student-1', 'poll', { requestIdOverride: first.requestId }),
    ).toMatchObject({
      status: 'duplicate',
    });
    expect(sent).toHaveLength(2);
  });

  it('a student joining the running class gets a fresh attach; before the class nothing', () => {
    expect(dispatch.handleParticipantJoined('student-3')).toBeNull();
    expect(lines).toContain('[TeacherReceiveContext] TEACHER_STARTUP_BLOCKED_AWAITING_BASELINE_AUTHORITY');
    classStarted = true;
    dispatch.dispatchClassStart(['student-1']);
    focused = 'student-3';
    expect(dispatch.handleParticipantJoined('student-3')?.status).toBe('dispatched');
    expect(sent.at(-1)?.payload).toMatchObject({
      useCase: 'initial-attach',
      currentBaseline: null,
      restartRequired: true,
      reason: 'class-start:fresh-participant-initial-attach',
      epoch: sent[0]!.payload.epoch,
    });
  });
});

describe('dispatch rules', () => {
  beforeEach(() => {
    classStarted = true;
    dispatch.dispatchClassStart([]);
  });

  it('holds a "video" context for a student out of focus and sends it once the student is focused', () => {
    const video = {
      teacherId: 'teacher-1',
      lineageId: 'lin-v',
      epoch: 4,
      targetBaseline: 'video',
      currentBaseline: 'dc-only',
    };
    expect(dispatch.dispatchTeacherReceiveContextForStudent('student-1', 'poll', { seed: video }).status).toBe(
      'unavailable',
    );
    timers.advance(5_000);
    dispatch.dispatchTeacherReceiveContextForStudent('student-1', 'poll', { seed: video });
    const held = '[TeacherReceiveContext] TEACHER_RECEIVE_CONTEXT_DISPATCH_DEFERRED_NON_FOCUSED_REALTIME';
    expect(lines.filter((line) => line === held)).toHaveLength(1);
    timers.advance(5_000);
    dispatch.dispatchTeacherReceiveContextForStudent('student-1', 'poll', { seed: video });
    expect(lines.filter((line) => line === held)).toHaveLength(2);
    expect(dispatch.isDeferredRealtime('student-1')).toBe(true);
    expect(sent).toEqual([]);

    focused = 'student-1';
    expect(dispatch.dispatchTeacherReceiveContextForStudent('student-1', 'poll', { seed: video }).status).toBe(
      'dispatched',
    );
    expect(sent[0]?.payload).toMatchObject({ expectedOfferShape: 'video', mode: 'realtime' });
    expect(dispatch.isDeferredRealtime('student-1')).toBe(false);
  });

  it('sends the same context again only when forced, under a new request id', () => {
    const first = dispatch.dispatchTeacherReceiveContextForStudent('student-1', 'poll');
    expect(first.status).toBe('dispatched');
    expect(dispatch.dispatchTeacherReceiveContextForStudent('student-1', 'poll').status).toBe('duplicate');
    expect(dispatch.getLedger('student-1')?.dispatchStatus).toBe('duplicate');
    const forced = dispatch.dispatchTeacherReceiveContextForStudent('student-1', 'heal', {
      forceRedelivery: true,
      reentryIntent: 'fault-recovery',
      restartRequired: true,
    });
    expect(forced).toMatchObject({ status: 'dispatched', reentryIntent: 'fault-recovery', restartRequired: true });
    expect(forced.requestId).not.toBe(first.requestId);
    expect(sent).toHaveLength(2);
  });

  it("answers a student's request under its id; a regained permission forces a restart", () => {
    expect(dispatch.handleStudentRequest('student-1', { requestId: 'req-9', reason: 'student_request' })).toMatchObject(
      {
        status: 'dispatched',
        requestId: 'req-9',
        reentryIntent: 'normal',
      },
    );
    const regained = dispatch.handleStudentRequest('student-1', { requestId: 'req-10', reason: 'permission_restored' });
    expect(regained).toMatchObject({
      status: 'dispatched',
      reentryIntent: 'permission-regained',
      restartRequired: true,
    });
  });

  it('is not applicable to non-students', () => {
    expect(dispatch.dispatchTeacherReceiveContextForStudent('teacher-2', 'poll').status).toBe('not-applicable');
    expect(dispatch.dispatchTeacherReceiveContextForStudent('browser-1', 'poll').status).toBe('not-applicable');
  });
});

describe('startup ledger', () => {
  // [status, native owner state, startup state, active state]
  const rows: [string, string | null, string, string][] = [
    ['startup_pending', null, 'pending', 'idle'],
    ['startup_started', null, 'started', 'idle'],
    ['offer_sent', null, 'started', 'idle'],
    ['answer_applied', null, 'started', 'idle'],
    ['streaming_active', null, 'active', 'idle'],
    ['startup_failed', null, 'failed', 'idle'],
    ['state_surveillance_active', null, 'pending', 'surveillance_active'],
    ['heartbeat', 'surveillance_active', 'pending', 'surveillance_active'],
    ['realtime_active', null, 'pending', 'realtime_active'],
    ['state_switching', null, 'pending', 'switching'],
  ];
  it.each(rows)('%s (%s) -> %s, %s', (status, owner, startup, active) => {
    classStarted = true;
    dispatch.dispatchClassStart(['student-1']);
    dispatch.noteStatus('student-1', {
      subtype: 'teacher_receive_context_status',
      status,
      detail: null,
      nativeActiveOwnerState: owner,
      requestId: '',
      lineageId: '',
      epoch: 0,
    });
    expect(dispatch.getLedger('student-1')).toMatchObject({ startupState: startup, activeState: active });
  });
});

describe('the transition a monitoring seed describes', () => {
  it("starts from the student's last committed target: a switch to video and back, a repeat, and a fresh attach", () => {
    classStarted = true;
    dispatch.dispatchClassStart(['student-1', 'student-2']);
    const toStudent = (id: string, target: 'video' | 'dc-only') => {
      const seed = seeds.prepareBaseline(target, 'monitoring')!;
      dispatch.dispatchTeacherReceiveContextForStudent(id, 'monitoring', { seed });
      const { currentBaseline, targetBaseline, useCase } = sent.at(-1)!.payload;
      return [currentBaseline, targetBaseline, useCase];
    };
    focused = 'student-1';
    expect(toStudent('student-1', 'video')).toEqual(['dc-only', 'video', 'baseline-switch']);
    expect(toStudent('student-1', 'dc-only')).toEqual(['video', 'dc-only', 'baseline-switch']);
    // The same target again repeats the transition that brought the student there.
    expect(toStudent('student-1', 'dc-only')).toEqual(['video', 'dc-only', 'baseline-switch']);
    expect(toStudent('student-2', 'dc-only')).toEqual([null, 'dc-only', 'initial-attach']);

    dispatch.handleParticipantJoined('student-1');
    expect(sent.at(-1)!.payload).toMatchObject({ currentBaseline: null, useCase: 'initial-attach' });
  });
});
