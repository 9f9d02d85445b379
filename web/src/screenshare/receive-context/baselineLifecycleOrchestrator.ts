// `BaselineLifecycleOrchestrator`: sequences the transitions of each subject's uplink over its committed baseline.
// A subject is synced to a committed descriptor first; a startup, restore, forward switch or terminate is then
// enqueued under a token that names the authority it was derived from, started and completed by that token only.
// A token from before a newer baseline (or an older enqueue) is ignored, so a late completion never moves a
// subject that has moved on. Single page thread; the clock and the log are injected.
import {
  buildBaselineDescriptor,
  commitAuthoritySourceOf,
  resolveUseCase,
  transitionKindOf,
  type Baseline,
  type BaselineDescriptor,
  type CompletionState,
  type TransitionKind,
  type UseCase,
} from './descriptor';

const TAG = '[BaselineLifecycleOrchestrator]';
export const SYNC_REQUIRES_DESCRIPTOR = 'syncBaseline requires committed canonical descriptor';
export const SYNC_TUPLE_MISMATCH = `${TAG} syncBaseline canonical tuple mismatch (`;

export type LifecycleState =
  | 'baseline_synced'
  | 'startup_pending'
  | 'forward_pending'
  | 'restore_pending'
  | 'startup_inflight'
  | 'forward_inflight'
  | 'restore_inflight'
  | 'startup_steady'
  | 'forward_steady'
  | 'restore_steady'
  | 'transitioning'
  | 'terminal';

export interface SubjectLifecycle {
  state: LifecycleState;
  route: BaselineDescriptor['route'] | null;
  baseline: Baseline | null;
  token: string | null;
  useCase: UseCase | null;
  kind: TransitionKind | 'terminate' | null;
  source: string | null;
  metadata: Record<string, unknown> | null;
  updatedAt: number;
  enqueuedAt: number | null;
  startedAt: number | null;
  completedAt: number | null;
  // The descriptor the current token was made from, and the baseline token it was made under.
  tokenDescriptor: { descriptor: BaselineDescriptor; baselineToken: string } | null;
}

export type IngressDecision = 'baseline-sync' | 'illegal-after-baseline' | 'startup-enqueue' | 'restore-enqueue';

export type TransitionResult =
  | { status: 'enqueued' | 'deduplicated' | 'started' | 'completed' | 'reverted'; token: string | null }
  | { status: 'staleIgnored'; reason: string };

export interface CommandDescriptor {
  subject: string;
  useCase: UseCase;
  transitionKind: TransitionKind | null;
  completionState: CompletionState | null;
  token: string;
  route: BaselineDescriptor['route'];
  targetBaseline: Baseline;
  currentBaseline: Baseline | null;
  baselineAuthorityKey: string;
  contractSessionId: string;
  activeLaneId: string;
  commitAuthoritySource: string;
}

export interface OrchestratorDeps {
  now(): number;
  log: Pick<Console, 'info' | 'warn'>;
  onSuperseded?(subject: string, previous: BaselineDescriptor, next: BaselineDescriptor): void;
}

const PENDING: Partial<Record<TransitionKind, LifecycleState>> = {
  startup: 'startup_pending',
  restore: 'restore_pending',
  forward: 'forward_pending',
};

const kindOfState = (state: LifecycleState): TransitionKind | null => {
  const [kind] = state.split('_');
  return kind === 'startup' || kind === 'restore' || kind === 'forward' ? kind : null;
};
const phaseOfState = (state: LifecycleState) => state.split('_')[1] ?? null;

// The fields a synced descriptor must share with the canonical one.
const CANONICAL_FIELDS = [
  'authorityOwnerId',
  'baselineAuthorityKey',
  'contractSessionId',
  'activeLaneId',
  'lineageId',
  'epoch',
  'useCase',
  'currentBaseline',
  'targetBaseline',
  'expectedPhase',
  'expectedOfferShape',
] as const;

export class BaselineLifecycleOrchestrator {
  private readonly subjects = new Map<string, SubjectLifecycle>();
  private readonly committed = new Map<string, { descriptor: BaselineDescriptor; baselineToken: string }>();

  constructor(private readonly deps: OrchestratorDeps) {}

  // ---- the baseline

