// `OrvelSocketBridge`: the one WebSocket between the page and the classroom service. It opens and authenticates
// the link (INIT_CONNECTION), keeps it alive with heartbeats, reconnects with back-off and a fresh token, and hands
// each received envelope to the listeners of its message number. Messages nobody listens to yet are kept (ten per
// number) and replayed to the first listener, so a service that subscribes late still sees what arrived.
//
// Single page thread: every method and every callback runs on it. Timers, the socket constructor, the token source
// and the telemetry sink are injected so that the whole life of a connection runs on fake time in tests.
import { authTokenSource } from '../contracts/authTokenSource';
import { scheduleSurveillanceLaneRebuildAfterRejoin } from '../contracts/surveillanceLanes';
import { currentServiceEndpoints, loadServiceEndpoints } from '../endpoints';
import { realTimers, type Timers } from '../http/timers';
import { monitoringLogger, type MonitoringEventInput } from '../monitoring/monitoringLogger';
import { connectionNotice } from './connectionNotice';
import { getMsgTypeName, MsgType, type OutgoingEnvelope, type SocketEnvelope } from './msgTypes';

export const SOCKET_PATH = '/api/v1/proxy/socket';
const CONNECT_TIMEOUT_MS = 15_000;
const INIT_TIMEOUT_MS = 10_000;
const DEFAULT_RESPONSE_TIMEOUT_MS = 10_000;
const MAX_PENDING_MESSAGES_PER_TYPE = 10;
export const BASE_RECONNECT_DELAY_MS = 1_000;
const MAX_RECONNECT_DELAY_MS = 30_000;
const HEARTBEAT_INTERVAL_MS = 10_000;
const PONG_TIMEOUT_MS = 5_000;
const MAX_MISSED_PONGS = 2;
const FRESH_TOKEN_TIMEOUT_MS = 5_000;
const CLIENT_DISCONNECT_CODE = 1000;
const CLIENT_DISCONNECT_REASON = 'Client disconnect';
const INIT_PLATFORM = 'orvel';
const INIT_VERSION = '1.0.0';
const TAG = '[OrvelSocketBridge]';

// The socket service address for a service base address: its origin with ws(s) and the socket path.
export function socketUrlFor(serviceUrl: string): string {
  const origin = new URL(serviceUrl).origin;
  return origin.replace(/^https:/, 'wss:').replace(/^http:/, 'ws:') + SOCKET_PATH;
}

export type ConnectionState = 'disconnected' | 'connecting' | 'connected';

// The part of the browser's WebSocket the bridge uses; `ws` clients fit it too.
export interface WebSocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: { code: number; reason: string; wasClean: boolean }) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

const CONNECTING = 0;
const OPEN = 1;

export interface BridgeEvents {
  open: Record<string, never>;
  close: { code: number; reason: string };
  error: { message: string };
  message: SocketEnvelope;
  reconnecting: { attempt: number };
  reconnected: Record<string, never>;
  disconnected: Record<string, never>;
}
export type BridgeEventName = keyof BridgeEvents;
type AnyHandler = (payload: never) => void;

export type MessageHandler = (envelope: SocketEnvelope) => void;

export interface BridgeDeps {
  timers: Timers;
  createWebSocket(url: string): WebSocketLike;
  socketUrl(): Promise<string>;
  // A fresh access token for a reconnect, or null.
  freshAuthToken(timeoutMs: number): Promise<string | null>;
  rebuildSurveillanceLanes(reason: string): void | Promise<void>;
  setSocketDegraded(degraded: boolean): void;
  // Telemetry events (all of this bridge's are warnings).
  monitor(event: MonitoringEventInput): void;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

const defaultBridgeDeps = (): BridgeDeps => ({
  timers: realTimers,
  createWebSocket: (url) => new WebSocket(url) as unknown as WebSocketLike,
  socketUrl: async () => {
    await loadServiceEndpoints();
    return socketUrlFor(currentServiceEndpoints().serviceUrl);
  },
  freshAuthToken: (timeoutMs) => authTokenSource.getFreshAuthToken(timeoutMs),
  rebuildSurveillanceLanes: scheduleSurveillanceLaneRebuildAfterRejoin,
  setSocketDegraded: (degraded) => connectionNotice.setSocketDegraded(degraded),
  monitor: (event) => void monitoringLogger.warn(event),
  log: console,
});

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// A request waiting for its reply.
interface Wait {
  requestId: string;
  settle(envelope: SocketEnvelope): void;
}

export class OrvelSocketBridge {
  private readonly deps: BridgeDeps;
  private state: ConnectionState = 'disconnected';
  private socket: WebSocketLike | null = null;
  private currentClientId: string | null = null;
  private authToken: string | null = null;

