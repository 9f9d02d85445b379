// The teacher's dispatch on fake time: four sends two seconds apart and then only the barrier log and the fallback;
// acknowledgements settled by request id or by lineage and epoch, repeats ignored, orphans and mismatches reported;
// identical payloads not resent; waiters woken or timed out.
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import {
  ackOf,
  buildEnvelope,
  type ReceiveSeed,
  type TeacherReceiveContextAck,
  type TeacherReceiveContextEnvelope,
} from './envelope';
import { TeacherReceiveContextAuthority, type ReceiveContextTransport } from './teacherReceiveContextAuthority';

const seed: ReceiveSeed = { teacherId: 'teacher-1', lineageId: 'lin-1', epoch: 1, targetBaseline: 'dc-only' };
const envelope = (over: Partial<ReceiveSeed> = {}, requestId?: string) =>
  buildEnvelope({ studentId: 'student-a', sessionId: '4821', seed: { ...seed, ...over }, requestId });

let clock: FakeTimers;
let logs: string[];
let authority: TeacherReceiveContextAuthority;
let transport: ReceiveContextTransport & {
  sent: { at: number; payload: TeacherReceiveContextEnvelope }[];
  onAckReceived: Mock<(payload: TeacherReceiveContextEnvelope, ack: TeacherReceiveContextAck) => void>;
  onTimeoutFallback: Mock<(payload: TeacherReceiveContextEnvelope, attempt: number) => void>;
};

beforeEach(() => {
  clock = new FakeTimers();
  logs = [];
  const log = (...args: unknown[]) => void logs.push(String(args[0]));
  let serial = 0;
  authority = new TeacherReceiveContextAuthority({
    timers: clock,
    log: { info: log, warn: log },
    randomId: () => `id-${++serial}`,
    seedFor: (studentId) => (studentId === 'student-a' ? seed : null),
  });
  const sent: { at: number; payload: TeacherReceiveContextEnvelope }[] = [];
  transport = {
    sent,
    send: (payload) => void sent.push({ at: clock.now(), payload }),
    onAckReceived: vi.fn<(payload: TeacherReceiveContextEnvelope, ack: TeacherReceiveContextAck) => void>(),
    onTimeoutFallback: vi.fn<(payload: TeacherReceiveContextEnvelope, attempt: number) => void>(),
  };
});

const codes = () => logs.map((line) => line.replace('[TeacherReceiveContextAuthority] ', ''));

describe('dispatch', () => {
  it('sends four times two seconds apart, then logs the barrier and calls the fallback once', () => {
    const start = clock.now();
    const payload = envelope();
    expect(authority.dispatchInitialContext(transport, payload, { dispatchReason: 'join' })).toBe(true);
    clock.advance(6_000);
    expect(transport.sent.map((s) => s.at - start)).toEqual([0, 2_000, 4_000, 6_000]);
    expect(transport.onTimeoutFallback).not.toHaveBeenCalled();
    clock.advance(2_000);
    expect(codes()).toContain('TEACHER_RECEIVE_CONTEXT_TIMEOUT_BARRIER_ONLY');
    expect(transport.onTimeoutFallback).toHaveBeenCalledExactlyOnceWith(payload, 4);
    clock.advance(60_000);
    expect(transport.sent).toHaveLength(4);
    expect(clock.count()).toBe(0);
    // The pending entry is gone, so a later acknowledgement is an orphan.
    expect(authority.acknowledge(transport, ackOf(payload, false))).toBe('orphan');
  });

  it('does not resend a payload identical to the pending or the acknowledged one; a new epoch replaces the pending', () => {
    const payload = envelope();
    authority.dispatchInitialContext(transport, payload);
    expect(authority.dispatchInitialContext(transport, { ...payload })).toBe(false);
    const newer = envelope({ epoch: 2 });
    expect(authority.dispatchInitialContext(transport, newer)).toBe(true);
    expect(authority.pendingRequestId('student-a')).toBe(newer.requestId);
    // The replaced dispatch's timer is gone: only the newer one retries.
    clock.advance(2_000);
    expect(transport.sent.map((s) => s.payload.epoch)).toEqual([1, 2, 2]);
    expect(authority.acknowledge(transport, ackOf(newer, false))).toBe('settled');
    expect(authority.dispatchInitialContext(transport, { ...newer })).toBe(false);
    // A restart flag makes it another dispatch.
    expect(authority.dispatchInitialContext(transport, { ...newer, restartRequired: true })).toBe(true);
  });
});

