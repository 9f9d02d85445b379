// The teacher's per-student dispatch of receive contexts: which seed a student gets, when a context is held back or
// sent again in place of the last one, the commit of the dispatched baseline as the teacher's authority over that
// student, and the startup ledger that the student's acknowledgements and status reports move. The class start
// commits its prepared seed and sends it, forced, to every student. Single page thread; clock, ids and log injected.
import type { Timers } from '../../services/http/timers';
import type { Baseline } from './descriptor';
import type {
  EnvelopeInput,
  ReceiveSeed,
  ReentryIntent,
  TeacherReceiveContextEnvelope,
  TeacherReceiveContextStatus,
} from './envelope';
import type { AckOutcome, TeacherReceiveContextAuthority } from './teacherReceiveContextAuthority';

const TAG = '[TeacherReceiveContext]';
const isStudentId = (id: string) => /^(student-|special-room-)/.test(id);
export const NON_FOCUSED_LOG_INTERVAL_MS = 10_000;

export type DispatchStatus = 'dispatched' | 'duplicate' | 'unavailable' | 'not-applicable';

export interface DispatchOptions {
  seed?: ReceiveSeed | null;
  requestIdOverride?: string;
  forceRedelivery?: boolean;
  reentryIntent?: ReentryIntent;
  restartRequired?: boolean;
}

export interface DispatchResult {
  status: DispatchStatus;
  studentId: string;
  requestId: string | null;
  restoreAttemptId: string | null;
  reentryIntent: ReentryIntent | null;
  restartRequired: boolean;
  lineageId: string | null;
  epoch: number | null;
  expectedOfferShape: Baseline | null;
}

export interface StartupLedgerEntry {
  requestId: string | null;
  lineageId: string | null;
  epoch: number | null;
  dispatchStatus: 'not-applicable' | 'dispatched' | 'duplicate';
  ackState: 'none' | 'acked' | 'duplicate';
  startupState: 'idle' | 'pending' | 'started' | 'active' | 'failed';
  activeState: 'idle' | 'surveillance_active' | 'realtime_active' | 'switching';
  detail: string | null;
  updatedAt: number;
}

// The teacher's receive seed: one lineage per teacher and offer shape, a new epoch per prepared class start.
export class TeacherReceiveSeeds {
  private prepared: ReceiveSeed | null = null;
  private committed: ReceiveSeed | null = null;
  private lineage: { teacherId: string; lineageId: string } | null = null;
  private epoch = 0;

  constructor(private readonly deps: { teacherId(): string | null; randomId(): string; log: Pick<Console, 'info'> }) {}

  // A thumbnail-only seed of a fresh attach for the current teacher; none without one.
  prepare(reason: string): ReceiveSeed | null {
    const teacherId = this.deps.teacherId();
    if (!teacherId) {
      this.deps.log.info(`${TAG} TEACHER_AUTHORITY_OWNER_DEFERRED_UNRESOLVED`, { reason });
      return null;
    }
    if (this.lineage?.teacherId !== teacherId) this.lineage = { teacherId, lineageId: this.deps.randomId() };
    this.prepared = {
      teacherId,
      lineageId: this.lineage.lineageId,
      epoch: ++this.epoch,
      targetBaseline: 'dc-only',
      currentBaseline: null,
      useCase: 'initial-attach',
      reason,
    };
    return this.prepared;
  }

  // A seed of a new epoch for a monitoring transition to `target`. A thumbnail seed becomes the prepared one (and
  // is committed after the transition's barrier); a video seed is only for the students switching to realtime.
  prepareBaseline(target: 'video' | 'dc-only', reason: string): ReceiveSeed | null {
    const teacherId = this.deps.teacherId();
    if (!teacherId) return null;
    if (this.lineage?.teacherId !== teacherId) this.lineage = { teacherId, lineageId: this.deps.randomId() };
    const seed: ReceiveSeed = {
      teacherId,
      lineageId: this.lineage.lineageId,
      epoch: ++this.epoch,
      targetBaseline: target,
      reason,
    };
    if (target === 'dc-only') this.prepared = seed;
    return seed;
  }

