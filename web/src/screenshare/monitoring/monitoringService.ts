// `MonitoringService`: the data side of the teacher's student grid. It holds the monitoring state, takes every
// student thumbnail (refusing older and repeated pictures), hands pictures to the grid, and decides which picture a
// tile may show while the teacher returns from a focus view to the grid (an epoch that settles once fresh pictures
// arrive). One instance per page; single page thread; time comes from the injected timers.
import type { CleanupResult } from '../../services/contracts/cleanupOrchestrator';
import { realTimers, type Timers } from '../../services/http/timers';
import type { ActiveStreamRecord } from '../manager/activeStreams';
import {
  ACTIVE_STREAMS_GRACE_MS,
  CURRENT_EPOCH_RECEIPT_RECOLLECTION_TIMEOUT_MS,
  DELIVERY_LATENCY_HIGH_MS,
  DELIVERY_LATENCY_LOG_INTERVAL_MS,
  MIN_THUMBNAIL_TILE_COUNT,
  PREFERENCE_TILE_COUNTS,
  REALTIME_OVERRIDE_CONFIRM_RECENCY_MS,
  REALTIME_OVERRIDE_RELEASE_PENDING_TIMEOUT_MS,
  RETAINED_VALID_SNAPSHOT_GRACE_MS,
  RETAINED_VALID_SNAPSHOT_HARD_CAP_MS,
  STEADY_STATE_FRESH_RECEIPTS,
  SURVEILLANCE_RETURN_GRACE_MS,
  SURVEILLANCE_STEADY_STATE_RENDER_DELAY_MS,
} from './constants';
import type { ScreenShareDiagEvent } from './diagnostics';
import {
  noMonitoringAuthority,
  noSessionVisibility,
  noReceiveContextSeams,
  type MonitoringAuthorityPort,
  type ReceiveContextSeams,
  type SessionVisibilityPort,
} from './monitoringSeams';
import type { ReceiveLevel } from '../../services/settings/receivePreferences';
import { DC_THUMBNAIL_SOURCE } from './streamFamilies';

const TAG = '[MonitoringService]';

export interface MonitoringState {
  isMonitoring: boolean;
  isRealtimeMode: boolean;
  selectedStream: ActiveStreamRecord | null;
  activeStreams: ActiveStreamRecord[];
  surveillanceReturnEpoch: number;
  surveillanceReturnActiveUntil: number;
  pendingSurveillanceResumeMode: string | null;
  pendingSurveillanceResumeEpoch: number;
  pendingSurveillanceResumeSource: string | null;
  pendingSurveillanceResumeFirstFreshReceiptAt: number | null;
  pendingSurveillanceResumeLastFreshReceiptAt: number | null;
  pendingSurveillanceResumeLastFreshReceiptCorrelationId: string | null;
  pendingSurveillanceResumeFreshReceiptCount: number;
  pendingSurveillanceResumeSteadyStateReached: boolean;
  surveillanceTransitionState: 'idle' | 'to-surveillance';
  surveillanceTransitionHoldUntil: number;
  surveillanceTransitionPreservedActiveStreams: ActiveStreamRecord[];
  surveillanceTransitionReason: string | null;
}

const PENDING_RESET = {
  pendingSurveillanceResumeMode: null,
  pendingSurveillanceResumeEpoch: 0,
  pendingSurveillanceResumeSource: null,
  pendingSurveillanceResumeFirstFreshReceiptAt: null,
  pendingSurveillanceResumeLastFreshReceiptAt: null,
  pendingSurveillanceResumeLastFreshReceiptCorrelationId: null,
  pendingSurveillanceResumeFreshReceiptCount: 0,
  pendingSurveillanceResumeSteadyStateReached: false,
} satisfies Partial<MonitoringState>;

const TRANSITION_RESET = {
  surveillanceTransitionState: 'idle',
  surveillanceTransitionHoldUntil: 0,
  surveillanceTransitionPreservedActiveStreams: [],
  surveillanceTransitionReason: null,
} satisfies Partial<MonitoringState>;

const initialState = (): MonitoringState => ({
  isMonitoring: false,
  isRealtimeMode: false,
  selectedStream: null,
  activeStreams: [],
  surveillanceReturnEpoch: 0,
  surveillanceReturnActiveUntil: 0,
  ...PENDING_RESET,
  ...TRANSITION_RESET,
});

export interface ThumbnailInput {
  clientId: string;
  /** The student's capture time. */
  timestamp: number;
  imageBase64: string;
  /** The picture's own bytes when the caller has them, so a tile need not read the Base64 back. */
  imageBytes?: Uint8Array;
  receivedAt?: number;
  correlationId?: string;
  epoch?: number;
  peerKey?: string;
  sessionId?: string;
  runtimeSessionKey?: string;
  receiptSource?: string;
  surveillanceResumeChainId?: string | null;
  surveillanceResumeEpoch?: number | null;
}

export interface DeliveredThumbnail extends ThumbnailInput {
  correlationId: string;
  receivedAt: number;
  deliveredAt: number;
}

export interface ThumbnailReceipt {
  correlationId: string;
  receivedAt: number;
  deliveredAt: number | null;
  acceptedFreshReceipt: boolean;
  firstFreshReceiptAfterReturn: boolean;
  currentEpochCommittedFrame: boolean;
  surveillanceResumeChainId: string | null;
  surveillanceResumeEpoch: number | null;
}

export interface MonitoringCallbacks {
  onThumbnailReceived?: (thumbnail: DeliveredThumbnail) => void;
  onError?: (error: unknown) => void;
}

export interface CommittedFrame {
  correlationId: string;
  sourceTimestamp: number;
  imageBase64: string;
  imageBytes?: Uint8Array;
  receivedAt: number;
  deliveredAt: number | null;
  committedAt: number;
  epoch: number;
  runtimeSessionKey: string | null;
}

export interface ValidSnapshot {
  correlationId: string;
  sourceTimestamp: number;
  receivedAt: number;
  deliveredAt: number | null;
  acceptedEpoch: number;
  retainedForEpoch: number;
  retainedAt: number;
  retainedUntil: number;
  hardCapUntil: number;
  reason: string;
}

interface AcceptedReceipt {
  epoch: number;
  at: number;
  correlationId: string;
}

interface ReceiptTrace {
  clientId: string;
  correlationId: string;
  sourceTimestamp: number;
  epoch: number | null;
  peerKey: string | null;
  sessionId: string | null;
  receivedAt: number;
  deliveredAt: number | null;
  callbackDelivered: boolean;
  listenerCount: number;
  receiptSource: string | null;
  committedFrame: CommittedFrame | null;
  fallbackCommittedFrame: CommittedFrame | null;
  latestValidSnapshot: ValidSnapshot | null;
  retainedValidSnapshot: ValidSnapshot | null;
  fallbackRetainedSnapshot: ValidSnapshot | null;
  retentionCap: { correlationId: string; hardCapUntil: number } | null;
  acceptedFreshReceipt: AcceptedReceipt | null;
  previousAcceptedFreshReceipt: AcceptedReceipt | null;
  staleCarryOver: boolean;
  staleCarryOverEpoch: number | null;
  staleAcceptedReceipt: AcceptedReceipt | null;
  retiredRetainedSnapshot: { correlationId: string; epoch: number } | null;
  atomicLiveSwap: { epoch: number; at: number; correlationId: string; sourceTimestamp: number | null } | null;
  renderState: string;
  renderStateAt: number | null;
  renderReason: string | null;
  lastLatencyLogAt: number | null;
  noCallbackReported: boolean;
}

export type GateBlockReason =
  | 'missing-current-epoch-fresh-receipt'
  | 'correlation-mismatch'
  | 'previous-epoch-correlation-reused'
  | 'missing-current-epoch-correlation';

export interface LivePromotionGate {
  allowed: boolean;
  decision: 'allow' | 'blocked' | 'deferred';
  reason: GateBlockReason | 'no-pending-epoch' | 'current-epoch-committed-frame' | 'accepted-fresh-receipt';
  epoch: number;
}

export interface PresentationPolicyInput {
  clientId: string;
  receiptCorrelationId?: string | null;
  renderState: string;
  hasCachedImage: boolean;
  hasDemoFallbackImage: boolean;
}

