// The student's side of the receive-context handshake: which shape each teacher expects of its uplink. A context is
// taken only from the room's host (by the sender the service stamped on the record, never by a field of its body),
// a stale one is dropped, a repeat is acknowledged as a duplicate and changes nothing, and a new one is committed,
// synced into the baseline lifecycle and turned into one uplink action before it is acknowledged. A student that
// has none asks its teacher, twice at most.
//
// Single page thread; timers, ids and the log are injected. Every wait re-reads the committed context after it
// resumes, so a late answer only counts when it is still the current one.
import type { Timers } from '../../services/http/timers';
import { BaselineLifecycleOrchestrator, type TransitionResult } from './baselineLifecycleOrchestrator';
import { classifyAuthority, type Baseline } from './descriptor';
import {
  ackOf,
  descriptorOfContext,
  normalizeContext,
  type TeacherReceiveContextAck,
  type TeacherReceiveContextEnvelope,
  type TeacherReceiveContextRequest,
} from './envelope';
import { ACK_TIMEOUT_MS } from './teacherReceiveContextAuthority';

const TAG = '[TeacherReceiveContext]';
export const RESTART_REQUIRED_REASON = 'teacher_receive_context:restartRequired';
export const MAX_CONTEXT_REQUESTS = 2;

export type ReceivedContext = Omit<TeacherReceiveContextEnvelope, 'subtype'>;

export type UplinkAction =
  | 'surveillance-startup'
  | 'surveillance-restore'
  | 'video-baseline-retire-surveillance'
  | 'video-baseline-promote-realtime'
  | 'none';

export interface UplinkCommand {
  action: UplinkAction;
  teacherId: string;
  context: ReceivedContext;
  // The lifecycle transition the action runs under, when it runs one.
  transition: TransitionResult | null;
  // The lifecycle allows a transition for the action (its ingress said so); an uplink whose executors open
  // transitions themselves opens it.
  transitionAllowed?: boolean;
}

// What the student's uplink does with a committed context. The service's default only logs the command: the
// surveillance and realtime uplinks that run it are built on top of this port.
export interface ReceiveContextUplink {
  run(command: UplinkCommand): void;
  restartShare(teacherId: string, reason: string): void;
  // Whether the student's primary surveillance attempt towards the teacher is under way.
  surveillanceAttemptActive(teacherId: string): boolean;
  // The student's video strategy towards the teacher ("native-uplink", ...), if it has one.
  videoStrategy(teacherId: string): string | null;
  // True when the uplink's lifecycle executors open the action's transition; the context handler then does not.
  opensTransitions?: boolean;
}

export const loggingUplink = (log: Pick<Console, 'info'>): ReceiveContextUplink => ({
  run: (command) =>
    log.info(`${TAG} Uplink action not run yet`, {
      action: command.action,
      teacherId: command.teacherId,
      requestId: command.context.requestId,
    }),
  restartShare: (teacherId, reason) => log.info(`${TAG} Share restart not run yet`, { teacherId, reason }),
  surveillanceAttemptActive: () => false,
  videoStrategy: () => null,
});

export interface StudentContextDeps {
  clientId(): string;
  isTeacher(): boolean;
  // The room's host as the room state knows it.
  hostId(): string | null;
  // The room number as text.
  sessionId(): string;
  timers: Timers;
  log: Pick<Console, 'info' | 'warn'>;
  randomId(): string;
  sendAck(teacherId: string, ack: TeacherReceiveContextAck): boolean;
  sendRequest(teacherId: string, request: TeacherReceiveContextRequest): boolean;
  lifecycle: BaselineLifecycleOrchestrator;
  uplink: ReceiveContextUplink;
}

export interface CommittedContext {
  teacherId: string;
  context: ReceivedContext;
  // Raised on every commit: receive evidence from before it belongs to an older authority.
  fence: number;
  scope: 'realtime' | 'thumbnail';
  // A "video" authority closes the thumbnail lane of the older surveillance path to new evidence.
  legacySurveillanceFenced: boolean;
  committedAt: number;
}

export type ContextOutcome = 'ignored-on-teacher' | 'non-host' | 'stale' | 'duplicate' | 'committed';

interface ContextWaiter {
  requiredShape: Baseline | null;
  resolve(context: CommittedContext | null): void;
}

export class StudentReceiveContexts {
  private readonly committed = new Map<string, CommittedContext>();
  private readonly waiters = new Map<string, ContextWaiter[]>();
  private readonly restartedFor = new Set<string>();
  private fence = 0;

  constructor(private readonly deps: StudentContextDeps) {}

  // A request for the teacher's context is waiting for its answer.
  isWaiting(teacherId: string): boolean {
    return (this.waiters.get(teacherId)?.length ?? 0) > 0;
  }

