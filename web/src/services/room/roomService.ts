// `RoomService`: this client's membership of a class room on the service socket. It creates and joins rooms,
// waits for their replies with fixed timeouts and retries, keeps the shared room state and merges the roster
// updates the service pushes. Single page thread; timers and randomness are injected.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { withClientCapabilities } from './capabilities';
import { HostExpelExit } from './hostExpelExit';
import { applyVerboseOrder } from './monitoringVerbose';
import { registerMembershipRecoveryHandler, type MembershipRecoveryAnswer } from './membershipRecovery';
import { busyBackoffMs, MembershipFloodGuard, MembershipRecoveryGate } from './recoveryPolicy';
import {
  isEmptyRoomState,
  RoomStateManager,
  type JoinedRoom,
  type RoomState,
  type RoomStateListener,
} from './roomState';
import { RoomSession, type SessionRole } from './roomSession';
import { roomRequest, sleepOn } from './roomRequest';
import {
  CreateRoomBlockedError,
  JoinRoomError,
  RoomRecoveryRejectedError,
  type JoinOptions,
  type JoinParams,
  type RoomLogStore,
  type RoomMonitorEvent,
  type RoomRecoveryOutcome,
  type RoomScreenShareService,
  type RoomServiceDeps,
  type RoomTransport,
  type RoomClassService,
} from './roomServiceTypes';
import { RoomSettingsRequests, type RoomSettingsPatch } from './roomSettingsRequests';
import { mergeRoomStateUpdate, RosterRevision, type RoomStateEvent } from './roomStateUpdate';

const TAG = '[RoomService]';
export const CREATE_ROOM_TIMEOUT_MS = 8_000;
export const JOIN_ROOM_TIMEOUT_MS = 8_000;
export const JOIN_ROOM_ATTEMPTS = 3;
export const JOIN_RETRY_DELAY_MS = 500;
export const LEAVE_ROOM_TIMEOUT_MS = 3_000;
export const CONNECTION_TIMEOUT_MS = 5_000;
export const TRANSPORT_READY_WAIT_MS = 1_500;
export const TRANSPORT_READY_POLL_MS = 50;
export const ROOM_GONE_REJOIN_BASE_MS = 5_000;
export const ROOM_GONE_REJOIN_JITTER_MS = 2_000;
export const ROOM_GONE_GIVE_UP_MS = 120_000;
export { SEND_RETRY_DELAY_MS, SEND_TRIES } from './roomRequest';
export { SETTINGS_REQUEST_TIMEOUT_MS } from './roomSettingsRequests';
export * from './roomServiceTypes';

const CODE_PATTERN = /^[a-z][a-z0-9_]{0,63}$/;
const dataOf = (envelope: SocketEnvelope): Record<string, unknown> =>
  envelope.data && typeof envelope.data === 'object' ? (envelope.data as Record<string, unknown>) : {};
const textOrNull = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
const numberOrNull = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const isTeacherParams = (params: JoinParams) =>
  params.clientId.startsWith('teacher-') && params.profile.clientKind !== 'whiteboard_receiver';
const STUDENT_PREFIXES = ['student-', 'special-room-'];

/** The failure code of a JOIN_ROOM refusal: its errorCode, else its message, when it is an identifier. */
export function joinFailureCode(envelope: SocketEnvelope): string {
  const data = dataOf(envelope);
  for (const candidate of [envelope.errorCode, data.errorCode, envelope.message]) {
    if (typeof candidate === 'string' && CODE_PATTERN.test(candidate)) return candidate;
  }
  return 'join_room_rejected';
}

export class RoomService {
  private readonly state = new RoomStateManager();
  private readonly roster = new RosterRevision();
  private readonly floodGuard = new MembershipFloodGuard();
  private readonly hostExpelExit: HostExpelExit;
  private transport: RoomTransport;
  private listenersOff: (() => void)[] = [];
  private lastJoinParams: JoinParams | null = null;
  private lastSuccessfulJoin: JoinParams | null = null;
  private recoveryToken: string | null = null;
  private recoveryTokenRoomCode: string | null = null;
  private membershipSeq = 0;
  private classService: RoomClassService | null = null;
  private screenShareService: RoomScreenShareService | null = null;
  private activeScreenShare: unknown = null;
  private readonly membershipGate = new MembershipRecoveryGate();
  private membershipHandlerRegistered = false;
  private rejoinInFlight = false;
  private busyTimer: unknown = null;
  private busyAttempts = 0;
  private firstDisconnectAt: number | null = null;
  private reconnectCount = 0;
  private session: RoomSession | null = null;
  private sessionRoomId: number | null = null;
  private hostOwnJoinKey: string | null = null;
  private roomRecovery: Promise<RoomRecoveryOutcome> | null = null;
  private roomGoneWaitStartedAt: number | null = null;
  private roomGoneTimer: unknown = null;
  private readonly transportHandlers = {
    open: () => this.onTransportConnected(),
    disconnected: () => this.onTransportLost(),
    close: () => this.onTransportLost(),
    reconnected: () => void this.rejoinAfterReconnect(),
  };

  private readonly settings: RoomSettingsRequests;

  constructor(private readonly deps: RoomServiceDeps) {
    this.transport = deps.transport;
    this.settings = new RoomSettingsRequests({
      transport: () => this.transport,
      timers: deps.timers,
      state: this.state,
      log: deps.log,
    });
    this.hostExpelExit = new HostExpelExit(deps.timers, deps.log, () => this.state.updateRoom({}));
  }

  getRoomState(): RoomState {
    return this.state.getState();
  }

  subscribeToRoomState(listener: RoomStateListener): () => void {
    return this.state.subscribe(listener);
  }

  setClassService(classService: RoomClassService | null): void {
    this.classService = classService;
  }

  setScreenShareService(service: RoomScreenShareService | null): void {
    this.screenShareService = service;
  }

  hasActiveScreenShare(): boolean {
    return this.activeScreenShare !== null && this.activeScreenShare !== undefined;
  }

  setActiveScreenShare(share: unknown): void {
    this.activeScreenShare = share ?? null;
  }

  updateClassStatus(started: boolean, startedBy?: string | null, startedAt?: string | null): void {
    this.state.updateClassStatus(started, startedBy, startedAt);
  }

  getLastJoinParams(): JoinParams | null {
    return this.lastJoinParams;
  }

