// The forward executor: a student's switch from thumbnails to realtime video. The lifecycle's forward transition is
// opened for a video token only; the answer and the active commit are receipts of this page's own making on the
// student's direct-primary attempt, accepted only while that attempt carries the token's authority, so the switch
// becomes active once and only after its answer was applied. Single page thread.
import { LIFECYCLE_TAG, type LifecycleCommands, type OpeningResult, type TransitionToken } from './lifecycleCommands';
import type { AttemptLane, StudentPrimaryTransitionCoordinator } from './studentPrimaryTransitionCoordinator';
import type { OpenRequest } from './surveillanceExecutors';

const DIRECT_LANE: AttemptLane = 'direct-primary-lane';

export interface ActiveCommitAdapter {
  allowsActiveCommit(subject: string): { ok: true } | { ok: false; reason: string };
}

export interface ActiveCommitRequest {
  teacherId: string;
  token: TransitionToken | null;
  source: string;
  evidence: string;
  evidenceLane?: AttemptLane;
  evidenceAuthorityKey?: string | null;
  evidenceContractSessionId?: string | null;
  adapter?: ActiveCommitAdapter;
}

export interface CommitVerdict {
  allowed: boolean;
  reason: string;
}

export class VideoBaselineExecutor {
  constructor(
    private readonly lifecycle: LifecycleCommands,
    private readonly coordinator: StudentPrimaryTransitionCoordinator,
    private readonly log: Pick<Console, 'info' | 'warn'>,
  ) {}

  private note(code: string, details: Record<string, unknown>): void {
    this.log.info(`${LIFECYCLE_TAG} ${code}`, details);
  }

  openTransition(request: OpenRequest): OpeningResult | null {
    const { teacherId: subject, token } = request;
    if (!token || token.baseline.expectedOfferShape !== 'video') {
      this.note('FORWARD_TRANSITION_OPEN_DEFERRED_NO_VIDEO_BASELINE', { subject, source: request.source });
      return null;
    }
    const descriptor = this.lifecycle.committedCommandDescriptor(subject);
    if (descriptor && descriptor.useCase !== 'baseline-switch') {
      this.note('FORWARD_TRANSITION_OPEN_DEFERRED_USE_CASE_MISMATCH', { subject, useCase: descriptor.useCase });
      return null;
    }
    const outcome = this.lifecycle.enqueueAlias(subject, 'forward', request.source, request.metadata);
    this.note('FORWARD_TRANSITION_OPENED', { subject, enqueue: outcome.enqueue.status });
    return {
      token,
      lifecycleToken: outcome.lifecycleToken,
      deduped: outcome.enqueue.status === 'deduplicated',
      started: outcome.start?.status === 'started',
      descriptor: outcome.descriptor,
    };
  }

  // Ends the subject's forward transition, if one is open.
  completeTransition(subject: string, outcome: 'completed' | 'failed', details: Record<string, unknown> = {}) {
    const snapshot = this.lifecycle.snapshot(subject);
    if (snapshot.kind !== 'forward' || !snapshot.token) return null;
    return this.lifecycle.complete(subject, snapshot.token, outcome, details);
  }

  private directAttempt(subject: string) {
    const attempt = this.coordinator.getSnapshot(subject);
    if (!attempt || attempt.attemptKind !== 'direct-primary' || attempt.activeLane !== DIRECT_LANE) return null;
    if (attempt.terminalOutcome && attempt.terminalOutcome !== 'active') return null;
    return attempt;
  }

  emitAnswerApplied(subject: string, token: TransitionToken | null, source: string): boolean {
    const attempt = this.directAttempt(subject);
    if (
      !token ||
      !attempt ||
      attempt.baselineAuthorityKey !== token.authorityKey ||
      attempt.contractSessionId !== token.contractSessionId
    ) {
      this.note('Forward answer not committed', { subject, source, attempt: attempt !== null });
      return false;
    }
    const result = this.coordinator.emitSyntheticReceipt(subject, 'answer-applied', {
      eventLane: DIRECT_LANE,
      baselineAuthorityKey: token.authorityKey,
      contractSessionId: token.contractSessionId,
      lineageId: token.lineageId,
      epoch: token.epoch,
    });
    const committed = result.accepted || result.duplicate;
    if (committed) this.note('FORWARD_ANSWER_APPLIED_COMMITTED', { subject, source, duplicate: result.duplicate });
    return committed;
  }

  evaluateActiveCommit(request: ActiveCommitRequest): CommitVerdict {
    const refuse = (reason: string): CommitVerdict => ({ allowed: false, reason });
    const { token } = request;
    if (!token) return refuse('missing_video_baseline_token');
    const attempt = this.directAttempt(request.teacherId);
    if (!attempt) return refuse('no_active_direct_primary_attempt');
    if (request.evidenceLane && request.evidenceLane !== DIRECT_LANE) return refuse('lane_mismatch');
    if (attempt.baselineAuthorityKey !== token.authorityKey) return refuse('baseline_authority_mismatch');
    if (attempt.contractSessionId !== token.contractSessionId) return refuse('contract_session_mismatch');
    if (request.evidenceAuthorityKey && request.evidenceAuthorityKey !== token.authorityKey) {
      return refuse('evidence_authority_mismatch');
    }
    if (request.evidenceContractSessionId && request.evidenceContractSessionId !== token.contractSessionId) {
      return refuse('evidence_contract_session_mismatch');
    }
    if (attempt.answerAppliedAt === null) return refuse('answer_not_applied');
    if (attempt.phase === 'active') return refuse('active_already_committed');
    const platform = request.adapter?.allowsActiveCommit(request.teacherId);
    if (platform && !platform.ok) return refuse(platform.reason);
    return { allowed: true, reason: 'commit_allowed' };
  }

  // The one commit of "active" for the attempt, which also completes the lifecycle's forward transition.
  commitSyntheticActiveSingleShot(request: ActiveCommitRequest): CommitVerdict {
    const verdict = this.evaluateActiveCommit(request);
    if (!verdict.allowed) {
      this.note('Forward active commit refused', { subject: request.teacherId, reason: verdict.reason });
      return verdict;
    }
    const token = request.token!;
    const result = this.coordinator.emitSyntheticReceipt(request.teacherId, 'active', {
      eventLane: DIRECT_LANE,
      reason: `${request.source}:${request.evidence}`,
      baselineAuthorityKey: token.authorityKey,
      contractSessionId: token.contractSessionId,
    });
    if (!result.accepted) return { allowed: false, reason: result.duplicate ? 'active_already_committed' : 'stale' };
    this.completeTransition(request.teacherId, 'completed', { evidence: request.evidence, source: request.source });
    this.note('FORWARD_ACTIVE_COMMIT_SINGLE_SHOT', { subject: request.teacherId, evidence: request.evidence });
    return verdict;
  }

  // Evidence of the realtime path: an applied answer is committed; anything else tries the active commit.
  observeSubordinateEvidence(request: ActiveCommitRequest): boolean {
    if (request.evidence === 'answer-applied') {
      return this.emitAnswerApplied(request.teacherId, request.token, request.source);
    }
    return this.commitSyntheticActiveSingleShot(request).allowed;
  }
}
