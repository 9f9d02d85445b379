// `GlobalScreenShareManager`: the one owner, per page, of whether this client shares its screen and of the list of
// shares it may watch. It turns screen calls into calls on the native-path WebRTC service, reports start results and
// stops to the classroom service, keeps the active-stream list in step with the service's notifications, and makes
// sure duplicate and stale stops do nothing and a local stop is told to the service once.
// Page thread; timers are injected.
import type { Timers } from '../../services/http/timers';
import {
  diffStreams,
  keepForProfile,
  latestPerStream,
  listSignature,
  mergeWithCurrent,
  parseActiveStream,
  type ActiveStreamRecord,
  type StreamChange,
  type UserType,
} from './activeStreams';
import type { RoomStatePort, ShareNotification, ShareSocketPort, TransmissionState } from './ports';
import { mergeEntries, mergeRoomActiveStreams } from '../monitoring/activeStreamReconcile';
import {
  ADAPTER_DESTROY_TIMEOUT_MS,
  FULL_RESTART_COALESCE_MS,
  NETWORK_MODE,
  RESTART_PAUSE_MS,
  ROLLBACK_TIMEOUT_MS,
  STALE_SURVEILLANCE_FRAME_MS,
  STOP_EVENT_DEDUP_MS,
  STOP_INTENT_SUPPRESS_MS,
  STOP_NOTIFY_DEDUP_MS,
  STOP_TIMEOUT_MS,
  TEXTS,
  type CleanupOutcome,
  type ManagerDeps,
  type ManagerState,
  type StopDisposition,
  type StopIntent,
  type StopNotification,
  type StopOrigin,
} from './managerTypes';
import { stopDisposition } from '../native-broadcast/setupState';
import { StartRollbackBarrier, TimeoutError, within } from './startRollbackBarrier';

export * from './managerTypes';
export { StartRollbackBarrier } from './startRollbackBarrier';

const TAG = '[GlobalScreenShareManager]';

const sleep = (timers: Timers, ms: number) => new Promise<void>((resolve) => timers.setTimeout(resolve, ms));

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);

function codeOf(error: unknown): string {
  if (error && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string') {
    return (error as { code: string }).code;
  }
  return messageOf(error);
}

export class GlobalScreenShareManager {
  private state: ManagerState = {
    isSharing: false,
    isRequesting: false,
    lastStopDisposition: 'none',
    activeStreams: [],
    error: null,
    userCancelled: false,
  };
  private readonly listeners = new Set<(state: ManagerState) => void>();
  private readonly streamListeners = new Set<(change: StreamChange) => void>();
  private socket: ShareSocketPort | null = null;
  private socketSubscriptions: { bound: ShareSocketPort; off: (() => void)[] } | null = null;
  private room: RoomStatePort | null = null;
  private userType: UserType = null;
  private transmissionSessionId: string | null = null;
  private shareStartedAt: number | null = null;
  lastShareDurationMs: number | null = null;
  private lastStopEvent: { key: string; at: number } | null = null;
  private lastStopNotification: StopNotification | null = null;
  private stopNotificationInFlight: Promise<boolean> | null = null;
  private stopIntent: StopIntent | null = null;
  private serverOwnsStopNotification = false;
  private readonly barrier: StartRollbackBarrier;
  lastRollbackOutcome: string | null = null;
  private isProcessingRequest = false;
  private lastFullRestartAt: number | null = null;
  private notificationChain: Promise<void> = Promise.resolve();
  private cleanupInFlight: Promise<void> | null = null;
  private cleanupAborted = false;
  private readonly offAdapter: () => void;
  private readonly offProjection: () => void;

  constructor(private readonly deps: ManagerDeps) {
    this.barrier = new StartRollbackBarrier(deps.timers);
    this.offProjection = deps.projection.registerManagerBridge({
      getActiveStreams: () => this.getActiveStreams(),
      setActiveStreams: (list, reason) => this.commitStreams(deps.projection.canonicalize(list), reason),
    });
    this.offAdapter =
      deps.adapter?.onStreamStoppedExternally((reason) => void this.handleObservedStop(reason)) ?? (() => undefined);
  }