  getRecoveryToken(): string | null {
    return this.recoveryToken;
  }

  /** The transport the service speaks on (the connection manager's after a join adopted it). */
  getTransport(): RoomTransport {
    return this.transport;
  }

  // ---- host-expel exit

  beginHostExpelExit(roomId: number | string): void {
    this.hostExpelExit.begin(roomId);
  }

  endHostExpelExit(reason: string): void {
    this.hostExpelExit.end(reason);
  }

  isHostExpelExitActive(roomId: number | string | null | undefined): boolean {
    return this.hostExpelExit.isActive(roomId);
  }

  shouldSkipPeerFanoutForHostExpelExit(
    roomId: number | string | null | undefined,
    fallbackRoomId: number | string | null | undefined,
  ): boolean {
    return this.hostExpelExit.shouldSkipPeerFanout(roomId, fallbackRoomId);
  }

  // ---- listeners

  ensureListenersSetup(): void {
    if (this.listenersOff.length > 0) return;
    const t = this.transport;
    this.listenersOff = [
      t.onMessageType(MsgType.ROOM_STATE_UPDATE, (e) => this.onRoomStateUpdate(e)),
      t.onMessageType(MsgType.ROOM_CLOSED, (e) => this.onRoomClosed(e)),
      t.onMessageType(MsgType.HOST_CONNECTION_STATE, (e) => this.onHostConnectionState(e)),
      t.onMessageType(MsgType.MONITORING_VERBOSE, (e) => this.onMonitoringVerbose(e)),
      t.onMessageType(MsgType.JOIN_ROOM, (e) => this.onJoinReplySeen(e)),
    ];
    for (const [event, handler] of Object.entries(this.transportHandlers)) {
      const name = event as keyof typeof this.transportHandlers;
      t.on?.(name, handler);
      this.listenersOff.push(() => t.off?.(name, handler));
    }
  }

  /** Registers the listeners again, on the current transport. */
  reinitializeListeners(): void {
    for (const off of this.listenersOff.splice(0)) off();
    this.ensureListenersSetup();
  }

  cleanup(): void {
    this.hostExpelExit.end('listeners_cleanup');
    for (const off of this.listenersOff.splice(0)) off();
    this.cancelBusyRetry();
    this.stopRoomGoneWait();
    if (this.membershipHandlerRegistered) registerMembershipRecoveryHandler(null);
    this.membershipHandlerRegistered = false;
  }

  private adoptTransport(transport: RoomTransport): void {
    if (transport === this.transport) return;
    for (const off of this.listenersOff.splice(0)) off();
    this.transport = transport;
    this.ensureListenersSetup();
  }

  private onTransportConnected(): void {
    this.state.setConnectionStatus(true);
  }

  private onTransportLost(): void {
    this.firstDisconnectAt ??= this.deps.timers.now();
    this.state.setConnectionStatus(false);
  }

  // ---- connection notice

  private isRecovering(): boolean {
    return (
      this.rejoinInFlight || this.busyTimer !== null || this.roomRecovery !== null || this.roomGoneWaitStartedAt !== null
    );
  }

  private updateConnectionNotice(): void {
    const notice = this.deps.connectionNotice;
    if (!notice) return;
    const inRoom = this.lastJoinParams !== null;
    try {
      notice.setInRoom(inRoom);
      notice.setRoomRecovering(inRoom && this.isRecovering());
    } catch (error) {
      this.deps.log.warn(`${TAG} Connection notice update failed:`, error);
    }
  }

  // ---- room session

  /** The open room session (the screen-share manager records its shares there). */
  getRoomSession(): RoomSession | null {
    return this.session;
  }

  private beginSession(role: SessionRole): void {
    const state = this.state.getState();
    if (this.session && this.sessionRoomId === state.roomId) return;
    this.session = new RoomSession(role, this.deps.timers.now(), state.clientIds.length, this.problemEvents());
    this.sessionRoomId = state.roomId;
  }

  private endSession(): void {
    const session = this.session;
    this.session = null;
    this.sessionRoomId = null;
    const state = this.state.getState();
    if (session && !isEmptyRoomState(state)) this.writeSessionSummary(session, state);
    this.withLogStore((store) => {
      store.setRoomScope(null);
      store.setVerboseUntil(null);
    });
  }

  private writeSessionSummary(session: RoomSession, state: RoomState): void {
    const summary = session.summary(this.deps.timers.now(), state.clientCount, state.classStarted, this.problemEvents());
    this.monitor('info', 'SESSION_SUMMARY',
      `Room session ended: role=${summary.role} durationMs=${summary.durationMs} peakClients=${summary.peakClientCount} reconnects=${summary.reconnectCount}`,
      summary);
  }

  private setRoomScope(role: SessionRole): void {
    const roomId = this.state.getState().roomId;
    if (roomId !== null) this.withLogStore((store) => store.setRoomScope({ roomId, role }));
  }

  private withLogStore(action: (store: RoomLogStore) => void): void {
    if (!this.deps.logStore) return;
    try {
      action(this.deps.logStore);
    } catch (error) {
      this.deps.log.warn(`${TAG} Log store update failed:`, error);
    }
  }

  private problemEvents(): number {
    try {
      return this.deps.problemEventCount?.() ?? 0;
    } catch {
      return 0;
    }
  }

  getReconnectCount(): number {
    return this.reconnectCount;
  }

  // ---- recovery after a reconnect

