// What the teacher decides about a student's incoming candidate (the execution snapshot), and what a native
// authority fault leads to: the browser fallback only, a baseline refresh, or a new startup or restore signal.
// Page thread.
import { sameFence, TAG, type AuthorityFence, type TeacherSendContext } from './context';
import { isEligibleTargetId, isStudentId, type TrackedAuthorityState } from './setupState';

export const PENDING_GRACE_MS = 4_000;

export type IngressDecision = 'deny-not-authoritative' | 'drop-recently-removed' | 'accept-native' | 'queue-native';

export interface ExecutionSnapshot {
  studentId: string;
  decision: IngressDecision;
  reason: string;
  authorityState: TrackedAuthorityState;
  isCurrentTarget: boolean;
  recentlyRemoved: boolean;
  pendingGraceMs: number;
  pendingGraceExpired: boolean;
  fence: AuthorityFence | null;
  bootstrapPendingSameFence: boolean;
}

export type FaultClass =
  'removed-recently' | 'wrong-generation' | 'true-unknown' | 'authority-missing' | 'authority-denied';
export type ResyncDecision =
  'ignore' | 'fallback-only' | 'request-baseline-refresh' | 'enqueue-startup' | 'enqueue-recovery';

export interface FaultSignal {
  studentId: string;
  source: string;
  snapshot?: ExecutionSnapshot | null;
  reasonClass?: FaultClass;
  fallbackPossible: boolean;
}

const PENDING_STATES = new Set<TrackedAuthorityState>(['queued', 'initializing', 'awaiting-answer']);
const DENIED_REASONS = new Set([
  'native_broadcast_disabled',
  'peer_not_native_broadcast_eligible',
  'native_authority_absent',
]);

export class NativeBroadcastPeerExecutionSnapshotReader {
  constructor(private readonly ctx: TeacherSendContext) {}

  getExecutionSnapshot = (id: string) => this.readExecutionSnapshot(id);

  readExecutionSnapshot(id: string, options: { syncLifecycleBaseline?: boolean } = {}): ExecutionSnapshot {
    const ctx = this.ctx;
    if (options.syncLifecycleBaseline) this.syncBaseline(id);
    const authorityState = ctx.setup.trackedState(id);
    const isCurrentTarget = ctx.isCurrentTarget(id);
    const recentlyRemoved = ctx.authority.recentRemoval(id) !== null;
    const [decision, reason] = this.decide(id, authorityState, isCurrentTarget, recentlyRemoved);
    let pendingGraceMs = 0;
    if (decision !== 'deny-not-authoritative' && PENDING_STATES.has(authorityState)) {
      const changedAt = ctx.authority.lastChangeAt(id) ?? ctx.timers.now();
      pendingGraceMs = Math.max(0, PENDING_GRACE_MS - (ctx.timers.now() - changedAt));
    }
    const fence = ctx.buildFence(id);
    return {
      studentId: id,
      decision,
      reason,
      authorityState,
      isCurrentTarget,
      recentlyRemoved,
      pendingGraceMs,
      pendingGraceExpired: decision === 'deny-not-authoritative' || pendingGraceMs <= 0,
      fence,
      bootstrapPendingSameFence: this.bootstrapPending(id, authorityState, fence),
    };
  }

  inspectIngress(id: string) {
    const { decision, authorityState, reason, isCurrentTarget, recentlyRemoved } = this.readExecutionSnapshot(id);
    return { decision, authorityState, reason, isCurrentTarget, recentlyRemoved };
  }

  private decide(
    id: string,
    state: TrackedAuthorityState,
    current: boolean,
    recentlyRemoved: boolean,
  ): [IngressDecision, string] {
    if (!this.ctx.isTeacher()) return ['deny-not-authoritative', 'not_teacher'];
    if (!this.ctx.nativeEnabled()) return ['deny-not-authoritative', 'native_broadcast_disabled'];
    if (!isEligibleTargetId(id)) return ['deny-not-authoritative', 'peer_not_native_broadcast_eligible'];
    if (recentlyRemoved) return ['drop-recently-removed', 'removed_recently'];
    if (state === 'active' || state === 'awaiting-answer') return ['accept-native', 'native_authority_active'];
    if (state === 'initializing' || state === 'queued') return ['queue-native', 'native_authority_pending'];
    return ['deny-not-authoritative', current ? 'native_target_without_authority' : 'native_authority_absent'];
  }

  private syncBaseline(id: string): void {
    const { baseline } = this.ctx.deps;
    const current = baseline.getBaseline(id);
    if (!current) return;
    const lifecycle = baseline.getLifecycleSnapshot(id);
    if (
      !lifecycle ||
      lifecycle.lineageId !== current.lineageId ||
      lifecycle.epoch !== current.epoch ||
      lifecycle.expectedOfferShape !== current.expectedOfferShape
    ) {
      baseline.syncLifecycleBaseline(id, current);
    }
  }

