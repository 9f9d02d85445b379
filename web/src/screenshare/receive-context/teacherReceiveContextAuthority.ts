// `TeacherReceiveContextAuthority`: the teacher's side of the receive-context handshake with each student. It builds
// envelopes from seeds, sends one context per student with up to three retries until the student acknowledges it,
// settles acknowledgements by request id (or by lineage and epoch alone when a student answers a redelivery under an
// older id), and wakes whoever waits for an acknowledgement. A time-out only reports and calls the transport's
// fallback: the teacher's committed authority is never taken back by a silent student.
//
// Single page thread; timers, ids and the log are injected.
import type { Timers } from '../../services/http/timers';
import {
  buildEnvelope,
  type EnvelopeInput,
  type ReceiveSeed,
  type TeacherReceiveContextAck,
  type TeacherReceiveContextEnvelope,
  type TeacherReceiveContextRequest,
} from './envelope';

const TAG = '[TeacherReceiveContextAuthority]';
export const ACK_TIMEOUT_MS = 2_000;
export const MAX_RETRIES = 3;

export interface ReceiveContextTransport {
  send(payload: TeacherReceiveContextEnvelope): boolean | void;
  onAckReceived?(payload: TeacherReceiveContextEnvelope, ack: TeacherReceiveContextAck): void;
  onTimeoutFallback?(payload: TeacherReceiveContextEnvelope, attempt: number): void;
}

export interface AuthorityDeps {
  timers: Timers;
  log: Pick<Console, 'info' | 'warn'>;
  randomId(): string;
  // The teacher's current seed for a student, if it has one.
  seedFor(studentId: string): ReceiveSeed | null;
}

interface PendingDispatch {
  requestId: string;
  payload: TeacherReceiveContextEnvelope;
  attempt: number; // sends so far
  timer: unknown;
  dispatchReason: string;
  dispatchedAt: number;
  redeliverySequence: number;
  redeliveryOfRequestId: string | null;
}

interface Fulfilled {
  requestId: string;
  // The id the student answered under (another one when it matched by lineage and epoch).
  ackRequestId: string;
  payload: TeacherReceiveContextEnvelope;
  ack: TeacherReceiveContextAck;
}

interface AckWaiter {
  requestId?: string;
  lineageId?: string;
  epoch?: number;
  resolve(ack: TeacherReceiveContextAck | null): void;
}

export type AckOutcome = 'settled' | 'lineage-match' | 'repeat' | 'mismatch' | 'orphan';

// The fields that make two dispatches the same: a resend of one of them tells the student nothing new.
const signatureOf = (p: Pick<TeacherReceiveContextEnvelope, SignatureField>) =>
  JSON.stringify([p.lineageId, p.epoch, p.mode, p.expectedOfferShape, p.reentryIntent, p.restartRequired, p.requestId]);
type SignatureField =
  'lineageId' | 'epoch' | 'mode' | 'expectedOfferShape' | 'reentryIntent' | 'restartRequired' | 'requestId';

export class TeacherReceiveContextAuthority {
  private readonly pending = new Map<string, PendingDispatch>();
  private readonly pendingByRequestId = new Map<string, string>();
  private readonly fulfilled = new Map<string, Fulfilled>();
  private readonly waiters = new Map<string, AckWaiter[]>();
  private readonly redeliveries = new Map<string, number>();

  constructor(private readonly deps: AuthorityDeps) {}

  buildEnvelopeFromPreparedSeed(input: EnvelopeInput): TeacherReceiveContextEnvelope {
    return buildEnvelope(input);
  }

  buildEnvelopeFromSeed(
    studentId: string,
    sessionId: string,
    requestId?: string,
  ): { ok: true; envelope: TeacherReceiveContextEnvelope } | { ok: false; reason: 'cache-miss' } {
    const seed = this.deps.seedFor(studentId);
    if (!seed) return { ok: false, reason: 'cache-miss' };
    return { ok: true, envelope: buildEnvelope({ studentId, sessionId, seed, requestId }) };
  }