  /** After the socket came back: join the room again, backing off while the service answers "server_busy". */
  async rejoinAfterReconnect(): Promise<void> {
    this.cancelBusyRetry();
    const params = this.lastJoinParams;
    if (!params || this.rejoinInFlight) return;
    this.rejoinInFlight = true;
    this.hostOwnJoinKey = null;
    this.updateConnectionNotice();
    try {
      const joined = await this.joinRoom(...(await this.refreshedParams(params)));
      const downtimeMs = this.firstDisconnectAt === null ? 0 : this.deps.timers.now() - this.firstDisconnectAt;
      const attempt = this.busyAttempts + 1;
      this.busyAttempts = 0;
      this.firstDisconnectAt = null;
      this.reconnectCount += 1;
      this.session?.recordReconnect(downtimeMs);
      this.monitor('info', 'SESSION_RECOVERY_OK',
        `Rejoined room after reconnect: roomCode=${String(joined.roomCode)} downtimeMs=${downtimeMs} attempt=${attempt}`);
    } catch (error) {
      if (error instanceof JoinRoomError && error.serverBusy) {
        const delay = busyBackoffMs(error.retryAfterMs, this.busyAttempts, this.deps.random());
        this.busyAttempts += 1;
        this.busyTimer = this.deps.timers.setTimeout(() => {
          this.busyTimer = null;
          this.updateConnectionNotice();
          if (this.lastJoinParams === params && this.transport.isConnected()) void this.rejoinAfterReconnect();
        }, delay);
      } else if (error instanceof JoinRoomError && error.code === 'room_not_found') {
        this.deps.log.warn(`${TAG} Room gone after reconnect event_code=SIGNALING_ROOM_GONE_AFTER_RECONNECT`);
        void this.handleRoomGone('room_gone_after_reconnect');
      } else {
        this.deps.log.warn(`${TAG} Rejoin after reconnect failed:`, error);
      }
    } finally {
      this.rejoinInFlight = false;
      this.updateConnectionNotice();
    }
  }

  isBusyRetryPending(): boolean {
    return this.busyTimer !== null;
  }

  private cancelBusyRetry(): void {
    if (this.busyTimer === null) return;
    this.deps.timers.clearTimeout(this.busyTimer);
    this.busyTimer = null;
  }

  private async freshToken(): Promise<string | null> {
    if (!this.deps.freshAuthToken) return null;
    return this.deps.freshAuthToken(5_000).catch(() => null);
  }

  // A teacher rejoins with a fresh access token when one comes within 5 s; both join records take it.
  private async refreshedParams(params: JoinParams): Promise<[string, string, string | null, Record<string, unknown>]> {
    let token = params.authToken;
    if (params.clientId.startsWith('teacher-')) {
      const fresh = await this.freshToken();
      if (fresh && fresh !== token) {
        token = fresh;
        params.authToken = fresh;
        const success = this.lastSuccessfulJoin;
        if (success && success !== params && success.clientId === params.clientId && success.roomCode === params.roomCode) {
          success.authToken = fresh;
        }
      }
    }
    return [params.clientId, params.roomCode, token, params.profile];
  }

  // ---- membership recovery

  private registerMembershipRecovery(): void {
    this.membershipGate.reset();
    if (this.membershipHandlerRegistered) return;
    this.membershipHandlerRegistered = true;
    registerMembershipRecoveryHandler(() => this.requestMembershipRecovery());
  }

  /** The signalling layer says this client is not in its room any more: rejoin, at most as the gate allows. */
  requestMembershipRecovery(): MembershipRecoveryAnswer {
    const answer = this.membershipGate.request(this.deps.timers.now());
    if (answer === 'exhausted' && this.membershipGate.takeExhaustedLog()) {
      this.deps.log.warn(`${TAG} Membership recovery exhausted event_code=SIGNALING_ROOM_MEMBERSHIP_RECOVERY_EXHAUSTED`);
    }
    if (answer !== 'allowed') return answer;
    const params = this.lastSuccessfulJoin;
    if (!params) {
      this.deps.log.warn(`${TAG} event_code=SIGNALING_ROOM_MEMBERSHIP_RECOVERY_SKIPPED reason=no_previous_join`);
      return answer;
    }
    if (isEmptyRoomState(this.state.getState())) {
      this.deps.log.warn(`${TAG} event_code=SIGNALING_ROOM_MEMBERSHIP_RECOVERY_SKIPPED reason=room_exited`);
      return answer;
    }
    this.deps.log.warn(`${TAG} event_code=SIGNALING_ROOM_MEMBERSHIP_RECOVERY_REJOINING roomCode=${params.roomCode}`);
    void (async () => {
      try {
        await this.joinRoom(...(await this.refreshedParams(params)));
        this.deps.peers.scheduleSurveillanceLaneRebuildAfterRejoin?.('RoomService.membershipRecovery');
      } catch (error) {
        this.deps.log.warn(`${TAG} Membership recovery rejoin failed:`, error);
      }
    })();
    return answer;
  }

  // ---- room gone (the service lost the room: restart, or it closed while this client was away)

  isRoomGoneWaitActive(): boolean {
    return this.roomGoneWaitStartedAt !== null;
  }

  // A teacher holding the room's recovery token can have the service recreate the room under its code.
  private canRecreateRoom(params: JoinParams): boolean {
    return (
      this.recoveryToken !== null &&
      this.recoveryTokenRoomCode === params.roomCode &&
      isTeacherParams(params) &&
      !!params.authToken
    );
  }

  // Any JOIN_ROOM refusal naming "room_not_found" while in a room means the room is gone; a success for the
  // awaited code ends a wait.
  private onJoinReplySeen(envelope: SocketEnvelope): void {
    const params = this.lastJoinParams;
    if (!params) return;
    if (envelope.status === 'success') {
      if (this.roomGoneWaitStartedAt !== null && dataOf(envelope).roomCode === params.roomCode) this.endRoomGoneWait();
      return;
    }
    // The reconnect rejoin handles its own refusal, under its own reason.
    if (this.rejoinInFlight || this.roomGoneWaitStartedAt !== null) return;
    if ((envelope.message ?? '').includes('room_not_found')) {
      void this.handleRoomGone('room_gone_on_join_failure');
    }
  }

  async handleRoomGone(reason: string): Promise<void> {
    const params = this.lastJoinParams;
    if (!params) return;
    const canRecreate = this.canRecreateRoom(params);
    if (this.roomGoneWaitStartedAt === null && canRecreate) {
      const outcome = await this.recoverRoom();
      if (outcome === 'failed') return this.closeGoneRoom(params, reason);
      if (outcome === 'done') return;
    }
    if (this.lastJoinParams !== params) return;
    if (this.roomGoneWaitStartedAt !== null || canRecreate || !isTeacherParams(params)) {
      if (!this.scheduleRoomGoneRejoin(params, reason)) this.closeGoneRoom(params, reason);
      return;
    }
    this.closeGoneRoom(params, reason);
  }

  private closeGoneRoom(params: JoinParams, reason: string): void {
    if (this.lastJoinParams !== params) return;
    this.forcedExit();
    this.deps.emitAppEvent('room-closed', { roomId: null, reason });
  }