export type ImageSource =
  'committed-current-frame' | 'retained-valid-snapshot' | 'demo-fallback' | 'current-cache' | 'none';

export interface RenderReport {
  clientId: string;
  renderState: string;
  reason: string;
  renderedAt?: number;
  receiptCorrelationId?: string | null;
  sourceTimestamp?: number | null;
}

export interface RecollectionTimeout {
  clientId: string;
  epoch: number;
  mode: string | null;
  source: 'live-promotion-gate-deferred';
  deferredAt: number;
}

export type CleanupDomain = 'transition' | 'video-element' | 'peer' | 'data-channel' | 'remote-stream';

export interface HoldAwareCleanupEntry {
  id: string;
  domain: CleanupDomain;
  owner: string;
  reason: string;
  terminal: boolean;
  execute: () => void;
  validate?: () => boolean;
  metadata?: Record<string, unknown>;
}

const CLEANUP_CODES: Record<CleanupDomain, { deferred: string; executed?: string; cancelled?: string }> = {
  transition: {
    deferred: 'TRANSITION_CLEANUP_DEFERRED',
    executed: 'TRANSITION_CLEANUP_EXECUTED',
    cancelled: 'TRANSITION_CLEANUP_CANCELLED',
  },
  'video-element': { deferred: 'VIDEO_ELEMENT_CLEANUP_DEFERRED', executed: 'VIDEO_ELEMENT_CLEANUP_EXECUTED' },
  peer: { deferred: 'PEER_CLEANUP_DEFERRED' },
  'data-channel': { deferred: 'DATA_CHANNEL_CLEANUP_DEFERRED' },
  'remote-stream': { deferred: 'REMOTE_STREAM_CLEANUP_DEFERRED' },
};

export interface RealtimeAuthorityIntent {
  kind: string;
  context: string;
  targetClientIds: string[];
  primedAt: number;
}

export interface MonitoringServiceDeps {
  timers: Timers;
  log?: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  diag?: (event: ScreenShareDiagEvent) => void;
  diagOnce?: (key: string, event: ScreenShareDiagEvent) => void;
  // Forgets the once-only diagnostics keys under a prefix, so that the next class reports them again.
  forgetDiagKeys?: (prefix: string) => void;
  visibility?: SessionVisibilityPort;
  authority?: MonitoringAuthorityPort;
  seams?: ReceiveContextSeams;
  /** The teacher's thumbnail (surveillance) receive preference. */
  surveillancePreference?: () => ReceiveLevel;
}

type Listener<T> = (value: T) => void;

const sameStreams = (a: ActiveStreamRecord[], b: ActiveStreamRecord[]) =>
  a.length === b.length && a.every((entry, i) => entry === b[i]);