  private bootstrapPending(id: string, state: TrackedAuthorityState, fence: AuthorityFence | null): boolean {
    if (!fence || fence.useCase !== 'initial-attach') return false;
    const established = this.ctx.authority.isEstablishedFor(id, fence.lineageId, fence.epoch);
    const pending =
      PENDING_STATES.has(state) ||
      (state === 'active' && !established) ||
      this.ctx.deps.baseline.hasActiveTransition(id);
    return pending && sameFence(fence, this.ctx.buildFence(id));
  }
}

// The class of a fault signal that names none.
export function classifyFault(signal: FaultSignal, snapshot: ExecutionSnapshot): FaultClass {
  if (snapshot.recentlyRemoved) return 'removed-recently';
  if (signal.source.includes('wrong_generation')) return 'wrong-generation';
  if (/admission[-_]timeout|not[-_]found[-_]after[-_]accept/.test(signal.source)) return 'true-unknown';
  if (snapshot.isCurrentTarget) return 'authority-missing';
  if (DENIED_REASONS.has(snapshot.reason)) return 'authority-denied';
  return 'true-unknown';
}

export class NativeAuthorityResync {
  constructor(
    private readonly ctx: TeacherSendContext,
    private readonly reader: NativeBroadcastPeerExecutionSnapshotReader,
  ) {}

  notifyFault(signal: FaultSignal): ResyncDecision {
    const ctx = this.ctx;
    if (!ctx.isTeacher() || !isStudentId(signal.studentId)) return 'ignore';
    if (ctx.internalCleanup) {
      console.debug(`${TAG} NATIVE_AUTHORITY_FAULT_SUPPRESSED_INTERNAL_CLEANUP`, signal);
      return 'ignore';
    }
    const id = signal.studentId;
    const snapshot = signal.snapshot ?? this.reader.readExecutionSnapshot(id);
    const reasonClass = signal.reasonClass ?? classifyFault(signal, snapshot);
    const lifecycle = ctx.deps.baseline.getLifecycleSnapshot(id);
    const baseline = ctx.deps.baseline.getBaseline(id);
    const sameFenceTransition = lifecycle?.sameFenceTransition === true;
    const benign =
      reasonClass === 'removed-recently' ||
      reasonClass === 'wrong-generation' ||
      snapshot.bootstrapPendingSameFence ||
      sameFenceTransition ||
      signal.source.includes(':canonical_termination:');
    const details = { studentId: id, source: signal.source, reasonClass, decision: snapshot.decision };
    if (benign) console.debug(`${TAG} NATIVE_AUTHORITY_RESYNC_SIGNAL_BENIGN`, details);
    else console.warn(`${TAG} NATIVE_AUTHORITY_RESYNC_SIGNAL`, details);

    const decision = this.decide(id, reasonClass, snapshot, sameFenceTransition, lifecycle?.route ?? null, baseline);
    if (decision === 'enqueue-startup' || decision === 'enqueue-recovery') {
      ctx.deps.baseline.enqueueLifecycleSignal(
        id,
        decision === 'enqueue-startup' ? 'startup' : 'restore',
        `native_authority_resync:${signal.source}`,
      );
    }
    return decision;
  }

  private decide(
    id: string,
    reasonClass: FaultClass,
    snapshot: ExecutionSnapshot,
    sameFenceTransition: boolean,
    route: string | null,
    baseline: { lineageId: string | null; epoch: number | null; expectedOfferShape: string | null } | null,
  ): ResyncDecision {
    if (snapshot.bootstrapPendingSameFence || sameFenceTransition) return 'fallback-only';
    if (reasonClass === 'removed-recently' || reasonClass === 'wrong-generation') return 'fallback-only';
    if (route === 'surveillance' || baseline?.expectedOfferShape === 'dc-only') return 'fallback-only';
    if (!baseline?.lineageId || baseline.epoch === null || baseline.epoch === undefined)
      return 'request-baseline-refresh';
    if (this.ctx.deps.baseline.hasActiveTransition(id)) return 'fallback-only';
    if (!snapshot.isCurrentTarget) return 'fallback-only';
    if (PENDING_STATES.has(snapshot.authorityState)) {
      return snapshot.pendingGraceMs > 0 ? 'fallback-only' : 'enqueue-startup';
    }
    if (reasonClass === 'authority-missing' || reasonClass === 'authority-denied' || reasonClass === 'true-unknown') {
      return this.ctx.authority.isEstablishedFor(id, baseline.lineageId, baseline.epoch)
        ? 'enqueue-recovery'
        : 'enqueue-startup';
    }
    return 'ignore';
  }
}