  // Waits for the room to come back: a join every 5 to 7 s, for at most 120 s. False once given up.
  private scheduleRoomGoneRejoin(params: JoinParams, reason: string): boolean {
    const now = this.deps.timers.now();
    if (this.roomGoneWaitStartedAt === null) {
      this.roomGoneWaitStartedAt = now;
      this.deps.log.warn(
        `${TAG} Waiting for the room to return event_code=ROOM_GONE_REJOIN_WAIT roomCode=${params.roomCode}` +
          ` reason=${reason}`,
      );
      this.updateConnectionNotice();
    }
    const waited = now - this.roomGoneWaitStartedAt;
    if (waited >= ROOM_GONE_GIVE_UP_MS) {
      this.deps.log.warn(`${TAG} Gave up waiting for the room event_code=ROOM_GONE_REJOIN_GAVE_UP waitedMs=${waited}`);
      this.stopRoomGoneWait();
      return false;
    }
    if (this.roomGoneTimer === null) {
      const delay = ROOM_GONE_REJOIN_BASE_MS + Math.floor(this.deps.random() * ROOM_GONE_REJOIN_JITTER_MS);
      this.roomGoneTimer = this.deps.timers.setTimeout(() => {
        this.roomGoneTimer = null;
        void this.rejoinGoneRoom(params, reason);
      }, delay);
    }
    return true;
  }

  private async rejoinGoneRoom(params: JoinParams, reason: string): Promise<void> {
    const current = this.lastJoinParams;
    if (!current || (current !== params && (current.clientId !== params.clientId || current.roomCode !== params.roomCode))) {
      this.stopRoomGoneWait();
      return;
    }
    try {
      await this.joinRoom(current.clientId, current.roomCode, current.authToken, current.profile, {
        waitForRecreatedRoom: true,
      });
    } catch (error) {
      this.deps.log.warn(`${TAG} Rejoin of the gone room failed:`, error instanceof Error ? error.message : error);
      if (this.roomGoneWaitStartedAt !== null) await this.handleRoomGone(reason);
    }
  }

  private endRoomGoneWait(): void {
    if (this.roomGoneWaitStartedAt === null) return;
    const waitedMs = this.deps.timers.now() - this.roomGoneWaitStartedAt;
    this.deps.log.warn(`${TAG} Room is back event_code=ROOM_GONE_REJOIN_OK waitedMs=${waitedMs}`);
    this.stopRoomGoneWait();
  }

  private stopRoomGoneWait(): void {
    if (this.roomGoneTimer !== null) this.deps.timers.clearTimeout(this.roomGoneTimer);
    this.roomGoneTimer = null;
    if (this.roomGoneWaitStartedAt === null) return;
    this.roomGoneWaitStartedAt = null;
    this.updateConnectionNotice();
  }

  // ---- room recovery after a service restart (teacher)

  /** Has the service recreate the lost room under its code with the recovery token; one recovery at a time. */
  recoverRoom(): Promise<RoomRecoveryOutcome> {
    if (this.roomRecovery) return this.roomRecovery;
    const recovery = this.runRoomRecovery().finally(() => {
      this.roomRecovery = null;
      this.updateConnectionNotice();
    });
    this.roomRecovery = recovery;
    this.updateConnectionNotice();
    return recovery;
  }

  private async runRoomRecovery(): Promise<RoomRecoveryOutcome> {
    const params = this.lastJoinParams;
    const recoveryToken = this.recoveryToken;
    if (!params || !recoveryToken || !params.authToken || !params.profile) {
      this.deps.log.warn(`${TAG} Room recovery impossible event_code=ROOM_RECOVERY_FAILED reason=missing_credentials`);
      return 'failed';
    }
    const token = (await this.freshToken()) ?? params.authToken;
    if (this.lastJoinParams !== params) return 'done';
    const before = this.state.getState();
    const snapshot = {
      classStarted: before.classStarted,
      startedBy: before.startedBy ?? params.clientId,
      sameNetworkOnly: before.sameNetworkOnly === true,
      browserAccessAllowed: before.browserAccessAllowed !== false,
      schoolCode: before.schoolCode,
      targetClasses: before.targetClasses ?? [],
      targetStudents: before.targetStudents ?? [],
      targetGroupNames: before.targetGroupNames ?? [],
    };
    this.deps.log.warn(`${TAG} Recreating the room event_code=ROOM_RECOVERY_ATTEMPT roomCode=${params.roomCode}`);
    try {
      const data = await this.sendRecoveryCreate(params, token, recoveryToken, snapshot.sameNetworkOnly);
      if (this.lastJoinParams !== params) throw new RoomRecoveryRejectedError('superseded');
      this.applyRecoveredRoom(params, token, data);
    } catch (error) {
      if (error instanceof RoomRecoveryRejectedError && error.reason === 'room_in_use') {
        this.deps.log.warn(`${TAG} Room code still in use event_code=ROOM_RECOVERY_ROOM_EXISTS roomCode=${params.roomCode}`);
        return 'room_exists';
      }
      if (error instanceof RoomRecoveryRejectedError && error.reason === 'superseded') return 'done';
      this.deps.log.warn(`${TAG} Room recovery failed event_code=ROOM_RECOVERY_FAILED:`,
        error instanceof Error ? error.message : error);
      return 'failed';
    }
    await this.restoreRoomAfterRecovery(snapshot);
    this.monitor('info', 'ROOM_RECOVERY_OK', `Recreated room after server restart: roomCode=${params.roomCode}`);
    return 'done';
  }

  private async sendRecoveryCreate(
    params: JoinParams,
    token: string,
    recoveryToken: string,
    sameNetworkOnly: boolean,
  ): Promise<Record<string, unknown>> {
    if (!this.transport.isConnected()) await this.connect(params.clientId, token);
    const body = await this.createBody(params.clientId, token, params.profile);
    body.recoveryToken = recoveryToken;
    body.sameNetworkOnly = sameNetworkOnly;
    const reply = await roomRequest(this.transport, this.deps.timers, MsgType.CREATE_ROOM, body, CREATE_ROOM_TIMEOUT_MS,
      () => new Error('CREATE_ROOM_RESPONSE_TIMEOUT'), () => new Error('Failed to send create room message'));
    const data = reply ? dataOf(reply) : {};
    if (!reply || reply.status !== 'success') {
      if (reply?.message === 'room_code_in_use') throw new RoomRecoveryRejectedError('room_in_use');
      throw new Error(reply?.message || 'Failed to create room');
    }
    if (data.recovered !== true || data.roomCode !== params.roomCode) {
      // The service made a new room instead: leave it again, this client wants its old code or nothing.
      this.transport.sendMessage(MsgType.LEAVE_ROOM, { clientId: params.clientId, roomId: data.roomId });
      throw new RoomRecoveryRejectedError('not_recovered');
    }
    return data;
  }