  dispose(): void {
    this.offAdapter();
    this.offProjection();
    this.removeSocketSubscriptions();
    this.listeners.clear();
    this.streamListeners.clear();
  }

  // ---- state

  getState(): ManagerState {
    return { ...this.state, activeStreams: [...this.state.activeStreams] };
  }

  getActiveStreams(): ActiveStreamRecord[] {
    return [...this.state.activeStreams];
  }

  isAvailable(): boolean {
    return this.deps.adapter !== null;
  }

  isCleaningUp(): boolean {
    return this.cleanupInFlight !== null;
  }

  subscribe(listener: (state: ManagerState) => void): () => void {
    this.listeners.add(listener);
    this.ensureSocketListeners();
    listener(this.getState());
    return () => {
      this.listeners.delete(listener);
    };
  }

  subscribeStreamChanges(listener: (change: StreamChange) => void): () => void {
    this.streamListeners.add(listener);
    return () => {
      this.streamListeners.delete(listener);
    };
  }

  private setState(patch: Partial<ManagerState>): void {
    const next = { ...this.state, ...patch };
    const streamsChanged =
      patch.activeStreams !== undefined &&
      listSignature(patch.activeStreams) !== listSignature(this.state.activeStreams);
    if (!streamsChanged) next.activeStreams = this.state.activeStreams;
    const changed =
      streamsChanged ||
      (Object.keys(patch) as (keyof ManagerState)[]).some(
        (key) => key !== 'activeStreams' && next[key] !== this.state[key],
      );
    if (!changed) return;
    const before = this.state.activeStreams;
    this.state = next;
    const copy = this.getState();
    for (const listener of [...this.listeners]) {
      try {
        listener(copy);
      } catch (error) {
        this.deps.log.error(`${TAG} subscriber failed:`, error);
      }
    }
    if (!streamsChanged) return;
    for (const change of diffStreams(before, next.activeStreams)) {
      for (const listener of [...this.streamListeners]) {
        try {
          listener(change);
        } catch (error) {
          this.deps.log.error(`${TAG} stream-change listener failed:`, error);
        }
      }
    }
  }

  private commitStreams(list: ActiveStreamRecord[], reason: string): void {
    this.deps.log.log(`${TAG} commit active streams (${reason}): ${list.length}`);
    this.setState({ activeStreams: list });
  }

  clearError(): void {
    this.setState({ error: null });
  }

  // ---- wiring

  updateSocketService(socket: ShareSocketPort | null): void {
    if (this.socket === socket) return;
    this.socket = socket;
    this.ensureSocketListeners();
  }

  updateRoomStateManager(room: RoomStatePort | null): void {
    this.room = room;
  }

  setCurrentUserType(type: UserType): void {
    this.userType = type;
  }

  getCurrentUserType(): UserType {
    return this.userType;
  }

  initializeForClass(): void {
    this.isProcessingRequest = false;
    this.lastStopEvent = null;
    this.lastStopNotification = null;
    this.stopIntent = null;
    this.setState({ lastStopDisposition: 'none', userCancelled: false, error: null });
  }

  getNetworkMode(): string {
    return NETWORK_MODE;
  }

  private ensureSocketListeners(): void {
    const socket = this.socket;
    if (!socket) return;
    if (this.socketSubscriptions?.bound === socket) return;
    this.removeSocketSubscriptions();
    try {
      socket.reinitializeListeners?.();
    } catch (error) {
      this.deps.log.warn(`${TAG} reinitializeListeners failed:`, error);
    }
    this.socketSubscriptions = {
      bound: socket,
      off: [
        socket.onScreenShareNotification((notification) => this.handleNotification(notification)),
        socket.onScreenShareStopResponse((envelope) => {
          const data = (envelope.data ?? envelope.body ?? {}) as Record<string, unknown>;
          this.chain(() => this.processStopEvent(data, 'stop_response'));
        }),
      ],
    };
  }

  private removeSocketSubscriptions(): void {
    const subscriptions = this.socketSubscriptions;
    this.socketSubscriptions = null;
    for (const off of subscriptions?.off ?? []) {
      try {
        off();
      } catch (error) {
        this.deps.log.warn(`${TAG} unsubscribe failed:`, error);
      }
    }
  }