  private readonly eventHandlers = new Map<BridgeEventName, Set<AnyHandler>>();
  private readonly messageHandlers = new Map<number, Set<MessageHandler>>();
  private readonly unheard = new Map<number, SocketEnvelope[]>();
  private readonly waits = new Map<number, Wait[]>();
  private waitCounter = 0;

  private reconnectAttempts = 0;
  private reconnectTimer: unknown = null;
  private shouldReconnect = false;
  private isReconnecting = false;
  private connectAttempt = 0;

  private heartbeatTimer: unknown = null;
  private lastPongAt = 0;
  private missedPongs = 0;

  private currentRoomCode: string | null = null;
  private initialConnectionCompleted = false;
  private lastUnhandledLogged: number | null = null;
  private readonly receivedCounts = new Map<number, number>();

  constructor(deps: Partial<BridgeDeps> = {}) {
    this.deps = { ...defaultBridgeDeps(), ...deps };
  }

  // ---- connecting

  // Opens the socket and authenticates; resolves with the INIT_CONNECTION reply. Throws on failure.
  async connectToProxy(clientId: string, authToken: string | null): Promise<SocketEnvelope> {
    const attempt = ++this.connectAttempt;
    this.currentClientId = clientId;
    this.authToken = authToken;
    this.state = 'connecting';
    this.shouldReconnect = true;
    this.stopHeartbeat();
    this.cancelReconnectTimer();
    try {
      await this.openSocket();
      // A newer attempt replaced this socket, or the bridge was disconnected meanwhile.
      if (attempt !== this.connectAttempt) throw new Error('Connection attempt superseded');
      const reply = await this.sendAndWaitForResponse(
        MsgType.INIT_CONNECTION,
        { clientId, authToken, platform: INIT_PLATFORM, version: INIT_VERSION },
        INIT_TIMEOUT_MS,
      );
      if (attempt !== this.connectAttempt) throw new Error('Connection attempt superseded');
      this.deps.setSocketDegraded(false);
      if (this.initialConnectionCompleted && this.currentRoomCode) this.requestLaneRebuild();
      this.initialConnectionCompleted = true;
      this.startHeartbeat();
      return reply;
    } catch (error) {
      this.deps.log.error(`${TAG} Connection failed:`, error);
      // A newer attempt (or a disconnect) owns the state now.
      if (attempt === this.connectAttempt) this.state = 'disconnected';
      throw error instanceof Error ? error : new Error(errorText(error));
    }
  }

  private requestLaneRebuild(): void {
    const failed = (error: unknown) => this.deps.log.warn(`${TAG} Surveillance lane rebuild failed:`, error);
    try {
      const pending = this.deps.rebuildSurveillanceLanes('OrvelSocketBridge.reconnect');
      if (pending) pending.catch(failed);
    } catch (error) {
      failed(error);
    }
  }

  private async openSocket(): Promise<void> {
    const url = await this.deps.socketUrl();
    this.dropSocket();
    const socket = this.deps.createWebSocket(url);
    this.socket = socket;
    let opened = false;

    await new Promise<void>((resolve, reject) => {
      let pending = true;
      const finish = (error?: Error) => {
        if (!pending) return;
        pending = false;
        this.deps.timers.clearTimeout(timer);
        if (error) reject(error);
        else resolve();
      };
      // Also ends the wait of a socket that a newer attempt dropped before it opened.
      const timer = this.deps.timers.setTimeout(() => {
        if (!pending) return;
        try {
          if (socket.readyState === CONNECTING) socket.close();
        } catch {
          // the socket is being given up either way
        }
        finish(new Error('WebSocket connection timeout'));
      }, CONNECT_TIMEOUT_MS);

      socket.onopen = () => {
        opened = true;
        this.state = 'connected';
        this.reconnectAttempts = 0;
        this.isReconnecting = false;
        this.emit('open', {});
        finish();
      };
      socket.onerror = (event) => {
        this.deps.log.error(`${TAG} WebSocket error:`, event);
        this.emit('error', { message: 'WebSocket error' });
        finish(new Error('WebSocket connection error'));
      };
      socket.onclose = (event) => {
        this.state = 'disconnected';
        this.emit('close', { code: event.code, reason: event.reason });
        if (opened && this.shouldReconnect) {
          this.deps.monitor({
            module: 'network',
            eventCode: 'SOCKET_DISCONNECTED',
            message: `WebSocket closed unexpectedly: code=${event.code}`,
            context: {
              handled: true,
              tags: { failure_reason: 'ws_closed_unexpectedly' },
              extra: {
                closeCode: event.code,
                closeReason: event.reason || null,
                wasClean: event.wasClean,
                reconnectAttempts: this.reconnectAttempts,
              },
            },
          });
          this.scheduleReconnect();
        }
      };
      socket.onmessage = (event) => this.receive(event.data);
    });
  }

