// The teacher's one surveillance restore latch: opened for the committed thumbnail baseline when a return to the
// grid asks the students again, it is restored once transport and freshness are back and a completion marker came.
// Reports naming another baseline key, contract session or epoch belong to another return and are ignored. A latch
// for the same baseline authority blocks a second opening. Single page thread; clock injected.
const TAG = '[MonitoringService]';

export interface RestoreBaseline {
  teacherId: string;
  baselineAuthorityKey: string;
  contractSessionId: string;
  currentBaseline: string | null;
  targetBaseline: string;
  useCase: string;
}

export interface RestoreLatchState extends RestoreBaseline {
  mode: string | null;
  epoch: number;
  transportRestored: boolean;
  transportRestoredAt: number | null;
  freshnessRestored: boolean;
  freshnessRestoredAt: number | null;
  visibilityRestored: boolean;
  visibilityRestoredAt: number | null;
  completionMarkerKind: string | null;
  completionMarkerAttemptId: string | null;
  completionMarkerAt: number | null;
  completionMarkerReason: string | null;
  restored: boolean;
  openedAt: number;
  restoredAt: number | null;
  cacheResetPerformedAt: number | null;
  lastUpdatedAt: number;
}

export interface LatchIdentity {
  baselineAuthorityKey?: string | null;
  contractSessionId?: string | null;
  epoch?: number | null;
}

export class SurveillanceRestoreLatch {
  private latch: RestoreLatchState | null = null;

  constructor(private readonly deps: { now(): number; log: Pick<Console, 'info'> }) {}

  // Opens the latch for a return to the grid over the committed thumbnail baseline; none without one.
  open(baseline: RestoreBaseline | null, info: { epoch: number; mode: string | null }): boolean {
    if (!baseline || baseline.targetBaseline !== 'dc-only') return false;
    const current = this.latch;
    if (current && current.baselineAuthorityKey === baseline.baselineAuthorityKey && !current.restored) {
      this.deps.log.info(`${TAG} SURVEILLANCE_RESTORE_LATCH_REENTRY_BLOCKED`, {
        baselineAuthorityKey: baseline.baselineAuthorityKey,
        epoch: info.epoch,
      });
      return false;
    }
    const now = this.deps.now();
    this.latch = {
      ...baseline,
      mode: info.mode,
      epoch: info.epoch,
      transportRestored: false,
      transportRestoredAt: null,
      freshnessRestored: false,
      freshnessRestoredAt: null,
      visibilityRestored: false,
      visibilityRestoredAt: null,
      completionMarkerKind: null,
      completionMarkerAttemptId: null,
      completionMarkerAt: null,
      completionMarkerReason: null,
      restored: false,
      openedAt: now,
      restoredAt: null,
      cacheResetPerformedAt: null,
      lastUpdatedAt: now,
    };
    this.deps.log.info(`${TAG} SURVEILLANCE_RESTORE_LATCH_OPENED`, {
      baselineAuthorityKey: baseline.baselineAuthorityKey,
      epoch: info.epoch,
      mode: info.mode,
    });
    return true;
  }

  private matching(identity: LatchIdentity): RestoreLatchState | null {
    const latch = this.latch;
    if (!latch) return null;
    if (identity.baselineAuthorityKey != null && identity.baselineAuthorityKey !== latch.baselineAuthorityKey)
      return null;
    if (identity.contractSessionId != null && identity.contractSessionId !== latch.contractSessionId) return null;
    if (identity.epoch != null && identity.epoch !== latch.epoch) return null;
    return latch;
  }

  // Transport counts only with the producer alive, the consumer bound and the ownership "owned".
  noteTransportReady(
    report: LatchIdentity & { producerAlive: boolean; consumerBound: boolean; ownership: string },
  ): boolean {
    const latch = this.matching(report);
    if (!latch || !report.producerAlive || !report.consumerBound || report.ownership !== 'owned') return false;
    if (!latch.transportRestored) {
      latch.transportRestored = true;
      latch.transportRestoredAt = this.deps.now();
    }
    return this.settle(latch);
  }

  noteFreshnessRestored(report: { epoch: number }): boolean {
    const latch = this.matching({ epoch: report.epoch });
    if (!latch) return false;
    if (!latch.freshnessRestored) {
      latch.freshnessRestored = true;
      latch.freshnessRestoredAt = this.deps.now();
    }
    return this.settle(latch);
  }

  // Visibility only after transport and freshness, and with a student to see.
  noteVisibilitySettled(report: LatchIdentity & { visibleCount: number }): boolean {
    const latch = this.matching(report);
    if (!latch || !latch.transportRestored || !latch.freshnessRestored || report.visibleCount < 1) return false;
    if (!latch.visibilityRestored) {
      latch.visibilityRestored = true;
      latch.visibilityRestoredAt = this.deps.now();
    }
    return this.settle(latch);
  }

  noteCompletionMarker(report: {
    completionKind: string;
    attemptId: string;
    reason: string;
    baselineAuthorityKey: string;
    contractSessionId: string;
    surveillanceReturnEpoch: number;
  }): boolean {
    const latch = this.matching({
      baselineAuthorityKey: report.baselineAuthorityKey,
      contractSessionId: report.contractSessionId,
      epoch: report.surveillanceReturnEpoch,
    });
    if (!latch || !report.completionKind || !report.attemptId) return false;
    latch.completionMarkerKind = report.completionKind;
    latch.completionMarkerAttemptId = report.attemptId;
    latch.completionMarkerReason = report.reason;
    latch.completionMarkerAt = this.deps.now();
    return this.settle(latch);
  }

  private settle(latch: RestoreLatchState): boolean {
    const now = this.deps.now();
    latch.lastUpdatedAt = now;
    if (
      !latch.restored &&
      latch.transportRestored &&
      latch.freshnessRestored &&
      latch.completionMarkerKind !== null &&
      latch.completionMarkerAttemptId !== null
    ) {
      latch.restored = true;
      latch.restoredAt = now;
      this.deps.log.info(`${TAG} SURVEILLANCE_RESTORE_LATCH_RESTORED`, {
        baselineAuthorityKey: latch.baselineAuthorityKey,
        epoch: latch.epoch,
      });
    }
    return true;
  }

  // Whether the visibility projection may be emitted for the return: not while a latch waits for its restore.
  shouldEmitVisibilityProjection(): boolean {
    return this.latch === null || this.latch.restored || this.latch.visibilityRestored;
  }

  state(): RestoreLatchState | null {
    return this.latch ? { ...this.latch } : null;
  }

  drop(reason: string): void {
    if (!this.latch) return;
    this.deps.log.info(`${TAG} SURVEILLANCE_RESTORE_LATCH_DROPPED`, {
      reason,
      baselineAuthorityKey: this.latch.baselineAuthorityKey,
    });
    this.latch = null;
  }
}
