// The commands every executor sends to the baseline lifecycle orchestrator (enqueue and start, complete), the
// transition token they are fenced by, and the planner that says which executor a baseline command needs.
// Single page thread.
import type {
  BaselineLifecycleOrchestrator,
  CommandDescriptor,
  SubjectLifecycle,
  TransitionResult,
} from '../receive-context/baselineLifecycleOrchestrator';
import { transitionKindOf, type BaselineDescriptor, type UseCase } from '../receive-context/descriptor';

export const LIFECYCLE_TAG = '[BaselineLifecycleExecutors]';

// The service's view of the authority a transition runs under.
export interface TransitionToken {
  baseline: { expectedOfferShape: string | null; useCase?: string | null };
  authorityKey: string | null;
  contractSessionId: string | null;
  lineageId: string | null;
  epoch: number | null;
}

export interface OpeningResult {
  token: TransitionToken;
  lifecycleToken: string | null;
  deduped: boolean;
  started: boolean;
  descriptor: CommandDescriptor | null;
}

export type LifecycleAlias = 'startup' | 'restore' | 'forward';

const ALIASES: Record<LifecycleAlias, UseCase> = {
  startup: 'initial-attach',
  restore: 'reattach',
  forward: 'baseline-switch',
};

export const aliasOf = (alias: string): { aliasKind: LifecycleAlias; useCase: UseCase } => {
  const aliasKind: LifecycleAlias = alias === 'startup' || alias === 'restore' ? alias : 'forward';
  return { aliasKind, useCase: ALIASES[aliasKind] };
};

export interface EnqueueOutcome {
  enqueue: TransitionResult;
  start: TransitionResult | null;
  // The orchestrator's token of the transition now pending or in flight, if any.
  lifecycleToken: string | null;
  descriptor: CommandDescriptor | null;
}

// The orchestrator's enqueue-and-start and complete, with the descriptor's facts added to the metadata.
export class LifecycleCommands {
  constructor(
    readonly orchestrator: BaselineLifecycleOrchestrator,
    private readonly log: Pick<Console, 'info' | 'warn'>,
  ) {}

  enqueueAndStart(
    subject: string,
    useCase: UseCase,
    source: string,
    metadata: Record<string, unknown> = {},
  ): EnqueueOutcome {
    const descriptor = this.orchestrator.getCommandDescriptor(subject, useCase);
    const kind = transitionKindOf(useCase);
    const enriched = {
      ...metadata,
      canonicalUseCase: useCase,
      canonicalTransitionKind: kind,
      currentBaseline: descriptor?.currentBaseline ?? null,
      targetBaseline: descriptor?.targetBaseline ?? null,
      route: descriptor?.route ?? null,
    };
    const enqueue = this.orchestrator.enqueueTransition(subject, useCase, { source, metadata: enriched });
    let start: TransitionResult | null = null;
    if (enqueue.status === 'enqueued' || enqueue.status === 'deduplicated') {
      if (enqueue.token && this.orchestrator.isTransitionPending(subject)) {
        start = this.orchestrator.startTransition(subject, enqueue.token);
      }
    }
    const lifecycleToken = enqueue.status === 'staleIgnored' ? null : enqueue.token;
    this.log.info(`${LIFECYCLE_TAG} Lifecycle transition requested`, {
      subject,
      useCase,
      source,
      enqueue: enqueue.status,
      start: start?.status ?? null,
    });
    return { enqueue, start, lifecycleToken, descriptor };
  }

  // "startup", "restore", or any other name as a forward switch.
  enqueueAlias(subject: string, alias: string, source: string, metadata: Record<string, unknown> = {}) {
    const { aliasKind, useCase } = aliasOf(alias);
    return this.enqueueAndStart(subject, useCase, source, { ...metadata, aliasKind });
  }

  complete(
    subject: string,
    token: string,
    outcome: 'completed' | 'failed',
    details: Record<string, unknown> = {},
  ): TransitionResult {
    return this.orchestrator.completeTransition(subject, token, { outcome, details });
  }