describe('acknowledgements', () => {
  it('settles by request id, wakes the waiter, stops the retries and ignores a repeat', async () => {
    const payload = envelope();
    authority.dispatchInitialContext(transport, payload);
    const waited = authority.waitForAck('student-a', { requestId: payload.requestId, lineageId: 'lin-1', epoch: 1 });
    const ack = ackOf(payload, false);
    expect(authority.acknowledge(transport, ack)).toBe('settled');
    await expect(waited).resolves.toEqual(ack);
    expect(transport.onAckReceived).toHaveBeenCalledExactlyOnceWith(payload, ack);
    clock.advance(10_000);
    expect(transport.sent).toHaveLength(1);
    expect(authority.acknowledge(transport, ack)).toBe('repeat');
    expect(transport.onAckReceived).toHaveBeenCalledOnce();
    // Already acknowledged: a wait for it answers at once.
    await expect(authority.waitForAck('student-a', { requestId: payload.requestId })).resolves.toEqual(ack);
  });

  it('accepts another request id with the same lineage and epoch under the pending id', async () => {
    const payload = envelope({}, 'teacher-req-2');
    authority.dispatchInitialContext(transport, payload);
    const waited = authority.waitForAck('student-a', { requestId: 'teacher-req-2', lineageId: 'lin-1', epoch: 1 });
    const ack = ackOf({ ...payload, requestId: 'student-seen-req-1' }, true);
    expect(authority.acknowledge(transport, ack)).toBe('lineage-match');
    expect(codes()).toContain('TEACHER_RECEIVE_CONTEXT_ACK_LINEAGE_MATCH_ACCEPTED');
    await expect(waited).resolves.toMatchObject({ requestId: 'teacher-req-2', duplicate: true });
    // The same answer again is a repeat, not an orphan.
    expect(authority.acknowledge(transport, ack)).toBe('repeat');
  });

  it.each([
    ['another epoch', { epoch: 2 }],
    ['another lineage', { lineageId: 'lin-9' }],
  ])('reports a mismatch for %s and keeps the dispatch pending', (_, change) => {
    const payload = envelope();
    authority.dispatchInitialContext(transport, payload);
    expect(authority.acknowledge(transport, { ...ackOf(payload, false), ...change })).toBe('mismatch');
    expect(codes()).toContain('TEACHER_RECEIVE_CONTEXT_ACK_MISMATCH');
    expect(authority.pendingRequestId('student-a')).toBe(payload.requestId);
  });

  it('reports an acknowledgement with nothing pending as an orphan, and a wait with none times out to null', async () => {
    expect(authority.acknowledge(transport, ackOf(envelope(), false))).toBe('orphan');
    expect(codes()).toContain('TEACHER_RECEIVE_CONTEXT_ACK_ORPHAN');
    const waited = authority.waitForAck('student-a', { lineageId: 'lin-1', epoch: 1 });
    clock.advance(1_999);
    let settled = false;
    void waited.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    clock.advance(1);
    await expect(waited).resolves.toBeNull();
  });
});

describe('requests and seeds', () => {
  it('builds envelopes from the seed, answers a request under its id and knows a request already served', () => {
    expect(authority.buildEnvelopeFromSeed('student-z', '4821')).toEqual({ ok: false, reason: 'cache-miss' });
    const request = authority.createStudentRequest('student-a', '4821', 'student_request');
    expect(request).toEqual({
      subtype: 'teacher_receive_context_request',
      requestId: 'id-1',
      studentId: 'student-a',
      sessionId: '4821',
      reason: 'student_request',
    });
    const response = authority.buildResponseForRequest(request);
    expect(response).toMatchObject({ ok: true, envelope: { requestId: 'id-1', lineageId: 'lin-1', epoch: 1 } });
    expect(authority.isDuplicateRequest(request)).toBe(false);
    if (response.ok) authority.dispatchInitialContext(transport, response.envelope);
    expect(authority.isDuplicateRequest(request)).toBe(true);
    authority.clear('student-a');
    expect(authority.isDuplicateRequest(request)).toBe(false);
    expect(clock.count()).toBe(0);
  });
});
