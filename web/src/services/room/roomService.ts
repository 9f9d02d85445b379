// `RoomService`: this client's membership of a class room on the service socket. It creates and joins rooms,
// waits for their replies with fixed timeouts and retries, keeps the shared room state and merges the roster
// updates the service pushes. Single page thread; timers and randomness are injected.
import type { TargetStudent } from '../classBinding/model';
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { withClientCapabilities } from './capabilities';
import { HostExpelExit } from './hostExpelExit';
import { followRoomNetworkMode, joinRefusal, type JoinRefusalSide } from './joinRefusal';
import { registerMembershipRecoveryHandler, type MembershipRecoveryAnswer } from './membershipRecovery';
import { isTeacherParams, RoomRecovery } from './roomRecovery';
import { connectForRoom } from './roomConnection';
import { CREATE_ROOM_TIMEOUT_MS, enterRecreatedRoom, recreateRoom, requestRecreation } from './roomRecreation';
import { dataOf, hostOf, joinedFrom, numberOrNull, payloadOf, textOrNull } from './roomReplies';
import { RoomPushes } from './roomPushes';
import { RoomSessionLog } from './roomSessionLog';
import { isEmptyRoomState, RoomStateManager, type RoomState, type RoomStateListener } from './roomState';
import { RoomSession, type SessionRole } from './roomSession';
import { roomRequest, sleepOn } from './roomRequest';
import {
  CreateRoomBlockedError,
  JoinRoomError,
  type JoinOptions,
  type JoinParams,
  type RoomMonitorEvent,
  type RoomRecoveryOutcome,
  type RoomScreenShareService,
  type RoomServiceDeps,
  type RoomTransport,
  type RoomClassService,
} from './roomServiceTypes';
import { RoomSettingsRequests, type RoomSettingsPatch } from './roomSettingsRequests';
import { RosterRevision } from './roomStateUpdate';
import { fromRoomHost } from './hostOnly';

const TAG = '[RoomService]';
const JOIN_ROOM_TIMEOUT_MS = 8_000;
const JOIN_ROOM_ATTEMPTS = 3;
const JOIN_RETRY_DELAY_MS = 500;
const LEAVE_ROOM_TIMEOUT_MS = 3_000;
export * from './roomServiceTypes';

export class RoomService {
  private readonly state = new RoomStateManager();
  private readonly roster = new RosterRevision();
  private readonly hostExpelExit: HostExpelExit;
  private transport: RoomTransport;
  private listenersOff: (() => void)[] = [];
  private lastJoinParams: JoinParams | null = null;
  private lastSuccessfulJoin: JoinParams | null = null;
  private recoveryToken: string | null = null;
  private recoveryTokenRoomCode: string | null = null;
  private classService: RoomClassService | null = null;
  private screenShareService: RoomScreenShareService | null = null;
  private activeScreenShare: unknown = null;
  private membershipHandlerRegistered = false;
  private readonly recovery: RoomRecovery;
  private reconnectCount = 0;
  private readonly sessionLog: RoomSessionLog;
  private readonly pushes: RoomPushes;
  private readonly transportHandlers = {
    open: () => this.onTransportConnected(),
    disconnected: () => this.onTransportLost(),
    close: () => this.onTransportLost(),
    reconnected: () => void this.rejoinAfterReconnect(),
  };

  private readonly settings: RoomSettingsRequests;
  private readonly refusalSide: JoinRefusalSide = {
    roomGoneWaitActive: () => this.recovery.isRoomGoneWaitActive(),
    lastJoinParams: () => this.lastJoinParams,
    canRecreateRoom: (params) => this.canRecreateRoom(params),
    warn: (message) => this.deps.log.warn(message),
    failed: (code) => this.monitor('error', 'ROOM_JOIN_FAILED', `JOIN_ROOM failed: code=${code}`),
    disconnect: () => this.transport.disconnect(),
  };

