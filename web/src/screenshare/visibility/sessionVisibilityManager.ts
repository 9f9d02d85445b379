// The teacher's one session visibility manager: which realtime receive sessions and which students' thumbnail
// sessions are on screen, which realtime sessions to pause or resume for every view change, and the restore hold
// that keeps students whose thumbnails come back after a focus view from being paused or dropped. It reports the
// return's transport, visibility and completion stages to the monitoring service's restore latch. Only the desktop
// shell enables it; in a plain browser every receiver plays. Page thread; timers injected.
import { isOrvel } from '../../services/bridge/platform';
import { realTimers } from '../../services/http/timers';
import type { ActiveStreamRecord } from '../manager/activeStreams';
import { SessionOperationLock } from './sessionLock';
import { clientOfRealtimeSession } from './sessionClient';
import { addRuntimeKey, placeholderVisibility, planInputsOf, runtimeKeyOf } from './surveillanceRecords';
import { VisibilityEvents } from './visibilityEvents';
import type {
  ExecutionPlan,
  LatchIdentity,
  ManagerStatus,
  PauseGuardDecision,
  RealtimeSession,
  RestoreLatchReports,
  SessionInstance,
  SurveillanceVisibility,
  VisibilityEvent,
  VisibilityListener,
  VisibilityManagerDeps,
  VisibilityMetrics,
  VisibilityState,
} from './visibilityTypes';

const TAG = '[SessionVisibilityManager]';
export const SURVEILLANCE_RESTORE_HOLD_MS = 1_800;
export const GRID_SESSIONS_PER_PAGE = 6;

interface ReturnRecord {
  signature: string;
  at: number;
  epoch: number;
  reason: string;
  clientIds: string[];
  latch: LatchIdentity | null;
  completed: boolean;
}

const INITIAL_STATE: VisibilityState = { mode: 'thumbnail', selectedSession: null, currentPage: 0 };

const emptyMetrics = (): VisibilityMetrics => ({
  pauseCount: 0,
  resumeCount: 0,
  totalPauseDurationMs: 0,
  totalResumeDurationMs: 0,
  skippedOperations: 0,
  updateCount: 0,
  averageUpdateDurationMs: 0,
});

export class SessionVisibilityManager {
  private static instance: SessionVisibilityManager | null = null;

  static getInstance(create?: () => SessionVisibilityManager): SessionVisibilityManager {
    SessionVisibilityManager.instance ??= create
      ? create()
      : new SessionVisibilityManager({ enabled: isOrvel(), timers: realTimers });
    return SessionVisibilityManager.instance;
  }

  /** @internal For tests: forgets the page instance. */
  static resetInstance(): void {
    SessionVisibilityManager.instance?.cleanup();
    SessionVisibilityManager.instance = null;
  }

  readonly realtimeSessions = new Map<string, RealtimeSession>();
  readonly surveillanceSessions = new Map<string, SurveillanceVisibility>();
  private currentVisibilityState: VisibilityState = { ...INITIAL_STATE };
  private surveillanceRestoreEpoch = 0;
  private lastReturn: ReturnRecord | null = null;
  private committedPlan: ExecutionPlan | null = null;
  private pendingImmediate = false;
  private pendingTimer: unknown = null;
  private holdEndTimer: unknown = null;
  private metrics = emptyMetrics();
  private restore: RestoreLatchReports | null = null;
  private readonly events: VisibilityEvents;
  private readonly cleanupHooks = new Set<() => void>();
  private readonly lock: SessionOperationLock;
  private readonly log: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  private readonly enqueue: (fn: () => void) => void;

  constructor(private readonly deps: VisibilityManagerDeps) {
    this.log = deps.log ?? console;
    this.enqueue = deps.queueMicrotask ?? ((fn) => queueMicrotask(fn));
    this.lock = new SessionOperationLock({ timers: deps.timers, log: this.log });
    this.events = new VisibilityEvents(this.log);
  }

  get isEnabled(): boolean {
    return this.deps.enabled;
  }

  private now(): number {
    return this.deps.timers.now();
  }

  /** The monitoring service's restore latch and hold; the page connects them once. */
  attachRestoreLatch(reports: RestoreLatchReports | null): void {
    this.restore = reports;
  }