  private ownIds(): { clientId: string | null; roomId: number | null } {
    const state = this.room?.getState();
    return { clientId: state?.currentClientId ?? null, roomId: state?.roomId ?? null };
  }

  getTargetClientIdsForWebRTC(): string[] {
    const state = this.room?.getState();
    if (!state) return [];
    const ids =
      state.clients && Object.keys(state.clients).length > 0 ? Object.keys(state.clients) : (state.clientIds ?? []);
    return [...new Set(ids)].filter((id) => id !== state.currentClientId);
  }

  getCurrentShareTransportMode(): 'none' | 'webrtc_p2p_realtime' | 'webrtc_p2p_surveillance' {
    if (!this.state.isSharing) return 'none';
    try {
      return this.deps.service.getCurrentShareMode?.() === 'realtime'
        ? 'webrtc_p2p_realtime'
        : 'webrtc_p2p_surveillance';
    } catch {
      return 'webrtc_p2p_surveillance';
    }
  }

  // ---- starting

  async startScreenShare(): Promise<boolean> {
    if (this.isProcessingRequest || this.state.isRequesting) {
      this.deps.log.warn(`${TAG} start refused: a start is being processed or requested`);
      return false;
    }
    this.isProcessingRequest = true;
    this.lastStopNotification = null;
    this.stopIntent = null;
    this.setState({ isRequesting: true, lastStopDisposition: 'none', error: null, userCancelled: false });
    const { clientId, roomId } = this.ownIds();
    try {
      if (!(await this.barrier.waitUntilSettled())) throw new Error(TEXTS.rollbackPending);
      if (!clientId || roomId === null) throw new Error(TEXTS.noRoom);
      if (!this.socket) throw new Error(TEXTS.noSocket);
      const isTeacher = this.userType === 'teacher';
      const service = this.deps.service;
      if (!service.isInitialized() || service.getIsTeacher() !== isTeacher) {
        await service.initialize(clientId, roomId, isTeacher, NETWORK_MODE, this.deps.serverUrl);
      }
      service.setTargetClientIds(this.getTargetClientIdsForWebRTC());
      if (!(await service.startScreenShare())) throw new Error(TEXTS.startReturnedFalse);
      this.transmissionSessionId = service.getSessionId?.() ?? null;
      this.reportTransmit(
        clientId,
        roomId,
        { state: 'ACTIVE', sessionId: this.transmissionSessionId ?? 'unknown' },
        null,
      );
      this.isProcessingRequest = false;
      this.shareStartedAt = this.deps.timers.now();
      this.setState({ isSharing: true, isRequesting: false });
      this.deps.sessionMetrics?.()?.recordShareStarted(this.shareStartedAt);
      this.deps.log.log(`${TAG} SCREEN_SHARE_START_OK`, { sessionId: this.transmissionSessionId });
      return true;
    } catch (error) {
      return this.failStart(error, clientId, roomId);
    }
  }

  private async failStart(error: unknown, clientId: string | null, roomId: number | null): Promise<boolean> {
    const code = codeOf(error);
    // Every failed start ends the request: a failure must leave the manager able to start again.
    this.isProcessingRequest = false;
    if (code === 'USER_CANCELLED') {
      this.setState({ isRequesting: false, userCancelled: true });
      return false;
    }
    const outcome = await this.rollBack();
    this.lastRollbackOutcome = outcome;
    const text =
      code === 'SCREEN_SHARE_NOT_SUPPORTED'
        ? TEXTS.notSupported
        : code === 'NO_SCREEN_SOURCE'
          ? TEXTS.noSource
          : messageOf(error);
    if (clientId && roomId !== null) this.reportTransmit(clientId, roomId, null, text);
    this.deps.log.warn(`${TAG} SCREEN_SHARE_START_FAILED`, { error: text, rollback: outcome });
    this.setState({ isRequesting: false, isSharing: false, error: text || TEXTS.startFailed });
    return false;
  }