  constructor(private readonly deps: RoomServiceDeps) {
    this.transport = deps.transport;
    this.settings = new RoomSettingsRequests({
      transport: () => this.transport,
      timers: deps.timers,
      state: this.state,
      log: deps.log,
    });
    this.hostExpelExit = new HostExpelExit(deps.timers, deps.log, () => this.state.updateRoom({}));
    this.sessionLog = new RoomSessionLog({
      timers: deps.timers,
      state: () => this.state.getState(),
      logStore: deps.logStore,
      problemEventCount: deps.problemEventCount,
      warn: (message, error) => deps.log.warn(message, error),
      monitor: (event) => deps.monitor(event),
    });
    this.pushes = new RoomPushes({
      state: this.state,
      roster: this.roster,
      timers: deps.timers,
      peers: deps.peers,
      logStore: deps.logStore,
      warn: (...args) => deps.log.warn(...args),
      monitor: (event) => deps.monitor(event),
      session: () => this.sessionLog.current(),
      classService: () => this.classService,
      skipPeerFanout: (roomId, current) => this.hostExpelExit.shouldSkipPeerFanout(roomId, current),
      ownJoinSeen: (clientId, activeStreams) => this.recoverHostOwnJoin(clientId, activeStreams),
      ownActiveStreams: (activeStreams) => this.handActiveStreamsToScreenShare(activeStreams),
    });
    this.recovery = new RoomRecovery({
      timers: deps.timers,
      random: () => deps.random(),
      warn: (...args) => deps.log.warn(...args),
      changed: () => this.updateConnectionNotice(),
      room: {
        joinParams: () => this.lastJoinParams,
        canRecreate: (params) => this.canRecreateRoom(params),
        recreate: () => this.recoverRoom(),
        rejoinGone: (params) =>
          this.joinRoom(params.clientId, params.roomCode, params.authToken, params.profile, {
            waitForRecreatedRoom: true,
          }),
        close: (reason) => {
          this.forcedExit();
          this.deps.emitAppEvent('room-closed', { roomId: null, reason });
        },
      },
    });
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
      t.onMessageType(MsgType.ROOM_STATE_UPDATE, (e) => this.pushes.onRoomStateUpdate(e)),
      t.onMessageType(MsgType.ROOM_CLOSED, (e) => this.onRoomClosed(e)),
      t.onMessageType(MsgType.HOST_CONNECTION_STATE, (e) => this.pushes.onHostConnectionState(e)),
      t.onMessageType(MsgType.MONITORING_VERBOSE, (e) => this.pushes.onMonitoringVerbose(e)),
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
    this.recovery.cancelBusyRetry();
    this.recovery.stopRoomGoneWait();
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
    this.recovery.noteDisconnect();
    this.state.setConnectionStatus(false);
  }

  // ---- connection notice

  private updateConnectionNotice(): void {
    const notice = this.deps.connectionNotice;
    if (!notice) return;
    const inRoom = this.lastJoinParams !== null;
    try {
      notice.setInRoom(inRoom);
      notice.setRoomRecovering(inRoom && this.recovery.isRecovering());
    } catch (error) {
      this.deps.log.warn(`${TAG} Connection notice update failed:`, error);
    }
  }

  // ---- room session

  /** The open room session (the screen-share manager records its shares there). */
  getRoomSession(): RoomSession | null {
    return this.sessionLog.current();
  }

  getReconnectCount(): number {
    return this.reconnectCount;
  }

  // ---- recovery after a reconnect

  /** After the socket came back: join the room again, backing off while the service answers "server_busy". */
  async rejoinAfterReconnect(): Promise<void> {
    this.recovery.cancelBusyRetry();
    const params = this.lastJoinParams;
    if (!params || !this.recovery.beginRejoin()) return;
    try {
      const joined = await this.joinRoom(...(await this.refreshedParams(params)));
      const { downtimeMs, attempt } = this.recovery.rejoined();
      this.reconnectCount += 1;
      this.sessionLog.current()?.recordReconnect(downtimeMs);
      this.monitor(
        'info',
        'SESSION_RECOVERY_OK',
        `Rejoined room after reconnect: roomCode=${String(joined.roomCode)} downtimeMs=${downtimeMs} attempt=${attempt}`,
      );
    } catch (error) {
      if (error instanceof JoinRoomError && error.serverBusy) {
        this.recovery.scheduleBusyRetry(error.retryAfterMs, () => {
          if (this.lastJoinParams === params && this.transport.isConnected()) void this.rejoinAfterReconnect();
        });
      } else if (error instanceof JoinRoomError && error.code === 'room_not_found') {
        this.deps.log.warn(`${TAG} Room gone after reconnect event_code=SIGNALING_ROOM_GONE_AFTER_RECONNECT`);
        void this.handleRoomGone('room_gone_after_reconnect');
      } else {
        this.deps.log.warn(`${TAG} Rejoin after reconnect failed:`, error);
      }
    } finally {
      this.recovery.endRejoin();
    }
  }