  // The seed a transition's barrier commits: a thumbnail seed becomes the committed one.
  commitAfterBarrier(seed: ReceiveSeed): ReceiveSeed {
    if (seed.targetBaseline !== 'dc-only') return seed;
    this.prepared = seed;
    return this.commitPrepared() ?? seed;
  }

  // A superseding thumbnail seed of a new epoch for students already attached, committed at once.
  mintSuperseding(reason: string): ReceiveSeed | null {
    const seed = this.prepare(reason);
    if (!seed) return null;
    this.prepared = { ...seed, currentBaseline: 'dc-only', useCase: 'reattach' };
    return this.commitPrepared();
  }

  commitPrepared(): ReceiveSeed | null {
    if (this.prepared) this.committed = this.prepared;
    return this.committed;
  }

  committedSeed(): ReceiveSeed | null {
    return this.committed;
  }

  // The committed seed, else the prepared one.
  forDispatch(): ReceiveSeed | null {
    return this.committed ?? this.prepared;
  }

  invalidate(reason: string): void {
    this.prepared = null;
    this.committed = null;
    this.deps.log.info(`${TAG} Receive context seed invalidated`, { reason });
  }
}

export interface TeacherDispatchDeps {
  authority: TeacherReceiveContextAuthority;
  seeds: TeacherReceiveSeeds;
  // The student's presentation seed, when it is presented.
  presentationSeed(studentId: string): ReceiveSeed | null;
  send(studentId: string, payload: TeacherReceiveContextEnvelope): boolean;
  isTeacher(): boolean;
  hasSignaling(): boolean;
  sessionId(): string;
  classStarted(): boolean;
  focusedStudentId(): string | null;
  // Commits the dispatched baseline as the teacher's authority over the student.
  commitBaseline(studentId: string, payload: TeacherReceiveContextEnvelope, source: string): void;
  timers: Pick<Timers, 'now'>;
  randomId(): string;
  log: Pick<Console, 'info' | 'warn'>;
}

const STATUS_TO_STARTUP: Record<string, StartupLedgerEntry['startupState']> = {
  streaming_active: 'active',
  startup_failed: 'failed',
  startup_pending: 'pending',
  startup_started: 'started',
  sender_session_created: 'started',
  offer_sent: 'started',
  answer_applied: 'started',
};
const STATUS_TO_ACTIVE: Record<string, StartupLedgerEntry['activeState']> = {
  state_surveillance_active: 'surveillance_active',
  state_realtime_active: 'realtime_active',
  realtime_active: 'realtime_active',
  state_switching: 'switching',
  state_idle: 'idle',
};

export class TeacherReceiveContextDispatch {
  private readonly ledger = new Map<string, StartupLedgerEntry>();
  private readonly lastDispatchAt = new Map<string, number>();
  private readonly deferredRealtime = new Set<string>();
  private readonly deferredLoggedAt = new Map<string, number>();
  // The descriptor last committed to each student: the next seed's transition starts from its target.
  private readonly committedDescriptors = new Map<string, EnvelopeInput['previous']>();

  constructor(private readonly deps: TeacherDispatchDeps) {}

  private result(status: DispatchStatus, studentId: string, payload: TeacherReceiveContextEnvelope | null) {
    const out: DispatchResult = {
      status,
      studentId,
      requestId: payload?.requestId ?? null,
      restoreAttemptId: payload?.restoreAttemptId ?? null,
      reentryIntent: payload?.reentryIntent ?? null,
      restartRequired: payload?.restartRequired ?? false,
      lineageId: payload?.lineageId ?? null,
      epoch: payload?.epoch ?? null,
      expectedOfferShape: payload?.expectedOfferShape ?? null,
    };
    return out;
  }