  private async rollBack(): Promise<string> {
    if (this.userType !== 'teacher') return 'skipped_not_teacher';
    let stop: Promise<boolean>;
    try {
      stop = Promise.resolve(this.deps.service.stopScreenShare());
    } catch (error) {
      stop = Promise.reject(error);
    }
    this.barrier.track(stop);
    try {
      return (await within(this.deps.timers, stop, ROLLBACK_TIMEOUT_MS)) ? 'rolled_back' : 'failed';
    } catch (error) {
      return error instanceof TimeoutError ? 'timed_out' : 'failed';
    }
  }

  private reportTransmit(
    clientId: string,
    roomId: number,
    success: { state: TransmissionState; sessionId: string } | null,
    errorText: string | null,
  ): void {
    try {
      this.socket?.reportTransmitResult(clientId, roomId, '', 0, success, errorText);
    } catch (error) {
      this.deps.log.warn(`${TAG} reportTransmitResult failed:`, error);
    }
  }

  // ---- stopping

  stopScreenShare(): Promise<boolean> {
    return this.runStop(false);
  }

  /** The leave-room flow tells the service itself: stop without a stop notification. */
  stopScreenShareForServerOwnedExit(): Promise<boolean> {
    return this.runStop(true);
  }

  private async runStop(serverOwned: boolean): Promise<boolean> {
    if (!this.state.isSharing && !this.state.isRequesting && !this.isProcessingRequest) return false;
    this.serverOwnsStopNotification = serverOwned;
    this.recordIntent('explicit_user_stop', 'user_stop', null, true);
    let stopped = false;
    let failure: string | null = null;
    try {
      stopped = await this.deps.service.stopScreenShare();
      if (!stopped) failure = TEXTS.stopFailed;
    } catch (error) {
      failure = messageOf(error);
    }
    try {
      await within(this.deps.timers, this.notifyStop('user_stop', 'explicit_user_stop'), STOP_TIMEOUT_MS);
    } catch (error) {
      this.deps.log.warn(`${TAG} stop notification did not finish:`, messageOf(error));
    } finally {
      this.serverOwnsStopNotification = false;
    }
    const duration = this.finalizeLocalStop('terminal', failure);
    if (stopped) {
      this.deps.log.log(`${TAG} SCREEN_SHARE_STOP`, { durationMs: duration, disposition: 'terminal' });
      try {
        this.deps.presentationSource?.()?.onShareStopped();
      } catch (error) {
        this.deps.log.warn(`${TAG} presentation source failed:`, error);
      }
    }
    return stopped;
  }

  private recordIntent(origin: StopOrigin, reason: string, trace: string | null, authoritative: boolean): void {
    this.stopIntent = {
      origin,
      reason,
      trace,
      sessionId: this.transmissionSessionId,
      authoritative,
      at: this.deps.timers.now(),
    };
  }

  /** Returns the share's duration. */
  private finalizeLocalStop(disposition: StopDisposition, error: string | null): number | null {
    const now = this.deps.timers.now();
    const duration = this.shareStartedAt === null ? null : now - this.shareStartedAt;
    if (duration !== null) {
      this.lastShareDurationMs = duration;
      this.deps.sessionMetrics?.()?.recordShareStopped(duration);
    }
    this.shareStartedAt = null;
    this.transmissionSessionId = null;
    this.isProcessingRequest = false;
    this.setState({
      isSharing: false,
      isRequesting: false,
      lastStopDisposition: disposition,
      ...(error ? { error } : {}),
    });
    return duration;
  }

