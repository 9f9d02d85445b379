// The student's handling of its teacher's contexts on fake time: only the host (by the stamped sender) is heard, a
// stale one is dropped, a repeat is acknowledged as a duplicate and changes nothing (a restart once per request id),
// a new one is committed, synced and turned into one uplink action before its acknowledgement; asking for a context
// sends two requests at most, and one committed during the second wait counts; a leaving teacher is forgotten.
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { BaselineLifecycleOrchestrator } from './baselineLifecycleOrchestrator';
import {
  buildEnvelope,
  type ReceiveSeed,
  type TeacherReceiveContextAck,
  type TeacherReceiveContextRequest,
} from './envelope';
import { StudentReceiveContexts, type ReceiveContextUplink, type UplinkCommand } from './studentReceiveContexts';

const HOST = 'teacher-1';
const seed: ReceiveSeed = { teacherId: HOST, lineageId: 'lin-1', epoch: 2, targetBaseline: 'dc-only' };
// A context as the signalling client hands it over: the envelope with the sender the service stamped.
const record = (fromId: string, over: Partial<ReceiveSeed> = {}, requestId?: string) => ({
  ...buildEnvelope({ studentId: 'student-a', sessionId: '4821', seed: { ...seed, ...over }, requestId }),
  fromId,
  toId: 'student-a',
});

let clock: FakeTimers;
let logs: string[];
let acks: TeacherReceiveContextAck[];
let requests: TeacherReceiveContextRequest[];
let commands: UplinkCommand[];
let uplink: ReceiveContextUplink & { restartShare: Mock<(teacherId: string, reason: string) => void> };
let videoStrategy: string | null;
let surveillanceActive: boolean;
let lifecycle: BaselineLifecycleOrchestrator;
let contexts: StudentReceiveContexts;

beforeEach(() => {
  clock = new FakeTimers();
  logs = [];
  acks = [];
  requests = [];
  commands = [];
  videoStrategy = null;
  surveillanceActive = false;
  const log = (line: string) => void logs.push(line.replace(/^\[\w+\] /, ''));
  let serial = 0;
  lifecycle = new BaselineLifecycleOrchestrator({ now: clock.now, log: { info: log, warn: log } });
  uplink = {
    run: (command) => void commands.push(command),
    restartShare: vi.fn<(teacherId: string, reason: string) => void>(),
    surveillanceAttemptActive: () => surveillanceActive,
    videoStrategy: () => videoStrategy,
  };
  contexts = new StudentReceiveContexts({
    clientId: () => 'student-a',
    isTeacher: () => false,
    hostId: () => HOST,
    sessionId: () => '4821',
    timers: clock,
    log: { info: log, warn: log },
    randomId: () => `rid-${++serial}`,
    sendAck: (_, ack) => acks.push(ack) > 0,
    sendRequest: (_, request) => requests.push(request) > 0,
    lifecycle,
    uplink,
  });
});

