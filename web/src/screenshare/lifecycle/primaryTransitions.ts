// A student's switches between thumbnails and realtime towards its teacher, each run as one attempt of the
// transition coordinator under the executor of its kind: a committed receive context begins the attempt (superseding
// the one before it), the executor opens the lifecycle transition and runs the uplink's action, and the uplink's own
// evidence (offer sent, answer applied, a thumbnail sent again, the realtime session ending) moves the attempt to its
// one terminal outcome. The subject of the coordinator and the lifecycle is the student itself. Page thread.
import { descriptorOfContext, type TeacherReceiveContextEnvelope } from '../receive-context/envelope';
import type { LifecycleExecutors } from './index';
import type { TransitionToken } from './lifecycleCommands';
import type {
  AttemptKind,
  AttemptLane,
  AttemptRecord,
  StudentPrimaryTransitionCoordinator,
} from './studentPrimaryTransitionCoordinator';

const TAG = '[StudentPrimaryTransitions]';
const DIRECT_LANE: AttemptLane = 'direct-primary-lane';
const RECEIPT_LANE: AttemptLane = 'surveillance-receipt-lane';

type Context = Omit<TeacherReceiveContextEnvelope, 'subtype'>;

// The receive-context actions that switch the uplink; any other action runs without an attempt.
export type SwitchAction = 'surveillance-startup' | 'surveillance-restore' | 'video-baseline-promote-realtime';

const KIND_OF: Record<SwitchAction, AttemptKind> = {
  'surveillance-startup': 'surveillance-startup',
  'surveillance-restore': 'surveillance-restore',
  'video-baseline-promote-realtime': 'direct-primary',
};

export const isSwitchAction = (action: string): action is SwitchAction => action in KIND_OF;