  getCommitted(teacherId: string): CommittedContext | null {
    return this.committed.get(teacherId) ?? null;
  }

  handleTeacherReceiveContext(record: Record<string, unknown>): ContextOutcome {
    if (this.deps.isTeacher()) return 'ignored-on-teacher';
    const teacherId = typeof record.fromId === 'string' ? record.fromId : '';
    const hostId = this.deps.hostId();
    const owner = typeof record.authorityOwnerId === 'string' ? record.authorityOwnerId : '';
    if (!hostId || teacherId !== hostId || (owner !== '' && owner !== teacherId)) {
      this.deps.log.warn(`${TAG} TEACHER_RECEIVE_CONTEXT_NON_HOST_DROPPED`, {
        fromId: teacherId,
        hostId,
        authorityOwnerId: owner || null,
      });
      return 'non-host';
    }
    const context = normalizeContext(record, this.deps.randomId);
    const current = this.committed.get(teacherId) ?? null;
    const { result, reason } = classifyAuthority(current?.context ?? null, context);
    if (result === 'stale') {
      this.deps.log.warn(`${TAG} TEACHER_RECEIVE_CONTEXT_STALE_DROPPED`, {
        teacherId,
        requestId: context.requestId,
        epoch: context.epoch,
        committedEpoch: current?.context.epoch,
        reason,
      });
      return 'stale';
    }
    if (result === 'duplicate' && current) {
      this.resolveWaiters(teacherId, current);
      if (context.restartRequired && !this.restartedFor.has(context.requestId)) {
        this.restartedFor.add(context.requestId);
        this.deps.uplink.restartShare(teacherId, RESTART_REQUIRED_REASON);
      }
      this.acknowledge(teacherId, context, true);
      return 'duplicate';
    }
    const entry = this.commit(teacherId, context);
    this.deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_COMMITTED`, {
      teacherId,
      requestId: context.requestId,
      lineageId: context.lineageId,
      epoch: context.epoch,
      targetBaseline: context.targetBaseline,
      reason,
    });
    this.resolveWaiters(teacherId, entry);
    this.runAction(teacherId, entry);
    this.acknowledge(teacherId, context, false);
    return 'committed';
  }

  private commit(teacherId: string, context: ReceivedContext): CommittedContext {
    const video = context.targetBaseline === 'video';
    const entry: CommittedContext = {
      teacherId,
      context,
      fence: ++this.fence,
      scope: video ? 'realtime' : 'thumbnail',
      legacySurveillanceFenced: video,
      committedAt: this.deps.timers.now(),
    };
    this.committed.set(teacherId, entry);
    return entry;
  }

  private runAction(teacherId: string, entry: CommittedContext): void {
    const { context } = entry;
    const subject = this.deps.clientId();
    const { lifecycle, uplink } = this.deps;
    let action: UplinkAction = 'none';
    let transition: TransitionResult | null = null;
    try {
      lifecycle.syncBaseline(subject, context.targetBaseline, { descriptor: descriptorOfContext(context) });
    } catch (error) {
      this.deps.log.warn(`${TAG} TEACHER_RECEIVE_CONTEXT_BASELINE_SYNC_FAILED`, {
        teacherId,
        requestId: context.requestId,
        error: error instanceof Error ? error.message : String(error),
      });
      uplink.run({ action, teacherId, context, transition });
      return;
    }
    if (context.targetBaseline === 'dc-only') {
      const startup = context.useCase === 'initial-attach';
      const decision = lifecycle.inspectIngress(subject, startup ? 'startup' : 'restore');
      action = startup ? 'surveillance-startup' : 'surveillance-restore';
      const allowed = decision === 'startup-enqueue' || decision === 'restore-enqueue';
      if (allowed && uplink.opensTransitions) {
        uplink.run({ action, teacherId, context, transition, transitionAllowed: true });
        return;
      }
      if (allowed) {
        const source = `teacher_receive_context:${context.reason}`;
        transition = startup
          ? lifecycle.enqueueStartup(subject, { source })
          : lifecycle.enqueueRestore(subject, { source });
      }
    } else if (uplink.surveillanceAttemptActive(teacherId)) {
      action = 'video-baseline-retire-surveillance';
    } else if (uplink.videoStrategy(teacherId) === 'native-uplink') {
      action = 'video-baseline-promote-realtime';
    } else {
      this.deps.log.info(`${TAG} Realtime promotion needs the native uplink`, {
        teacherId,
        videoStrategy: uplink.videoStrategy(teacherId),
      });
    }
    uplink.run({ action, teacherId, context, transition });
  }

  private acknowledge(teacherId: string, context: ReceivedContext, duplicate: boolean): void {
    const ack = ackOf(
      {
        ...context,
        studentId: context.studentId || this.deps.clientId(),
        sessionId: context.sessionId || this.deps.sessionId(),
      },
      duplicate,
    );
    if (!this.deps.sendAck(teacherId, ack)) {
      this.deps.log.warn(`${TAG} TEACHER_RECEIVE_CONTEXT_ACK_NOT_SENT`, { teacherId, requestId: context.requestId });
    }
  }

  private resolveWaiters(teacherId: string, entry: CommittedContext | null): void {
    const waiting = this.waiters.get(teacherId) ?? [];
    const fits = (waiter: ContextWaiter) =>
      entry === null || waiter.requiredShape === null || waiter.requiredShape === entry.context.expectedOfferShape;
    const rest = waiting.filter((waiter) => !fits(waiter));
    if (rest.length > 0) this.waiters.set(teacherId, rest);
    else this.waiters.delete(teacherId);
    for (const waiter of waiting) if (fits(waiter)) waiter.resolve(entry);
  }

  // The next context the teacher commits here (of the required shape), or null after the wait. A context that
  // already answered this request counts at once.
  waitForTeacherReceiveContext(
    teacherId: string,
    requestId: string | null,
    options: { requiredShape?: Baseline | null; timeoutMs?: number } = {},
  ): Promise<CommittedContext | null> {
    const current = this.committed.get(teacherId);
    const requiredShape = options.requiredShape ?? null;
    if (
      current &&
      requestId !== null &&
      current.context.requestId === requestId &&
      (requiredShape === null || current.context.expectedOfferShape === requiredShape)
    ) {
      return Promise.resolve(current);
    }
    return new Promise((resolve) => {
      const waiter: ContextWaiter = {
        requiredShape,
        resolve: (entry) => {
          this.deps.timers.clearTimeout(timer);
          resolve(entry);
        },
      };
      const timer = this.deps.timers.setTimeout(() => {
        const rest = (this.waiters.get(teacherId) ?? []).filter((item) => item !== waiter);
        if (rest.length > 0) this.waiters.set(teacherId, rest);
        else this.waiters.delete(teacherId);
        resolve(null);
      }, options.timeoutMs ?? ACK_TIMEOUT_MS);
      this.waiters.set(teacherId, [...(this.waiters.get(teacherId) ?? []), waiter]);
    });
  }

  // The committed context when it fits; else asks the teacher, at most twice, each time waiting for the answer.
  async requestAndWaitForTeacherReceiveContext(
    teacherId: string,
    request: { sessionId?: string; reason?: string } = {},
    options: { requiredExpectedOfferShape?: Baseline; forceRefresh?: boolean } = {},
  ): Promise<CommittedContext | null> {
    const requiredShape = options.requiredExpectedOfferShape ?? null;
    const current = this.committed.get(teacherId);
    if (
      current &&
      !options.forceRefresh &&
      (requiredShape === null || current.context.expectedOfferShape === requiredShape)
    ) {
      return current;
    }
    for (let attempt = 1; attempt <= MAX_CONTEXT_REQUESTS; attempt++) {
      const sent: TeacherReceiveContextRequest = {
        subtype: 'teacher_receive_context_request',
        requestId: this.deps.randomId(),
        studentId: this.deps.clientId(),
        sessionId: request.sessionId ?? this.deps.sessionId(),
        reason: request.reason ?? 'student_request',
      };
      this.deps.sendRequest(teacherId, sent);
      const answered = await this.waitForTeacherReceiveContext(teacherId, sent.requestId, { requiredShape });
      // The teacher may have left while this waited.
      if (answered && this.committed.get(teacherId) === answered) return answered;
    }
    this.deps.log.warn(`${TAG} STUDENT_TEACHER_RECEIVE_CONTEXT_REQUEST_TIMEOUT_BARRIER_ONLY`, {
      teacherId,
      requests: MAX_CONTEXT_REQUESTS,
      requiredShape,
    });
    return null;
  }

  // The page's services end: every committed context and wait goes, and a later class starts from none.
  reset(): void {
    for (const teacherId of [...this.waiters.keys()]) this.resolveWaiters(teacherId, null);
    this.committed.clear();
    this.restartedFor.clear();
  }

  // The teacher left: its authority, and the lifecycle synced to it, are gone with it.
  clearTeacherReceiveContext(teacherId: string): void {
    if (!this.committed.delete(teacherId)) return;
    this.resolveWaiters(teacherId, null);
    this.deps.lifecycle.deleteSubject(this.deps.clientId());
    this.deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_CLEARED`, { teacherId });
  }
}