  /** Tells the service about a local stop, at most once per 2 s and one request at a time. */
  private notifyStop(reason: string, origin: StopOrigin): Promise<boolean> {
    if (this.serverOwnsStopNotification) return Promise.resolve(true);
    const { clientId, roomId } = this.ownIds();
    if (!clientId || roomId === null) return Promise.resolve(false);
    const stopOrigin = stopDisposition(origin);
    const now = this.deps.timers.now();
    const last = this.lastStopNotification;
    if (
      last &&
      last.clientId === clientId &&
      last.roomId === String(roomId) &&
      last.reason === reason &&
      last.stopOrigin === stopOrigin &&
      now - last.at < STOP_NOTIFY_DEDUP_MS
    ) {
      return Promise.resolve(true);
    }
    if (this.stopNotificationInFlight) return this.stopNotificationInFlight;
    const lane = this.userType === 'teacher' ? 'teacher_broadcast' : 'student_thumbnail';
    const flight = (async () => {
      let accepted = false;
      try {
        accepted = Boolean(await this.socket?.stopScreenShare(clientId, roomId, '', 0, reason, { stopOrigin }));
      } catch (error) {
        this.deps.log.warn(`${TAG} stop notification failed:`, error);
      }
      if (accepted) {
        this.lastStopNotification = {
          clientId,
          roomId: String(roomId),
          reason,
          stopOrigin,
          at: this.deps.timers.now(),
        };
      }
      this.deps.log.log(`${TAG} diagnostics`, {
        lane,
        cause: accepted ? 'stop_server_notified' : 'stop_server_notify_failed',
        reason,
        stopOrigin,
      });
      return accepted;
    })();
    this.stopNotificationInFlight = flight;
    void flight.finally(() => {
      if (this.stopNotificationInFlight === flight) this.stopNotificationInFlight = null;
    });
    return flight;
  }

  /** The platform adapter saw the stream stop outside the application. */
  async handleObservedStop(adapterReason: string): Promise<void> {
    const now = this.deps.timers.now();
    const intent = this.stopIntent;
    if (
      intent &&
      now - intent.at < STOP_INTENT_SUPPRESS_MS &&
      (intent.sessionId === null || intent.sessionId === this.transmissionSessionId)
    ) {
      this.deps.log.log(`${TAG} observed stop ignored: a stop was already under way`, {
        trace: `orvel_adapter:${adapterReason}`,
      });
      return;
    }
    if (!this.state.isSharing && !this.transmissionSessionId) return;
    this.recordIntent('external_native_stop', 'user_stop', `orvel_adapter:${adapterReason}`, true);
    try {
      await within(this.deps.timers, this.notifyStop('user_stop', 'external_native_stop'), STOP_TIMEOUT_MS);
    } catch (error) {
      this.deps.log.warn(`${TAG} stop notification did not finish:`, messageOf(error));
    }
    this.finalizeLocalStop('terminal', null);
  }

  // ---- service notifications

  private chain(work: () => Promise<void> | void): Promise<void> {
    this.notificationChain = this.notificationChain.then(work).catch((error: unknown) => {
      this.deps.log.error(`${TAG} notification handling failed:`, error);
    });
    return this.notificationChain;
  }

  handleNotification(notification: ShareNotification): Promise<void> {
    return this.chain(() => this.applyScreenShareNotification(notification));
  }

  private prepareStreams(raw: unknown[] | undefined): ActiveStreamRecord[] {
    const parsed = latestPerStream(
      (raw ?? []).map(parseActiveStream).filter((r): r is ActiveStreamRecord => r !== null),
    );
    const own = this.ownIds().clientId;
    const kept = parsed.filter((record) => keepForProfile(record, own, this.userType));
    if (kept.length < parsed.length) {
      this.deps.log.log(`${TAG} NOTIFICATION_STREAMS_FILTERED_OUT`, {
        dropped: parsed.filter((r) => !kept.includes(r)).map((r) => r.clientId),
      });
    }
    return this.deps.projection.canonicalize(kept);
  }

  async applyScreenShareNotification(notification: ShareNotification): Promise<void> {
    const prepared = this.prepareStreams(notification.activeStreams);
    if (notification.eventType === 'stop') {
      await this.processStopEvent({ ...notification, activeStreams: prepared }, 'notification', true);
      return;
    }
    const current = this.state.activeStreams;
    // Each incoming record completed from the current one; a "none" source does not replace a known one.
    const merged = mergeWithCurrent(prepared, current).map((record) => {
      const previous = current.find((entry) => entry.clientId === record.clientId);
      return previous ? mergeEntries(record, previous) : record;
    });
    this.commitStreams(merged, `notification:${notification.eventType}`);
  }

  // A new room starts without the old room's streams.
  clearActiveStreams(reason = 'clear'): void {
    this.commitStreams([], reason);
  }