  /** Work run under the session operation lock (re-entrant per holder). */
  withSessionLock<T>(holder: string, work: () => T | Promise<T>): Promise<T> {
    return this.lock.run(holder, work);
  }

  addCleanupHook(hook: () => void): () => void {
    this.cleanupHooks.add(hook);
    return () => this.cleanupHooks.delete(hook);
  }

  // ---- events

  on(event: VisibilityEvent, listener: VisibilityListener): () => void {
    return this.events.on(event, listener);
  }

  off(event: VisibilityEvent, listener: VisibilityListener): void {
    this.events.off(event, listener);
  }

  private emit(event: VisibilityEvent, payload: unknown): void {
    this.events.emit(event, payload);
  }

  // ---- realtime sessions

  registerSession(
    sessionId: string,
    type: string,
    instance: SessionInstance | null,
    kind: 'realtime' | 'surveillance' = 'realtime',
  ): void {
    if (kind === 'surveillance') {
      this.registerSurveillanceSession(sessionId, { clientId: clientOfRealtimeSession(sessionId) ?? sessionId });
      return;
    }
    if (!instance) return;
    const existing = this.realtimeSessions.get(sessionId);
    const record: RealtimeSession = {
      sessionId,
      type,
      state: existing?.state ?? 'visible',
      lastUpdate: this.now(),
      clientId: existing?.clientId ?? clientOfRealtimeSession(sessionId),
      sessionInstance: instance,
    };
    this.realtimeSessions.set(sessionId, record);
    this.log.log(`${TAG} session registered`, { sessionId, type, clientId: record.clientId });
    this.emit('session-registered', { sessionId, type });
    this.scheduleReconcile('timer', 'session-registered');
  }

  /** Binds a realtime session to its student when its id does not name one. */
  reconcileRealtimeSessionBinding(input: { sessionId: string; clientId: string | null; reason?: string }): boolean {
    const record = this.realtimeSessions.get(input.sessionId);
    if (!record || !input.clientId || record.clientId === input.clientId) return false;
    record.clientId = input.clientId;
    record.lastUpdate = this.now();
    this.scheduleReconcile('timer', input.reason ?? 'realtime-session-binding');
    return true;
  }

  unregisterSession(sessionId: string): void {
    if (this.realtimeSessions.delete(sessionId)) {
      this.emit('session-unregistered', { sessionId });
      this.scheduleReconcile('timer', 'session-unregistered');
      return;
    }
    const record = this.findSurveillance(sessionId);
    if (!record) return;
    const now = this.now();
    if (record.holdUntil !== null && record.holdUntil > now) {
      // A student being restored keeps its tile: the old lane is gone, the new one is expected.
      Object.assign(record, {
        producerAlive: false,
        consumerBound: false,
        ownershipState: 'pending_restore',
        authoritativeVisible: true,
        lastUpdate: now,
      });
      this.emit('surveillance-visibility-updated', { clientId: record.clientId, visibility: { ...record } });
    } else if (record.clientId !== sessionId && record.sessionIds.length > 1 && record.sessionIds.includes(sessionId)) {
      record.sessionIds = record.sessionIds.filter((id) => id !== sessionId);
      record.runtimeSessionKey = record.sessionIds[record.sessionIds.length - 1] ?? null;
      record.sessionId = record.runtimeSessionKey;
      record.lastUpdate = now;
      this.emit('surveillance-visibility-updated', { clientId: record.clientId, visibility: { ...record } });
    } else if (record.clientId !== sessionId && record.sessionIds.includes(sessionId)) {
      record.sessionIds = [];
      record.runtimeSessionKey = null;
      record.sessionId = record.placeholderSessionId;
      record.canonicalizationState = 'deferred';
      record.canonicalizationFailureReason = 'runtime-session-unregistered';
      record.lastUpdate = now;
      this.emit('surveillance-visibility-updated', { clientId: record.clientId, visibility: { ...record } });
    } else {
      this.surveillanceSessions.delete(record.clientId);
      this.emit('surveillance-session-unregistered', { clientId: record.clientId, sessionId });
    }
    this.scheduleReconcile('timer', 'surveillance-session-unregistered');
  }

  // ---- surveillance sessions

  private findSurveillance(id: string): SurveillanceVisibility | null {
    const direct = this.surveillanceSessions.get(id);
    if (direct) return direct;
    for (const record of this.surveillanceSessions.values())
      if (record.placeholderSessionId === id || record.sessionIds.includes(id)) return record;
    return null;
  }

