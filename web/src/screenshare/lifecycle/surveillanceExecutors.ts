// The thumbnail path's two executors: the startup orchestrator (first attach) and the dc-only restore executor
// (reattach or a switch back to thumbnails). Each opens its lifecycle transition only when the token's fence fits,
// runs the service's execution callback once, and completes the transition only on evidence of the same fence.
// They keep no state: it lives in the lifecycle orchestrator. Single page thread.
import {
  identityMismatch,
  LIFECYCLE_TAG,
  tokenFenceMatches,
  type EvidenceIdentity,
  type LifecycleCommands,
  type OpeningResult,
  type TransitionToken,
} from './lifecycleCommands';

export interface OpenRequest {
  // The subject: the participant whose picture the teacher receives.
  teacherId: string;
  source: string;
  token: TransitionToken | null;
  metadata?: Record<string, unknown>;
}

export type ExecuteTransition = (opened: OpeningResult) => boolean | Promise<boolean>;

export interface RunRequest extends OpenRequest {
  execute: ExecuteTransition;
}

export interface EvidenceRequest extends EvidenceIdentity {
  teacherId: string;
  source: string;
  evidence: string;
  detail?: string | null;
  metadata?: Record<string, unknown>;
}

// A platform's own step before a restore runs (closing a stale native lane, say); a refusal fails the restore.
export interface RestorePlatformAdapter {
  platform?: string;
  prepareExecution(
    opened: OpeningResult,
  ): { ok: true } | { ok: false; reason: string; details?: Record<string, unknown> };
}

type Kind = 'startup' | 'restore';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

abstract class SurveillanceExecutor {
  protected abstract readonly kind: Kind;
  protected abstract readonly code: 'STARTUP' | 'RESTORE';

  constructor(
    protected readonly lifecycle: LifecycleCommands,
    protected readonly log: Pick<Console, 'info' | 'warn'>,
  ) {}

  // A restore that switches back to thumbnails runs as the lifecycle's forward transition.
  protected ownsKind(kind: string | null): boolean {
    return kind === this.kind || (this.kind === 'restore' && kind === 'forward');
  }

  protected note(code: string, details: Record<string, unknown>): void {
    this.log.info(`${LIFECYCLE_TAG} ${this.code}_${code}`, details);
  }

  // Whether the opened transition is this run's to execute; logs the skip when it is not.
  protected runnable(opened: OpeningResult, request: OpenRequest): boolean {
    if (!opened.lifecycleToken || opened.deduped || !opened.started) {
      this.note('EXECUTOR_SKIPPED', {
        subject: request.teacherId,
        source: request.source,
        deduped: opened.deduped,
        started: opened.started,
        lifecycleToken: opened.lifecycleToken !== null,
      });
      return false;
    }
    return true;
  }

  protected async execute(opened: OpeningResult, request: RunRequest, platform: string): Promise<boolean> {
    const subject = request.teacherId;
    const token = opened.lifecycleToken!;
    const kind = this.kind;
    let dispatched: boolean;
    try {
      dispatched = await request.execute(opened);
    } catch (error) {
      this.lifecycle.complete(subject, token, 'failed', {
        reason: `${kind}_executor_threw`,
        error: errorText(error),
        source: request.source,
        platform,
      });
      throw error;
    }
    if (!dispatched) {
      this.lifecycle.complete(subject, token, 'failed', {
        reason: `${kind}_executor_not_dispatched`,
        source: request.source,
        platform,
      });
      return false;
    }
    this.note('EXECUTOR_DISPATCHED', { subject, source: request.source, platform });
    return true;
  }