  private applyRecoveredRoom(params: JoinParams, token: string, data: Record<string, unknown>): void {
    const host = textOrNull(data.hostId) ?? textOrNull(data.hostClientId) ?? textOrNull(data.newHostClientId) ??
      params.clientId;
    const roomId = numberOrNull(data.roomId);
    this.roster.reset(roomId);
    this.recoveryToken = textOrNull(data.recoveryToken) ?? this.recoveryToken;
    this.recoveryTokenRoomCode = params.roomCode;
    this.state.setCurrentClient(params.clientId);
    this.state.handleRoomJoined({
      ...this.joinedFrom(data),
      hostId: host,
      isHost: host === params.clientId,
      clientCount: 1,
      clients: undefined,
      joinedAt: new Date(this.deps.timers.now()).toISOString(),
    });
    // The recreated room holds only this client; the others come back with their own joins.
    const self = this.state.getState().clients[params.clientId] ?? withClientCapabilities(params.profile, () => null);
    this.state.updateRoom({ clients: { [params.clientId]: self }, clientIds: [params.clientId] });
    this.transport.setCurrentRoomCode(params.roomCode);
    params.authToken = token;
    this.lastSuccessfulJoin = params;
    if (this.session) this.sessionRoomId = roomId; // the same class session continues in the recreated room
    this.setRoomScope('teacher');
    this.membershipGate.reset();
    this.initializePeers(params.clientId, true);
  }

  private async restoreRoomAfterRecovery(snapshot: {
    classStarted: boolean;
    startedBy: string;
    sameNetworkOnly: boolean;
    browserAccessAllowed: boolean;
    schoolCode: string | null;
    targetClasses: string[];
    targetStudents: string[];
    targetGroupNames: string[];
  }): Promise<void> {
    const roomId = this.state.getState().roomId;
    if (roomId === null) return;
    const step = async (what: string, action: () => Promise<unknown> | unknown) => {
      try {
        await action();
      } catch (error) {
        this.deps.log.warn(`${TAG} Room recovery could not restore ${what}:`, error instanceof Error ? error.message : error);
      }
    };
    if (snapshot.classStarted) {
      await step('the class start', () => {
        if (!this.transport.sendMessage(MsgType.START_CLASS, { roomId, startedBy: snapshot.startedBy })) {
          throw new Error('START_CLASS not sent');
        }
      });
    }
    if (snapshot.sameNetworkOnly) await step('sameNetworkOnly', () => this.updateRoomSettings({ sameNetworkOnly: true }));
    if (!snapshot.browserAccessAllowed) {
      await step('browser access', () => this.updateRoomSettings({ browserAccessAllowed: false }));
    }
    const hasTarget = [snapshot.targetClasses, snapshot.targetStudents, snapshot.targetGroupNames].some((l) => l.length > 0);
    if (snapshot.schoolCode && hasTarget) {
      await step('the class binding', () => this.bindClass(roomId, snapshot.schoolCode!, snapshot.targetClasses,
        snapshot.targetStudents, snapshot.targetGroupNames));
    }
  }

  // ---- create

  async createRoom(clientId: string, authToken: string | null, profile: Record<string, unknown>): Promise<RoomState> {
    this.hostExpelExit.end('room_attempt_start');
    this.ensureListenersSetup();
    try {
      if (!this.transport.isConnected()) await this.transport.connectToProxy(clientId, authToken);
      const t = this.transport;
      const body = await this.createBody(clientId, authToken, profile);
      const reply = await roomRequest(t, this.deps.timers, MsgType.CREATE_ROOM, body, CREATE_ROOM_TIMEOUT_MS, () => {
        this.deps.log.warn(`${TAG} CREATE_ROOM response timeout after ${CREATE_ROOM_TIMEOUT_MS}ms`);
        this.monitor('warn', 'ROOM_CREATE_TIMEOUT', 'CREATE_ROOM response timeout');
        t.disconnect();
        return new Error('CREATE_ROOM_RESPONSE_TIMEOUT');
      }, () => {
        t.disconnect();
        return new Error('Failed to send create room message');
      });
      if (!reply) throw new Error('CREATE_ROOM_RESPONSE_TIMEOUT');
      const data = dataOf(reply);
      if (reply.status !== 'success') {
        this.monitor('error', 'ROOM_CREATE_FAILED', reply.message ?? 'Failed to create room');
        t.disconnect();
        if (data.code !== undefined && data.current_ip !== undefined) {
          throw new CreateRoomBlockedError(String(data.code), data.current_ip, reply.message);
        }
        throw new Error(reply.message || 'Failed to create room');
      }
      const host = textOrNull(data.hostId) ?? textOrNull(data.hostClientId) ?? textOrNull(data.newHostClientId) ??
        textOrNull(data.startedBy) ?? clientId;
      const roomCode = String(data.roomCode ?? '');
      this.roster.reset(numberOrNull(data.roomId));
      const token = textOrNull(data.recoveryToken);
      if (token) {
        this.recoveryToken = token;
        this.recoveryTokenRoomCode = roomCode;
      }
      this.state.setCurrentClient(clientId);
      this.state.handleRoomJoined({
        ...this.joinedFrom(data),
        hostId: host,
        isHost: true,
        clientCount: 1,
        clients: undefined,
        joinedAt: new Date(this.deps.timers.now()).toISOString(),
      });
      this.state.updateRoom({ clients: { [clientId]: body.profile as Record<string, unknown> }, clientIds: [clientId] });
      this.monitor('info', 'ROOM_CREATE_OK', `Room created: roomCode=${roomCode}`);
      t.setCurrentRoomCode(roomCode);
      this.setRoomScope('teacher');
      this.beginSession('teacher');
      this.lastJoinParams = { clientId, roomCode, authToken, profile };
      this.lastSuccessfulJoin = this.lastJoinParams;
      this.updateConnectionNotice();
      this.registerMembershipRecovery();
      this.initializePeers(clientId, true);
      return this.state.getState();
    } catch (error) {
      if (this.transport.isConnected() && !(error instanceof Error && error.message === 'CREATE_ROOM_RESPONSE_TIMEOUT')) {
        this.transport.disconnect();
      }
      throw error;
    }
  }

