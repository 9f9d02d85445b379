// Demonstration on real sockets against the stand-in on 127.0.0.1: a teacher's and two students' room services, each
// page with its signalling client and receive contexts. The teacher dispatches a "dc-only" context to student A, who
// commits and acknowledges it, and the teacher's wait for the acknowledgement resolves with it. A context student B
// forges to A (naming the teacher as its owner) is refused by the stand-in and never reaches A. The pages' timers run
// on one fake clock; frames cross the loopback socket in real time.
import { expect, it, vi } from 'vitest';
import {
  eventually,
  quiet as quietRoom,
  standinPerTest,
  studentProfile,
  teacherProfile,
  teacherToken,
} from '../../testing/standinClients';
import type { Client } from '../../testing/standinClients';
import { SignalingClient, type SignalingRecord } from '../signaling';
import { buildEnvelope } from './envelope';
import { ReceiveContextRuntime } from './receiveContextRuntime';

vi.setConfig({ testTimeout: 30_000 });

const { standin, clock, client, cleanups } = standinPerTest();
const quiet = { ...quietRoom, debug: () => undefined, info: () => undefined };

interface Page {
  id: string;
  runtime: ReceiveContextRuntime;
  signaling: SignalingClient;
  contextsFrom: string[];
  warnings: string[];
}

function page(id: string, c: Client): Page {
  let serial = 0;
  const contextsFrom: string[] = [];
  const warnings: string[] = [];
  let signaling: SignalingClient | null = null;
  const runtime = new ReceiveContextRuntime({
    clientId: () => id,
    isTeacher: () => c.room.getRoomState().isHost,
    room: () => c.room.getRoomState(),
    signaling: () => signaling,
    timers: clock(),
    log: quiet,
    randomId: () => `${id}-rid-${++serial}`,
  });
  const callbacks = runtime.callbacks();
  signaling = new SignalingClient(
    standin().url,
    id,
    {
      onOffer: () => undefined,
      onAnswer: () => undefined,
      onIceCandidate: () => undefined,
      onRequestOffer: () => undefined,
      ...callbacks,
      onTeacherReceiveContext: (record: SignalingRecord) => {
        contextsFrom.push(record.fromId);
        return callbacks.onTeacherReceiveContext(record);
      },
    },
    c.bridge,
    {
      timers: clock(),
      log: { ...quiet, warn: (...args: unknown[]) => void warnings.push(args.map(String).join(' ')) },
      monitor: () => undefined,
      reportServiceError: () => undefined,
      presentationSessionId: () => null,
    },
  );
  cleanups.push(() => signaling?.disconnect());
  return { id, runtime, signaling, contextsFrom, warnings };
}

it('a teacher dispatches a dc-only context that student A commits and acknowledges; B cannot forge one', async () => {
  const teacherClient = client();
  const state = await teacherClient.room.createRoom('teacher-1', await teacherToken(standin()), teacherProfile);
  const aClient = client();
  const bClient = client();
  await aClient.room.joinRoom('student-a', state.roomCode!, null, studentProfile('가'));
  await bClient.room.joinRoom('student-b', state.roomCode!, null, studentProfile('나'));
  await eventually(() => teacherClient.room.getRoomState().clientIds.length === 3, 'both students in the room');
  const teacher = page('teacher-1', teacherClient);
  const a = page('student-a', aClient);
  const b = page('student-b', bClient);
  const sessionId = String(state.roomId);

  const payload = teacher.runtime.authority.buildEnvelopeFromPreparedSeed({
    studentId: 'student-a',
    sessionId,
    seed: { teacherId: 'teacher-1', lineageId: 'lin-1', epoch: 1, targetBaseline: 'dc-only' },
  });
  const acked = teacher.runtime.authority.waitForAck('student-a', {
    requestId: payload.requestId,
    lineageId: 'lin-1',
    epoch: 1,
  });
  expect(teacher.runtime.dispatch(payload, 'demo')).toBe(true);

  await eventually(() => a.runtime.student.getCommitted('teacher-1') !== null, 'the context at student A');
  expect(a.runtime.student.getCommitted('teacher-1')!.context).toMatchObject({
    requestId: payload.requestId,
    baselineAuthorityKey: 'teacher-baseline:teacher-1:lin-1:1:dc-only',
    expectedOfferShape: 'dc-only',
  });
  expect(a.runtime.lifecycle.getState('student-a')).toBe('startup_pending');
  const ack = await acked;
  expect(ack).toMatchObject({
    subtype: 'teacher_receive_context_ack',
    studentId: 'student-a',
    requestId: payload.requestId,
    lineageId: 'lin-1',
    epoch: 1,
    duplicate: false,
  });
  // Settled: no retry follows.
  expect(teacher.runtime.authority.pendingRequestId('student-a')).toBeNull();

  // B forges a newer context in the teacher's name: the stand-in refuses it.
  const forged = buildEnvelope({
    studentId: 'student-a',
    sessionId,
    seed: { teacherId: 'teacher-1', lineageId: 'lin-1', epoch: 5, targetBaseline: 'video' },
  });
  expect(await b.signaling.sendTeacherReceiveContextAsync(sessionId, 'student-a', { ...forged })).toBe(false);
  expect(b.warnings.join('\n')).toMatch(/Receive context not delivered.*forbidden/);
  // A later context from the teacher arrives after whatever B sent would have: A has seen the teacher's only.
  const next = teacher.runtime.authority.buildEnvelopeFromPreparedSeed({
    studentId: 'student-a',
    sessionId,
    seed: { teacherId: 'teacher-1', lineageId: 'lin-1', epoch: 2, targetBaseline: 'dc-only' },
  });
  teacher.runtime.dispatch(next, 'demo');
  await eventually(() => a.contextsFrom.length === 2, 'the second context at student A');
  expect(a.contextsFrom).toEqual(['teacher-1', 'teacher-1']);
  expect(a.runtime.student.getCommitted('teacher-1')!.context.epoch).toBe(2);
});