  // Why the subject's lifecycle is not an open transition of this kind that the evidence belongs to, or null.
  protected activeMismatch(request: EvidenceIdentity & { teacherId: string }): string | null {
    const kind = this.kind;
    const snapshot = this.lifecycle.snapshot(request.teacherId);
    const descriptor = this.lifecycle.descriptorOf(request.teacherId);
    if (!this.ownsKind(snapshot.kind) || !snapshot.token) return `no_active_${kind}_lifecycle`;
    const state = snapshot.state.split('_')[1];
    if (state === 'steady') return `${kind}_already_completed`;
    if (state !== 'pending' && state !== 'inflight') {
      return `${kind}_not_pending_or_inflight`;
    }
    if (snapshot.route !== 'surveillance' || descriptor?.expectedOfferShape !== 'dc-only') {
      return `${kind}_not_dc_only_surveillance`;
    }
    return identityMismatch(request, snapshot.token, descriptor, `${kind}_token_mismatch`);
  }

  // Whether the evidence belongs to this kind's transition whatever its state (for correlation only).
  protected correlatable(request: EvidenceRequest): boolean {
    const snapshot = this.lifecycle.snapshot(request.teacherId);
    const descriptor = this.lifecycle.descriptorOf(request.teacherId);
    return (
      this.ownsKind(snapshot.kind) &&
      !!snapshot.token &&
      snapshot.route === 'surveillance' &&
      descriptor?.expectedOfferShape === 'dc-only' &&
      identityMismatch(request, snapshot.token, descriptor, 'token_mismatch') === null
    );
  }

  protected complete(request: EvidenceRequest): boolean {
    const reason = this.activeMismatch(request);
    if (reason) {
      this.note('EVIDENCE_IGNORED', { subject: request.teacherId, evidence: request.evidence, reason });
      return false;
    }
    const token = this.lifecycle.snapshot(request.teacherId).token!;
    this.lifecycle.complete(request.teacherId, token, 'completed', {
      evidence: request.evidence,
      source: request.source,
      detail: request.detail ?? null,
    });
    this.note('COMPLETED', { subject: request.teacherId, evidence: request.evidence, source: request.source });
    return true;
  }
}

export class SurveillanceStartupOrchestrator extends SurveillanceExecutor {
  protected readonly kind = 'startup' as const;
  protected readonly code = 'STARTUP' as const;

  openTransition(request: OpenRequest): OpeningResult | null {
    const { teacherId: subject, token } = request;
    if (!token || token.baseline.expectedOfferShape !== 'dc-only') {
      this.note('OPEN_DEFERRED_NO_DC_BASELINE', { subject, source: request.source });
      return null;
    }
    const snapshot = this.lifecycle.snapshot(subject);
    const descriptor = this.lifecycle.committedCommandDescriptor(subject);
    if (snapshot.state === 'startup_steady' && tokenFenceMatches(token, this.lifecycle.descriptorOf(subject))) {
      this.note('OPEN_DEDUPED', { subject, reason: 'startup_already_completed_same_baseline' });
      return { token, lifecycleToken: snapshot.token, deduped: true, started: false, descriptor };
    }
    if (
      descriptor &&
      (descriptor.useCase !== 'initial-attach' ||
        descriptor.currentBaseline !== null ||
        descriptor.targetBaseline !== 'dc-only' ||
        descriptor.route !== 'surveillance')
    ) {
      this.note('OPEN_DEFERRED_USE_CASE_MISMATCH', { subject, useCase: descriptor.useCase });
      return null;
    }
    const outcome = this.lifecycle.enqueueAlias(subject, 'startup', request.source, request.metadata);
    this.note('OPENED', { subject, enqueue: outcome.enqueue.status, start: outcome.start?.status ?? null });
    return {
      token,
      lifecycleToken: outcome.lifecycleToken,
      deduped: outcome.enqueue.status === 'deduplicated',
      started: outcome.start?.status === 'started',
      descriptor: outcome.descriptor,
    };
  }

  async runTransition(request: RunRequest): Promise<boolean> {
    const opened = this.openTransition(request);
    if (!opened) return false;
    if (!this.runnable(opened, request)) return opened.deduped;
    return this.execute(opened, request, 'common');
  }

  // "answer-applied" and "answer-sent" only tie the evidence to the startup; anything else of the same fence
  // completes it.
  observeSubordinateEvidence(request: EvidenceRequest): boolean {
    if ((request.evidence === 'answer-applied' || request.evidence === 'answer-sent') && this.correlatable(request)) {
      this.note('EVIDENCE_CORRELATED', { subject: request.teacherId, evidence: request.evidence });
      return true;
    }
    return this.complete(request);
  }
}