  // Takes the subject's committed descriptor as its baseline. The descriptor must be whole and agree with what its
  // own root derives; a tuple that does not is a fault of the caller and throws.
  syncBaseline(
    subject: string,
    baseline: Baseline,
    options: { descriptor?: BaselineDescriptor | null; source?: string } = {},
  ): SubjectLifecycle {
    const { descriptor } = options;
    if (!descriptor) throw new Error(SYNC_REQUIRES_DESCRIPTOR);
    const mismatched = this.mismatchedFields(baseline, descriptor);
    if (mismatched.length > 0) {
      const reason =
        descriptor.useCase === 'reattach' && descriptor.currentBaseline === null
          ? 'illegal-reattach-with-null-currentBaseline'
          : 'descriptor-baseline-contract-diverged';
      this.deps.log.warn(`${TAG} LIFECYCLE_CANONICAL_TUPLE_MISMATCH`, { subject, reason, fields: mismatched });
      throw new Error(`${SYNC_TUPLE_MISMATCH}${mismatched.join(', ')})`);
    }
    const previous = this.committed.get(subject)?.descriptor ?? null;
    const baselineToken = this.tokenFor(subject, descriptor, descriptor.useCase);
    this.committed.set(subject, { descriptor, baselineToken });
    const now = this.deps.now();
    const state: SubjectLifecycle = {
      state: 'baseline_synced',
      route: descriptor.route,
      baseline: descriptor.targetBaseline,
      token: null,
      useCase: descriptor.useCase,
      kind: null,
      source: options.source ?? commitAuthoritySourceOf(descriptor.route),
      metadata: null,
      updatedAt: now,
      enqueuedAt: null,
      startedAt: null,
      completedAt: null,
      tokenDescriptor: null,
    };
    this.subjects.set(subject, state);
    if (
      previous &&
      (previous.lineageId !== descriptor.lineageId ||
        previous.epoch !== descriptor.epoch ||
        previous.expectedOfferShape !== descriptor.expectedOfferShape)
    ) {
      this.deps.onSuperseded?.(subject, previous, descriptor);
    }
    return { ...state };
  }

  private mismatchedFields(baseline: Baseline, descriptor: BaselineDescriptor): string[] {
    const canonical = buildBaselineDescriptor({
      root: { teacherId: descriptor.authorityOwnerId, lineageId: descriptor.lineageId, epoch: descriptor.epoch },
      targetBaseline: baseline,
      currentBaseline: descriptor.currentBaseline,
      useCase: descriptor.useCase,
    });
    const fields: string[] = CANONICAL_FIELDS.filter((field) => canonical[field] !== descriptor[field]);
    if (!descriptor.authorityOwnerId || !descriptor.lineageId) fields.unshift('authorityOwnerId/lineageId');
    return fields;
  }

  isBaselineCommitted(subject: string): boolean {
    return this.committed.has(subject) && this.subjects.get(subject)?.state !== 'terminal';
  }

  // The descriptor the subject is synced to, if any.
  getBaselineDescriptor(subject: string): BaselineDescriptor | null {
    return this.committed.get(subject)?.descriptor ?? null;
  }

  getAuthoritySignature(subject: string): string | null {
    const descriptor = this.committed.get(subject)?.descriptor;
    return descriptor ? `${descriptor.lineageId}:${descriptor.epoch}:${descriptor.expectedOfferShape}` : null;
  }

  private tokenFor(subject: string, d: BaselineDescriptor, useCase: UseCase): string {
    return (
      `${subject}:${d.baselineAuthorityKey}:${d.contractSessionId}:${d.activeLaneId}:` +
      `${d.currentBaseline ?? 'none'}->${d.targetBaseline}:${useCase}`
    );
  }

  getCommandDescriptor(subject: string, useCase: UseCase): CommandDescriptor | null {
    const descriptor = this.committed.get(subject)?.descriptor;
    if (!descriptor) return null;
    return {
      subject,
      useCase,
      transitionKind: transitionKindOf(useCase),
      completionState: useCase === descriptor.useCase ? descriptor.completionState : null,
      token: this.tokenFor(subject, descriptor, useCase),
      route: descriptor.route,
      targetBaseline: descriptor.targetBaseline,
      currentBaseline: descriptor.currentBaseline,
      baselineAuthorityKey: descriptor.baselineAuthorityKey,
      contractSessionId: descriptor.contractSessionId,
      activeLaneId: descriptor.activeLaneId,
      commitAuthoritySource: commitAuthoritySourceOf(descriptor.route),
    };
  }

  // ---- what is under way

  private phaseIs(subject: string, phase: string, kind?: TransitionKind): boolean {
    const state = this.subjects.get(subject)?.state;
    if (!state || phaseOfState(state) !== phase) return false;
    return kind === undefined || kindOfState(state) === kind;
  }