  // Detaches the current socket's handlers and closes it when it is open or still opening.
  private dropSocket(): void {
    const socket = this.socket;
    if (!socket) return;
    this.socket = null;
    socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
    if (socket.readyState === OPEN || socket.readyState === CONNECTING) {
      try {
        socket.close();
      } catch {
        // already going away
      }
    }
  }

  // ---- receiving

  private receive(raw: unknown): void {
    let envelope: SocketEnvelope;
    try {
      envelope = JSON.parse(String(raw)) as SocketEnvelope;
      if (typeof envelope !== 'object' || envelope === null) throw new Error('not an object');
    } catch (error) {
      this.deps.log.error(`${TAG} Failed to parse message:`, error);
      return;
    }
    const msgType = envelope.msgType;
    this.receivedCounts.set(msgType, (this.receivedCounts.get(msgType) ?? 0) + 1);

    // A bare acknowledgement of INIT_CONNECTION is not the reply the handshake waits for.
    if (msgType === MsgType.INIT_CONNECTION && envelope.status === 'success' && envelope.data == null) return;

    if (msgType === MsgType.HEARTBEAT) {
      this.lastPongAt = this.deps.timers.now();
      this.missedPongs = 0;
    }

    this.emit('message', envelope);
    const settledWait = this.settleWait(envelope);

    const handlers = this.messageHandlers.get(msgType);
    if (handlers && handlers.size > 0) {
      for (const handler of [...handlers]) {
        try {
          handler(envelope);
        } catch (error) {
          this.deps.log.error(`${TAG} Handler failed for msgType ${msgType}:`, error);
        }
      }
      return;
    }
    if (settledWait) return;

    const queue = this.unheard.get(msgType) ?? [];
    queue.push(envelope);
    while (queue.length > MAX_PENDING_MESSAGES_PER_TYPE) queue.shift();
    this.unheard.set(msgType, queue);
    if (msgType !== MsgType.HEARTBEAT && msgType !== this.lastUnhandledLogged) {
      this.lastUnhandledLogged = msgType;
      const msgTypeName = getMsgTypeName(msgType);
      this.deps.log.warn(`${TAG} No handlers registered for msgType ${msgType} (${msgTypeName})`);
      this.deps.monitor({
        module: 'OrvelSocketBridge',
        eventCode: 'ORVEL_SOCKET_BRIDGE_UNHANDLED_MSGTYPE',
        message: `No handlers registered for msgType ${msgType} (${msgTypeName})`,
        origin: 'js-network',
        context: { handled: true, extra: { msgType, msgTypeName, pendingCount: queue.length } },
      });
    }
  }

  // A reply that names a request settles only that request's wait; one without a request id settles the oldest
  // wait of its number. Returns whether a wait took the envelope.
  private settleWait(envelope: SocketEnvelope): boolean {
    const waits = this.waits.get(envelope.msgType);
    if (!waits || waits.length === 0) return false;
    const index = envelope.requestId ? waits.findIndex((wait) => wait.requestId === envelope.requestId) : 0;
    if (index < 0) return false;
    const [wait] = waits.splice(index, 1);
    if (waits.length === 0) this.waits.delete(envelope.msgType);
    wait.settle(envelope);
    return true;
  }

  // ---- listeners

  // Adds a listener for one message number; messages of that number that nobody heard yet are replayed to it in
  // arrival order. Returns the function that removes the listener.
  onMessageType(msgType: number, handler: MessageHandler): () => void {
    let handlers = this.messageHandlers.get(msgType);
    if (!handlers) {
      handlers = new Set();
      this.messageHandlers.set(msgType, handlers);
    }
    handlers.add(handler);
    const queued = this.unheard.get(msgType);
    if (queued) {
      this.unheard.delete(msgType);
      for (const envelope of queued) {
        try {
          handler(envelope);
        } catch (error) {
          this.deps.log.error(`${TAG} Pending handler replay failed for msgType ${msgType}:`, error);
        }
      }
    }
    return () => this.offMessageType(msgType, handler);
  }