  private async createBody(clientId: string, authToken: string | null, profile: Record<string, unknown>) {
    const body: Record<string, unknown> = {
      clientId,
      authToken,
      profile: withClientCapabilities(profile, () => this.deps.diagnosticsConsent()),
      networkMode: this.deps.networkMode(),
      browserAccessAllowed: true,
    };
    const localIP = await this.localIp();
    if (localIP) body.localIP = localIP;
    return body;
  }

  // ---- join

  async joinRoom(
    clientId: string,
    roomCode: string,
    authToken: string | null,
    profile: Record<string, unknown>,
    options: JoinOptions = {},
  ): Promise<RoomState> {
    this.hostExpelExit.end('room_attempt_start');
    this.ensureListenersSetup();
    await this.connect(clientId, authToken);
    let lastError: unknown = null;
    for (let attempt = 1; attempt <= JOIN_ROOM_ATTEMPTS; attempt += 1) {
      if (attempt > 1) await sleepOn(this.deps.timers, JOIN_RETRY_DELAY_MS);
      try {
        return await this.joinOnce(clientId, roomCode, authToken, profile, options);
      } catch (error) {
        lastError = error;
        if (!(error instanceof Error) || error.message !== 'JOIN_ROOM_RESPONSE_TIMEOUT') break;
      }
    }
    const keepSocket = lastError instanceof JoinRoomError && (lastError.serverBusy || lastError.code === 'room_not_found');
    if (lastError instanceof Error && lastError.message === 'JOIN_ROOM_RESPONSE_TIMEOUT') {
      this.deps.log.error(`${TAG} JOIN_ROOM failed after ${JOIN_ROOM_ATTEMPTS} attempts`);
    }
    if (!keepSocket && this.transport.isConnected()) this.transport.disconnect();
    throw lastError;
  }

  // Through the connection manager when there is one (it may hand over another transport), else the socket itself.
  private async connect(clientId: string, authToken: string | null): Promise<void> {
    const manager = this.deps.connectionManager;
    if (!manager) {
      if (!this.transport.isConnected()) await this.transport.connectToProxy(clientId, authToken);
      return;
    }
    let timer: unknown = null;
    const timeout = new Promise<never>((_, reject) => {
      timer = this.deps.timers.setTimeout(() => reject(new Error('CONNECTION_TIMEOUT')), CONNECTION_TIMEOUT_MS);
    });
    try {
      await Promise.race([manager.ensureConnection(clientId, authToken), timeout]);
    } finally {
      this.deps.timers.clearTimeout(timer);
    }
    const transport = manager.getTransport();
    if (!transport) throw new Error('TRANSPORT_NOT_READY_AFTER_ENSURE_CONNECTION');
    for (let waited = 0; !transport.isConnected(); waited += TRANSPORT_READY_POLL_MS) {
      if (waited >= TRANSPORT_READY_WAIT_MS) {
        this.monitor('warn', 'ROOM_TRANSPORT_NOT_READY',
          `Transport not connected ${TRANSPORT_READY_WAIT_MS}ms after ensureConnection`);
        throw new Error('TRANSPORT_NOT_READY_AFTER_ENSURE_CONNECTION');
      }
      await sleepOn(this.deps.timers, TRANSPORT_READY_POLL_MS);
    }
    this.adoptTransport(transport);
  }

  private async joinOnce(
    clientId: string,
    roomCode: string,
    authToken: string | null,
    profile: Record<string, unknown>,
    options: JoinOptions,
  ): Promise<RoomState> {
    const t = this.transport;
    const fullProfile = withClientCapabilities(profile, () => this.deps.diagnosticsConsent());
    const body: Record<string, unknown> = { clientId, roomCode, authToken, profile: fullProfile };
    const localIP = await this.localIp();
    if (localIP) body.localIP = localIP;
    const reply = await roomRequest(t, this.deps.timers, MsgType.JOIN_ROOM, body, JOIN_ROOM_TIMEOUT_MS, () => {
      this.monitor('warn', 'ROOM_JOIN_TIMEOUT', `JOIN_ROOM response timeout after ${JOIN_ROOM_TIMEOUT_MS}ms`);
      return new Error('JOIN_ROOM_RESPONSE_TIMEOUT');
    }, (tries) => {
      t.disconnect();
      return new Error(`Failed to send join room message after ${tries} attempts`);
    });
    if (!reply) throw new Error('JOIN_ROOM_RESPONSE_TIMEOUT');
    const data = dataOf(reply);
    if (reply.status !== 'success') throw this.joinRefusal(reply, clientId, roomCode, options);
    try {
      this.applyJoined(clientId, roomCode, data);
    } catch (error) {
      this.monitor('error', 'ROOM_JOIN_FAILED', `JOIN_ROOM reply could not be applied: ${String(error)}`);
      throw error;
    }
    const role: SessionRole = profile.type === 'teacher' ? 'teacher' : 'student';
    this.setRoomScope(role);
    this.beginSession(role);
    this.initializePeers(clientId, profile.type === 'teacher');
    this.lastJoinParams = { clientId, roomCode, authToken, profile };
    this.lastSuccessfulJoin = this.lastJoinParams;
    if (this.roomGoneWaitStartedAt !== null) this.endRoomGoneWait();
    else this.updateConnectionNotice();
    this.registerMembershipRecovery();
    return this.state.getState();
  }

  private joinRefusal(reply: SocketEnvelope, clientId: string, roomCode: string, options: JoinOptions): JoinRoomError {
    const data = dataOf(reply);
    const code = joinFailureCode(reply);
    const message = reply.message || 'Failed to join room';
    if (code === 'server_busy') {
      const retry = numberOrNull(data.retryAfterMs);
      return new JoinRoomError('server_busy', code, true, retry !== null && retry > 0 ? retry : null);
    }
    if (message.includes('room_not_found')) {
      if (options.waitForRecreatedRoom || this.roomGoneWaitStartedAt !== null) {
        return new JoinRoomError(message, 'room_not_found');
      }
      const params = this.lastJoinParams;
      if (params && params.clientId === clientId && params.roomCode === roomCode && this.canRecreateRoom(params)) {
        this.deps.log.warn(`${TAG} JOIN_ROOM room gone, keeping connection for room recovery`);
        return new JoinRoomError(message, 'room_not_found');
      }
    }
    this.monitor('error', 'ROOM_JOIN_FAILED', `JOIN_ROOM failed: code=${code}`);
    this.transport.disconnect();
    return new JoinRoomError(message, code);
  }

