// `RoomService`: this client's membership of a class room on the service socket. It creates and joins rooms,
// waits for their replies with fixed timeouts and retries, keeps the shared room state and merges the roster
// updates the service pushes. Single page thread; timers and randomness are injected.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import type { Timers } from '../http/timers';
import { withClientCapabilities } from './capabilities';
import { registerMembershipRecoveryHandler, type MembershipRecoveryAnswer } from './membershipRecovery';
import { busyBackoffMs, MembershipFloodGuard, MembershipRecoveryGate } from './recoveryPolicy';
import { isEmptyRoomState, RoomStateManager, type JoinedRoom, type RoomState, type RoomStateListener } from './roomState';
import { RoomSession, type SessionRole } from './roomSession';
import { mergeRoomStateUpdate, RosterRevision, type RoomStateEvent } from './roomStateUpdate';

const TAG = '[RoomService]';
export const CREATE_ROOM_TIMEOUT_MS = 8_000;
export const JOIN_ROOM_TIMEOUT_MS = 8_000;
export const JOIN_ROOM_ATTEMPTS = 3;
export const JOIN_RETRY_DELAY_MS = 500;
export const LEAVE_ROOM_TIMEOUT_MS = 3_000;
export const SEND_RETRY_DELAY_MS = 1_000;
export const SEND_TRIES = 3;

/** The socket as the room service uses it (the service socket bridge). */
export interface RoomTransport {
  isConnected(): boolean;
  connectToProxy(clientId: string, authToken: string | null): Promise<unknown>;
  disconnect(): void;
  sendMessage(msgType: number, body: unknown): boolean;
  onMessageType(msgType: number, handler: (envelope: SocketEnvelope) => void): () => void;
  setCurrentRoomCode(code: string | null): void;
  on?(event: 'open' | 'reconnected' | 'disconnected' | 'close', handler: () => void): void;
  off?(event: 'open' | 'reconnected' | 'disconnected' | 'close', handler: () => void): void;
}

/** The WebRTC and screen-share services the room service tells about membership; members not set are skipped. */
export interface RoomPeers {
  initialize?(clientId: string, roomId: number | null, isTeacher: boolean, networkMode: string, serverUrl: string):
    Promise<unknown> | unknown;
  notifyParticipantJoined?(clientId: string): void;
  notifyParticipantLeft?(clientId: string): void;
  handleActiveStreamsOnJoin?(activeStreams: unknown[]): void;
  updateActiveStreamsFromRoomState?(activeStreams: unknown[]): void;
  scheduleSurveillanceLaneRebuildAfterRejoin?(reason: string): void;
}

export interface RoomMonitorEvent {
  level: 'info' | 'warn' | 'error';
  eventCode: string;
  message: string;
  context?: Record<string, unknown>;
}

export interface RoomServiceDeps {
  transport: RoomTransport;
  timers: Timers;
  random(): number;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  monitor(event: RoomMonitorEvent): void;
  peers: RoomPeers;
  /** The stored network mode ("webrtc_p2p" when it cannot be read). */
  networkMode(): string;
  /** The preferred LAN address; a failure leaves localIP out. */
  localIp(): Promise<string>;
  /** The telemetry consent; null or a throw leaves it out. */
  diagnosticsConsent(): boolean | null;
  emitAppEvent(name: string, data: unknown): void;
  /** A teacher's fresh access token for a rejoin (null when none came). */
  freshAuthToken?(timeoutMs: number): Promise<string | null>;
  /** The log store's count of problem events so far. */
  problemEventCount?(): number;
}

/** The class service as the room service tells it about a class end it learnt from the room state. */
export interface RoomClassService {
  notifyClassEndedFromRoomState(endedBy: string | undefined, endedAt: string | null | undefined): void;
}

export interface JoinParams {
  clientId: string;
  roomCode: string;
  authToken: string | null;
  profile: Record<string, unknown>;
}

export class JoinRoomError extends Error {
  constructor(
    message: string,
    readonly code: string,
    readonly serverBusy = false,
    readonly retryAfterMs: number | null = null,
  ) {
    super(message);
  }
}