  // Without a handler every listener of the number goes.
  offMessageType(msgType: number, handler?: MessageHandler): void {
    const handlers = this.messageHandlers.get(msgType);
    if (!handlers) return;
    if (handler) handlers.delete(handler);
    if (!handler || handlers.size === 0) this.messageHandlers.delete(msgType);
  }

  on<E extends BridgeEventName>(event: E, handler: (payload: BridgeEvents[E]) => void): void {
    let handlers = this.eventHandlers.get(event);
    if (!handlers) {
      handlers = new Set();
      this.eventHandlers.set(event, handlers);
    }
    handlers.add(handler as AnyHandler);
  }

  off<E extends BridgeEventName>(event: E, handler?: (payload: BridgeEvents[E]) => void): void {
    if (!handler) this.eventHandlers.delete(event);
    else this.eventHandlers.get(event)?.delete(handler as AnyHandler);
  }

  private emit<E extends BridgeEventName>(event: E, payload: BridgeEvents[E]): void {
    for (const handler of [...(this.eventHandlers.get(event) ?? [])]) {
      try {
        (handler as (payload: BridgeEvents[E]) => void)(payload);
      } catch (error) {
        this.deps.log.error(`${TAG} Event handler failed for ${event}:`, error);
      }
    }
  }

  // ---- sending

  send(data: string | object): boolean {
    if (!this.isConnected() || !this.socket) {
      this.deps.log.warn(`${TAG} Cannot send - not connected`);
      return false;
    }
    try {
      this.socket.send(typeof data === 'string' ? data : JSON.stringify(data));
      return true;
    } catch (error) {
      this.deps.log.error(`${TAG} Send failed:`, error);
      return false;
    }
  }

  sendMessage(msgType: number, body: unknown, requestId?: string): boolean {
    const envelope: OutgoingEnvelope = requestId === undefined ? { msgType, body } : { msgType, body, requestId };
    return this.send(envelope);
  }

  // Sends a request with a fresh request id and resolves with its reply: the reply that carries that id, or, when
  // the service answers without ids, the oldest open request of the number takes the reply. Messages that arrived
  // before the request stay with the ordinary listeners. An error reply fails with its message.
  sendAndWaitForResponse(
    msgType: number,
    body: unknown,
    timeoutMs = DEFAULT_RESPONSE_TIMEOUT_MS,
  ): Promise<SocketEnvelope> {
    const requestId = `wait-${this.deps.timers.now()}-${++this.waitCounter}`;
    return new Promise<SocketEnvelope>((resolve, reject) => {
      const timer = this.deps.timers.setTimeout(() => {
        const waits = this.waits.get(msgType);
        const index = waits?.indexOf(wait) ?? -1;
        if (waits && index >= 0) waits.splice(index, 1);
        if (waits && waits.length === 0) this.waits.delete(msgType);
        reject(new Error(`Timeout waiting for response to msgType ${msgType}`));
      }, timeoutMs);
      const wait: Wait = {
        requestId,
        settle: (envelope) => {
          this.deps.timers.clearTimeout(timer);
          if (envelope.status === 'success') resolve(envelope);
          else reject(new Error(envelope.message || 'Request failed'));
        },
      };
      const waits = this.waits.get(msgType) ?? [];
      waits.push(wait);
      this.waits.set(msgType, waits);
      this.sendMessage(msgType, body, requestId);
    });
  }

  // ---- heartbeat

  private startHeartbeat(): void {
    this.stopHeartbeat();
    this.lastPongAt = this.deps.timers.now();
    this.missedPongs = 0;
    const tick = () => {
      this.heartbeatTimer = this.deps.timers.setTimeout(() => {
        this.heartbeatTimer = null;
        if (this.heartbeatTick()) tick();
      }, HEARTBEAT_INTERVAL_MS);
    };
    tick();
  }

  // Returns whether the heartbeat goes on.
  private heartbeatTick(): boolean {
    const elapsed = this.deps.timers.now() - this.lastPongAt;
    if (elapsed > HEARTBEAT_INTERVAL_MS + PONG_TIMEOUT_MS) {
      this.missedPongs += 1;
      this.deps.log.warn(`${TAG} Missed pong ${this.missedPongs}/${MAX_MISSED_PONGS} (${elapsed}ms since last pong)`);
      if (this.missedPongs >= MAX_MISSED_PONGS) {
        this.deps.log.error(`${TAG} Connection lost - missed ${this.missedPongs} pongs`);
        this.connectionLost();
        return false;
      }
      return true;
    }
    if (this.isConnected()) {
      this.sendMessage(MsgType.HEARTBEAT, { timestamp: this.deps.timers.now(), ping: true });
    }
    return true;
  }