  // The service changed the share by itself. A captured source that ended is a stop observed outside the page's
  // own stop: the room service hears of it and the local state ends; a stop the service ran on request only clears.
  applyServiceShareState(state: { isSharing: boolean; error?: null; ended?: 'stop' | 'ended' }): void {
    if (state.isSharing) return;
    if (state.ended === 'ended') {
      void this.handleObservedStop('capture_ended');
      return;
    }
    if (state.ended === 'stop' && this.state.isSharing) this.setState({ isSharing: false, error: null });
  }

  updateActiveStreamsFromRoomState(streams: unknown[]): void {
    if (!Array.isArray(streams) || streams.length === 0) return;
    const prepared = this.prepareStreams(streams);
    this.commitStreams(mergeRoomActiveStreams(prepared, this.state.activeStreams), 'room_state');
  }

  private async processStopEvent(event: Record<string, unknown>, source: string, prepared = false): Promise<void> {
    const clientId = typeof event.clientId === 'string' && event.clientId ? event.clientId : null;
    if (!clientId) {
      this.deps.log.warn(`${TAG} STOP_EVENT_MISSING_CLIENT_ID`, { source });
      return;
    }
    const roomKey = String(event.roomId ?? this.ownIds().roomId ?? '');
    const ownId = this.deps.service.getClientId() || this.ownIds().clientId;
    const own = clientId === ownId;
    if (own && this.stopNotificationInFlight) {
      this.deps.log.log(`${TAG} own stop event ignored while the stop notification is in flight`, { source });
      return;
    }
    const now = this.deps.timers.now();
    const key = `${roomKey}:${clientId}`;
    if (this.lastStopEvent && this.lastStopEvent.key === key && now - this.lastStopEvent.at < STOP_EVENT_DEDUP_MS) {
      this.deps.log.log(`${TAG} duplicate stop event ignored`, { source });
      return;
    }
    const incomingRaw = Array.isArray(event.activeStreams) ? event.activeStreams : [];
    const incoming = prepared ? (incomingRaw as ActiveStreamRecord[]) : this.prepareStreams(incomingRaw);
    if (!own && !event.stopReason && !event.stopOrigin && incomingRaw.length === 0) {
      const hasStream = this.state.activeStreams.some((r) => r.clientId === clientId);
      const frameAt = this.deps.projection.lastCommittedFrameAt(clientId);
      if (hasStream && frameAt !== null && now - frameAt < STALE_SURVEILLANCE_FRAME_MS) {
        this.deps.log.log(`${TAG} stale thumbnail stop ignored`, { source });
        return;
      }
    }
    this.lastStopEvent = { key, at: now };
    if (own) {
      if (!this.state.isSharing && !this.transmissionSessionId) return;
      const sessionId = this.transmissionSessionId;
      if (sessionId && this.deps.adapter) {
        try {
          await within(this.deps.timers, this.deps.adapter.destroySession(sessionId), ADAPTER_DESTROY_TIMEOUT_MS);
        } catch (error) {
          this.deps.log.warn(`${TAG} capture session destroy (internal_cleanup) failed:`, messageOf(error));
        }
      }
      this.recordIntent('self_stop_broadcast', String(event.stopReason ?? 'stop_event'), null, false);
      this.finalizeLocalStop('terminal', null);
      return;
    }
    try {
      await this.deps.service.cleanupPeer?.(clientId, 'screen_share_stopped', { keepActiveStream: true });
    } catch (error) {
      this.deps.log.warn(`${TAG} peer clean-up failed:`, error);
    }
    const remaining = this.state.activeStreams.filter((r) => r.clientId !== clientId);
    const others = incoming.filter((r) => r.clientId !== clientId);
    const next = others.length > 0 ? mergeWithCurrent(others, remaining) : remaining;
    this.commitStreams(next, `stop:${source}`);
  }

  // ---- freeze and restart

  async freezeScreenShare(): Promise<boolean> {
    if (!this.state.isSharing) return false;
    return Boolean(await this.deps.service.freezeScreenShare?.());
  }

  async unfreezeScreenShare(): Promise<boolean> {
    if (!this.state.isSharing) return false;
    return Boolean(await this.deps.service.unfreezeScreenShare?.());
  }