  private ensureSurveillance(clientId: string): SurveillanceVisibility {
    let record = this.surveillanceSessions.get(clientId);
    if (!record) {
      record = placeholderVisibility(clientId, this.now());
      this.surveillanceSessions.set(clientId, record);
      this.emit('surveillance-session-registered', { clientId, visibility: { ...record } });
    }
    return record;
  }

  registerSurveillanceSession(
    sessionId: string,
    info: Partial<SurveillanceVisibility> & { clientId?: string },
  ): SurveillanceVisibility {
    const clientId = info.clientId ?? sessionId;
    const record = this.ensureSurveillance(clientId);
    const { sessionIds: _ignored, ...rest } = info;
    void _ignored;
    Object.assign(record, rest, { clientId, lastUpdate: this.now() });
    if (info.placeholderSessionId) record.placeholderSessionId = info.placeholderSessionId;
    if (sessionId !== clientId && sessionId !== record.placeholderSessionId) addRuntimeKey(record, sessionId);
    else if (info.runtimeSessionKey) addRuntimeKey(record, info.runtimeSessionKey);
    record.sessionId ??= record.placeholderSessionId;
    this.afterSurveillanceChange(record, 'timer', 'surveillance-session-registered');
    return { ...record };
  }

  updateSurveillanceSession(id: string, update: Partial<SurveillanceVisibility>): SurveillanceVisibility {
    const record = this.findSurveillance(id) ?? this.ensureSurveillance(update.clientId ?? id);
    const now = this.now();
    const held = record.holdUntil !== null && record.holdUntil > now;
    const next = { ...update };
    delete next.clientId;
    if (held && next.ownershipState === 'released')
      next.ownershipState = record.ownershipState === 'owned' ? 'owned' : 'pending_restore';
    if (held && next.authoritativeVisible === false) delete next.authoritativeVisible;
    const wasVisible = record.authoritativeVisible;
    const before = planInputsOf(record);
    Object.assign(record, next, { lastUpdate: now });
    if (update.runtimeSessionKey) addRuntimeKey(record, update.runtimeSessionKey);
    if (wasVisible !== record.authoritativeVisible)
      this.emit('surveillance-authoritative-updated', {
        clientId: record.clientId,
        authoritativeVisible: record.authoritativeVisible,
      });
    // A heartbeat (each thumbnail refreshes the receipt time) leaves the plan as it is: no reconcile for it, unless
    // a return waits for the students' pictures.
    const heartbeat = before === planInputsOf(record) && this.returnRunning() === null;
    this.afterSurveillanceChange(record, 'timer', 'surveillance-session-updated', !heartbeat);
    return { ...record };
  }

  private afterSurveillanceChange(
    record: SurveillanceVisibility,
    kind: 'immediate' | 'timer',
    reason: string,
    reconcile = true,
  ): void {
    this.emit('surveillance-visibility-updated', { clientId: record.clientId, visibility: { ...record } });
    this.reportTransport(record);
    if (reconcile) this.scheduleReconcile(kind, reason);
  }

  getSurveillanceVisibility(id: string): SurveillanceVisibility {
    const record = this.findSurveillance(id);
    return record ? { ...record, sessionIds: [...record.sessionIds] } : placeholderVisibility(id, this.now());
  }

  /** A fresh thumbnail proves its student's producer alive and the teacher's consumer bound. */
  triggerImmediateCanonicalizationOnFreshReceipt(input: {
    clientId: string;
    runtimeSessionKey?: string | null;
    reason: string;
  }): void {
    if (!input.clientId) return;
    const record = this.ensureSurveillance(input.clientId);
    const now = this.now();
    record.producerAlive = true;
    record.consumerBound = true;
    record.lastThumbnailAt = now;
    record.lastUpdate = now;
    addRuntimeKey(record, input.runtimeSessionKey);
    this.afterSurveillanceChange(record, 'immediate', input.reason);
  }