export class CreateRoomBlockedError extends Error {
  constructor(
    readonly code: string,
    readonly currentIP: unknown,
    message?: string,
  ) {
    super(message || `Create room blocked: ${code}`);
  }
}

const CODE_PATTERN = /^[a-z][a-z0-9_]{0,63}$/;
const dataOf = (envelope: SocketEnvelope): Record<string, unknown> =>
  envelope.data && typeof envelope.data === 'object' ? (envelope.data as Record<string, unknown>) : {};
const textOrNull = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
const numberOrNull = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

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
  private listenersOff: (() => void)[] = [];
  private lastJoinParams: JoinParams | null = null;
  private lastSuccessfulJoin: JoinParams | null = null;
  private recoveryToken: string | null = null;
  private membershipSeq = 0;
  private classService: RoomClassService | null = null;
  private readonly membershipGate = new MembershipRecoveryGate();
  private membershipHandlerRegistered = false;
  private rejoinInFlight = false;
  private busyTimer: unknown = null;
  private busyAttempts = 0;
  private firstDisconnectAt: number | null = null;
  private reconnectCount = 0;
  private session: RoomSession | null = null;
  private sessionRoomId: number | null = null;
  private readonly transportHandlers = {
    open: () => this.state.setConnectionStatus(true),
    disconnected: () => this.onTransportLost(),
    close: () => this.onTransportLost(),
    reconnected: () => void this.rejoinAfterReconnect(),
  };

  constructor(private readonly deps: RoomServiceDeps) {}

  getRoomState(): RoomState {
    return this.state.getState();
  }

  subscribeToRoomState(listener: RoomStateListener): () => void {
    return this.state.subscribe(listener);
  }

  setClassService(classService: RoomClassService | null): void {
    this.classService = classService;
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

  ensureListenersSetup(): void {
    if (this.listenersOff.length > 0) return;
    const t = this.deps.transport;
    this.listenersOff = [
      t.onMessageType(MsgType.ROOM_STATE_UPDATE, (e) => this.onRoomStateUpdate(e)),
      t.onMessageType(MsgType.ROOM_CLOSED, (e) => this.onRoomClosed(e)),
      t.onMessageType(MsgType.HOST_CONNECTION_STATE, (e) => this.onHostConnectionState(e)),
    ];
    for (const [event, handler] of Object.entries(this.transportHandlers)) {
      const name = event as keyof typeof this.transportHandlers;
      t.on?.(name, handler);
      this.listenersOff.push(() => t.off?.(name, handler));
    }
  }

  cleanup(): void {
    for (const off of this.listenersOff.splice(0)) off();
    this.cancelBusyRetry();
    if (this.membershipHandlerRegistered) registerMembershipRecoveryHandler(null);
    this.membershipHandlerRegistered = false;
  }

  private onTransportLost(): void {
    this.firstDisconnectAt ??= this.deps.timers.now();
    this.state.setConnectionStatus(false);
  }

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
    if (!session || isEmptyRoomState(state)) return;
    const summary = session.summary(this.deps.timers.now(), state.clientCount, state.classStarted, this.problemEvents());
    this.monitor('info', 'SESSION_SUMMARY',
      `Room session ended: role=${summary.role} durationMs=${summary.durationMs} peakClients=${summary.peakClientCount} reconnects=${summary.reconnectCount}`,
      summary);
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

  // ---- recovery

  /** After the socket came back: join the room again, backing off while the service answers "server_busy". */
  async rejoinAfterReconnect(): Promise<void> {
    this.cancelBusyRetry();
    const params = this.lastJoinParams;
    if (!params || this.rejoinInFlight) return;
    this.rejoinInFlight = true;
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
          if (this.lastJoinParams === params && this.deps.transport.isConnected()) void this.rejoinAfterReconnect();
        }, delay);
      } else if (error instanceof JoinRoomError && error.code === 'room_not_found') {
        this.deps.log.warn(`${TAG} Room gone after reconnect event_code=SIGNALING_ROOM_GONE_AFTER_RECONNECT`);
      } else {
        this.deps.log.warn(`${TAG} Rejoin after reconnect failed:`, error);
      }
    } finally {
      this.rejoinInFlight = false;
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

  // A teacher rejoins with a fresh access token when one comes within 5 s; both join records take it.
  private async refreshedParams(params: JoinParams): Promise<[string, string, string | null, Record<string, unknown>]> {
    let token = params.authToken;
    if (params.clientId.startsWith('teacher-') && this.deps.freshAuthToken) {
      const fresh = await this.deps.freshAuthToken(5_000).catch(() => null);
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

  // ---- create

  async createRoom(clientId: string, authToken: string | null, profile: Record<string, unknown>): Promise<RoomState> {
    const t = this.deps.transport;
    this.ensureListenersSetup();
    try {
      if (!t.isConnected()) await t.connectToProxy(clientId, authToken);
      const fullProfile = withClientCapabilities(profile, () => this.deps.diagnosticsConsent());
      const networkMode = this.deps.networkMode();
      const body: Record<string, unknown> = {
        clientId,
        authToken,
        profile: fullProfile,
        networkMode,
        browserAccessAllowed: true,
      };
      const localIP = await this.localIp();
      if (localIP) body.localIP = localIP;
      const reply = await this.request(MsgType.CREATE_ROOM, body, CREATE_ROOM_TIMEOUT_MS, () => {
        this.deps.log.warn(`${TAG} CREATE_ROOM response timeout after ${CREATE_ROOM_TIMEOUT_MS}ms`);
        this.monitor('warn', 'ROOM_CREATE_TIMEOUT', 'CREATE_ROOM response timeout');
        t.disconnect();
        return new Error('CREATE_ROOM_RESPONSE_TIMEOUT');
      }, () => {
        t.disconnect();
        return new Error('Failed to send create room message');
      });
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
      this.roster.reset(numberOrNull(data.roomId));
      this.recoveryToken = textOrNull(data.recoveryToken) ?? this.recoveryToken;
      this.state.setCurrentClient(clientId);
      this.state.handleRoomJoined({
        ...this.joinedFrom(data),
        hostId: host,
        isHost: true,
        clientCount: 1,
        clients: undefined,
        joinedAt: new Date(this.deps.timers.now()).toISOString(),
      });
      this.state.updateRoom({ clients: { [clientId]: fullProfile }, clientIds: [clientId] });
      this.monitor('info', 'ROOM_CREATE_OK', `Room created: roomCode=${String(data.roomCode)}`);
      const roomCode = String(data.roomCode ?? '');
      t.setCurrentRoomCode(roomCode);
      this.lastJoinParams = { clientId, roomCode, authToken, profile };
      this.lastSuccessfulJoin = this.lastJoinParams;
      this.beginSession('teacher');
      this.registerMembershipRecovery();
      this.initializePeers(clientId, true);
      return this.state.getState();
    } catch (error) {
      if (t.isConnected() && !(error instanceof Error && error.message === 'CREATE_ROOM_RESPONSE_TIMEOUT')) {
        t.disconnect();
      }
      throw error;
    }
  }

  // ---- join

  async joinRoom(
    clientId: string,
    roomCode: string,
    authToken: string | null,
    profile: Record<string, unknown>,
  ): Promise<RoomState> {
    const t = this.deps.transport;
    this.ensureListenersSetup();
    if (!t.isConnected()) await t.connectToProxy(clientId, authToken);
    let lastError: unknown = null;
    for (let attempt = 1; attempt <= JOIN_ROOM_ATTEMPTS; attempt += 1) {
      if (attempt > 1) await this.sleep(JOIN_RETRY_DELAY_MS);
      try {
        return await this.joinOnce(clientId, roomCode, authToken, profile);
      } catch (error) {
        lastError = error;
        if (!(error instanceof Error) || error.message !== 'JOIN_ROOM_RESPONSE_TIMEOUT') break;
      }
    }
    const keepSocket = lastError instanceof JoinRoomError && (lastError.serverBusy || lastError.code === 'room_not_found');
    if (lastError instanceof Error && lastError.message === 'JOIN_ROOM_RESPONSE_TIMEOUT') {
      this.deps.log.error(`${TAG} JOIN_ROOM failed after ${JOIN_ROOM_ATTEMPTS} attempts`);
    }
    if (!keepSocket && t.isConnected()) t.disconnect();
    throw lastError;
  }

  private async joinOnce(
    clientId: string,
    roomCode: string,
    authToken: string | null,
    profile: Record<string, unknown>,
  ): Promise<RoomState> {
    const t = this.deps.transport;
    const fullProfile = withClientCapabilities(profile, () => this.deps.diagnosticsConsent());
    const body: Record<string, unknown> = { clientId, roomCode, authToken, profile: fullProfile };
    const localIP = await this.localIp();
    if (localIP) body.localIP = localIP;
    const reply = await this.request(MsgType.JOIN_ROOM, body, JOIN_ROOM_TIMEOUT_MS, () => {
      this.monitor('warn', 'ROOM_JOIN_TIMEOUT', `JOIN_ROOM response timeout after ${JOIN_ROOM_TIMEOUT_MS}ms`);
      return new Error('JOIN_ROOM_RESPONSE_TIMEOUT');
    }, (tries) => {
      t.disconnect();
      return new Error(`Failed to send join room message after ${tries} attempts`);
    });
    const data = dataOf(reply);
    if (reply.status !== 'success') {
      const code = joinFailureCode(reply);
      const message = reply.message || 'Failed to join room';
      if (code === 'server_busy') {
        const retry = numberOrNull(data.retryAfterMs);
        throw new JoinRoomError('server_busy', code, true, retry !== null && retry > 0 ? retry : null);
      }
      if (message.includes('room_not_found')) throw new JoinRoomError(message, 'room_not_found');
      this.monitor('error', 'ROOM_JOIN_FAILED', `JOIN_ROOM failed: code=${code}`);
      t.disconnect();
      throw new JoinRoomError(message, code);
    }
    this.state.setCurrentClient(clientId);
    this.roster.reset(numberOrNull(data.roomId));
    this.state.handleRoomJoined({
      ...this.joinedFrom(data),
      isHost: data.isHost === true,
      joinedAt: textOrNull(data.joinedAt) ?? (typeof data.joinedAt === 'number'
        ? new Date(data.joinedAt).toISOString()
        : new Date(this.deps.timers.now()).toISOString()),
    });
    t.setCurrentRoomCode(roomCode);
    const activeStreams = Array.isArray(data.activeStreams) ? data.activeStreams : [];
    if (activeStreams.length > 0) {
      this.deps.timers.setTimeout(() => this.deps.peers.handleActiveStreamsOnJoin?.(activeStreams), 100);
    }
    this.monitor('info', 'ROOM_JOIN_OK', `Joined room: roomCode=${roomCode}`);
    this.lastJoinParams = { clientId, roomCode, authToken, profile };
    this.lastSuccessfulJoin = this.lastJoinParams;
    this.beginSession(profile.type === 'teacher' ? 'teacher' : 'student');
    this.registerMembershipRecovery();
    this.initializePeers(clientId, profile.type === 'teacher');
    return this.state.getState();
  }

  /** Joins again with the last join parameters, deferring with the busy back-off while the service is busy. */
  async rejoinAfterBusy(attempt = 0): Promise<RoomState> {
    const params = this.lastJoinParams ?? this.lastSuccessfulJoin;
    if (!params) throw new Error('Not in a room');
    try {
      return await this.joinRoom(params.clientId, params.roomCode, params.authToken, params.profile);
    } catch (error) {
      if (!(error instanceof JoinRoomError) || !error.serverBusy) throw error;
      await this.sleep(busyBackoffMs(error.retryAfterMs, attempt, this.deps.random()));
      return this.rejoinAfterBusy(attempt + 1);
    }
  }

  // ---- leave

  async leaveRoom(): Promise<void> {
    const state = this.state.getState();
    if (state.roomId === null || !state.currentClientId) throw new Error('Not in a room');
    const reply = await this.request(MsgType.LEAVE_ROOM, { clientId: state.currentClientId, roomId: state.roomId },
      LEAVE_ROOM_TIMEOUT_MS, () => {
        this.deps.log.warn(`${TAG} LEAVE_ROOM ACK timeout, applying forced exit`);
        return null;
      }, () => {
        this.forcedExit();
        return new Error('Failed to send leave room message');
      }, 1).catch((error: unknown) => {
      if (error === null) return null;
      throw error;
    });
    if (reply && reply.status !== 'success') {
      this.endSession();
      throw new Error(reply.message || 'Failed to leave room');
    }
    this.forcedExit();
  }

  forcedExit(): void {
    this.endSession();
    this.lastJoinParams = null;
    this.recoveryToken = null;
    this.deps.transport.setCurrentRoomCode(null);
    this.state.handleRoomLeft();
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
    if (type === 'join' && clientId && clientId !== self) this.deps.peers.notifyParticipantJoined?.(clientId);
    if (type === 'leave' && clientId && clientId !== self) this.deps.peers.notifyParticipantLeft?.(clientId);
    if (type === 'join' && Array.isArray(event.activeStreams)) {
      if (clientId === self) this.deps.peers.handleActiveStreamsOnJoin?.(event.activeStreams);
      else this.deps.peers.updateActiveStreamsFromRoomState?.(event.activeStreams);
    }
  }

  private onRoomClosed(envelope: SocketEnvelope): void {
    if (envelope.status !== 'success') return;
    this.forcedExit();
    this.deps.emitAppEvent('room-closed', envelope.data ?? null);
  }

  private onHostConnectionState(envelope: SocketEnvelope): void {
    const payload = { ...((envelope.body as Record<string, unknown>) ?? {}), ...dataOf(envelope) };
    const roomId = typeof payload.roomId === 'string' ? payload.roomId.trim() : payload.roomId;
    const current = this.state.getState().roomId;
    if (typeof payload.connected !== 'boolean' || current === null || String(roomId) !== String(current)) {
      this.deps.log.warn(`${TAG} HOST_CONNECTION_STATE ignored - not for this room or unreadable`);
      return;
    }
    this.state.setHostConnectionLost(!payload.connected);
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

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, ms));
  }

  private monitor(level: RoomMonitorEvent['level'], eventCode: string, message: string, extra?: Record<string, unknown>) {
    this.deps.monitor({ level, eventCode, message, ...(extra ? { context: extra } : {}) });
  }

  /**
   * Sends a request and settles with the first reply of its number after sending (replies carry no request id),
   * or rejects with the timeout's error. Sending is tried up to `tries` times, 1 s apart.
   */
  private request(
    msgType: number,
    body: unknown,
    timeoutMs: number,
    onTimeout: () => Error | null,
    onUnsent: (tries: number) => Error,
    tries = SEND_TRIES,
  ): Promise<SocketEnvelope> {
    const { transport: t, timers } = this.deps;
    return new Promise<SocketEnvelope>((resolve, reject) => {
      let settled = false;
      let off: () => void = () => undefined;
      const timer = timers.setTimeout(() => finish(() => reject(onTimeout())), timeoutMs);
      const finish = (action: () => void) => {
        if (settled) return;
        settled = true;
        timers.clearTimeout(timer);
        off();
        action();
      };
      off = t.onMessageType(msgType, (envelope) => finish(() => resolve(envelope)));
      if (settled) return; // a reply queued before this request settled it already
      void (async () => {
        for (let attempt = 1; attempt <= tries && !settled; attempt += 1) {
          if (!t.isConnected()) {
            if (tries === 1) break;
            await this.sleep(SEND_RETRY_DELAY_MS);
            if (!t.isConnected()) continue;
          }
          let sent = false;
          try {
            sent = t.sendMessage(msgType, body);
          } catch {
            sent = false;
          }
          if (sent) return;
          if (attempt < tries) await this.sleep(SEND_RETRY_DELAY_MS);
        }
        finish(() => reject(onUnsent(tries)));
      })();
    });
  }
}