  private applyJoined(clientId: string, roomCode: string, data: Record<string, unknown>) {
    const t = this.transport;
    this.state.setCurrentClient(clientId);
    this.roster.reset(numberOrNull(data.roomId));
    this.state.handleRoomJoined({
      ...this.joinedFrom(data),
      isHost: data.isHost === true,
      joinedAt: textOrNull(data.joinedAt) ?? (typeof data.joinedAt === 'number'
        ? new Date(data.joinedAt).toISOString()
        : new Date(this.deps.timers.now()).toISOString()),
    });
    this.recoverHostOwnJoin(clientId, data.activeStreams);
    t.setCurrentRoomCode(roomCode);
    const activeStreams = Array.isArray(data.activeStreams) ? data.activeStreams : [];
    if (activeStreams.length > 0) {
      this.deps.timers.setTimeout(() => this.handActiveStreamsToScreenShare(activeStreams), 100);
    }
    this.monitor('info', 'ROOM_JOIN_OK', `Joined room: roomCode=${roomCode}`);
    this.checkNetworkMode(textOrNull(data.networkMode), data.isHost === true);
  }

  // The room's network mode wins over a stored one that differs, unless this client hosts the room.
  private checkNetworkMode(roomMode: string | null, isHost: boolean): void {
    if (!roomMode) return;
    const stored = this.deps.networkMode();
    if (roomMode === stored) return;
    this.deps.log.warn(`${TAG} Network mode mismatch: room=${roomMode} stored=${stored}`);
    if (!isHost) this.deps.setNetworkMode?.(roomMode);
  }

  private handActiveStreamsToScreenShare(activeStreams: unknown[]): void {
    if (this.screenShareService) this.screenShareService.handleActiveStreamsOnJoin(activeStreams);
    else this.deps.peers.handleActiveStreamsOnJoin?.(activeStreams);
  }

  /** Joins again with the last join parameters, deferring with the busy back-off while the service is busy. */
  async rejoinAfterBusy(attempt = 0): Promise<RoomState> {
    const params = this.lastJoinParams ?? this.lastSuccessfulJoin;
    if (!params) throw new Error('Not in a room');
    try {
      return await this.joinRoom(params.clientId, params.roomCode, params.authToken, params.profile);
    } catch (error) {
      if (!(error instanceof JoinRoomError) || !error.serverBusy) throw error;
      await sleepOn(this.deps.timers, busyBackoffMs(error.retryAfterMs, attempt, this.deps.random()));
      return this.rejoinAfterBusy(attempt + 1);
    }
  }

  // A teacher host that (re)joined its running class tells the students to send to it again and re-offers its
  // share, once per distinct room membership.
  private recoverHostOwnJoin(joinedId: string, activeStreams: unknown): void {
    const state = this.state.getState();
    if (joinedId !== state.currentClientId || !joinedId.startsWith('teacher-')) return;
    if (state.hostId !== joinedId || !state.classStarted) return;
    const studentIds = state.clientIds.filter((id) => STUDENT_PREFIXES.some((prefix) => id.startsWith(prefix))).sort();
    if (studentIds.length === 0) return;
    const streamIds = (Array.isArray(activeStreams) ? activeStreams : [])
      .map((s) => (s && typeof s === 'object' ? (s as Record<string, unknown>).clientId : s))
      .filter((id): id is string => typeof id === 'string')
      .sort();
    const key = [state.roomId, joinedId, state.hostId, streamIds.join(','), studentIds.join(',')].join('|');
    if (key === this.hostOwnJoinKey) return;
    this.hostOwnJoinKey = key;
    const source = 'RoomService.hostOwnJoinRecovery';
    const peers = this.deps.peers;
    Promise.resolve()
      .then(async () => {
        await peers.dispatchTeacherRejoinContextForStudents?.(studentIds, source);
        await peers.recoverTeacherShareAfterOwnRejoin?.(source);
      })
      .catch((error: unknown) => {
        this.monitor('warn', 'ROOM_REJOIN_RECOVERY_FAILED', `Host own-join recovery failed: ${String(error)}`);
      });
  }

  // ---- leave

  async leaveRoom(): Promise<void> {
    const state = this.state.getState();
    if (state.roomId === null || !state.currentClientId) throw new Error('Not in a room');
    const reply = await roomRequest(this.transport, this.deps.timers, MsgType.LEAVE_ROOM,
      { clientId: state.currentClientId, roomId: state.roomId }, LEAVE_ROOM_TIMEOUT_MS, () => {
        this.deps.log.warn(`${TAG} LEAVE_ROOM ACK timeout, applying forced exit`);
        return null;
      }, () => {
        this.forcedExit();
        return new Error('Failed to send leave room message');
      }, 1);
    if (reply && reply.status !== 'success') {
      this.endSession();
      throw new Error(reply.message || 'Failed to leave room');
    }
    this.forcedExit();
  }

  forcedExit(): void {
    this.activeScreenShare = null;
    this.hostOwnJoinKey = null;
    this.lastJoinParams = null;
    this.recoveryToken = null;
    this.recoveryTokenRoomCode = null;
    this.cancelBusyRetry();
    this.stopRoomGoneWait();
    this.updateConnectionNotice();
    this.endSession();
    this.transport.setCurrentRoomCode(null);
    this.state.handleRoomLeft();
  }

  // ---- host and settings

  /** Hands the host role to another member; whether the request went out. */
  changeHost(newHostId: string): boolean {
    try {
      return this.transport.sendMessage(MsgType.HOST_CHANGE, { newHostId });
    } catch (error) {
      this.deps.log.warn(`${TAG} HOST_CHANGE not sent:`, error);
      return false;
    }
  }

  updateRoomSettings(patch: RoomSettingsPatch): Promise<Record<string, unknown>> {
    return this.settings.updateRoomSettings(patch);
  }