export interface PrimaryTransitionDeps {
  coordinator: StudentPrimaryTransitionCoordinator;
  executors: LifecycleExecutors;
  // The student this page is: the subject of its attempts and lifecycle.
  subject(): string;
  randomId(): string;
  log: Pick<Console, 'info' | 'warn'>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class StudentPrimaryTransitions {
  // The token of the attempt in force, by teacher.
  private readonly tokens = new Map<string, TransitionToken>();

  constructor(private readonly deps: PrimaryTransitionDeps) {}

  private tokenOf(context: Context): TransitionToken {
    const descriptor = descriptorOfContext(context);
    return {
      baseline: { expectedOfferShape: descriptor.expectedOfferShape, useCase: descriptor.useCase },
      authorityKey: descriptor.baselineAuthorityKey,
      contractSessionId: descriptor.contractSessionId,
      lineageId: descriptor.lineageId,
      epoch: descriptor.epoch,
    };
  }

  // The teacher's attempt that is still open, of one of `kinds`.
  private open(teacherId: string, ...kinds: AttemptKind[]): AttemptRecord | null {
    const record = this.deps.coordinator.getActiveAttempt(this.deps.subject());
    return record && record.teacherId === teacherId && kinds.includes(record.attemptKind) ? record : null;
  }

  private fail(teacherId: string, record: AttemptRecord, reason: string): void {
    const subject = this.deps.subject();
    this.deps.coordinator.finalize(subject, 'failed-closed', { reason }, { attemptId: record.attemptId });
    if (record.attemptKind === 'direct-primary') {
      this.deps.executors.video.completeTransition(subject, 'failed', { reason });
    }
    this.deps.log.warn(`${TAG} Attempt failed`, { teacherId, attemptKind: record.attemptKind, reason });
  }

  /**
   * Runs the action of a committed context as an attempt. `execute` runs the uplink's action and says whether it
   * went out; the executor of the attempt's kind decides whether it runs.
   */
  async run(
    teacherId: string,
    context: Context,
    action: SwitchAction,
    execute: () => boolean | Promise<boolean>,
  ): Promise<boolean> {
    const { coordinator, executors } = this.deps;
    const subject = this.deps.subject();
    const kind = KIND_OF[action];
    const video = kind === 'direct-primary';
    const token = this.tokenOf(context);
    const source = `teacher_receive_context:${context.reason}`;
    const attempt = coordinator.beginAttempt({
      attemptId: this.deps.randomId(),
      participantId: subject,
      teacherId,
      attemptKind: kind,
      activeLane: video ? DIRECT_LANE : RECEIPT_LANE,
      authorityKey: token.authorityKey,
      baselineAuthorityKey: token.authorityKey,
      contractSessionId: token.contractSessionId,
      lineageId: token.lineageId,
      epoch: token.epoch,
      expectedContract: video ? 'student-uplink-primary' : 'teacher-stream-recv-assist',
      expectedRoute: video ? 'realtime' : 'surveillance',
      canonicalSource: source,
      reason: context.reason,
      skipRetireIfSameAuthority: true,
    });
    this.tokens.set(teacherId, token);
    const attach = () => coordinator.markPhase(subject, 'executor-attached', {}, { attemptId: attempt.attemptId });
    try {
      if (video) {
        // The forward transition opens when the lifecycle fits; the uplink switches to video either way.
        executors.video.openTransition({ teacherId: subject, source, token });
        coordinator.markPhase(subject, 'surveillance-quiesced', {}, { attemptId: attempt.attemptId });
        attach();
        const dispatched = await execute();
        const current = this.open(teacherId, 'direct-primary');
        if (!dispatched && current?.attemptId === attempt.attemptId) this.fail(teacherId, current, 'not_dispatched');
        return dispatched;
      }
      const request = {
        teacherId: subject,
        source,
        token,
        execute: async () => {
          attach();
          return execute();
        },
      };
      const ran =
        kind === 'surveillance-startup'
          ? await executors.startup.runTransition(request)
          : await executors.restore.runTransition({
              ...request,
              useCase: context.useCase === 'baseline-switch' ? 'baseline-switch' : 'reattach',
            });
      const current = this.open(teacherId, kind);
      if (!ran && current?.attemptId === attempt.attemptId) this.fail(teacherId, current, 'executor_not_run');
      return ran;
    } catch (error) {
      const current = this.open(teacherId, kind);
      if (current?.attemptId === attempt.attemptId) this.fail(teacherId, current, `executor_threw:${errorText(error)}`);
      return false;
    }
  }

  /**
   * The share's own start of the thumbnail lane under a committed context, as the attempt of the context's kind: a
   * context committed before the student shared had nothing to start, so the share's start is its switch. The lane starts even when the executor does not
   * run it (a start-up of this baseline already completed, or the lifecycle defers): the share must send all the
   * same, and the attempt ends on the lane's frames or as the executor decided. True when the lane runs.
   */
  async runShareStart(teacherId: string, context: Context, start: () => Promise<boolean>): Promise<boolean> {
    const outcome = { executed: false, started: false };
    const execute = async () => {
      outcome.executed = true;
      outcome.started = await start();
      return outcome.started;
    };
    const action = context.useCase === 'initial-attach' ? 'surveillance-startup' : 'surveillance-restore';
    await this.run(teacherId, context, action, execute);
    return outcome.executed ? outcome.started : start();
  }

  // The realtime offer went to the teacher.
  noteOfferSent(teacherId: string): void {
    if (!this.open(teacherId, 'direct-primary')) return;
    const subject = this.deps.subject();
    this.deps.coordinator.emitSyntheticReceipt(subject, 'offer-created', { eventLane: DIRECT_LANE });
    this.deps.coordinator.emitSyntheticReceipt(subject, 'awaiting-answer', { eventLane: DIRECT_LANE });
  }

  // The teacher's answer was applied to the realtime session: the switch is active.
  noteAnswerApplied(teacherId: string): void {
    if (!this.open(teacherId, 'direct-primary')) return;
    const subject = this.deps.subject();
    const token = this.tokens.get(teacherId) ?? null;
    const { video } = this.deps.executors;
    if (!video.emitAnswerApplied(subject, token, 'student-realtime-answer')) return;
    video.commitSyntheticActiveSingleShot({
      teacherId: subject,
      token,
      source: 'student-realtime-answer',
      evidence: 'answer-applied',
      evidenceLane: DIRECT_LANE,
    });
  }

  // Thumbnails flow again (a frame went out, or realtime ended and the producer was re-armed): a start-up becomes
  // active, a restore restored.
  noteThumbnailsBack(teacherId: string, evidenceName: string): void {
    const record = this.open(teacherId, 'surveillance-startup', 'surveillance-restore');
    if (!record) return;
    const subject = this.deps.subject();
    const token = this.tokens.get(teacherId) ?? null;
    const startup = record.attemptKind === 'surveillance-startup';
    const result = this.deps.coordinator.emitSyntheticReceipt(subject, startup ? 'active' : 'surveillance-restored', {
      eventLane: RECEIPT_LANE,
    });
    if (!result.accepted) return;
    const evidence = {
      teacherId: subject,
      source: 'student-uplink',
      evidence: evidenceName,
      authorityKey: token?.authorityKey ?? null,
      contractSessionId: token?.contractSessionId ?? null,
      lineageId: token?.lineageId ?? null,
      epoch: token?.epoch ?? null,
    };
    if (startup) this.deps.executors.startup.observeSubordinateEvidence(evidence);
    else this.deps.executors.restore.observeSubordinateEvidence(evidence);
  }

  // The realtime session ended or never started while its switch was still open.
  noteRealtimeEnded(teacherId: string, reason: string): void {
    const record = this.open(teacherId, 'direct-primary');
    if (record) this.fail(teacherId, record, reason);
  }

  // The teacher is gone: its attempt and token with it.
  forget(teacherId: string): void {
    this.tokens.delete(teacherId);
    const record = this.open(teacherId, 'direct-primary', 'surveillance-startup', 'surveillance-restore');
    if (record) this.fail(teacherId, record, 'teacher_left');
  }
}