function stateSignature(state: MonitoringState): string {
  const { activeStreams: _a, selectedStream, surveillanceTransitionPreservedActiveStreams: _p, ...rest } = state;
  return JSON.stringify({ ...rest, selected: selectedStream?.clientId ?? null });
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** "count:N" for the tiles on screen, then the teacher's surveillance preference. */
export function adaptiveThumbnailQualityControl(count: unknown, preference: ReceiveLevel = 'auto'): string {
  const n = typeof count === 'number' && Number.isFinite(count) ? Math.floor(count) : MIN_THUMBNAIL_TILE_COUNT;
  const mode = `count:${Math.max(MIN_THUMBNAIL_TILE_COUNT, n)}`;
  if (preference === 'auto') return mode;
  const match = /^count:(\d+)$/.exec(mode);
  if (!match || Number(match[1]) < MIN_THUMBNAIL_TILE_COUNT) return mode;
  return `count:${PREFERENCE_TILE_COUNTS[preference]}`;
}

export class MonitoringService {
  private static instance: MonitoringService | null = null;

  static getInstance(create?: () => MonitoringService): MonitoringService {
    MonitoringService.instance ??= create ? create() : new MonitoringService({ timers: realTimers });
    return MonitoringService.instance;
  }

  /** @internal For tests: forgets the page instance. */
  static resetInstance(): void {
    MonitoringService.instance = null;
  }

  private readonly log: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  private readonly visibility: SessionVisibilityPort;
  private readonly authority: MonitoringAuthorityPort;
  private readonly seams: ReceiveContextSeams;

  private state: MonitoringState = initialState();
  private monitoring = false;
  private callbacks: MonitoringCallbacks | null = null;
  private cleaningUp = false;
  private authorityEpoch = 0;
  private canonicalizer: ((list: ActiveStreamRecord[]) => ActiveStreamRecord[]) | null = null;

  private readonly traces = new Map<string, ReceiptTrace>();
  private readonly pendingThumbnails = new Map<string, DeliveredThumbnail>();
  private readonly thumbnailListeners = new Map<string, Listener<DeliveredThumbnail>>();
  private readonly recollectionListeners = new Map<string, Listener<RecollectionTimeout>>();
  private readonly stateListeners = new Set<Listener<MonitoringState>>();
  // Correlation ids counted as fresh receipts, by the epoch that accepted them.
  private readonly acceptedCorrelations = new Map<string, number>();
  private freshCorrelations = new Set<string>();

  private readonly timers = new Map<string, unknown>();
  private emptyListGeneration = 0;
  private lastRealtimeConfirmedAt: number | null = null;
  private realtimeReleasePendingSince: number | null = null;
  private realtimeIntent: RealtimeAuthorityIntent | null = null;
  private readonly deferredCleanups = new Map<string, HoldAwareCleanupEntry>();

  constructor(private readonly deps: MonitoringServiceDeps) {
    this.log = deps.log ?? console;
    this.visibility = deps.visibility ?? noSessionVisibility;
    this.authority = deps.authority ?? noMonitoringAuthority;
    this.seams = deps.seams ?? noReceiveContextSeams;
  }

  private now(): number {
    return this.deps.timers.now();
  }

  // ---- timers: one per key, replaced rather than duplicated

  private schedule(key: string, delayMs: number, fn: () => void): void {
    this.cancel(key);
    const handle = this.deps.timers.setTimeout(
      () => {
        this.timers.delete(key);
        fn();
      },
      Math.max(0, delayMs),
    );
    this.timers.set(key, handle);
  }

  private cancel(key: string): void {
    if (!this.timers.has(key)) return;
    this.deps.timers.clearTimeout(this.timers.get(key));
    this.timers.delete(key);
  }

  private cancelWhere(prefix: string): void {
    for (const key of [...this.timers.keys()]) if (key.startsWith(prefix)) this.cancel(key);
  }

  private diag(event: Omit<ScreenShareDiagEvent, 'lane' | 'role'>, onceKey?: string): void {
    const full: ScreenShareDiagEvent = { lane: 'dc_thumbnail', role: 'teacher', ...event };
    try {
      if (onceKey) this.deps.diagOnce?.(onceKey, full);
      else this.deps.diag?.(full);
    } catch {
      // diagnostics never fail the lane
    }
  }

  // ---- lifecycle

  startMonitoring(callbacks: MonitoringCallbacks): void {
    if (this.monitoring) {
      this.log.log(`${TAG} Already monitoring — stopping first`);
      this.stopMonitoring();
    }
    this.monitoring = true;
    this.callbacks = { ...callbacks };
    this.log.log(`${TAG} monitoring started`);
    this.flushPendingThumbnails();
  }

  stopMonitoring(): void {
    this.cancelRealtimeRelease();
    this.seams.invalidateSeed('stop-monitoring');
    this.seams.dropRestoreLatch('stop-monitoring');
    this.callbacks = null;
    this.monitoring = false;
  }

  updateCallbacks(callbacks: MonitoringCallbacks): boolean {
    if (!this.monitoring) {
      this.log.warn(`${TAG} Cannot update callbacks - not monitoring`);
      return false;
    }
    this.callbacks = { ...this.callbacks, ...callbacks };
    this.flushPendingThumbnails();
    return true;
  }

  isMonitoring(): boolean {
    return this.monitoring;
  }

  isCleaningUp(): boolean {
    return this.cleaningUp;
  }

  /** Drops every table, timer, listener-held picture and seed; the registered listeners stay. */
  cleanup(): void {
    for (const handle of this.timers.values()) this.deps.timers.clearTimeout(handle);
    this.timers.clear();
    this.traces.clear();
    this.pendingThumbnails.clear();
    this.acceptedCorrelations.clear();
    this.freshCorrelations = new Set();
    this.deferredCleanups.clear();
    this.lastRealtimeConfirmedAt = null;
    this.realtimeReleasePendingSince = null;
    this.realtimeIntent = null;
    this.emptyListGeneration++;
    this.state = initialState();
    this.seams.invalidateSeed('cleanup');
    this.seams.dropRestoreLatch('cleanup');
    this.seams.forgetLiveness(null);
    this.notifyState();
  }

  private async runCleanup(reason: string): Promise<CleanupResult> {
    const started = this.now();
    const cleanedItems: string[] = [];
    const failedItems: string[] = [];
    this.cleaningUp = true;
    try {
      for (const [item, step] of [
        ['monitoring', () => this.stopMonitoring()],
        ['tables', () => this.cleanup()],
      ] as const) {
        try {
          step();
          cleanedItems.push(item);
        } catch (error) {
          failedItems.push(item);
          this.log.warn(`${TAG} clean-up step failed (${reason}): ${item}`, messageOf(error));
        }
      }
    } finally {
      this.cleaningUp = false;
    }
    this.deps.forgetDiagKeys?.('monitoring:');
    return { success: failedItems.length === 0, cleanedItems, failedItems, duration: this.now() - started };
  }

  cleanupForRoomExit(options: { reason?: string } | string = {}): Promise<CleanupResult> {
    return this.runCleanup(typeof options === 'string' ? options : (options.reason ?? 'room-exit'));
  }

  cleanupForAppInit(): Promise<CleanupResult> {
    return this.runCleanup('app-init');
  }

  cleanupAll(): Promise<CleanupResult> {
    return this.runCleanup('all');
  }

  // ---- state views

  getMonitoringState(): MonitoringState {
    return { ...this.state, activeStreams: [...this.state.activeStreams] };
  }

  getMonitoringProjectionState() {
    const list = this.state.activeStreams;
    return {
      isMonitoring: this.state.isMonitoring,
      isRealtimeMode: this.state.isRealtimeMode,
      selectedStream: this.state.selectedStream,
      activeStreams: this.canonicalizer ? this.canonicalizer(list) : [...list],
    };
  }

  subscribe(listener: Listener<MonitoringState>): () => void {
    this.stateListeners.add(listener);
    return () => void this.stateListeners.delete(listener);
  }

  private notifyState(): void {
    const snapshot = this.getMonitoringState();
    for (const listener of [...this.stateListeners]) {
      try {
        listener(snapshot);
      } catch (error) {
        this.log.warn(`${TAG} state listener error:`, messageOf(error));
      }
    }
  }

  private isStrictThumbnailMonitoring(state = this.state): boolean {
    return state.isMonitoring && !state.isRealtimeMode && state.selectedStream === null;
  }

  isThumbnailMonitoring(state = this.state): boolean {
    if (this.isStrictThumbnailMonitoring(state)) return true;
    return (
      state.surveillanceTransitionState === 'to-surveillance' && this.now() < state.surveillanceTransitionHoldUntil
    );
  }

  private pendingActive(state = this.state): boolean {
    return (
      state.pendingSurveillanceResumeMode !== null &&
      state.pendingSurveillanceResumeEpoch > 0 &&
      state.pendingSurveillanceResumeEpoch === state.surveillanceReturnEpoch &&
      this.isThumbnailMonitoring(state)
    );
  }

  private pendingEpochActive(): boolean {
    return this.pendingActive() && this.now() < this.state.surveillanceReturnActiveUntil;
  }

  private clearEligible(): boolean {
    const s = this.state;
    return (
      s.pendingSurveillanceResumeMode !== null &&
      s.pendingSurveillanceResumeFirstFreshReceiptAt !== null &&
      s.pendingSurveillanceResumeSteadyStateReached
    );
  }

  getPendingSurveillanceResumeState() {
    const s = this.state;
    return {
      mode: s.pendingSurveillanceResumeMode,
      epoch: s.pendingSurveillanceResumeEpoch,
      source: s.pendingSurveillanceResumeSource,
      firstFreshReceiptAt: s.pendingSurveillanceResumeFirstFreshReceiptAt,
      lastFreshReceiptAt: s.pendingSurveillanceResumeLastFreshReceiptAt,
      lastFreshReceiptCorrelationId: s.pendingSurveillanceResumeLastFreshReceiptCorrelationId,
      freshReceiptCount: s.pendingSurveillanceResumeFreshReceiptCount,
      steadyStateReached: s.pendingSurveillanceResumeSteadyStateReached,
      active: this.pendingActive(),
      epochActive: this.pendingEpochActive(),
      clearEligible: this.clearEligible(),
    };
  }

  getAdaptiveThumbnailQualityControl(count: unknown): string {
    return adaptiveThumbnailQualityControl(count, this.deps.surveillancePreference?.() ?? 'auto');
  }

  /** The thumbnail mode the students should send for the grid as it stands, or null outside thumbnail monitoring. */
  getCanonicalSurveillanceMode(state = this.state): string | null {
    if (!this.isThumbnailMonitoring(state)) return null;
    const list =
      state.activeStreams.length === 0 && state.surveillanceTransitionState === 'to-surveillance'
        ? state.surveillanceTransitionPreservedActiveStreams
        : state.activeStreams;
    return this.getAdaptiveThumbnailQualityControl(list.length);
  }

  // ---- thumbnails

  private traceOf(clientId: string): ReceiptTrace | null {
    return this.traces.get(clientId) ?? null;
  }

  private createTrace(
    clientId: string,
    input: ThumbnailInput,
    correlationId: string,
    receivedAt: number,
  ): ReceiptTrace {
    return {
      clientId,
      correlationId,
      sourceTimestamp: input.timestamp,
      epoch: input.epoch ?? null,
      peerKey: input.peerKey ?? null,
      sessionId: input.sessionId ?? null,
      receivedAt,
      deliveredAt: null,
      callbackDelivered: false,
      listenerCount: 0,
      receiptSource: input.receiptSource ?? null,
      committedFrame: null,
      fallbackCommittedFrame: null,
      latestValidSnapshot: null,
      retainedValidSnapshot: null,
      fallbackRetainedSnapshot: null,
      retentionCap: null,
      acceptedFreshReceipt: null,
      previousAcceptedFreshReceipt: null,
      staleCarryOver: false,
      staleCarryOverEpoch: null,
      staleAcceptedReceipt: null,
      retiredRetainedSnapshot: null,
      atomicLiveSwap: null,
      renderState: 'waiting',
      renderStateAt: null,
      renderReason: null,
      lastLatencyLogAt: null,
      noCallbackReported: false,
    };
  }

  handleDataChannelThumbnail(input: ThumbnailInput): ThumbnailReceipt | null {
    if (!input || typeof input.clientId !== 'string' || !input.clientId || typeof input.imageBase64 !== 'string')
      return null;
    const now = this.now();
    const receivedAt = typeof input.receivedAt === 'number' ? input.receivedAt : now;
    const correlationId = input.correlationId || `${input.clientId}:${input.timestamp}`;
    const existing = this.traceOf(input.clientId);
    const committed = existing?.committedFrame ?? null;
    if (committed && !(input.timestamp > committed.sourceTimestamp) && committed.correlationId !== correlationId) {
      return null;
    }

    const trace = existing ?? this.createTrace(input.clientId, input, correlationId, receivedAt);
    if (!existing) this.traces.set(input.clientId, trace);
    Object.assign(trace, {
      correlationId,
      sourceTimestamp: input.timestamp,
      epoch: input.epoch ?? trace.epoch,
      peerKey: input.peerKey ?? trace.peerKey,
      sessionId: input.sessionId ?? trace.sessionId,
      receivedAt,
      receiptSource: input.receiptSource ?? trace.receiptSource,
    });
    const fresh = this.noteFreshReceipt(trace, correlationId, receivedAt, input.timestamp);
    this.seams.noteLivenessSample({ clientId: input.clientId, at: receivedAt, fresh: fresh.accepted });

    const receipt: ThumbnailReceipt = {
      correlationId,
      receivedAt,
      deliveredAt: null,
      acceptedFreshReceipt: fresh.accepted,
      firstFreshReceiptAfterReturn: fresh.firstAfterReturn,
      currentEpochCommittedFrame: false,
      surveillanceResumeChainId: input.surveillanceResumeChainId ?? null,
      surveillanceResumeEpoch: input.surveillanceResumeEpoch ?? null,
    };
    if (committed && committed.sourceTimestamp === input.timestamp && committed.correlationId === correlationId) {
      return receipt;
    }

    if (fresh.accepted) {
      this.visibility.canonicalizeNow(
        fresh.firstAfterReturn
          ? 'MonitoringService.first-callback-fresh-receipt'
          : 'MonitoringService.fresh-receipt-fast-path',
        { clientId: input.clientId, runtimeSessionKey: input.runtimeSessionKey ?? input.sessionId ?? null },
      );
    }
    const frameEpoch = trace.acceptedFreshReceipt?.epoch ?? 0;
    trace.committedFrame = {
      correlationId,
      sourceTimestamp: input.timestamp,
      imageBase64: input.imageBase64,
      ...(input.imageBytes ? { imageBytes: input.imageBytes } : {}),
      receivedAt,
      deliveredAt: null,
      committedAt: now,
      epoch: frameEpoch,
      runtimeSessionKey: input.runtimeSessionKey ?? null,
    };
    // Outside a return every committed picture is valid; during one only the fresh receipts are (set above).
    if (!this.pendingActive())
      trace.latestValidSnapshot = this.validSnapshotOf(trace.committedFrame, frameEpoch, 'committed');
    receipt.currentEpochCommittedFrame =
      !trace.staleCarryOver && frameEpoch > 0 && frameEpoch === this.state.pendingSurveillanceResumeEpoch;

    const thumbnail: DeliveredThumbnail = { ...input, correlationId, receivedAt, deliveredAt: now };
    receipt.deliveredAt = this.deliver(trace, thumbnail);
    this.callListeners(trace, thumbnail);
    return receipt;
  }

  // Hands the picture to the grid, or holds it until there is a callback; the delivery time or null.
  private deliver(trace: ReceiptTrace, thumbnail: DeliveredThumbnail): number | null {
    const callback = this.monitoring ? this.callbacks?.onThumbnailReceived : undefined;
    if (!callback) {
      this.pendingThumbnails.set(trace.clientId, thumbnail);
      if (this.monitoring && !trace.noCallbackReported) {
        trace.noCallbackReported = true;
        this.diag(
          {
            phase: 'deliver',
            outcome: 'fail',
            cause: 'no_ui_callback',
            message: 'Thumbnail received but no UI callback registered; roster will not update',
            clientId: trace.clientId,
          },
          `monitoring:no_ui_callback:${trace.clientId}`,
        );
      }
      return null;
    }
    const deliveredAt = this.now();
    const delivered = { ...thumbnail, deliveredAt };
    callback(delivered);
    trace.deliveredAt = deliveredAt;
    trace.callbackDelivered = true;
    if (trace.committedFrame?.correlationId === thumbnail.correlationId) trace.committedFrame.deliveredAt = deliveredAt;
    const latency = deliveredAt - thumbnail.receivedAt;
    if (
      latency > DELIVERY_LATENCY_HIGH_MS &&
      (trace.lastLatencyLogAt === null || deliveredAt - trace.lastLatencyLogAt >= DELIVERY_LATENCY_LOG_INTERVAL_MS)
    ) {
      trace.lastLatencyLogAt = deliveredAt;
      this.log.warn(`${TAG} DC_THUMBNAIL_DELIVERY_LATENCY_HIGH`, { clientId: trace.clientId, latencyMs: latency });
    }
    return deliveredAt;
  }

  private callListeners(trace: ReceiptTrace, thumbnail: DeliveredThumbnail): void {
    trace.listenerCount = this.thumbnailListeners.size;
    for (const [id, listener] of [...this.thumbnailListeners]) {
      try {
        listener(thumbnail);
      } catch (error) {
        this.log.error(`${TAG} thumbnail listener error:`, id, messageOf(error));
        this.diag(
          {
            phase: 'deliver',
            outcome: 'fail',
            cause: 'ui_listener_exception',
            message: `Thumbnail listener failed: ${messageOf(error)}`,
            clientId: trace.clientId,
          },
          `monitoring:ui_listener_exception:${id}`,
        );
      }
    }
  }

  /** Delivers every held thumbnail once. */
  flushPendingThumbnails(): void {
    const held = [...this.pendingThumbnails.values()];
    this.pendingThumbnails.clear();
    for (const thumbnail of held) {
      const trace = this.traceOf(thumbnail.clientId);
      if (!trace) continue;
      try {
        this.deliver(trace, thumbnail);
      } catch (error) {
        this.log.error(`${TAG} Failed to replay cached thumbnail:`, messageOf(error));
      }
    }
  }

  addThumbnailListener(id: string, fn: Listener<DeliveredThumbnail>): () => void {
    this.thumbnailListeners.set(id, fn);
    return () => {
      if (this.thumbnailListeners.get(id) === fn) this.thumbnailListeners.delete(id);
    };
  }

  removeThumbnailListener(id: string): void {
    this.thumbnailListeners.delete(id);
  }

  getCommittedCurrentSurveillanceFrame(clientId: string): CommittedFrame | null {
    const frame = this.traceOf(clientId)?.committedFrame;
    return frame ? { ...frame } : null;
  }

  getFallbackCommittedSurveillanceFrame(clientId: string): CommittedFrame | null {
    const frame = this.traceOf(clientId)?.fallbackCommittedFrame;
    return frame ? { ...frame } : null;
  }

  lastCommittedFrameAt(clientId: string): number | null {
    return this.traceOf(clientId)?.committedFrame?.committedAt ?? null;
  }

  clearClientThumbnailResidue(clientId: string, reason: string): void {
    if (!this.traces.has(clientId) && !this.pendingThumbnails.has(clientId)) return;
    this.traces.delete(clientId);
    this.pendingThumbnails.delete(clientId);
    this.cancelWhere(`recollect:${clientId}:`);
    this.seams.forgetLiveness(clientId);
    this.log.log(`${TAG} thumbnail residue cleared`, { clientId, reason });
  }

  /** The students the service holds pictures of. */
  knownClientIds(): string[] {
    return [...this.traces.keys()];
  }

  // ---- fresh receipts and the return to thumbnails

  private nextAuthorityEpoch(): number {
    this.authorityEpoch = Math.max(1, this.authorityEpoch + 1);
    return this.authorityEpoch;
  }

  private setState(patch: Partial<MonitoringState>, notify = true): void {
    this.state = { ...this.state, ...patch };
    if (notify) this.notifyState();
  }

  private returnRunning(): boolean {
    const s = this.state;
    return (
      s.pendingSurveillanceResumeMode !== null &&
      s.pendingSurveillanceResumeEpoch === s.surveillanceReturnEpoch &&
      s.surveillanceReturnEpoch > 0
    );
  }

  /** Opens a return to thumbnails: a new epoch (unless one runs), its hold window and the pending mode. */
  private openReturn(source: string, options: { forceNewEpoch?: boolean; resetAllowed?: boolean } = {}): number {
    const now = this.now();
    const newEpoch = options.forceNewEpoch === true || !this.returnRunning();
    const epoch = newEpoch ? this.nextAuthorityEpoch() : this.state.surveillanceReturnEpoch;
    const activeUntil = Math.max(this.state.surveillanceReturnActiveUntil, now + SURVEILLANCE_RETURN_GRACE_MS);
    const mode =
      this.getCanonicalSurveillanceMode() ?? this.getAdaptiveThumbnailQualityControl(this.state.activeStreams.length);
    const patch: Partial<MonitoringState> = {
      surveillanceReturnEpoch: epoch,
      surveillanceReturnActiveUntil: activeUntil,
      pendingSurveillanceResumeMode: mode,
      pendingSurveillanceResumeEpoch: epoch,
      pendingSurveillanceResumeSource: source,
    };
    if (newEpoch) {
      Object.assign(patch, {
        pendingSurveillanceResumeFirstFreshReceiptAt: null,
        pendingSurveillanceResumeLastFreshReceiptAt: null,
        pendingSurveillanceResumeLastFreshReceiptCorrelationId: null,
        pendingSurveillanceResumeFreshReceiptCount: 0,
        pendingSurveillanceResumeSteadyStateReached: false,
      });
      this.freshCorrelations = new Set();
      this.cancel('steady-state');
    }
    this.setState(patch, false);
    this.seams.openRestoreLatch({ epoch, mode });
    if (newEpoch && options.resetAllowed !== false) this.demoteCommittedFrames(epoch);
    this.schedule('return-clear', activeUntil - now, () => this.maybeClearPending());
    this.log.log(`${TAG} surveillance return opened`, { epoch, mode, source, newEpoch });
    this.notifyState();
    return epoch;
  }

  // A new epoch: every tile's picture becomes a carry-over until the student's fresh picture of the epoch arrives.
  private demoteCommittedFrames(epoch: number): void {
    const now = this.now();
    for (const trace of this.traces.values()) {
      if (trace.committedFrame) trace.fallbackCommittedFrame = trace.committedFrame;
      trace.committedFrame = null;
      if (trace.acceptedFreshReceipt) {
        trace.previousAcceptedFreshReceipt = trace.acceptedFreshReceipt;
        trace.staleAcceptedReceipt = trace.acceptedFreshReceipt;
      }
      trace.acceptedFreshReceipt = null;
      if (trace.retainedValidSnapshot) trace.fallbackRetainedSnapshot = trace.retainedValidSnapshot;
      trace.retainedValidSnapshot = null;
      trace.staleCarryOver = true;
      trace.staleCarryOverEpoch = epoch;
      trace.atomicLiveSwap = null;
      trace.renderState = 'waiting';
      trace.renderStateAt = now;
      trace.renderReason = 'fresh-surveillance-epoch-pending';
      if (trace.latestValidSnapshot) this.retainSnapshot(trace, 'surveillance-return');
    }
  }

  private noteFreshReceipt(
    trace: ReceiptTrace,
    correlationId: string,
    receivedAt: number,
    sourceTimestamp: number,
  ): { accepted: boolean; firstAfterReturn: boolean } {
    if (!this.pendingActive()) return { accepted: false, firstAfterReturn: false };
    const epoch = this.state.pendingSurveillanceResumeEpoch;
    const acceptedBy = this.acceptedCorrelations.get(correlationId);
    if (acceptedBy !== undefined && acceptedBy !== epoch) return { accepted: false, firstAfterReturn: false };
    const firstAfterReturn = this.state.pendingSurveillanceResumeFirstFreshReceiptAt === null;
    const patch: Partial<MonitoringState> = {
      pendingSurveillanceResumeLastFreshReceiptAt: receivedAt,
      pendingSurveillanceResumeLastFreshReceiptCorrelationId: correlationId,
    };
    if (firstAfterReturn) patch.pendingSurveillanceResumeFirstFreshReceiptAt = receivedAt;
    if (!this.freshCorrelations.has(correlationId)) {
      this.freshCorrelations.add(correlationId);
      this.acceptedCorrelations.set(correlationId, epoch);
      patch.pendingSurveillanceResumeFreshReceiptCount = this.freshCorrelations.size;
      if (this.freshCorrelations.size >= STEADY_STATE_FRESH_RECEIPTS)
        patch.pendingSurveillanceResumeSteadyStateReached = true;
    }
    this.setState(patch, false);
    if (firstAfterReturn) {
      this.schedule('steady-state', SURVEILLANCE_STEADY_STATE_RENDER_DELAY_MS, () => this.reachSteadyState('timer'));
    }

    if (trace.acceptedFreshReceipt?.epoch !== epoch) {
      trace.staleCarryOver = false;
      trace.staleCarryOverEpoch = null;
      trace.acceptedFreshReceipt = { epoch, at: receivedAt, correlationId };
      trace.latestValidSnapshot = this.validSnapshotOf(
        { correlationId, sourceTimestamp, receivedAt, deliveredAt: null },
        epoch,
        'fresh-receipt',
      );
      if (trace.renderState === 'retained-valid-snapshot') {
        trace.renderState = 'live';
        trace.renderStateAt = this.now();
        trace.renderReason = 'fresh-receipt';
      }
      this.cancel(`recollect:${trace.clientId}:${epoch}`);
      // The fresh picture locks the grid: no realtime residue, no transition, the hold reaches past the receipt.
      this.setState(
        {
          isRealtimeMode: false,
          selectedStream: null,
          ...TRANSITION_RESET,
          surveillanceReturnActiveUntil: Math.max(
            this.state.surveillanceReturnActiveUntil,
            receivedAt + SURVEILLANCE_STEADY_STATE_RENDER_DELAY_MS,
          ),
        },
        false,
      );
      this.seams.noteFreshnessRestored({ clientId: trace.clientId, epoch });
    }
    this.notifyState();
    if (this.state.pendingSurveillanceResumeSteadyStateReached) this.maybeClearPending();
    return { accepted: true, firstAfterReturn };
  }

  private reachSteadyState(how: string): void {
    if (
      this.state.pendingSurveillanceResumeMode === null ||
      this.state.pendingSurveillanceResumeFirstFreshReceiptAt === null
    )
      return;
    if (!this.state.pendingSurveillanceResumeSteadyStateReached) {
      this.log.log(`${TAG} surveillance return steady`, { epoch: this.state.pendingSurveillanceResumeEpoch, how });
      this.setState({ pendingSurveillanceResumeSteadyStateReached: true });
    }
    this.maybeClearPending();
  }

  private maybeClearPending(): void {
    if (!this.clearEligible()) return;
    const remaining = this.state.surveillanceReturnActiveUntil - this.now();
    if (remaining > 0) {
      this.schedule('return-clear', remaining, () => this.maybeClearPending());
      return;
    }
    this.clearPending('steady-state');
  }

  private clearPending(reason: string): void {
    const epoch = this.state.pendingSurveillanceResumeEpoch;
    for (const trace of this.traces.values()) {
      trace.retainedValidSnapshot = null;
      trace.fallbackRetainedSnapshot = null;
    }
    this.cancelWhere('recollect:');
    this.cancel('steady-state');
    this.cancel('return-clear');
    this.freshCorrelations = new Set();
    this.setState({ ...PENDING_RESET });
    this.log.log(`${TAG} pending surveillance resume cleared`, { epoch, reason });
  }

  // ---- live promotion gate and recollection

  private evaluateGate(clientId: string, receiptCorrelationId: string | null | undefined): LivePromotionGate {
    const epoch = this.state.pendingSurveillanceResumeEpoch;
    if (!this.pendingActive()) return { allowed: true, decision: 'allow', reason: 'no-pending-epoch', epoch };
    const trace = this.traceOf(clientId);
    const accepted = trace?.acceptedFreshReceipt?.epoch === epoch ? trace.acceptedFreshReceipt : null;
    // The tile's picture goes live when it is the committed frame of this epoch, or the accepted fresh receipt.
    const frame = trace?.committedFrame ?? null;
    if (
      frame &&
      receiptCorrelationId === frame.correlationId &&
      ((!trace?.staleCarryOver && frame.epoch === epoch) ||
        (accepted && frame.correlationId === accepted.correlationId))
    )
      return { allowed: true, decision: 'allow', reason: 'current-epoch-committed-frame', epoch };
    if (accepted && receiptCorrelationId && receiptCorrelationId === accepted.correlationId)
      return { allowed: true, decision: 'allow', reason: 'accepted-fresh-receipt', epoch };
    let reason: GateBlockReason;
    const reusedEpoch = receiptCorrelationId ? this.acceptedCorrelations.get(receiptCorrelationId) : undefined;
    if (receiptCorrelationId && reusedEpoch !== undefined && reusedEpoch !== epoch)
      reason = 'previous-epoch-correlation-reused';
    else if (!accepted) reason = 'missing-current-epoch-fresh-receipt';
    else if (!receiptCorrelationId) reason = 'missing-current-epoch-correlation';
    else reason = 'correlation-mismatch';
    const snapshot = trace
      ? (this.currentRetainedSnapshot(trace) ??
        trace.fallbackRetainedSnapshot ??
        (trace.staleCarryOver ? trace.fallbackCommittedFrame : null))
      : null;
    return { allowed: false, decision: snapshot ? 'deferred' : 'blocked', reason, epoch };
  }

  getThumbnailLivePromotionGate(clientId: string, receiptCorrelationId?: string | null): LivePromotionGate {
    const gate = this.evaluateGate(clientId, receiptCorrelationId);
    if (gate.decision === 'deferred') this.startRecollection(clientId, gate.epoch);
    return gate;
  }

  private startRecollection(clientId: string, epoch: number): void {
    const key = `recollect:${clientId}:${epoch}`;
    if (this.timers.has(key)) return;
    const deferredAt = this.now();
    this.schedule(key, CURRENT_EPOCH_RECEIPT_RECOLLECTION_TIMEOUT_MS, () => {
      if (!this.pendingActive() || this.state.pendingSurveillanceResumeEpoch !== epoch) return;
      if (this.traceOf(clientId)?.acceptedFreshReceipt?.epoch === epoch) return;
      const event: RecollectionTimeout = {
        clientId,
        epoch,
        mode: this.state.pendingSurveillanceResumeMode,
        source: 'live-promotion-gate-deferred',
        deferredAt,
      };
      this.log.warn(`${TAG} CURRENT_EPOCH_RECEIPT_RECOLLECTION_TIMEOUT`, event);
      for (const [id, listener] of [...this.recollectionListeners]) {
        try {
          listener(event);
        } catch (error) {
          this.log.warn(`${TAG} recollection listener error:`, id, messageOf(error));
        }
      }
    });
  }

  addSurveillanceReceiptRecollectionTimeoutListener(id: string, fn: Listener<RecollectionTimeout>): () => void {
    this.recollectionListeners.set(id, fn);
    return () => {
      if (this.recollectionListeners.get(id) === fn) this.recollectionListeners.delete(id);
    };
  }

  removeSurveillanceReceiptRecollectionTimeoutListener(id: string): void {
    this.recollectionListeners.delete(id);
  }

  clearDeferredSurveillanceReceiptRecollection(clientId: string, epoch: number): void {
    this.cancel(`recollect:${clientId}:${epoch}`);
  }

  getCurrentEpochReceiptRecollectionTimeoutMs(): number {
    return CURRENT_EPOCH_RECEIPT_RECOLLECTION_TIMEOUT_MS;
  }

  // ---- retained snapshots

  private retainSnapshot(trace: ReceiptTrace, reason: string): ValidSnapshot | null {
    const latest = trace.latestValidSnapshot;
    if (!latest) return null;
    const now = this.now();
    const epoch = this.state.surveillanceReturnEpoch;
    const cap =
      trace.retentionCap?.correlationId === latest.correlationId
        ? trace.retentionCap.hardCapUntil
        : now + RETAINED_VALID_SNAPSHOT_HARD_CAP_MS;
    trace.retentionCap = { correlationId: latest.correlationId, hardCapUntil: cap };
    if (now >= cap) return null;
    const wanted = Math.max(this.state.surveillanceReturnActiveUntil, now + RETAINED_VALID_SNAPSHOT_GRACE_MS);
    const previous =
      trace.retainedValidSnapshot?.correlationId === latest.correlationId ? trace.retainedValidSnapshot : null;
    trace.retainedValidSnapshot = {
      ...latest,
      retainedForEpoch: epoch,
      retainedAt: previous?.retainedAt ?? now,
      retainedUntil: Math.min(cap, Math.max(previous?.retainedUntil ?? 0, wanted)),
      hardCapUntil: cap,
      reason,
    };
    return { ...trace.retainedValidSnapshot };
  }

  private validSnapshotOf(
    frame: Pick<CommittedFrame, 'correlationId' | 'sourceTimestamp' | 'receivedAt' | 'deliveredAt'>,
    epoch: number,
    reason: string,
  ): ValidSnapshot {
    const { correlationId, sourceTimestamp, receivedAt, deliveredAt } = frame;
    return {
      correlationId,
      sourceTimestamp,
      receivedAt,
      deliveredAt,
      acceptedEpoch: epoch,
      retainedForEpoch: 0,
      retainedAt: 0,
      retainedUntil: 0,
      hardCapUntil: 0,
      reason,
    };
  }

  /** Retains (or extends) the student's latest valid picture for the current return. */
  retainLatestValidSnapshot(clientId: string, reason: string): ValidSnapshot | null {
    const trace = this.traceOf(clientId);
    return trace ? this.retainSnapshot(trace, reason) : null;
  }

  private currentRetainedSnapshot(trace: ReceiptTrace): ValidSnapshot | null {
    const snapshot = trace.retainedValidSnapshot;
    if (!snapshot) return null;
    const now = this.now();
    if (
      snapshot.retainedForEpoch !== this.state.surveillanceReturnEpoch ||
      now >= snapshot.retainedUntil ||
      now >= snapshot.hardCapUntil
    ) {
      trace.retainedValidSnapshot = null;
      return null;
    }
    return snapshot;
  }

  getRetainedValidSnapshot(clientId: string): ValidSnapshot | null {
    const trace = this.traceOf(clientId);
    const snapshot = trace ? this.currentRetainedSnapshot(trace) : null;
    return snapshot ? { ...snapshot } : null;
  }

  // ---- what a tile may show

  getThumbnailPresentationPolicy(input: PresentationPolicyInput): {
    imageSource: ImageSource;
    showCachedImage: boolean;
    gate: LivePromotionGate;
  } {
    const trace = this.traceOf(input.clientId);
    const gate = this.evaluateGate(input.clientId, input.receiptCorrelationId);
    const showCachedImage = input.hasCachedImage && input.renderState !== 'waiting';
    const result = (imageSource: ImageSource) => ({ imageSource, showCachedImage, gate });
    if (trace?.committedFrame) return result('committed-current-frame');
    if (input.renderState === 'retained-valid-snapshot' && gate.decision === 'deferred') {
      const snapshot = trace ? (this.currentRetainedSnapshot(trace) ?? trace.fallbackRetainedSnapshot) : null;
      if (snapshot || (trace?.staleCarryOver && trace.fallbackCommittedFrame) || input.hasCachedImage)
        return result('retained-valid-snapshot');
      if (input.hasDemoFallbackImage) return result('demo-fallback');
    }
    if (input.renderState === 'live' && gate.allowed) {
      if (input.hasCachedImage) return result('current-cache');
      if (input.hasDemoFallbackImage) return result('demo-fallback');
    }
    return result('none');
  }

  /** Whether a picture may replace the tile's cached one: never an older or superseded picture. */
  shouldCommitThumbnailCacheEntry(input: {
    clientId: string;
    correlationId: string;
    sourceTimestamp: number;
  }): boolean {
    const trace = this.traceOf(input.clientId);
    if (!trace) return true;
    const authoritative = trace.committedFrame;
    if (authoritative && input.correlationId === authoritative.correlationId) return true;
    if (authoritative && input.sourceTimestamp <= authoritative.sourceTimestamp) return false;
    const superseded = [
      trace.retiredRetainedSnapshot?.correlationId,
      trace.previousAcceptedFreshReceipt?.correlationId,
      trace.staleCarryOver ? trace.staleAcceptedReceipt?.correlationId : undefined,
      trace.staleCarryOver ? trace.fallbackCommittedFrame?.correlationId : undefined,
    ];
    return !superseded.includes(input.correlationId);
  }

  reportThumbnailRenderState(report: RenderReport): { renderState: string; reason: string } | null {
    const trace = this.traceOf(report.clientId);
    if (!trace) return null;
    const at = report.renderedAt ?? this.now();
    const epoch = this.state.pendingSurveillanceResumeEpoch;
    let renderState = report.renderState;
    let reason = report.reason;
    const gate = this.evaluateGate(report.clientId, report.receiptCorrelationId);
    if (renderState === 'live' && !gate.allowed) {
      renderState = 'waiting';
      reason = 'live-promotion-blocked-old-cache';
    } else if (renderState === 'stale-cache' && gate.decision === 'deferred' && this.currentRetainedSnapshot(trace)) {
      renderState = 'retained-valid-snapshot';
    } else if (renderState !== 'live' && this.pendingActive() && trace.atomicLiveSwap?.epoch === epoch) {
      renderState = 'live';
      reason = 'current-frame-commit-authoritative';
    }
    const accepted = trace.acceptedFreshReceipt;
    if (
      renderState === 'live' &&
      accepted &&
      accepted.epoch === epoch &&
      report.receiptCorrelationId === accepted.correlationId
    ) {
      trace.atomicLiveSwap = {
        epoch,
        at,
        correlationId: accepted.correlationId,
        sourceTimestamp: report.sourceTimestamp ?? null,
      };
      if (trace.retainedValidSnapshot) {
        trace.retiredRetainedSnapshot = { correlationId: trace.retainedValidSnapshot.correlationId, epoch };
        trace.retainedValidSnapshot = null;
      }
    }
    trace.renderState = renderState;
    trace.renderStateAt = at;
    trace.renderReason = reason;
    const first = this.state.pendingSurveillanceResumeFirstFreshReceiptAt;
    if (renderState === 'live' && first !== null && at - first >= SURVEILLANCE_STEADY_STATE_RENDER_DELAY_MS)
      this.reachSteadyState('live-render');
    return { renderState, reason };
  }

  getThumbnailRenderState(clientId: string): { renderState: string; reason: string | null } | null {
    const trace = this.traceOf(clientId);
    return trace ? { renderState: trace.renderState, reason: trace.renderReason } : null;
  }

  // ---- applying state

  registerTeacherActiveSetCanonicalizer(fn: ((list: ActiveStreamRecord[]) => ActiveStreamRecord[]) | null): void {
    this.canonicalizer = fn;
  }

  // The teacher's canonical list; a student's thumbnail source is not downgraded to none.
  private canonicalList(list: ActiveStreamRecord[]): ActiveStreamRecord[] {
    let next = list;
    try {
      if (this.canonicalizer) next = this.canonicalizer(list);
    } catch (error) {
      this.log.warn(`${TAG} active set canonicaliser failed:`, messageOf(error));
    }
    return next.map((entry) => {
      const previous = this.state.activeStreams.find((e) => e.clientId === entry.clientId);
      if (
        previous?.authoritativeSource === DC_THUMBNAIL_SOURCE &&
        (!entry.authoritativeSource || entry.authoritativeSource === 'none')
      ) {
        this.log.log(`${TAG} projection-source-downgrade-blocked`, { clientId: entry.clientId });
        return { ...entry, authoritativeSource: DC_THUMBNAIL_SOURCE };
      }
      return entry;
    });
  }

  updateMonitoringState(patch: Partial<MonitoringState>): void {
    if (patch.activeStreams === undefined) {
      this.applyState(patch);
      return;
    }
    const generation = ++this.emptyListGeneration;
    const list = this.canonicalList(patch.activeStreams);
    if (list.length > 0 || this.state.activeStreams.length === 0) {
      this.cancel('empty-list-grace');
      this.applyState({ ...patch, activeStreams: list });
      return;
    }
    const { activeStreams: _empty, ...rest } = patch;
    if (Object.keys(rest).length > 0) this.applyState(rest);
    this.schedule('empty-list-grace', ACTIVE_STREAMS_GRACE_MS, () => {
      if (generation !== this.emptyListGeneration) return;
      if (this.isThumbnailMonitoring() && this.state.activeStreams.length > 0) {
        this.log.log(`${TAG} empty active list kept out of the grid`);
        return;
      }
      this.applyState({ activeStreams: [] });
    });
  }

  applyProjectedActiveStreams(list: ActiveStreamRecord[], context: { reason: string }): void {
    this.log.log(`${TAG} projected active streams (${context.reason}): ${list.length}`);
    this.updateMonitoringState({ activeStreams: list });
  }

  // The dc-only baseline is committed while the host's class runs on the strict grid.
  private hostWithCommittedBaseline(state: MonitoringState): boolean {
    return this.authority.hostInRunningClass() && this.isStrictThumbnailMonitoring(state);
  }

  private authoritySignature(state: MonitoringState): string {
    return JSON.stringify([
      this.authority.hostInRunningClass(),
      state.isMonitoring,
      state.isRealtimeMode,
      state.selectedStream?.clientId ?? null,
      this.getCanonicalSurveillanceMode(state),
      state.surveillanceReturnEpoch,
    ]);
  }

  private applyState(patch: Partial<MonitoringState>): void {
    const previous = this.state;
    const next: MonitoringState = { ...previous, ...patch };
    if (patch.isMonitoring === false && this.hostWithCommittedBaseline(previous)) {
      this.log.log(`${TAG} monitoring kept on: the class runs with a committed baseline`);
      next.isMonitoring = true;
    }
    const now = this.now();
    if (next.surveillanceTransitionState === 'to-surveillance' && next.surveillanceTransitionHoldUntil <= now)
      Object.assign(next, TRANSITION_RESET);
    const wasThumbnails = this.isThumbnailMonitoring(previous);
    if (wasThumbnails && !this.isThumbnailMonitoring(next)) {
      this.seams.dropRestoreLatch('left-thumbnail-monitoring');
      if (this.realtimeReleasePendingSince === null) Object.assign(next, PENDING_RESET);
    }
    if (
      stateSignature(next) === stateSignature(previous) &&
      sameStreams(next.activeStreams, previous.activeStreams) &&
      next.selectedStream === previous.selectedStream
    )
      return;
    const authorityBefore = this.authoritySignature(previous);
    this.state = next;
    const fromFocus = previous.isMonitoring && (previous.isRealtimeMode || previous.selectedStream !== null);
    if (fromFocus && this.isStrictThumbnailMonitoring(next) && !this.returnRunning())
      this.openReturn('monitoring-transition');
    this.alignPendingMode();
    if (!sameStreams(previous.activeStreams, this.state.activeStreams))
      this.visibility.setActiveStreams(this.state.activeStreams);
    if (this.authoritySignature(this.state) !== authorityBefore) {
      if (this.isThumbnailMonitoring() || this.state.isRealtimeMode || this.state.selectedStream)
        this.seams.prepareSeed('authority-changed');
      else this.seams.invalidateSeed('no-baseline');
    }
    this.notifyState();
  }

  // The pending mode follows the grid: a stale mode or epoch is replaced by the canonical one.
  private alignPendingMode(): void {
    if (!this.pendingActive()) return;
    const canonical = this.getCanonicalSurveillanceMode();
    if (canonical === null || canonical === this.state.pendingSurveillanceResumeMode) return;
    this.log.warn(`${TAG} QUALITY_AUTHORITY_MISMATCH`, {
      pending: this.state.pendingSurveillanceResumeMode,
      canonical,
    });
    this.setState({ pendingSurveillanceResumeMode: canonical }, false);
  }

  // ---- focus to grid and back

  syncTeacherViewState(input: { transition?: string; state: Partial<MonitoringState>; context?: string }): void {
    if (input.transition !== 'realtime-to-surveillance') {
      this.updateMonitoringState(input.state);
      return;
    }
    const list = input.state.activeStreams ? this.canonicalList(input.state.activeStreams) : this.state.activeStreams;
    this.cancel('empty-list-grace');
    this.emptyListGeneration++;
    const now = this.now();
    this.setState(
      {
        ...input.state,
        isMonitoring: true,
        isRealtimeMode: false,
        selectedStream: null,
        activeStreams: list,
        surveillanceTransitionState: 'to-surveillance',
        surveillanceTransitionHoldUntil: now + SURVEILLANCE_RETURN_GRACE_MS,
        surveillanceTransitionPreservedActiveStreams: list,
        surveillanceTransitionReason: input.context ?? 'realtime-to-surveillance',
      },
      false,
    );
    const epoch = this.openReturn(input.context ?? 'monitoring-transition', { forceNewEpoch: true });
    this.visibility.setActiveStreams(list);
    this.visibility.noteSurveillanceReturnStart({ epoch, reason: input.context ?? null });
  }

  /** A return to the grid asked for by the authority (a class start, a request of the room). */
  beginUnifiedSurveillanceAuthoritativeEntry(input: { source?: string; context?: string } = {}): number {
    if (!this.state.isMonitoring) this.setState({ isMonitoring: true }, false);
    return this.openReturn(input.source ?? 'authoritative-request');
  }

  prepareSurveillanceResumeDispatch(input: { context: string; source?: string; targetClientIds?: string[] }) {
    const epoch = this.pendingActive()
      ? this.state.pendingSurveillanceResumeEpoch
      : this.openReturn(input.source ?? input.context);
    return {
      mode: this.state.pendingSurveillanceResumeMode,
      epoch,
      source: input.source ?? input.context,
      targetClientIds: input.targetClientIds ?? this.state.activeStreams.map((e) => e.clientId),
    };
  }

  prepareRealtimeOverride(input: { mode: string; context: string; focusedStudentIds?: string[]; layer?: string }) {
    const realtime = input.mode === 'realtime';
    if (realtime) {
      const confirmedAt = this.lastRealtimeConfirmedAt;
      if (confirmedAt !== null && this.now() - confirmedAt <= REALTIME_OVERRIDE_CONFIRM_RECENCY_MS) {
        this.releaseSurveillanceAuthority(`${input.context}:confirmed-recently`);
      } else {
        this.realtimeReleasePendingSince = this.now();
        this.schedule('realtime-release', REALTIME_OVERRIDE_RELEASE_PENDING_TIMEOUT_MS, () => {
          this.realtimeReleasePendingSince = null;
          this.log.warn(`${TAG} REALTIME_OVERRIDE_AUTHORITY_RELEASE_TIMEOUT_CLEARED`, { context: input.context });
        });
      }
    } else {
      this.cancelRealtimeRelease();
    }
    return {
      mode: input.mode,
      focusedStudentIds: [...(input.focusedStudentIds ?? [])],
      layer: input.layer ?? (realtime ? 'medium' : 'off'),
    };
  }

  isRealtimeReleasePending(): boolean {
    return this.realtimeReleasePendingSince !== null;
  }

  private cancelRealtimeRelease(): void {
    this.realtimeReleasePendingSince = null;
    this.cancel('realtime-release');
  }

  private releaseSurveillanceAuthority(reason: string): void {
    this.cancelRealtimeRelease();
    this.cancelWhere('recollect:');
    this.cancel('steady-state');
    this.cancel('return-clear');
    this.freshCorrelations = new Set();
    this.setState({ ...PENDING_RESET, ...TRANSITION_RESET, surveillanceReturnActiveUntil: 0 });
    this.log.log(`${TAG} surveillance authority released`, { reason });
  }

  /** A realtime negotiation step; a first frame or a confirmed-active stream confirms the focus view. */
  logRealtimeNegotiationTrace(trace: {
    stage?: string;
    event?: string;
    clientId?: string;
    [field: string]: unknown;
  }): void {
    this.log.log(`${TAG} realtime negotiation`, trace);
    const step = trace.stage ?? trace.event;
    if (step !== 'first-frame' && step !== 'confirmed-active') return;
    this.lastRealtimeConfirmedAt = this.now();
    if (this.realtimeReleasePendingSince !== null) this.releaseSurveillanceAuthority(`realtime-${step}`);
  }

  primeRealtimeAuthorityIntent(input: { kind: string; context: string; targetClientIds: string[] }): void {
    this.realtimeIntent = { ...input, targetClientIds: [...input.targetClientIds], primedAt: this.now() };
  }

  clearRealtimeAuthorityIntent(): void {
    this.realtimeIntent = null;
  }

  getPendingRealtimeAuthorityIntent(): RealtimeAuthorityIntent | null {
    return this.realtimeIntent
      ? { ...this.realtimeIntent, targetClientIds: [...this.realtimeIntent.targetClientIds] }
      : null;
  }

  /** What the teacher's authority rests on now: the view, the canonical mode and the return. */
  getTeacherAuthoritySnapshot(context = 'snapshot') {
    const s = this.state;
    return {
      context,
      hostInRunningClass: this.authority.hostInRunningClass(),
      isMonitoring: s.isMonitoring,
      isRealtimeMode: s.isRealtimeMode,
      selectedClientId: s.selectedStream?.clientId ?? null,
      thumbnailMonitoring: this.isThumbnailMonitoring(),
      canonicalMode: this.getCanonicalSurveillanceMode(),
      surveillanceReturnEpoch: s.surveillanceReturnEpoch,
      pendingEpoch: s.pendingSurveillanceResumeEpoch,
      realtimeIntent: this.getPendingRealtimeAuthorityIntent(),
      realtimeReleasePending: this.isRealtimeReleasePending(),
    };
  }

  /** The students the grid may show and whether a return still holds them. */
  getVisibilityAuthoritySnapshot() {
    const s = this.state;
    return {
      activeClientIds: s.activeStreams.map((entry) => entry.clientId),
      preservedClientIds: s.surveillanceTransitionPreservedActiveStreams.map((entry) => entry.clientId),
      thumbnailMonitoring: this.isThumbnailMonitoring(),
      transitionState: s.surveillanceTransitionState,
      hold: this.getSurveillanceAuthorityHoldState(),
    };
  }

  // ---- hold-aware clean-up

  getSurveillanceAuthorityHoldState() {
    const now = this.now();
    const s = this.state;
    const pendingHold =
      s.pendingSurveillanceResumeEpoch > 0 && this.pendingActive() && now < s.surveillanceReturnActiveUntil;
    const transitionHold =
      s.surveillanceTransitionState === 'to-surveillance' && now < s.surveillanceTransitionHoldUntil;
    return {
      active: pendingHold || transitionHold,
      epoch: pendingHold ? s.pendingSurveillanceResumeEpoch : s.surveillanceReturnEpoch,
      until: Math.max(
        pendingHold ? s.surveillanceReturnActiveUntil : 0,
        transitionHold ? s.surveillanceTransitionHoldUntil : 0,
      ),
    };
  }

  private recoveryEvidence(epoch: number): boolean {
    if (epoch <= 0) return false;
    for (const trace of this.traces.values()) if (trace.acceptedFreshReceipt?.epoch === epoch) return true;
    return false;
  }

  /** Runs a clean-up now, or after the surveillance hold when it is not terminal; the outcome. */
  runHoldAwareCleanup(entry: HoldAwareCleanupEntry): 'executed' | 'deferred' | 'failed' {
    const codes = CLEANUP_CODES[entry.domain] ?? CLEANUP_CODES.peer;
    const hold = this.getSurveillanceAuthorityHoldState();
    const details = { id: entry.id, owner: entry.owner, reason: entry.reason, ...entry.metadata };
    if (entry.terminal || !hold.active) return this.executeCleanup(entry, codes.executed, details);
    this.deferredCleanups.set(entry.id, entry);
    this.log.log(`${TAG} ${codes.deferred}`, { ...details, until: hold.until });
    this.schedule(`cleanup:${entry.id}`, hold.until - this.now(), () => this.rejudgeCleanup(entry.id, hold.epoch));
    return 'deferred';
  }

  private rejudgeCleanup(id: string, epoch: number): void {
    const entry = this.deferredCleanups.get(id);
    if (!entry) return;
    const hold = this.getSurveillanceAuthorityHoldState();
    if (hold.active) {
      this.schedule(`cleanup:${id}`, hold.until - this.now(), () => this.rejudgeCleanup(id, hold.epoch));
      return;
    }
    this.deferredCleanups.delete(id);
    const codes = CLEANUP_CODES[entry.domain] ?? CLEANUP_CODES.peer;
    const details = { id, owner: entry.owner, reason: entry.reason, ...entry.metadata };
    let agreed: boolean;
    try {
      agreed = entry.validate ? entry.validate() : !this.recoveryEvidence(epoch);
    } catch (error) {
      this.log.warn(`${TAG} clean-up validation failed:`, id, messageOf(error));
      agreed = false;
    }
    if (agreed) this.executeCleanup(entry, codes.executed, details);
    else if (codes.cancelled) this.log.log(`${TAG} ${codes.cancelled}`, details);
  }

  private executeCleanup(entry: HoldAwareCleanupEntry, code: string | undefined, details: Record<string, unknown>) {
    try {
      entry.execute();
      if (code) this.log.log(`${TAG} ${code}`, details);
      return 'executed' as const;
    } catch (error) {
      this.log.warn(`${TAG} clean-up failed:`, entry.id, messageOf(error));
      return 'failed' as const;
    }
  }

  hasDeferredCleanup(id: string): boolean {
    return this.deferredCleanups.has(id);
  }
}