  consumeProjectedActiveStreams(list: ActiveStreamRecord[]): void {
    const now = this.now();
    const present = new Map<string, ActiveStreamRecord>();
    for (const entry of list) if (entry.clientId) present.set(entry.clientId, entry);
    for (const [clientId, entry] of present) {
      const record = this.ensureSurveillance(clientId);
      const wasVisible = record.authoritativeVisible;
      record.ownershipState = 'owned';
      record.authoritativeVisible = true;
      record.lastOwnerHeartbeat = now;
      record.lastUpdate = now;
      if (entry.authoritativeSource === 'dc-thumbnail') addRuntimeKey(record, runtimeKeyOf(entry));
      if (!wasVisible) this.emit('surveillance-authoritative-updated', { clientId, authoritativeVisible: true });
      this.emit('surveillance-visibility-updated', { clientId, visibility: { ...record } });
      this.reportTransport(record);
    }
    for (const record of this.surveillanceSessions.values()) {
      if (present.has(record.clientId)) continue;
      const held = record.holdUntil !== null && record.holdUntil > now;
      const before = record.ownershipState;
      if (record.ownershipState === 'owned' || (record.ownershipState === 'released' && held))
        record.ownershipState = 'pending_restore';
      if (held) record.authoritativeVisible = true;
      if (before !== record.ownershipState) {
        record.lastUpdate = now;
        this.emit('surveillance-visibility-updated', { clientId: record.clientId, visibility: { ...record } });
      }
    }
    this.scheduleReconcile('timer', 'projected-active-streams');
  }

  // ---- the return to thumbnails

  noteSurveillanceReturnBegin(clientIds?: string[] | null, reason = 'surveillance-return'): number {
    const now = this.now();
    const latch = this.restore?.latch() ?? null;
    const affected = clientIds ? [...new Set(clientIds)] : [...this.surveillanceSessions.keys()];
    const signature = latch
      ? `${latch.baselineAuthorityKey}:${latch.contractSessionId}`
      : `${reason}:${[...affected].sort().join(',')}`;
    const last = this.lastReturn;
    if (last && last.signature === signature && (latch !== null || now - last.at < SURVEILLANCE_RESTORE_HOLD_MS)) {
      this.log.log(`${TAG} surveillance return repeated, epoch kept`, { signature, epoch: last.epoch });
      return this.surveillanceRestoreEpoch;
    }
    const epoch = ++this.surveillanceRestoreEpoch;
    this.lastReturn = { signature, at: now, epoch, reason, clientIds: affected, latch, completed: false };
    const holdUntil = now + SURVEILLANCE_RESTORE_HOLD_MS;
    for (const clientId of affected) {
      const record = this.ensureSurveillance(clientId);
      const wasVisible = record.authoritativeVisible;
      record.authoritativeVisible = true;
      if (record.ownershipState === 'released') record.ownershipState = 'pending_restore';
      record.restoreEpoch = epoch;
      record.restoreStartedAt = now;
      record.holdUntil = holdUntil;
      record.lastUpdate = now;
      if (!wasVisible) this.emit('surveillance-authoritative-updated', { clientId, authoritativeVisible: true });
      this.emit('surveillance-visibility-updated', { clientId, visibility: { ...record } });
    }
    this.log.info(`${TAG} surveillance return begins`, { epoch, signature, clientIds: affected });
    // The protection ends with the hold: the plan is computed again then.
    if (this.holdEndTimer !== null) this.deps.timers.clearTimeout(this.holdEndTimer);
    this.holdEndTimer = this.deps.timers.setTimeout(() => {
      this.holdEndTimer = null;
      this.scheduleReconcile('timer', 'surveillance-hold-ended');
    }, SURVEILLANCE_RESTORE_HOLD_MS);
    this.scheduleReconcile('immediate', `surveillance-return:${reason}`);
    return epoch;
  }

  get restoreEpoch(): number {
    return this.surveillanceRestoreEpoch;
  }

  // ---- restore latch reports

  private returnRunning(): ReturnRecord | null {
    const last = this.lastReturn;
    return last && last.latch && !last.completed ? last : null;
  }

  private transportReady(record: SurveillanceVisibility, since: number): boolean {
    return (
      record.producerAlive &&
      record.consumerBound &&
      record.ownershipState === 'owned' &&
      record.lastThumbnailAt !== null &&
      record.lastThumbnailAt >= since
    );
  }