  bindClass(
    roomId: number,
    schoolCode: string,
    targetClasses: string[],
    targetStudents: string[] = [],
    targetGroupNames: string[] = [],
  ): Promise<Record<string, unknown>> {
    return this.settings.bindClass(roomId, schoolCode, targetClasses, targetStudents, targetGroupNames);
  }

  unbindClass(roomId: number, grade?: string | null, cls?: string | null): Promise<Record<string, unknown>> {
    return this.settings.unbindClass(roomId, grade, cls);
  }

  // ---- pushed messages

  private onRoomStateUpdate(envelope: SocketEnvelope): void {
    if (envelope.status !== 'success') return;
    const event = dataOf(envelope) as RoomStateEvent;
    const type = event.eventType;
    const clientId = typeof event.clientId === 'string' ? event.clientId : '';
    if (type === 'join' || type === 'leave') {
      this.membershipSeq += 1;
      const admitted = this.floodGuard.admit(clientId, this.deps.timers.now());
      if (admitted) {
        const suppressed = admitted.suppressedSinceLast;
        this.monitor(suppressed > 0 ? 'warn' : 'info', 'ROOM_MEMBERSHIP_EVT',
          `Room membership ${type} clientId=${clientId} clientCount=${String(event.clientCount)} seq=${this.membershipSeq}`,
          suppressed > 0 ? { suppressedSinceLast: suppressed } : undefined);
      }
    } else {
      this.monitor('info', 'ROOM_STATE_EVT', `Room state ${String(type)}`);
    }
    this.session?.notePeak(event.clientCount);
    const result = mergeRoomStateUpdate(this.state, event, this.roster);
    if (result.outOfOrder) this.deps.log.warn(`${TAG} Roster revision out of order:`, result.outOfOrder);
    if (result.classEnded) this.classService?.notifyClassEndedFromRoomState(event.clientId, event.updatedAt);
    const self = this.state.getState().currentClientId;
    if (this.hostExpelExit.shouldSkipPeerFanout(event.roomId, this.state.getState().roomId)) return;
    if (type === 'join' && clientId && clientId !== self) this.deps.peers.notifyParticipantJoined?.(clientId);
    if (type === 'join' && clientId && clientId === self) this.recoverHostOwnJoin(clientId, event.activeStreams);
    if (type === 'leave' && clientId && clientId !== self) this.deps.peers.notifyParticipantLeft?.(clientId);
    if (type === 'join' && Array.isArray(event.activeStreams)) {
      if (clientId === self) this.handActiveStreamsToScreenShare(event.activeStreams);
      else this.deps.peers.updateActiveStreamsFromRoomState?.(event.activeStreams);
    }
  }

  private onRoomClosed(envelope: SocketEnvelope): void {
    // A closure of another room (stale, or forged by a member) leaves this class alone.
    if (envelope.status !== 'success' || !this.isCurrentRoom(this.payloadOf(envelope).roomId)) return;
    this.forcedExit();
    this.deps.emitAppEvent('room-closed', envelope.data ?? null);
  }

  private payloadOf(envelope: SocketEnvelope): Record<string, unknown> {
    const body = envelope.body && typeof envelope.body === 'object' ? (envelope.body as Record<string, unknown>) : {};
    return { ...body, ...dataOf(envelope) };
  }

  private isCurrentRoom(roomId: unknown): boolean {
    const current = this.state.getState().roomId;
    const id = typeof roomId === 'string' ? roomId.trim() : roomId;
    return current !== null && (typeof id === 'number' || typeof id === 'string') && String(id) === String(current);
  }

  private onHostConnectionState(envelope: SocketEnvelope): void {
    const payload = this.payloadOf(envelope);
    if (typeof payload.connected !== 'boolean' || !this.isCurrentRoom(payload.roomId)) {
      this.deps.log.warn(`${TAG} HOST_CONNECTION_STATE ignored - not for this room or unreadable`);
      return;
    }
    this.state.setHostConnectionLost(!payload.connected);
  }

  // The service opens (or closes) a window in which the log store uploads everything for this room.
  private onMonitoringVerbose(envelope: SocketEnvelope): void {
    applyVerboseOrder(this.payloadOf(envelope), {
      isCurrentRoom: (roomId) => this.isCurrentRoom(roomId),
      logStore: this.deps.logStore,
      now: this.deps.timers.now(),
      warn: (message) => this.deps.log.warn(message),
      monitor: (event) => this.deps.monitor(event),
    });
  }

  // ---- helpers

  private joinedFrom(data: Record<string, unknown>): JoinedRoom {
    const clients = data.clients && typeof data.clients === 'object'
      ? (data.clients as JoinedRoom['clients'])
      : undefined;
    return {
      roomId: numberOrNull(data.roomId),
      roomCode: textOrNull(data.roomCode),
      hostId: textOrNull(data.hostId) ?? textOrNull(data.hostClientId) ?? textOrNull(data.newHostClientId),
      isHost: data.isHost === true,
      clientCount: numberOrNull(data.clientCount) ?? undefined,
      classStarted: data.classStarted === true,
      startedBy: textOrNull(data.startedBy),
      startedAt: textOrNull(data.startedAt),
      clients,
      joinedAt: null,
      roomType: textOrNull(data.roomType),
      networkMode: textOrNull(data.networkMode),
      sameNetworkOnly: typeof data.sameNetworkOnly === 'boolean' ? data.sameNetworkOnly : undefined,
      browserAccessAllowed: typeof data.browserAccessAllowed === 'boolean' ? data.browserAccessAllowed : undefined,
    };
  }

  private initializePeers(clientId: string, isTeacher: boolean): void {
    const mode = this.deps.networkMode();
    if (mode !== 'webrtc_p2p' || !this.deps.peers.initialize) return;
    const roomId = this.state.getState().roomId;
    Promise.resolve()
      .then(() => this.deps.peers.initialize?.(clientId, roomId, isTeacher, mode, ''))
      .catch((error: unknown) => this.deps.log.warn(`${TAG} WebRTC initialize failed:`, error));
  }

  private async localIp(): Promise<string | null> {
    try {
      return await this.deps.localIp();
    } catch (error) {
      this.deps.log.warn(`${TAG} Failed to get preferred LAN IP:`, error);
      return null;
    }
  }

  private monitor(level: RoomMonitorEvent['level'], eventCode: string, message: string, extra?: Record<string, unknown>) {
    this.deps.monitor({ level, eventCode, message, ...(extra ? { context: extra } : {}) });
  }
}