  isTransitionPending(subject: string, kind?: TransitionKind): boolean {
    return this.phaseIs(subject, 'pending', kind);
  }

  isTransitionInflight(subject: string, kind?: TransitionKind): boolean {
    return this.phaseIs(subject, 'inflight', kind);
  }

  isTransitionSteady(subject: string, kind?: TransitionKind): boolean {
    return this.phaseIs(subject, 'steady', kind);
  }

  isTransitionActive(subject: string, kind?: TransitionKind): boolean {
    return (
      this.isTransitionPending(subject, kind) ||
      this.isTransitionInflight(subject, kind) ||
      (kind === undefined && this.subjects.get(subject)?.state === 'transitioning')
    );
  }

  getTransitionActivity(subject: string) {
    const activity = {
      startupPending: this.isTransitionPending(subject, 'startup'),
      startupInflight: this.isTransitionInflight(subject, 'startup'),
      restorePending: this.isTransitionPending(subject, 'restore'),
      restoreInflight: this.isTransitionInflight(subject, 'restore'),
    };
    return { ...activity, anyActive: this.isTransitionActive(subject) };
  }

  // Whether a startup or restore request may be enqueued now, and if not, why.
  inspectIngress(subject: string, kind: 'startup' | 'restore'): IngressDecision {
    if (!this.isBaselineCommitted(subject)) return 'baseline-sync';
    const state = this.subjects.get(subject)!.state;
    const busy =
      kind === 'startup'
        ? ['pending', 'inflight', 'steady'].includes(phaseOfState(state) ?? '')
        : this.isTransitionActive(subject, 'restore');
    if (busy) {
      this.deps.log.warn(`${TAG} LIFECYCLE_ILLEGAL_AFTER_BASELINE`, { subject, kind, state });
      return 'illegal-after-baseline';
    }
    return kind === 'startup' ? 'startup-enqueue' : 'restore-enqueue';
  }

  // A path that tried to start its uplink directly, around the lifecycle.
  reportIllegalDirectIngress(subject: string, details: Record<string, unknown> = {}): void {
    this.deps.log.warn(`${TAG} LIFECYCLE_ILLEGAL_DIRECT_INGRESS`, {
      subject,
      state: this.subjects.get(subject)?.state ?? 'terminal',
      ...details,
    });
  }

  // ---- transitions

  enqueueTransition(
    subject: string,
    useCase: UseCase,
    options: { source?: string; metadata?: Record<string, unknown> } = {},
  ): TransitionResult {
    const committed = this.committed.get(subject);
    const current = this.subjects.get(subject);
    if (!committed || !current || current.state === 'terminal') {
      return { status: 'staleIgnored', reason: 'baseline_not_committed' };
    }
    const token = this.tokenFor(subject, committed.descriptor, useCase);
    if (current.token === token && this.isTransitionActive(subject)) return { status: 'deduplicated', token };
    const kind = transitionKindOf(useCase);
    const now = this.deps.now();
    this.subjects.set(subject, {
      ...current,
      state: kind ? PENDING[kind]! : 'transitioning',
      token,
      useCase,
      kind: kind ?? 'terminate',
      source: options.source ?? null,
      metadata: options.metadata ?? null,
      updatedAt: now,
      enqueuedAt: now,
      startedAt: null,
      completedAt: null,
      tokenDescriptor: { descriptor: committed.descriptor, baselineToken: committed.baselineToken },
    });
    this.deps.log.info(`${TAG} LIFECYCLE_TRANSITION_ENQUEUED`, { subject, useCase, source: options.source });
    return { status: 'enqueued', token };
  }

  enqueueStartup(subject: string, options: { source?: string; metadata?: Record<string, unknown> } = {}) {
    return this.enqueueTransition(subject, 'initial-attach', options);
  }

  enqueueRestore(subject: string, options: { source?: string; metadata?: Record<string, unknown> } = {}) {
    return this.enqueueTransition(subject, 'reattach', options);
  }

  enqueueRecovery(subject: string, options: { source?: string; metadata?: Record<string, unknown> } = {}) {
    return this.enqueueRestore(subject, options);
  }