  // Transport of a student of the running return counts once a picture came after the return began.
  private reportTransport(record: SurveillanceVisibility): void {
    const running = this.returnRunning();
    if (!running || !this.restore || !running.clientIds.includes(record.clientId)) return;
    if (record.lastThumbnailAt === null || record.lastThumbnailAt < running.at) return;
    this.restore.noteTransportReady({
      ...running.latch!,
      producerAlive: record.producerAlive,
      consumerBound: record.consumerBound,
      ownership: record.ownershipState,
    });
  }

  // After a thumbnail plan: the visible count, and the completion marker once every owned student of the return
  // sends again (students absent from the room's streams are not waited for). A plan deferred for want of realtime
  // sessions still completes: thumbnails need none.
  private reportPlanToLatch(plan: ExecutionPlan): void {
    const running = this.returnRunning();
    if (!running || !this.restore || plan.state.mode !== 'thumbnail') return;
    this.restore.noteVisibilitySettled({ ...running.latch!, visibleCount: plan.authoritativeVisibleClientIds.length });
    const owned = running.clientIds
      .map((id) => this.surveillanceSessions.get(id))
      .filter((record): record is SurveillanceVisibility => record?.ownershipState === 'owned');
    if (owned.length === 0 || !owned.every((record) => this.transportReady(record, running.at))) return;
    running.completed = true;
    this.restore.noteCompletionMarker({
      completionKind: 'surveillance-restore-complete',
      attemptId: `${running.epoch}:${plan.snapshotId}`,
      reason: running.reason,
      baselineAuthorityKey: running.latch!.baselineAuthorityKey,
      contractSessionId: running.latch!.contractSessionId,
      surveillanceReturnEpoch: running.latch!.epoch,
    });
  }

  // ---- the plan

  getAuthoritativeVisibleClientIds(now = this.now()): string[] {
    const ids: string[] = [];
    for (const record of this.surveillanceSessions.values()) {
      const held = record.holdUntil !== null && record.holdUntil > now;
      if ((record.authoritativeVisible || held) && (record.ownershipState !== 'released' || held))
        ids.push(record.clientId);
    }
    return ids;
  }

  private clientOf(sessionId: string): string | null {
    return this.realtimeSessions.get(sessionId)?.clientId ?? clientOfRealtimeSession(sessionId);
  }

  private returnEpochActive(now: number): boolean {
    return this.lastReturn !== null && now < this.lastReturn.at + SURVEILLANCE_RESTORE_HOLD_MS;
  }

  createVisibilityExecutionPlan(state: VisibilityState, now = this.now()): ExecutionPlan {
    const sessions = [...this.realtimeSessions.values()];
    const normal = sessions.filter((session) => session.type === 'normal');
    const authoritative = this.getAuthoritativeVisibleClientIds(now);
    const unresolved: { clientId: string; reason: string }[] = [];
    let visible: string[] = [];
    if (state.mode === 'thumbnail') {
      for (const clientId of authoritative) {
        const own = sessions.filter((session) => session.clientId === clientId).map((session) => session.sessionId);
        if (own.length === 0) unresolved.push({ clientId, reason: 'no-realtime-session' });
        visible.push(...own);
      }
    } else if (state.mode === 'fullscreen') {
      const selected = state.selectedSession;
      const client = selected ? (this.clientOf(selected) ?? selected) : null;
      visible = sessions
        .filter((session) => session.sessionId === selected || (client !== null && session.clientId === client))
        .map((session) => session.sessionId);
    } else if (state.mode === 'grid') {
      const page = Math.max(0, Math.floor(state.currentPage || 0));
      visible = normal
        .slice(page * GRID_SESSIONS_PER_PAGE, (page + 1) * GRID_SESSIONS_PER_PAGE)
        .map((session) => session.sessionId);
    } else {
      visible = normal.map((session) => session.sessionId);
    }

    const protectedClients = new Set<string>();
    if (state.mode === 'thumbnail') {
      const holdActive = (this.restore?.authorityHoldActive() ?? false) || this.returnEpochActive(now);
      if (holdActive) for (const id of authoritative) protectedClients.add(id);
      for (const record of this.surveillanceSessions.values()) {
        if (record.ownershipState === 'pending_restore') protectedClients.add(record.clientId);
        if (record.holdUntil !== null && record.holdUntil > now) protectedClients.add(record.clientId);
      }
    }
    const protectedSessions = sessions
      .filter((session) => session.clientId !== null && protectedClients.has(session.clientId))
      .map((session) => session.sessionId);
    const effective = new Set([...visible, ...protectedSessions]);
    const pauseList = sessions
      .filter((session) => session.state !== 'hidden' && !effective.has(session.sessionId))
      .map((session) => session.sessionId);
    const resumeList = sessions
      .filter((session) => session.state === 'hidden' && effective.has(session.sessionId))
      .map((session) => session.sessionId);
    const deferred = state.mode === 'thumbnail' && protectedClients.size > 0 && effective.size === 0;
    return {
      snapshotId: `${now}-${state.mode}-${sessions.length}`,
      committedAt: now,
      commitState: deferred ? 'deferred-unresolved-session' : 'committed',
      state: { ...state },
      authoritativeVisibleClientIds: authoritative,
      authoritativeVisibleSessionIds: visible,
      unresolvedAuthoritativeClientIds: unresolved,
      pauseProtectedClientIds: [...protectedClients],
      pauseProtectedSessionIds: protectedSessions,
      effectiveVisibleSessionIds: [...effective],
      pauseList,
      resumeList,
      pendingRestoreClientIds: [...this.surveillanceSessions.values()]
        .filter((record) => record.ownershipState === 'pending_restore')
        .map((record) => record.clientId),
      surveillanceReturnEpoch: this.surveillanceRestoreEpoch,
    };
  }

