// What the session visibility manager speaks in: the views, the realtime and thumbnail sessions it tracks, the plan
// it commits for every view change, and the monitoring service's restore latch it reports to. Apart so readers of
// its state need not import the manager.
import type { Timers } from '../../services/http/timers';

export type VisibilityMode = 'thumbnail' | 'grid' | 'fullscreen' | 'realtime';

export interface VisibilityState {
  mode: VisibilityMode;
  selectedSession: string | null;
  currentPage: number;
}

export interface SessionInstance {
  pause(): boolean;
  resume(): boolean;
}

export interface RealtimeSession {
  sessionId: string;
  type: string;
  state: 'visible' | 'fullscreen' | 'hidden';
  lastUpdate: number;
  clientId: string | null;
  sessionInstance: SessionInstance;
}

export type OwnershipState = 'owned' | 'pending_restore' | 'released';

export interface SurveillanceVisibility {
  clientId: string;
  sessionId: string | null;
  sessionIds: string[];
  placeholderSessionId: string | null;
  runtimeSessionKey: string | null;
  canonicalizationState: 'placeholder' | 'canonicalized' | 'deferred';
  canonicalizationFailureReason: string | null;
  producerAlive: boolean;
  consumerBound: boolean;
  ownershipState: OwnershipState;
  authoritativeVisible: boolean;
  lastOwnerHeartbeat: number | null;
  lastThumbnailAt: number | null;
  restoreEpoch: number | null;
  restoreStartedAt: number | null;
  holdUntil: number | null;
  lastUpdate: number;
}

export interface ExecutionPlan {
  snapshotId: string;
  committedAt: number;
  commitState: 'committed' | 'deferred-unresolved-session';
  state: VisibilityState;
  authoritativeVisibleClientIds: string[];
  authoritativeVisibleSessionIds: string[];
  unresolvedAuthoritativeClientIds: { clientId: string; reason: string }[];
  pauseProtectedClientIds: string[];
  pauseProtectedSessionIds: string[];
  effectiveVisibleSessionIds: string[];
  pauseList: string[];
  resumeList: string[];
  pendingRestoreClientIds: string[];
  surveillanceReturnEpoch: number;
}

export interface PauseGuardDecision {
  allowed: boolean;
  reason: string;
  snapshot: ExecutionPlan | null;
}

export interface VisibilityMetrics {
  pauseCount: number;
  resumeCount: number;
  totalPauseDurationMs: number;
  totalResumeDurationMs: number;
  skippedOperations: number;
  updateCount: number;
  averageUpdateDurationMs: number;
}

export interface ManagerStatus {
  isEnabled: boolean;
  platform: string;
  visibilityState: VisibilityState;
  sessionCount: number;
  surveillanceSessionCount: number;
  visibleSessionCount: number;
  metrics: VisibilityMetrics;
}

/** The identity of the monitoring service's restore latch, as a return records it. */
export interface LatchIdentity {
  baselineAuthorityKey: string;
  contractSessionId: string;
  epoch: number;
}

/** The monitoring service's side of a return to thumbnails: its latch, its hold and the latch's stage reports. */
export interface RestoreLatchReports {
  latch(): LatchIdentity | null;
  authorityHoldActive(): boolean;
  noteTransportReady(
    report: Omit<LatchIdentity, 'epoch'> & {
      epoch: number;
      producerAlive: boolean;
      consumerBound: boolean;
      ownership: string;
    },
  ): void;
  noteVisibilitySettled(report: LatchIdentity & { visibleCount: number }): void;
  noteCompletionMarker(report: {
    completionKind: string;
    attemptId: string;
    reason: string;
    baselineAuthorityKey: string;
    contractSessionId: string;
    surveillanceReturnEpoch: number;
  }): void;
}

export type VisibilityEvent =
  | 'session-registered'
  | 'session-unregistered'
  | 'surveillance-session-registered'
  | 'surveillance-session-unregistered'
  | 'surveillance-visibility-updated'
  | 'surveillance-authoritative-updated'
  | 'visibility-updated'
  | 'session-paused'
  | 'session-resumed';

export type VisibilityListener = (payload: unknown) => void;

export interface VisibilityManagerDeps {
  enabled: boolean;
  timers: Timers;
  log?: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  queueMicrotask?: (fn: () => void) => void;
  platform?: string;
}