export interface RestoreRunRequest extends RunRequest {
  useCase?: 'reattach' | 'baseline-switch';
  adapter?: RestorePlatformAdapter;
}

export class SurveillanceRestoreExecutor extends SurveillanceExecutor {
  protected readonly kind = 'restore' as const;
  protected readonly code = 'RESTORE' as const;

  openTransition(request: OpenRequest & { useCase?: 'reattach' | 'baseline-switch' }): OpeningResult | null {
    const { teacherId: subject, token } = request;
    if (!token || token.baseline.expectedOfferShape !== 'dc-only') {
      this.note('OPEN_DEFERRED_NO_DC_BASELINE', { subject, source: request.source });
      return null;
    }
    const snapshot = this.lifecycle.snapshot(subject);
    const descriptor = this.lifecycle.committedCommandDescriptor(subject);
    if (
      (snapshot.state === 'restore_steady' ||
        (snapshot.state === 'forward_steady' && snapshot.route === 'surveillance')) &&
      tokenFenceMatches(token, this.lifecycle.descriptorOf(subject))
    ) {
      this.note('OPEN_DEDUPED', { subject, reason: 'restore_already_completed_same_baseline' });
      return { token, lifecycleToken: snapshot.token, deduped: true, started: false, descriptor };
    }
    if (descriptor && descriptor.useCase !== 'reattach' && descriptor.useCase !== 'baseline-switch') {
      this.note('OPEN_DEFERRED_USE_CASE_MISMATCH', { subject, useCase: descriptor.useCase });
      return null;
    }
    const useCase = request.useCase ?? 'reattach';
    const outcome = this.lifecycle.enqueueAndStart(subject, useCase, request.source, {
      ...request.metadata,
      aliasKind: useCase === 'reattach' ? 'restore' : 'forward',
    });
    this.note('OPENED', { subject, useCase, enqueue: outcome.enqueue.status, start: outcome.start?.status ?? null });
    return {
      token,
      lifecycleToken: outcome.lifecycleToken,
      deduped: outcome.enqueue.status === 'deduplicated',
      started: outcome.start?.status === 'started',
      descriptor: outcome.descriptor,
    };
  }

  async runTransition(request: RestoreRunRequest): Promise<boolean> {
    const opened = this.openTransition(request);
    if (!opened) return false;
    if (!this.runnable(opened, request)) return opened.deduped;
    const platform = request.adapter?.platform ?? 'common';
    if (request.adapter) {
      const prepared = request.adapter.prepareExecution(opened);
      if (!prepared.ok) {
        this.lifecycle.complete(request.teacherId, opened.lifecycleToken!, 'failed', {
          reason: prepared.reason,
          ...prepared.details,
          platform,
        });
        this.note('PREPARE_REFUSED', { subject: request.teacherId, reason: prepared.reason, platform });
        return false;
      }
      this.note('PREPARED', { subject: request.teacherId, platform });
    }
    return this.execute(opened, request, platform);
  }

  // "answer-applied" only ties the evidence to the restore; anything else of the same fence completes it.
  observeSubordinateEvidence(request: EvidenceRequest): boolean {
    if (request.evidence === 'answer-applied' && this.correlatable(request)) {
      this.note('EVIDENCE_CORRELATED', { subject: request.teacherId, evidence: request.evidence });
      return true;
    }
    return this.complete(request);
  }

  // A reverse request-offer counts for the restore only while it is the open restore of the same fence.
  observeReverseRequestOfferTrigger(request: EvidenceIdentity & { teacherId: string; source: string }): boolean {
    const reason = this.activeMismatch(request);
    if (reason) {
      this.note('REVERSE_TRIGGER_IGNORED', { subject: request.teacherId, source: request.source, reason });
      return false;
    }
    this.note('REVERSE_TRIGGER_ACCEPTED', { subject: request.teacherId, source: request.source });
    return true;
  }
}
