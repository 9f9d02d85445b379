// A student's status, request and acknowledgement records as its signalling client sends them reach the teacher's
// runtime with their fields, read under the sender the service stamped; a student's runtime takes none of them.
import { expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { SignalingClient, type SignalingCallbacks } from '../signaling';
import { TestTransport } from '../../testing/signalingTestTransport';
import { buildEnvelope, ackOf } from './envelope';
import { ReceiveContextRuntime, type TeacherContextHandlers } from './receiveContextRuntime';

const quiet = {
  debug: () => undefined,
  log: () => undefined,
  info: () => undefined,
  warn: () => undefined,
  error: () => undefined,
};

function side(id: string, isTeacher: boolean, handlers: Partial<TeacherContextHandlers> = {}) {
  const clock = new FakeTimers();
  const transport = new TestTransport();
  let signaling: SignalingClient | null = null;
  const runtime = new ReceiveContextRuntime({
    clientId: () => id,
    isTeacher: () => isTeacher,
    room: () => ({ roomId: 4821, hostId: 'teacher-1' }),
    signaling: () => signaling,
    timers: clock,
    log: quiet,
    randomId: () => 'rid',
    teacherHandlers: handlers,
  });
  const callbacks: SignalingCallbacks = {
    onOffer: () => undefined,
    onAnswer: () => undefined,
    onIceCandidate: () => undefined,
    onRequestOffer: () => undefined,
    ...runtime.callbacks(),
  };
  signaling = new SignalingClient('http://standin', id, callbacks, transport, {
    timers: clock,
    log: quiet,
    monitor: () => undefined,
    reportServiceError: () => undefined,
    presentationSessionId: () => null,
  });
  return { runtime, signaling, transport };
}

// What the service relays: the sent body under the sender's id.
const relay = (from: ReturnType<typeof side>, to: ReturnType<typeof side>, fromId: string, toId?: string) => {
  const body = from.transport.last().body;
  to.transport.deliver({ msgType: 70, status: 'success', data: { ...body, fromId, toId: toId ?? body.toId } });
};

it('hands a student status, request and acknowledgement to the teacher, and none of them to a student', async () => {
  const status = vi.fn<TeacherContextHandlers['status']>();
  const request = vi.fn<TeacherContextHandlers['request']>();
  const teacher = side('teacher-1', true, { status, request });
  const student = side('student-a', false);

  student.signaling.sendTeacherReceiveContext('4821', 'teacher-1', {
    subtype: 'teacher_receive_context_status',
    requestId: 'req-1',
    status: 'startup_started',
    detail: 'sender_session_created',
    nativeActiveOwnerState: 'surveillance_active',
    lineageId: 'lin-1',
    epoch: 2,
  });
  relay(student, teacher, 'student-a');
  await Promise.resolve();
  expect(status).toHaveBeenCalledExactlyOnceWith('student-a', {
    subtype: 'teacher_receive_context_status',
    status: 'startup_started',
    detail: 'sender_session_created',
    nativeActiveOwnerState: 'surveillance_active',
    requestId: 'req-1',
    lineageId: 'lin-1',
    epoch: 2,
  });

  student.signaling.sendTeacherReceiveContextRequest('4821', 'teacher-1', {
    requestId: 'req-2',
    reason: 'uplink_start',
    studentId: 'student-a',
  });
  relay(student, teacher, 'student-a');
  await Promise.resolve();
  expect(request.mock.calls[0][0]).toMatchObject({ fromId: 'student-a', requestId: 'req-2', studentId: 'student-a' });

  // An acknowledgement settles the teacher's dispatch; one from a non-student is not read.
  const payload = buildEnvelope({
    studentId: 'student-a',
    sessionId: '4821',
    seed: { teacherId: 'teacher-1', lineageId: 'lin-1', epoch: 2, targetBaseline: 'dc-only' },
  });
  teacher.runtime.dispatch(payload, 'test');
  student.signaling.sendTeacherReceiveContext('4821', 'teacher-1', { ...ackOf(payload, false) });
  relay(student, teacher, 'teacher-2');
  await Promise.resolve();
  expect(teacher.runtime.authority.pendingRequestId('student-a')).toBe(payload.requestId);
  relay(student, teacher, 'student-a');
  await Promise.resolve();
  expect(teacher.runtime.authority.pendingRequestId('student-a')).toBeNull();

  // The same records at a student go nowhere.
  const other = side('student-b', false, { status, request });
  student.signaling.sendTeacherReceiveContextRequest('4821', 'student-b', { requestId: 'req-3' });
  relay(student, other, 'student-a', 'student-b');
  await Promise.resolve();
  expect(status).toHaveBeenCalledOnce();
  expect(request).toHaveBeenCalledOnce();
});

it("reports a student's uplink milestones against its committed context, once each, and none without one", async () => {
  const status = vi.fn<TeacherContextHandlers['status']>();
  const teacher = side('teacher-1', true, { status });
  const student = side('student-a', false);
  const statuses = () =>
    student.transport.sent.map((s) => s.body).filter((b) => b.subtype === 'teacher_receive_context_status');

  expect(student.runtime.statusReports.report('teacher-1', 'offer_sent')).toBe(false);
  expect(statuses()).toEqual([]);

  const payload = buildEnvelope({
    studentId: 'student-a',
    sessionId: '4821',
    seed: { teacherId: 'teacher-1', lineageId: 'lin-1', epoch: 3, targetBaseline: 'dc-only' },
  });
  student.transport.deliver({
    msgType: 70,
    status: 'success',
    data: { ...payload, type: 'handshake', fromId: 'teacher-1', toId: 'student-a' },
  });
  await Promise.resolve();
  // The uplink action taken for the context is its start.
  expect(statuses()).toEqual([
    expect.objectContaining({
      status: 'startup_started',
      detail: 'surveillance-startup',
      requestId: payload.requestId,
      lineageId: 'lin-1',
      epoch: 3,
    }),
  ]);

  for (const milestone of ['offer_sent', 'answer_applied', 'offer_sent', 'streaming_active'] as const) {
    student.runtime.statusReports.report('teacher-1', milestone);
  }
  expect(statuses().map((b) => [b.status, b.nativeActiveOwnerState ?? null])).toEqual([
    ['startup_started', null],
    ['offer_sent', null],
    ['answer_applied', null],
    ['streaming_active', 'surveillance_active'],
  ]);

  // What the teacher reads of the last one.
  relay(student, teacher, 'student-a');
  await Promise.resolve();
  expect(status).toHaveBeenLastCalledWith(
    'student-a',
    expect.objectContaining({ status: 'streaming_active', nativeActiveOwnerState: 'surveillance_active', epoch: 3 }),
  );

  // The teacher left: a later context of the same request reports again.
  student.runtime.forgetParticipant('teacher-1');
  expect(student.runtime.statusReports.report('teacher-1', 'offer_sent')).toBe(false);
});