  // A transition named by its kind, or by the committed descriptor's own use case when none is named.
  enqueueLifecycleTransition(
    subject: string,
    options: { kind?: TransitionKind | 'terminate'; source?: string; metadata?: Record<string, unknown> } = {},
  ): TransitionResult {
    const descriptor = this.committed.get(subject)?.descriptor;
    const byKind: Record<TransitionKind | 'terminate', UseCase> = {
      startup: 'initial-attach',
      restore: 'reattach',
      forward: 'baseline-switch',
      terminate: 'terminate',
    };
    const useCase = options.kind
      ? byKind[options.kind]
      : descriptor
        ? resolveUseCase(descriptor.useCase, descriptor.currentBaseline, descriptor.targetBaseline)
        : 'initial-attach';
    return this.enqueueTransition(subject, useCase, options);
  }

  private staleCheck(subject: string, token: string): { reason: string } | null {
    const current = this.subjects.get(subject);
    if (!current || current.token !== token) return { reason: 'transition_missing_or_token_mismatch' };
    if (current.tokenDescriptor?.baselineToken !== this.committed.get(subject)?.baselineToken) {
      return { reason: 'baseline_token_superseded' };
    }
    return null;
  }

  private ignored(subject: string, token: string, what: string, reason: string): TransitionResult {
    this.deps.log.info(`${TAG} LIFECYCLE_STALE_TOKEN_IGNORED`, { subject, token, what, reason });
    return { status: 'staleIgnored', reason };
  }

  startTransition(subject: string, token: string): TransitionResult {
    const stale = this.staleCheck(subject, token);
    if (stale) return this.ignored(subject, token, 'start', stale.reason);
    const current = this.subjects.get(subject)!;
    const kind = kindOfState(current.state);
    if (!kind || phaseOfState(current.state) !== 'pending') {
      return this.ignored(subject, token, 'start', 'transition_missing_or_token_mismatch');
    }
    const now = this.deps.now();
    this.subjects.set(subject, { ...current, state: `${kind}_inflight`, startedAt: now, updatedAt: now });
    return { status: 'started', token };
  }

  completeTransition(
    subject: string,
    token: string,
    result: { outcome: string; details?: Record<string, unknown> },
  ): TransitionResult {
    const stale = this.staleCheck(subject, token);
    if (stale) return this.ignored(subject, token, 'complete', stale.reason);
    const current = this.subjects.get(subject)!;
    const kind = kindOfState(current.state);
    const now = this.deps.now();
    if (result.outcome === 'completed' && kind && phaseOfState(current.state) !== 'steady') {
      this.subjects.set(subject, { ...current, state: `${kind}_steady`, completedAt: now, updatedAt: now });
      return { status: 'completed', token };
    }
    this.deps.log.info(`${TAG} LIFECYCLE_TRANSITION_REVERTED`, {
      subject,
      outcome: result.outcome,
      details: result.details ?? null,
    });
    this.subjects.set(subject, {
      ...current,
      state: 'baseline_synced',
      token: null,
      kind: null,
      tokenDescriptor: null,
      completedAt: now,
      updatedAt: now,
    });
    return { status: 'reverted', token: null };
  }

  // ---- the end of a subject

  markTerminal(subject: string, source: string, metadata: Record<string, unknown> | null = null): void {
    const now = this.deps.now();
    const current = this.subjects.get(subject);
    this.subjects.set(subject, {
      state: 'terminal',
      route: current?.route ?? null,
      baseline: current?.baseline ?? null,
      token: null,
      useCase: null,
      kind: null,
      source,
      metadata,
      updatedAt: now,
      enqueuedAt: null,
      startedAt: null,
      completedAt: now,
      tokenDescriptor: null,
    });
  }

  deleteSubject(subject: string): void {
    this.subjects.delete(subject);
    this.committed.delete(subject);
  }

  reset(): void {
    this.subjects.clear();
    this.committed.clear();
  }

  getState(subject: string): LifecycleState {
    return this.subjects.get(subject)?.state ?? 'terminal';
  }

  getSnapshot(subject: string): SubjectLifecycle {
    const current = this.subjects.get(subject);
    if (current) return { ...current };
    return { ...this.emptySnapshot() };
  }

  private emptySnapshot(): SubjectLifecycle {
    return {
      state: 'terminal',
      route: null,
      baseline: null,
      token: null,
      useCase: null,
      kind: null,
      source: null,
      metadata: null,
      updatedAt: 0,
      enqueuedAt: null,
      startedAt: null,
      completedAt: null,
      tokenDescriptor: null,
    };
  }

  // ---- the participant clean-ups of the WebRTC service

  clearParticipant(participantId: string): void {
    this.deleteSubject(participantId);
  }
}