  getCommittedExecutionPlanSnapshot(): ExecutionPlan | null {
    return this.committedPlan ? structuredClone(this.committedPlan) : null;
  }

  // ---- applying a view

  updateVisibility(state: VisibilityState, reason = 'view-change'): Promise<void> {
    const next: VisibilityState = {
      mode: state.mode,
      selectedSession: state.selectedSession ?? null,
      currentPage: state.currentPage ?? 0,
    };
    return this.lock.run('updateVisibility', () => this.applyVisibility(next, reason));
  }

  private applyVisibility(state: VisibilityState, reason: string): void {
    this.currentVisibilityState = state;
    if (!this.deps.enabled) return;
    const started = this.now();
    const plan = this.createVisibilityExecutionPlan(state, started);
    this.committedPlan = plan;
    const effective = new Set(plan.effectiveVisibleSessionIds);
    const selectedClient = state.selectedSession ? this.clientOf(state.selectedSession) : null;
    for (const session of this.realtimeSessions.values()) {
      const shown =
        state.mode === 'fullscreen' &&
        (session.sessionId === state.selectedSession ||
          (selectedClient !== null && session.clientId === selectedClient))
          ? 'fullscreen'
          : 'visible';
      session.state = effective.has(session.sessionId) ? shown : 'hidden';
      session.lastUpdate = started;
    }
    const effectiveClients = new Set(
      plan.effectiveVisibleSessionIds.map((id) => this.realtimeSessions.get(id)?.clientId).filter(Boolean),
    );
    if (state.mode === 'thumbnail') for (const id of plan.authoritativeVisibleClientIds) effectiveClients.add(id);
    const protectedClients = new Set(plan.pauseProtectedClientIds);
    for (const sessionId of plan.pauseList) {
      const session = this.realtimeSessions.get(sessionId);
      if (!session) continue;
      const client = session.clientId;
      const refused =
        state.mode === 'realtime' ||
        effective.has(sessionId) ||
        (client !== null && (protectedClients.has(client) || effectiveClients.has(client)));
      if (refused) {
        this.metrics.skippedOperations += 1;
        session.state = 'visible';
        continue;
      }
      const at = this.now();
      const ok = this.call(session, 'pause');
      this.metrics.totalPauseDurationMs += this.now() - at;
      if (ok) {
        this.metrics.pauseCount += 1;
        this.emit('session-paused', { sessionId, reason });
      }
    }
    for (const sessionId of plan.resumeList) {
      const session = this.realtimeSessions.get(sessionId);
      if (!session) continue;
      const at = this.now();
      const ok = this.call(session, 'resume');
      this.metrics.totalResumeDurationMs += this.now() - at;
      if (ok) {
        this.metrics.resumeCount += 1;
        this.emit('session-resumed', { sessionId, reason });
      }
    }
    const duration = this.now() - started;
    const count = ++this.metrics.updateCount;
    this.metrics.averageUpdateDurationMs += (duration - this.metrics.averageUpdateDurationMs) / count;
    this.log.log(`${TAG} visibility updated`, {
      reason,
      snapshotId: plan.snapshotId,
      commitState: plan.commitState,
      paused: plan.pauseList.length,
      resumed: plan.resumeList.length,
    });
    this.emit('visibility-updated', { state: { ...state }, plan });
    this.reportPlanToLatch(plan);
  }