describe('a context from the teacher', () => {
  it('is committed, synced into a startup and acknowledged; the same authority key again is a duplicate', () => {
    expect(contexts.handleTeacherReceiveContext(record(HOST))).toBe('committed');
    const committed = contexts.getCommitted(HOST)!;
    expect(committed).toMatchObject({ scope: 'thumbnail', legacySurveillanceFenced: false, context: { epoch: 2 } });
    expect(commands).toHaveLength(1);
    expect(commands[0]).toMatchObject({ action: 'surveillance-startup', transition: { status: 'enqueued' } });
    expect(lifecycle.getState('student-a')).toBe('startup_pending');
    expect(acks).toEqual([
      expect.objectContaining({
        subtype: 'teacher_receive_context_ack',
        requestId: 'teacher-receive-context:lin-1:2:student-a',
        lineageId: 'lin-1',
        epoch: 2,
        duplicate: false,
      }),
    ]);

    expect(contexts.handleTeacherReceiveContext(record(HOST, {}, 'teacher-req-again'))).toBe('duplicate');
    expect(contexts.getCommitted(HOST)).toBe(committed);
    expect(commands).toHaveLength(1);
    expect(lifecycle.getState('student-a')).toBe('startup_pending');
    expect(acks[1]).toMatchObject({ requestId: 'teacher-req-again', duplicate: true });
    expect(uplink.restartShare).not.toHaveBeenCalled();
  });

  it.each([
    ['a lower epoch from the host', HOST, { epoch: 1 }, 'stale', 'TEACHER_RECEIVE_CONTEXT_STALE_DROPPED'],
    [
      'a higher epoch from another teacher',
      'teacher-2',
      { teacherId: 'teacher-2', epoch: 9 },
      'non-host',
      'TEACHER_RECEIVE_CONTEXT_NON_HOST_DROPPED',
    ],
    [
      'a student naming the host as its owner',
      'student-b',
      { epoch: 9 },
      'non-host',
      'TEACHER_RECEIVE_CONTEXT_NON_HOST_DROPPED',
    ],
    // The body's owner must be its sender: the host relaying someone else's authority is not taken either.
    [
      'the host carrying another owner',
      HOST,
      { teacherId: 'teacher-2', epoch: 9 },
      'non-host',
      'TEACHER_RECEIVE_CONTEXT_NON_HOST_DROPPED',
    ],
  ])('drops %s without an acknowledgement', (_, fromId, over, outcome, code) => {
    contexts.handleTeacherReceiveContext(record(HOST));
    const before = contexts.getCommitted(HOST);
    expect(contexts.handleTeacherReceiveContext(record(fromId, over))).toBe(outcome);
    expect(logs).toContain(code);
    expect(contexts.getCommitted(HOST)).toBe(before);
    expect(acks).toHaveLength(1);
  });

  it('restarts the share once per request id for a duplicate that requires it', () => {
    contexts.handleTeacherReceiveContext(record(HOST));
    contexts.handleTeacherReceiveContext(record(HOST, { restartRequired: true }, 'rejoin-1'));
    contexts.handleTeacherReceiveContext(record(HOST, { restartRequired: true }, 'rejoin-1'));
    expect(uplink.restartShare.mock.calls).toEqual([[HOST, 'teacher_receive_context:restartRequired']]);
    contexts.handleTeacherReceiveContext(record(HOST, { restartRequired: true }, 'rejoin-2'));
    expect(uplink.restartShare).toHaveBeenCalledTimes(2);
    expect(acks.map((ack) => ack.duplicate)).toEqual([false, true, true, true]);
  });

  it.each([
    ['a dc-only reattach', { currentBaseline: 'dc-only' }, false, null, 'surveillance-restore'],
    [
      'a video baseline over an active surveillance attempt',
      { targetBaseline: 'video' },
      true,
      'native-uplink',
      'video-baseline-retire-surveillance',
    ],
    [
      'a video baseline with the native uplink',
      { targetBaseline: 'video' },
      false,
      'native-uplink',
      'video-baseline-promote-realtime',
    ],
    ['a video baseline without the native uplink', { targetBaseline: 'video' }, false, 'browser', 'none'],
  ] as const)('turns %s into "%s"', (_, over, surveillance, strategy, action) => {
    surveillanceActive = surveillance;
    videoStrategy = strategy;
    expect(contexts.handleTeacherReceiveContext(record(HOST, over))).toBe('committed');
    expect(commands.map((command) => command.action)).toEqual([action]);
    expect(acks).toHaveLength(1);
  });

  it('fences the older surveillance lane off for a video authority and supersedes the dc-only one', () => {
    contexts.handleTeacherReceiveContext(record(HOST));
    const first = contexts.getCommitted(HOST)!;
    expect(
      contexts.handleTeacherReceiveContext(
        record(HOST, { epoch: 3, targetBaseline: 'video', currentBaseline: 'dc-only' }),
      ),
    ).toBe('committed');
    const second = contexts.getCommitted(HOST)!;
    expect(second).toMatchObject({ scope: 'realtime', legacySurveillanceFenced: true });
    expect(second.fence).toBeGreaterThan(first.fence);
    expect(lifecycle.getAuthoritySignature('student-a')).toBe('lin-1:3:video');
  });

  it('is forgotten when its teacher leaves', () => {
    contexts.handleTeacherReceiveContext(record(HOST));
    contexts.clearTeacherReceiveContext(HOST);
    expect(contexts.getCommitted(HOST)).toBeNull();
    expect(lifecycle.isBaselineCommitted('student-a')).toBe(false);
    // The same context after the teacher came back is a new commit, not a duplicate.
    expect(contexts.handleTeacherReceiveContext(record(HOST))).toBe('committed');
  });
});

describe('asking for a context', () => {
  it('reuses a committed context of the required shape, unless told to refresh', async () => {
    contexts.handleTeacherReceiveContext(record(HOST));
    await expect(contexts.requestAndWaitForTeacherReceiveContext(HOST)).resolves.toBe(contexts.getCommitted(HOST));
    expect(requests).toHaveLength(0);
    const asked = contexts.requestAndWaitForTeacherReceiveContext(HOST, {}, { requiredExpectedOfferShape: 'video' });
    expect(requests).toHaveLength(1);
    contexts.handleTeacherReceiveContext(record(HOST, { epoch: 3, targetBaseline: 'video' }));
    await expect(asked).resolves.toMatchObject({ context: { expectedOfferShape: 'video' } });
  });

  it('sends a second request after 2 s and takes a context committed during the second wait', async () => {
    const asked = contexts.requestAndWaitForTeacherReceiveContext(HOST, { reason: 'uplink_start' });
    expect(requests).toEqual([
      {
        subtype: 'teacher_receive_context_request',
        requestId: 'rid-1',
        studentId: 'student-a',
        sessionId: '4821',
        reason: 'uplink_start',
      },
    ]);
    clock.advance(2_000);
    await Promise.resolve();
    await Promise.resolve();
    expect(requests.map((request) => request.requestId)).toEqual(['rid-1', 'rid-2']);
    clock.advance(1_500);
    // The teacher answers under its own request id: the commit still counts.
    contexts.handleTeacherReceiveContext(record(HOST));
    await expect(asked).resolves.toMatchObject({ context: { requestId: 'teacher-receive-context:lin-1:2:student-a' } });
    clock.advance(10_000);
    expect(requests).toHaveLength(2);
  });

  it('gives up after two unanswered requests with the barrier log', async () => {
    const asked = contexts.requestAndWaitForTeacherReceiveContext(HOST);
    for (let step = 0; step < 4; step++) {
      clock.advance(1_000);
      await Promise.resolve();
      await Promise.resolve();
    }
    await expect(asked).resolves.toBeNull();
    expect(requests).toHaveLength(2);
    expect(logs).toContain('STUDENT_TEACHER_RECEIVE_CONTEXT_REQUEST_TIMEOUT_BARRIER_ONLY');
  });
});