  private stopHeartbeat(): void {
    if (this.heartbeatTimer !== null) this.deps.timers.clearTimeout(this.heartbeatTimer);
    this.heartbeatTimer = null;
  }

  private connectionLost(): void {
    this.stopHeartbeat();
    try {
      this.socket?.close();
    } catch {
      // the socket is being given up either way
    }
    this.state = 'disconnected';
    if (this.shouldReconnect) this.scheduleReconnect();
  }

  // ---- reconnecting

  private reconnectDelay(attempt: number): number {
    return Math.min(BASE_RECONNECT_DELAY_MS * 2 ** (attempt - 1), MAX_RECONNECT_DELAY_MS);
  }

  private scheduleReconnect(): void {
    if (!this.shouldReconnect || this.reconnectTimer !== null) return;
    this.isReconnecting = true;
    this.reconnectAttempts += 1;
    this.deps.setSocketDegraded(true);
    const attempt = this.reconnectAttempts;
    this.reconnectTimer = this.deps.timers.setTimeout(() => {
      this.reconnectTimer = null;
      void this.reconnect();
    }, this.reconnectDelay(attempt));
    this.emit('reconnecting', { attempt });
  }

  private async reconnect(): Promise<void> {
    const clientId = this.currentClientId;
    if (!clientId) return;
    let token = this.authToken;
    if (token) token = (await this.freshToken()) ?? token;
    if (!this.shouldReconnect) return;
    try {
      await this.connectToProxy(clientId, token);
      this.emit('reconnected', {});
    } catch (error) {
      this.deps.log.error(`${TAG} Reconnection failed:`, error);
      this.scheduleReconnect();
    }
  }

  // The token source gets FRESH_TOKEN_TIMEOUT_MS; a source that stays silent longer counts as having none.
  private freshToken(): Promise<string | null> {
    return new Promise((resolve) => {
      const timer = this.deps.timers.setTimeout(() => resolve(null), FRESH_TOKEN_TIMEOUT_MS);
      this.deps
        .freshAuthToken(FRESH_TOKEN_TIMEOUT_MS)
        .then(
          (token) => resolve(token || null),
          (error) => {
            this.deps.log.warn(`${TAG} Fresh token unavailable:`, error);
            resolve(null);
          },
        )
        .finally(() => this.deps.timers.clearTimeout(timer));
    });
  }

  private cancelReconnectTimer(): void {
    if (this.reconnectTimer !== null) this.deps.timers.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  // ---- ending

  disconnect(): void {
    this.connectAttempt += 1;
    this.shouldReconnect = false;
    this.stopHeartbeat();
    this.cancelReconnectTimer();
    const socket = this.socket;
    if (socket) {
      try {
        socket.close(CLIENT_DISCONNECT_CODE, CLIENT_DISCONNECT_REASON);
      } catch (error) {
        this.deps.log.warn(`${TAG} Close failed:`, error);
      }
    }
    this.state = 'disconnected';
    this.deps.setSocketDegraded(false);
    this.emit('disconnected', {});
  }

  // Disconnects and forgets every listener and every unheard message.
  cleanup(): void {
    this.disconnect();
    this.eventHandlers.clear();
    this.messageHandlers.clear();
    this.unheard.clear();
    this.lastUnhandledLogged = null;
  }

  // ---- state

  isConnected(): boolean {
    return this.state === 'connected' && this.socket !== null && this.socket.readyState === OPEN;
  }

  isActuallyConnected(): boolean {
    return this.isConnected();
  }

  getConnectionState(): ConnectionState {
    return this.state;
  }

  isCurrentlyReconnecting(): boolean {
    return this.isReconnecting;
  }

  getCurrentClientId(): string | null {
    return this.currentClientId;
  }

  // The room services set the code on join and clear it on leave. Entering a room restarts the heartbeat so the
  // room starts with a fresh pong deadline.
  setCurrentRoomCode(code: string | null): void {
    const entering = this.currentRoomCode === null && code !== null;
    this.currentRoomCode = code;
    if (entering && this.isConnected()) this.startHeartbeat();
  }

  getCurrentRoomCode(): string | null {
    return this.currentRoomCode;
  }

  isInRoom(): boolean {
    return this.currentRoomCode !== null;
  }

  resetStaleState(): void {
    this.currentRoomCode = null;
    this.isReconnecting = false;
  }

  getMsgTypeName(msgType: number): string {
    return getMsgTypeName(msgType);
  }

  // Messages received per number since the bridge was made (diagnostics).
  getReceivedCounts(): ReadonlyMap<number, number> {
    return this.receivedCounts;
  }
}