  isBusyRetryPending(): boolean {
    return this.recovery.isBusyRetryPending();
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
        if (
          success &&
          success !== params &&
          success.clientId === params.clientId &&
          success.roomCode === params.roomCode
        ) {
          success.authToken = fresh;
        }
      }
    }
    return [params.clientId, params.roomCode, token, params.profile];
  }

  // ---- membership recovery

  private registerMembershipRecovery(): void {
    this.recovery.resetMembershipGate();
    if (this.membershipHandlerRegistered) return;
    this.membershipHandlerRegistered = true;
    registerMembershipRecoveryHandler(() => this.requestMembershipRecovery());
  }

  /** The signalling layer says this client is not in its room any more: rejoin, at most as the gate allows. */
  requestMembershipRecovery(): MembershipRecoveryAnswer {
    const answer = this.recovery.admitMembershipRecovery();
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
    return this.recovery.isRoomGoneWaitActive();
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
      if (dataOf(envelope).roomCode === params.roomCode) this.recovery.endRoomGoneWait();
      return;
    }
    // The reconnect rejoin handles its own refusal, under its own reason.
    if (this.recovery.isRejoining() || this.recovery.isRoomGoneWaitActive()) return;
    if ((envelope.message ?? '').includes('room_not_found')) {
      void this.handleRoomGone('room_gone_on_join_failure');
    }
  }

  handleRoomGone(reason: string): Promise<void> {
    return this.recovery.handleRoomGone(reason);
  }

  // ---- room recovery after a service restart (teacher)

  /** Has the service recreate the lost room under its code with the recovery token; one recovery at a time. */
  recoverRoom(): Promise<RoomRecoveryOutcome> {
    return this.recovery.recreate(() =>
      recreateRoom({
        joinParams: () => this.lastJoinParams,
        recoveryToken: () => this.recoveryToken,
        freshToken: () => this.freshToken(),
        state: () => this.state.getState(),
        request: (params, token, recoveryToken, sameNetworkOnly) =>
          this.sendRecoveryCreate(params, token, recoveryToken, sameNetworkOnly),
        apply: (params, token, data) => this.applyRecoveredRoom(params, token, data),
        restore: {
          sendMessage: (msgType, body) => this.transport.sendMessage(msgType, body),
          updateRoomSettings: (patch) => this.updateRoomSettings(patch),
          bindClass: (...args) => this.bindClass(...args),
          warn: (message, detail) => this.deps.log.warn(message, detail),
        },
        warn: (...args: [string, unknown?]) => this.deps.log.warn(...args),
        recovered: (roomCode) =>
          this.monitor('info', 'ROOM_RECOVERY_OK', `Recreated room after server restart: roomCode=${roomCode}`),
      }),
    );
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
    return requestRecreation(this.transport, this.deps.timers, body, params.clientId, params.roomCode);
  }

  private applyRecoveredRoom(params: JoinParams, token: string, data: Record<string, unknown>): void {
    const host = hostOf(data) ?? params.clientId;
    const roomId = numberOrNull(data.roomId);
    this.roster.reset(roomId);
    this.recoveryToken = textOrNull(data.recoveryToken) ?? this.recoveryToken;
    this.recoveryTokenRoomCode = params.roomCode;
    enterRecreatedRoom(this.state, params, host, data, this.deps.timers.now());
    this.transport.setCurrentRoomCode(params.roomCode);
    params.authToken = token;
    this.lastSuccessfulJoin = params;
    this.sessionLog.moveTo(roomId);
    this.sessionLog.setRoomScope('teacher');
    this.recovery.resetMembershipGate();
    this.initializePeers(params.clientId, true);
  }

  // ---- create

  async createRoom(clientId: string, authToken: string | null, profile: Record<string, unknown>): Promise<RoomState> {
    this.hostExpelExit.end('room_attempt_start');
    this.ensureListenersSetup();
    try {
      if (!this.transport.isConnected()) await this.transport.connectToProxy(clientId, authToken);
      const t = this.transport;
      const body = await this.createBody(clientId, authToken, profile);
      const reply = await roomRequest(
        t,
        this.deps.timers,
        MsgType.CREATE_ROOM,
        body,
        CREATE_ROOM_TIMEOUT_MS,
        () => {
          this.deps.log.warn(`${TAG} CREATE_ROOM response timeout after ${CREATE_ROOM_TIMEOUT_MS}ms`);
          this.monitor('warn', 'ROOM_CREATE_TIMEOUT', 'CREATE_ROOM response timeout');
          t.disconnect();
          return new Error('CREATE_ROOM_RESPONSE_TIMEOUT');
        },
        () => {
          t.disconnect();
          return new Error('Failed to send create room message');
        },
      );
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
      const host = hostOf(data) ?? textOrNull(data.startedBy) ?? clientId;
      const roomCode = String(data.roomCode ?? '');
      this.roster.reset(numberOrNull(data.roomId));
      const token = textOrNull(data.recoveryToken);
      if (token) {
        this.recoveryToken = token;
        this.recoveryTokenRoomCode = roomCode;
      }
      this.state.setCurrentClient(clientId);
      this.state.handleRoomJoined({
        ...joinedFrom(data),
        hostId: host,
        isHost: true,
        clientCount: 1,
        clients: undefined,
        joinedAt: new Date(this.deps.timers.now()).toISOString(),
      });
      this.state.updateRoom({
        clients: { [clientId]: body.profile as Record<string, unknown> },
        clientIds: [clientId],
      });
      this.monitor('info', 'ROOM_CREATE_OK', `Room created: roomCode=${roomCode}`);
      t.setCurrentRoomCode(roomCode);
      this.sessionLog.setRoomScope('teacher');
      this.sessionLog.begin('teacher');
      this.lastJoinParams = { clientId, roomCode, authToken, profile };
      this.lastSuccessfulJoin = this.lastJoinParams;
      this.updateConnectionNotice();
      this.registerMembershipRecovery();
      this.initializePeers(clientId, true);
      return this.state.getState();
    } catch (error) {
      if (
        this.transport.isConnected() &&
        !(error instanceof Error && error.message === 'CREATE_ROOM_RESPONSE_TIMEOUT')
      ) {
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
    const keepSocket =
      lastError instanceof JoinRoomError && (lastError.serverBusy || lastError.code === 'room_not_found');
    if (lastError instanceof Error && lastError.message === 'JOIN_ROOM_RESPONSE_TIMEOUT') {
      this.deps.log.error(`${TAG} JOIN_ROOM failed after ${JOIN_ROOM_ATTEMPTS} attempts`);
    }
    if (!keepSocket && this.transport.isConnected()) this.transport.disconnect();
    throw lastError;
  }

  // Through the connection manager when there is one (it may hand over another transport), else the socket itself.
  private async connect(clientId: string, authToken: string | null): Promise<void> {
    const transport = await connectForRoom(
      {
        manager: this.deps.connectionManager,
        current: this.transport,
        timers: this.deps.timers,
        notReady: (message) => this.monitor('warn', 'ROOM_TRANSPORT_NOT_READY', message),
      },
      clientId,
      authToken,
    );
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
    const reply = await roomRequest(
      t,
      this.deps.timers,
      MsgType.JOIN_ROOM,
      body,
      JOIN_ROOM_TIMEOUT_MS,
      () => {
        this.monitor('warn', 'ROOM_JOIN_TIMEOUT', `JOIN_ROOM response timeout after ${JOIN_ROOM_TIMEOUT_MS}ms`);
        return new Error('JOIN_ROOM_RESPONSE_TIMEOUT');
      },
      (tries) => {
        t.disconnect();
        return new Error(`Failed to send join room message after ${tries} attempts`);
      },
    );
    if (!reply) throw new Error('JOIN_ROOM_RESPONSE_TIMEOUT');
    const data = dataOf(reply);
    if (reply.status !== 'success') throw joinRefusal(this.refusalSide, reply, clientId, roomCode, options);
    try {
      this.applyJoined(clientId, roomCode, data);
    } catch (error) {
      this.monitor('error', 'ROOM_JOIN_FAILED', `JOIN_ROOM reply could not be applied: ${String(error)}`);
      throw error;
    }
    const role: SessionRole = profile.type === 'teacher' ? 'teacher' : 'student';
    this.sessionLog.setRoomScope(role);
    this.sessionLog.begin(role);
    this.initializePeers(clientId, profile.type === 'teacher');
    this.lastJoinParams = { clientId, roomCode, authToken, profile };
    this.lastSuccessfulJoin = this.lastJoinParams;
    if (this.recovery.isRoomGoneWaitActive()) this.recovery.endRoomGoneWait();
    else this.updateConnectionNotice();
    this.registerMembershipRecovery();
    return this.state.getState();
  }

  private applyJoined(clientId: string, roomCode: string, data: Record<string, unknown>) {
    const t = this.transport;
    this.state.setCurrentClient(clientId);
    this.roster.reset(numberOrNull(data.roomId));
    this.state.handleRoomJoined({
      ...joinedFrom(data),
      isHost: data.isHost === true,
      joinedAt:
        textOrNull(data.joinedAt) ??
        (typeof data.joinedAt === 'number'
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
    followRoomNetworkMode(this.deps, textOrNull(data.networkMode), data.isHost === true);
  }

  private handActiveStreamsToScreenShare(activeStreams: unknown[]): void {
    if (this.screenShareService) this.screenShareService.handleActiveStreamsOnJoin(activeStreams);
    else this.deps.peers.handleActiveStreamsOnJoin?.(activeStreams);
  }

  /** Joins again with the last join parameters, deferring with the busy back-off while the service is busy. */
  async rejoinAfterBusy(attempt = 0): Promise<RoomState> {
    return this.recovery.retryWhileBusy(() => {
      const params = this.lastJoinParams ?? this.lastSuccessfulJoin;
      if (!params) throw new Error('Not in a room');
      return this.joinRoom(params.clientId, params.roomCode, params.authToken, params.profile);
    }, attempt);
  }

  private recoverHostOwnJoin(joinedId: string, activeStreams: unknown): void {
    this.recovery.recoverHostOwnJoin(this.state.getState(), joinedId, activeStreams, this.deps.peers, (error) => {
      this.monitor('warn', 'ROOM_REJOIN_RECOVERY_FAILED', `Host own-join recovery failed: ${String(error)}`);
    });
  }

  // ---- leave

  async leaveRoom(): Promise<void> {
    const state = this.state.getState();
    if (state.roomId === null || !state.currentClientId) throw new Error('Not in a room');
    const reply = await roomRequest(
      this.transport,
      this.deps.timers,
      MsgType.LEAVE_ROOM,
      { clientId: state.currentClientId, roomId: state.roomId },
      LEAVE_ROOM_TIMEOUT_MS,
      () => {
        this.deps.log.warn(`${TAG} LEAVE_ROOM ACK timeout, applying forced exit`);
        return null;
      },
      () => {
        this.forcedExit();
        return new Error('Failed to send leave room message');
      },
      1,
    );
    if (reply && reply.status !== 'success') {
      this.sessionLog.end();
      throw new Error(reply.message || 'Failed to leave room');
    }
    this.forcedExit();
  }

  forcedExit(): void {
    this.activeScreenShare = null;
    this.lastJoinParams = null;
    this.recoveryToken = null;
    this.recoveryTokenRoomCode = null;
    this.recovery.leaveRoom();
    this.updateConnectionNotice();
    this.sessionLog.end();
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
    targetStudents: TargetStudent[] = [],
    targetGroupNames: string[] = [],
  ): Promise<Record<string, unknown>> {
    return this.settings.bindClass(roomId, schoolCode, targetClasses, targetStudents, targetGroupNames);
  }

  unbindClass(roomId: number, grade?: string | null, cls?: string | null): Promise<Record<string, unknown>> {
    return this.settings.unbindClass(roomId, grade, cls);
  }

  // ---- pushed messages

  private onRoomClosed(envelope: SocketEnvelope): void {
    // A closure of another room (stale, or forged by a member) leaves this class alone.
    const payload = payloadOf(envelope);
    if (envelope.status !== 'success' || !this.pushes.isCurrentRoom(payload.roomId)) return;
    const gate = { hostId: () => this.state.getState().hostId, log: this.deps.log };
    if (!fromRoomHost(gate, 'Room closure', payload)) return;
    this.forcedExit();
    this.deps.emitAppEvent('room-closed', envelope.data ?? null);
  }

  // ---- helpers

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

  private monitor(
    level: RoomMonitorEvent['level'],
    eventCode: string,
    message: string,
    extra?: Record<string, unknown>,
  ) {
    this.deps.monitor({ level, eventCode, message, ...(extra ? { context: extra } : {}) });
  }
}