  private call(session: RealtimeSession, op: 'pause' | 'resume'): boolean {
    try {
      return session.sessionInstance[op]() !== false;
    } catch (error) {
      this.log.warn(`${TAG} ${op} of ${session.sessionId} failed:`, error);
      return false;
    }
  }

  // ---- reconciliation

  private scheduleReconcile(kind: 'immediate' | 'timer', reason: string): void {
    if (!this.deps.enabled || this.currentVisibilityState.mode !== 'thumbnail') return;
    if (kind === 'immediate') {
      if (this.pendingImmediate) return;
      this.pendingImmediate = true;
      this.enqueue(() => {
        if (!this.pendingImmediate) return;
        this.pendingImmediate = false;
        void this.updateVisibility(this.currentVisibilityState, `reconcile:${reason}`);
      });
      return;
    }
    if (this.pendingTimer !== null) return;
    this.pendingTimer = this.deps.timers.setTimeout(() => {
      this.pendingTimer = null;
      void this.updateVisibility(this.currentVisibilityState, `reconcile:${reason}`);
    }, 0);
  }

  // ---- the adapters' guard

  getPauseGuardDecision(sessionId: string): PauseGuardDecision {
    if (!this.deps.enabled) return { allowed: true, reason: 'manager-disabled', snapshot: null };
    const plan = this.createVisibilityExecutionPlan(this.currentVisibilityState);
    const client = this.clientOf(sessionId);
    const visibleClients = new Set<string>(
      plan.state.mode === 'thumbnail'
        ? plan.authoritativeVisibleClientIds
        : plan.authoritativeVisibleSessionIds.map((id) => this.clientOf(id)).filter((id): id is string => !!id),
    );
    const reason = plan.pauseProtectedSessionIds.includes(sessionId)
      ? 'pause-protected-session'
      : plan.authoritativeVisibleSessionIds.includes(sessionId)
        ? 'visible-session'
        : client !== null && plan.pauseProtectedClientIds.includes(client)
          ? 'pause-protected-client-fallback'
          : client !== null && visibleClients.has(client)
            ? 'visible-client-fallback'
            : null;
    return { allowed: reason === null, reason: reason ?? 'not-visible', snapshot: plan };
  }

  // ---- state

  getCurrentState(): ManagerStatus {
    return {
      isEnabled: this.deps.enabled,
      platform: this.deps.platform ?? (this.deps.enabled ? 'desktop' : 'web'),
      visibilityState: { ...this.currentVisibilityState },
      sessionCount: this.realtimeSessions.size,
      surveillanceSessionCount: this.surveillanceSessions.size,
      visibleSessionCount: [...this.realtimeSessions.values()].filter((session) => session.state !== 'hidden').length,
      metrics: { ...this.metrics },
    };
  }

  getSessionStates(): Omit<RealtimeSession, 'sessionInstance'>[] {
    return [...this.realtimeSessions.values()].map(({ sessionInstance: _instance, ...rest }) => {
      void _instance;
      return { ...rest };
    });
  }

  cleanup(): void {
    if (this.pendingTimer !== null) this.deps.timers.clearTimeout(this.pendingTimer);
    if (this.holdEndTimer !== null) this.deps.timers.clearTimeout(this.holdEndTimer);
    this.pendingTimer = null;
    this.holdEndTimer = null;
    this.pendingImmediate = false;
    for (const hook of [...this.cleanupHooks]) {
      try {
        hook();
      } catch (error) {
        this.log.warn(`${TAG} clean-up hook failed:`, error);
      }
    }
    this.lock.reset();
    this.realtimeSessions.clear();
    this.surveillanceSessions.clear();
    this.currentVisibilityState = { ...INITIAL_STATE };
    this.lastReturn = null;
    this.committedPlan = null;
    this.metrics = emptyMetrics();
    this.log.info(`${TAG} cleaned up`);
  }
}