  // Sends the context unless it is the one already on its way or already acknowledged; true when sent.
  dispatchInitialContext(
    transport: ReceiveContextTransport,
    payload: TeacherReceiveContextEnvelope,
    options: { dispatchReason?: string } = {},
  ): boolean {
    const { studentId } = payload;
    const signature = signatureOf(payload);
    const current = this.pending.get(studentId);
    if (current && signatureOf(current.payload) === signature) {
      this.deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_DISPATCH_SUPPRESSED_PENDING`, {
        studentId,
        requestId: payload.requestId,
      });
      return false;
    }
    const done = this.fulfilled.get(studentId);
    if (done && signatureOf(done.payload) === signature) {
      this.deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_DISPATCH_SUPPRESSED_FULFILLED`, {
        studentId,
        requestId: payload.requestId,
      });
      return false;
    }
    const sequence = (this.redeliveries.get(studentId) ?? 0) + 1;
    this.redeliveries.set(studentId, sequence);
    if (current) this.dropPending(studentId);
    const entry: PendingDispatch = {
      requestId: payload.requestId,
      payload,
      attempt: 1,
      timer: null,
      dispatchReason: options.dispatchReason ?? 'dispatch',
      dispatchedAt: this.deps.timers.now(),
      redeliverySequence: sequence,
      redeliveryOfRequestId: current?.requestId ?? null,
    };
    this.pending.set(studentId, entry);
    this.pendingByRequestId.set(entry.requestId, studentId);
    const sent = transport.send(payload) !== false;
    this.deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_DISPATCHED`, {
      studentId,
      requestId: entry.requestId,
      lineageId: payload.lineageId,
      epoch: payload.epoch,
      expectedOfferShape: payload.expectedOfferShape,
      dispatchReason: entry.dispatchReason,
      redeliverySequence: sequence,
      redeliveryOfRequestId: entry.redeliveryOfRequestId,
      sent,
    });
    this.arm(transport, entry);
    return sent;
  }

  private arm(transport: ReceiveContextTransport, entry: PendingDispatch): void {
    entry.timer = this.deps.timers.setTimeout(() => this.timedOut(transport, entry), ACK_TIMEOUT_MS);
  }

  private timedOut(transport: ReceiveContextTransport, entry: PendingDispatch): void {
    const studentId = entry.payload.studentId;
    if (this.pending.get(studentId) !== entry) return;
    if (entry.attempt - 1 < MAX_RETRIES) {
      entry.attempt += 1;
      this.deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_RETRY`, {
        studentId,
        requestId: entry.requestId,
        attempt: entry.attempt,
      });
      transport.send(entry.payload);
      this.arm(transport, entry);
      return;
    }
    this.dropPending(studentId);
    this.deps.log.warn(`${TAG} TEACHER_RECEIVE_CONTEXT_TIMEOUT_BARRIER_ONLY`, {
      studentId,
      requestId: entry.requestId,
      attempt: entry.attempt,
      timeoutBehavior: 'diagnostic_only_no_authority',
    });
    transport.onTimeoutFallback?.(entry.payload, entry.attempt);
  }

  private dropPending(studentId: string): void {
    const entry = this.pending.get(studentId);
    if (!entry) return;
    this.deps.timers.clearTimeout(entry.timer);
    this.pending.delete(studentId);
    this.pendingByRequestId.delete(entry.requestId);
  }

  acknowledge(transport: ReceiveContextTransport, ack: TeacherReceiveContextAck): AckOutcome {
    const { studentId } = ack;
    const done = this.fulfilled.get(studentId);
    if (done && [done.requestId, done.ackRequestId].includes(ack.requestId) && this.sameIdentity(done.ack, ack)) {
      this.deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_ACK_REPEAT_IGNORED`, { studentId, requestId: ack.requestId });
      return 'repeat';
    }
    const entry = this.pending.get(studentId);
    if (!entry) {
      this.deps.log.warn(`${TAG} TEACHER_RECEIVE_CONTEXT_ACK_ORPHAN`, {
        studentId,
        requestId: ack.requestId,
        lineageId: ack.lineageId,
        epoch: ack.epoch,
      });
      return 'orphan';
    }
    const identityMatches = this.sameIdentity(entry.payload, ack);
    let outcome: AckOutcome;
    if (identityMatches && entry.requestId === ack.requestId) {
      outcome = 'settled';
    } else if (identityMatches && ack.lineageId !== '') {
      outcome = 'lineage-match';
      this.deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_ACK_LINEAGE_MATCH_ACCEPTED`, {
        studentId,
        ackRequestId: ack.requestId,
        pendingRequestId: entry.requestId,
        lineageId: ack.lineageId,
        epoch: ack.epoch,
      });
    } else {
      this.deps.log.warn(`${TAG} TEACHER_RECEIVE_CONTEXT_ACK_MISMATCH`, {
        studentId,
        ackRequestId: ack.requestId,
        pendingRequestId: entry.requestId,
        ackLineageId: ack.lineageId,
        ackEpoch: ack.epoch,
        pendingLineageId: entry.payload.lineageId,
        pendingEpoch: entry.payload.epoch,
      });
      return 'mismatch';
    }
    const settled: TeacherReceiveContextAck = { ...ack, requestId: entry.requestId };
    this.dropPending(studentId);
    this.fulfilled.set(studentId, {
      requestId: entry.requestId,
      ackRequestId: ack.requestId,
      payload: entry.payload,
      ack: settled,
    });
    this.wake(studentId, settled);
    transport.onAckReceived?.(entry.payload, settled);
    return outcome;
  }

  private sameIdentity(a: { lineageId: string; epoch: number }, b: { lineageId: string; epoch: number }): boolean {
    return a.lineageId === b.lineageId && a.epoch === b.epoch;
  }

  private matches(waiter: AckWaiter, ack: TeacherReceiveContextAck): boolean {
    return (
      (waiter.requestId === undefined || waiter.requestId === ack.requestId) &&
      (waiter.lineageId === undefined || waiter.lineageId === ack.lineageId) &&
      (waiter.epoch === undefined || waiter.epoch === ack.epoch)
    );
  }

  private wake(studentId: string, ack: TeacherReceiveContextAck): void {
    const waiting = this.waiters.get(studentId) ?? [];
    const rest = waiting.filter((waiter) => !this.matches(waiter, ack));
    if (rest.length > 0) this.waiters.set(studentId, rest);
    else this.waiters.delete(studentId);
    for (const waiter of waiting) if (!rest.includes(waiter)) waiter.resolve(ack);
  }

  // The acknowledgement that matches, now if it already came, else when it comes; null after the time-out.
  waitForAck(
    studentId: string,
    options: { requestId?: string; lineageId?: string; epoch?: number; timeoutMs?: number } = {},
  ): Promise<TeacherReceiveContextAck | null> {
    const { timeoutMs = ACK_TIMEOUT_MS, ...identity } = options;
    const done = this.fulfilled.get(studentId);
    if (done && this.matches({ ...identity, resolve: () => undefined }, done.ack)) return Promise.resolve(done.ack);
    return new Promise((resolve) => {
      const waiter: AckWaiter = {
        ...identity,
        resolve: (ack) => {
          this.deps.timers.clearTimeout(timer);
          resolve(ack);
        },
      };
      const timer = this.deps.timers.setTimeout(() => {
        const list = this.waiters.get(studentId)?.filter((item) => item !== waiter) ?? [];
        if (list.length > 0) this.waiters.set(studentId, list);
        else this.waiters.delete(studentId);
        resolve(null);
      }, timeoutMs);
      this.waiters.set(studentId, [...(this.waiters.get(studentId) ?? []), waiter]);
    });
  }

  createStudentRequest(studentId: string, sessionId: string, reason: string): TeacherReceiveContextRequest {
    return {
      subtype: 'teacher_receive_context_request',
      requestId: this.deps.randomId(),
      studentId,
      sessionId,
      reason,
    };
  }

  // The context that answers a student's request, under the student's request id.
  buildResponseForRequest(request: Pick<TeacherReceiveContextRequest, 'studentId' | 'sessionId' | 'requestId'>) {
    return this.buildEnvelopeFromSeed(request.studentId, request.sessionId, request.requestId);
  }

  // A request whose id is already on its way or already answered.
  isDuplicateRequest(request: Pick<TeacherReceiveContextRequest, 'studentId' | 'requestId'>): boolean {
    return (
      this.pending.get(request.studentId)?.requestId === request.requestId ||
      this.fulfilled.get(request.studentId)?.requestId === request.requestId
    );
  }

  // The baseline this teacher last told the student to hold: the context on its way, else the acknowledged one.
  baselineOf(
    studentId: string,
  ): Pick<
    TeacherReceiveContextEnvelope,
    'expectedOfferShape' | 'lineageId' | 'epoch' | 'currentBaseline' | 'targetBaseline' | 'useCase'
  > | null {
    const payload = this.pending.get(studentId)?.payload ?? this.fulfilled.get(studentId)?.payload;
    if (!payload) return null;
    const { expectedOfferShape, lineageId, epoch, currentBaseline, targetBaseline, useCase } = payload;
    return { expectedOfferShape, lineageId, epoch, currentBaseline, targetBaseline, useCase };
  }

  // The student's last acknowledgement as the teacher settled it.
  lastAcknowledgement(studentId: string): TeacherReceiveContextAck | null {
    const ack = this.fulfilled.get(studentId)?.ack;
    return ack ? { ...ack } : null;
  }

  pendingRequestId(studentId: string): string | null {
    return this.pending.get(studentId)?.requestId ?? null;
  }

  clear(studentId: string): void {
    this.dropPending(studentId);
    this.fulfilled.delete(studentId);
    this.redeliveries.delete(studentId);
    for (const waiter of this.waiters.get(studentId) ?? []) waiter.resolve(null);
    this.waiters.delete(studentId);
  }

  // Lets the same context be sent again, as to a student who joined afresh.
  forgetFulfilledRequest(studentId: string): void {
    this.fulfilled.delete(studentId);
  }

  clearAll(): void {
    for (const studentId of new Set([...this.pending.keys(), ...this.fulfilled.keys(), ...this.waiters.keys()])) {
      this.clear(studentId);
    }
    this.redeliveries.clear();
  }
}