  dispatchTeacherReceiveContextForStudent(
    studentId: string,
    source: string,
    options: DispatchOptions = {},
  ): DispatchResult {
    const { deps } = this;
    if (!deps.isTeacher() || !deps.hasSignaling() || !isStudentId(studentId)) {
      return this.result('not-applicable', studentId, null);
    }
    if (!deps.classStarted()) {
      deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_DISPATCH_BLOCKED_PRECLASS`, { studentId, source });
      return this.result('unavailable', studentId, null);
    }
    const seed = deps.presentationSeed(studentId) ?? options.seed ?? deps.seeds.forDispatch();
    if (!seed) {
      deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_UNAVAILABLE`, { studentId, source });
      return this.result('unavailable', studentId, null);
    }
    const requestId = options.requestIdOverride ?? (options.forceRedelivery ? deps.randomId() : undefined);
    const payload = deps.authority.buildEnvelopeFromPreparedSeed({
      studentId,
      sessionId: deps.sessionId(),
      seed: {
        ...seed,
        ...(options.restartRequired !== undefined ? { restartRequired: options.restartRequired } : {}),
      },
      requestId,
      intent: options.reentryIntent,
      previous: this.committedDescriptors.get(studentId) ?? null,
    });
    if (
      payload.expectedOfferShape === 'video' &&
      deps.focusedStudentId() !== studentId &&
      !deps.presentationSeed(studentId)
    ) {
      this.deferredRealtime.add(studentId);
      const now = deps.timers.now();
      if (now - (this.deferredLoggedAt.get(studentId) ?? -Infinity) >= NON_FOCUSED_LOG_INTERVAL_MS) {
        this.deferredLoggedAt.set(studentId, now);
        deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_DISPATCH_DEFERRED_NON_FOCUSED_REALTIME`, { studentId, source });
      }
      return this.result('unavailable', studentId, payload);
    }
    this.deferredRealtime.delete(studentId);
    if (options.forceRedelivery) {
      deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_FORCE_REDELIVERY`, {
        studentId,
        source,
        requestId: payload.requestId,
      });
    }
    deps.commitBaseline(studentId, payload, source);
    const { currentBaseline, targetBaseline, useCase } = payload;
    this.committedDescriptors.set(studentId, { currentBaseline, targetBaseline, useCase });
    const sent = deps.authority.dispatchInitialContext(
      { send: (envelope) => deps.send(studentId, envelope) },
      payload,
      { dispatchReason: source },
    );
    const status = sent ? 'dispatched' : 'duplicate';
    this.lastDispatchAt.set(studentId, deps.timers.now());
    deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_DISPATCH_STATE`, {
      studentId,
      source,
      status,
      requestId: payload.requestId,
      lineageId: payload.lineageId,
      epoch: payload.epoch,
      expectedOfferShape: payload.expectedOfferShape,
    });
    // A duplicate was not sent: no acknowledgement or report will answer it, so the student's last states stand.
    this.updateLedger(
      studentId,
      status === 'duplicate' && this.ledger.has(studentId)
        ? { dispatchStatus: status, detail: source }
        : {
            requestId: payload.requestId,
            lineageId: payload.lineageId,
            epoch: payload.epoch,
            dispatchStatus: status,
            ackState: 'none',
            startupState: 'pending',
            activeState: 'idle',
            detail: source,
          },
    );
    return this.result(status, studentId, payload);
  }

  dispatchTeacherReceiveContextForStudents(studentIds: string[], source: string, options: DispatchOptions = {}) {
    return studentIds.map((id) => this.dispatchTeacherReceiveContextForStudent(id, source, options));
  }

  // The class started: its prepared seed is committed and sent, forced, to every student target.
  dispatchClassStart(targets: string[]): DispatchResult[] {
    if (!this.deps.seeds.prepare('class-start')) return [];
    this.deps.seeds.commitPrepared();
    return this.dispatchTeacherReceiveContextForStudents(targets, 'class-start', { forceRedelivery: true });
  }

  // A student joined the running class: a fresh attach, whatever it held before.
  handleParticipantJoined(studentId: string): DispatchResult | null {
    if (!isStudentId(studentId)) return null;
    const seed = this.deps.seeds.forDispatch();
    if (!this.deps.classStarted() || !seed) {
      this.deps.log.info(`${TAG} TEACHER_STARTUP_BLOCKED_AWAITING_BASELINE_AUTHORITY`, { studentId });
      return null;
    }
    this.deps.authority.forgetFulfilledRequest(studentId);
    return this.dispatchTeacherReceiveContextForStudent(studentId, 'notifyParticipantJoined', {
      seed: {
        ...seed,
        currentBaseline: null,
        useCase: 'initial-attach',
        reason: `${seed.reason ?? 'teacher_receive_context'}:fresh-participant-initial-attach`,
      },
      restartRequired: this.deps.focusedStudentId() === studentId,
    });
  }

  // The teacher came back to its running class: every student gets its context again and restarts its uplink.
  dispatchTeacherRejoin(studentIds: string[], source: string): DispatchResult[] {
    const seed = this.deps.seeds.forDispatch();
    return studentIds.map((id) =>
      this.dispatchTeacherReceiveContextForStudent(id, source, {
        ...(seed
          ? { seed: { ...seed, reason: `${seed.reason ?? 'teacher_receive_context'}:teacher-rejoin-restart` } }
          : {}),
        forceRedelivery: true,
        reentryIntent: 'teacher-rejoin',
        restartRequired: true,
      }),
    );
  }

  // A student asked for its context; one that regained its permission gets it again and restarts.
  handleStudentRequest(studentId: string, request: { requestId?: unknown; reason?: unknown }): DispatchResult {
    const reason = typeof request.reason === 'string' ? request.reason : '';
    const requestId = typeof request.requestId === 'string' && request.requestId ? request.requestId : undefined;
    const regained = reason.includes('permission_restored');
    return this.dispatchTeacherReceiveContextForStudent(studentId, `student-request:${reason || 'unknown'}`, {
      requestIdOverride: requestId,
      ...(regained ? { forceRedelivery: true, restartRequired: true, reentryIntent: 'permission-regained' } : {}),
    });
  }

  noteAck(studentId: string, outcome: AckOutcome | null, duplicate: boolean): void {
    if (outcome === null || outcome === 'mismatch' || outcome === 'orphan') return;
    this.updateLedger(studentId, { ackState: duplicate || outcome === 'repeat' ? 'duplicate' : 'acked' });
  }

  noteStatus(studentId: string, status: TeacherReceiveContextStatus): void {
    const patch: Partial<StartupLedgerEntry> = { detail: status.detail ?? status.status };
    const startup = STATUS_TO_STARTUP[status.status];
    if (startup) patch.startupState = startup;
    const active =
      STATUS_TO_ACTIVE[status.status] ??
      (status.nativeActiveOwnerState === 'surveillance_active' ? 'surveillance_active' : undefined);
    if (active) patch.activeState = active;
    this.updateLedger(studentId, patch);
  }

  private updateLedger(studentId: string, patch: Partial<StartupLedgerEntry>): void {
    const previous: StartupLedgerEntry = this.ledger.get(studentId) ?? {
      requestId: null,
      lineageId: null,
      epoch: null,
      dispatchStatus: 'not-applicable',
      ackState: 'none',
      startupState: 'idle',
      activeState: 'idle',
      detail: null,
      updatedAt: 0,
    };
    this.ledger.set(studentId, { ...previous, ...patch, updatedAt: this.deps.timers.now() });
  }

  getLedger(studentId: string): StartupLedgerEntry | null {
    const entry = this.ledger.get(studentId);
    return entry ? { ...entry } : null;
  }

  lastDispatchedAt(studentId: string): number | null {
    return this.lastDispatchAt.get(studentId) ?? null;
  }

  isDeferredRealtime(studentId: string): boolean {
    return this.deferredRealtime.has(studentId);
  }

  forget(studentId: string): void {
    this.ledger.delete(studentId);
    this.lastDispatchAt.delete(studentId);
    this.deferredRealtime.delete(studentId);
    this.deferredLoggedAt.delete(studentId);
  }

  reset(): void {
    this.ledger.clear();
    this.lastDispatchAt.clear();
    this.deferredRealtime.clear();
    this.deferredLoggedAt.clear();
  }
}