  snapshot(subject: string): SubjectLifecycle {
    return this.orchestrator.getSnapshot(subject);
  }

  // The descriptor of the transition under way, else the one the subject is synced to.
  descriptorOf(subject: string): BaselineDescriptor | null {
    return (
      this.orchestrator.getSnapshot(subject).tokenDescriptor?.descriptor ??
      this.orchestrator.getBaselineDescriptor(subject)
    );
  }

  // The descriptor of a command of the use case the subject is synced to.
  committedCommandDescriptor(subject: string): CommandDescriptor | null {
    const committed = this.orchestrator.getBaselineDescriptor(subject);
    return committed ? this.orchestrator.getCommandDescriptor(subject, committed.useCase) : null;
  }
}

// Whether a token names the same authority as the subject's lifecycle baseline.
export function tokenFenceMatches(token: TransitionToken, descriptor: BaselineDescriptor | null): boolean {
  return (
    !!descriptor &&
    token.authorityKey === descriptor.baselineAuthorityKey &&
    token.contractSessionId === descriptor.contractSessionId &&
    token.lineageId === descriptor.lineageId &&
    token.epoch === descriptor.epoch
  );
}

// The identities evidence may carry; each one given must equal the lifecycle's.
export interface EvidenceIdentity {
  token?: string | null;
  authorityKey?: string | null;
  contractSessionId?: string | null;
  lineageId?: string | null;
  epoch?: number | null;
}

const isGiven = (value: unknown) => value !== undefined && value !== null && value !== '';

// The first identity that differs, as its refusal reason, or null.
export function identityMismatch(
  evidence: EvidenceIdentity,
  lifecycleToken: string | null,
  descriptor: BaselineDescriptor | null,
  tokenReason: string,
): string | null {
  if (isGiven(evidence.token) && evidence.token !== lifecycleToken) return tokenReason;
  if (isGiven(evidence.authorityKey) && evidence.authorityKey !== descriptor?.baselineAuthorityKey) {
    return 'baseline_authority_mismatch';
  }
  if (isGiven(evidence.contractSessionId) && evidence.contractSessionId !== descriptor?.contractSessionId) {
    return 'contract_session_mismatch';
  }
  if (isGiven(evidence.lineageId) && evidence.lineageId !== descriptor?.lineageId) return 'lineage_mismatch';
  if (typeof evidence.epoch === 'number' && evidence.epoch !== descriptor?.epoch) return 'epoch_mismatch';
  return null;
}

// ---- the planner

export type BaselinePlan =
  | { kind: 'skip'; reason: 'missing-baseline' | 'fresh-session-boundary' }
  | { kind: 'run-surveillance-startup' }
  | { kind: 'run-surveillance-restore'; useCase: 'reattach' | 'baseline-switch' }
  | { kind: 'defer-to-runtime-transition'; useCase: UseCase };

export function planBaselineCommand(
  baseline: { expectedOfferShape: string | null; useCase?: string | null } | null,
  kind: 'startup' | 'restore' | 'forward',
  freshSessionBoundary: boolean,
): BaselinePlan {
  if (!baseline) return { kind: 'skip', reason: 'missing-baseline' };
  if (freshSessionBoundary && kind !== 'startup') return { kind: 'skip', reason: 'fresh-session-boundary' };
  const restoreUseCase = baseline.useCase === 'baseline-switch' ? 'baseline-switch' : 'reattach';
  const dcOnly = baseline.expectedOfferShape === 'dc-only';
  if (kind === 'startup') {
    return dcOnly
      ? { kind: 'run-surveillance-startup' }
      : { kind: 'defer-to-runtime-transition', useCase: 'initial-attach' };
  }
  if (kind === 'restore') {
    return dcOnly
      ? { kind: 'run-surveillance-restore', useCase: restoreUseCase }
      : { kind: 'defer-to-runtime-transition', useCase: restoreUseCase };
  }
  return { kind: 'defer-to-runtime-transition', useCase: 'baseline-switch' };
}