  async fullRestartP2PScreenShare(): Promise<boolean> {
    const now = this.deps.timers.now();
    if (this.lastFullRestartAt !== null && now - this.lastFullRestartAt < FULL_RESTART_COALESCE_MS) return true;
    const { clientId, roomId } = this.ownIds();
    if (!clientId || roomId === null) return false;
    this.lastFullRestartAt = now;
    try {
      await this.deps.service.resetForRestart?.();
    } catch (error) {
      this.deps.log.warn(`${TAG} reset for restart failed:`, error);
    }
    this.setState({ isSharing: false, error: null });
    await sleep(this.deps.timers, RESTART_PAUSE_MS);
    this.isProcessingRequest = false;
    return this.startScreenShare();
  }

  // ---- clean-up

  cleanup(options: { semantic?: 'terminate' | 'residue-reset'; reason?: string } = {}): Promise<void> {
    if (this.cleanupInFlight) return this.cleanupInFlight;
    const semantic = options.semantic ?? 'terminate';
    const reason = options.reason ?? (semantic === 'residue-reset' ? 'screen_share_reset' : 'cleanup');
    this.cleanupAborted = false;
    const run = (async () => {
      this.removeSocketSubscriptions();
      if (semantic === 'terminate') {
        this.listeners.clear();
        this.streamListeners.clear();
        this.socket = null;
      }
      if (this.state.isSharing) {
        try {
          await within(this.deps.timers, this.stopScreenShare(), STOP_TIMEOUT_MS);
        } catch (error) {
          this.deps.log.warn(`${TAG} stop during clean-up failed:`, messageOf(error));
        }
      }
      if (this.cleanupAborted) return;
      const options = { clearBaseline: false, clearProjection: true };
      try {
        if (semantic === 'residue-reset') await this.deps.service.destroy(reason, options);
        else await this.deps.service.cleanupConnections(reason, false, true);
      } catch (error) {
        this.deps.log.warn(`${TAG} service clean-up failed:`, error);
      }
      if (this.cleanupAborted) return;
      this.resetFields();
    })();
    this.cleanupInFlight = run.finally(() => {
      this.cleanupInFlight = null;
    });
    return this.cleanupInFlight;
  }

  async resetState(options: { semantic?: string; reason?: string } = {}): Promise<void> {
    const reason = options.reason ?? 'reset_state';
    this.removeSocketSubscriptions();
    this.cleanupAborted = this.cleanupInFlight !== null;
    const sessionId = this.transmissionSessionId;
    if (sessionId && this.deps.adapter) {
      this.recordIntent('internal_cleanup', reason, null, false);
      try {
        await within(this.deps.timers, this.deps.adapter.destroySession(sessionId), ADAPTER_DESTROY_TIMEOUT_MS);
      } catch (error) {
        this.deps.log.warn(`${TAG} capture session destroy failed:`, messageOf(error));
      }
    }
    this.resetFields();
  }

  private resetFields(): void {
    this.transmissionSessionId = null;
    this.shareStartedAt = null;
    this.isProcessingRequest = false;
    this.setState({
      isSharing: false,
      isRequesting: false,
      lastStopDisposition: 'none',
      activeStreams: [],
      error: null,
      userCancelled: false,
    });
  }

  async cleanupForRoomExit(options: { timeout?: number } = {}): Promise<CleanupOutcome> {
    const started = this.deps.timers.now();
    const failedItems: string[] = [];
    const cleanedItems: string[] = [];
    if (this.state.isSharing || this.state.isRequesting) {
      try {
        await within(this.deps.timers, this.stopScreenShare(), options.timeout ?? STOP_TIMEOUT_MS, TEXTS.stopTimeout);
        cleanedItems.push('transmission');
      } catch (error) {
        failedItems.push(`transmission: ${messageOf(error)}`);
      }
    } else {
      cleanedItems.push('transmission');
    }
    this.resetFields();
    cleanedItems.push('state');
    return { success: failedItems.length === 0, cleanedItems, failedItems, duration: this.deps.timers.now() - started };
  }

  async cleanupForAppInit(): Promise<CleanupOutcome> {
    return { success: true, cleanedItems: [], failedItems: [], duration: 0 };
  }

  cleanupAll(options: { timeout?: number } = {}): Promise<CleanupOutcome> {
    return this.cleanupForRoomExit(options);
  }
}
