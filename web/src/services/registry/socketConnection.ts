// What the socket provider does, free of React: connect and publish the services, disconnect, reset before a fresh
// attempt, and respond to the loss of the transport. The provider component renders its state.
//
// Single page thread; timers are injected.
import { appEventBus } from '../bridge/appEventBus';
import { getAuthController } from '../auth/provider/pageAuth';
import { isTeacherProfile, type Profile } from '../auth/provider/profiles';
import { realTimers, type Timers } from '../http/timers';
import { monitoringLogger, type MonitoringEventInput } from '../monitoring/monitoringLogger';
import { deriveClientId } from '../room/clientId';
import { getConnectionManager } from '../socket/connectionManager';
import { disposeSignalingClientReference, disposeSocketBridgeReference } from '../socket/socketFactory';
import { DisconnectionHandler } from './disconnectionHandler';
import { DisconnectionReason } from './disconnectionReasons';
import { ServiceManager, type RegistryTransport, type SocketInstance } from './serviceManager';

const TAG = '[SocketProvider]';
const FRESH_ATTEMPT_SUPPRESSION_MS = 5_000;
const SOCKET_INSTANCE_MISSING_TEXT = 'Failed to get socket instance after connection';

export interface SocketState {
  socket: SocketInstance | null;
  isConnected: boolean;
  isConnecting: boolean;
  error: Error | null;
}

export interface FreshAttemptRequest {
  reason: string;
  reuseForClientId?: string | null;
}

type EventTransport = Pick<RegistryTransport, 'on' | 'off'>;

export interface SocketConnectionDeps {
  timers: Timers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  monitor(event: MonitoringEventInput): void;
  registry(): Pick<ServiceManager, 'initializeServices' | 'getSocketInstance' | 'cleanupForFreshAttempt'>;
  connectionManager(): {
    ensureConnection(clientId: string, authToken: string | null): Promise<unknown>;
    isConnected(): boolean;
    getCurrentClientId(): string | null;
    cleanupForFreshAttempt(): Promise<unknown>;
  };
  handler(): Pick<
    DisconnectionHandler,
    'handleDisconnection' | 'isExplicitLeaveInProgress' | 'markSignOutTransportClosure' | 'clearSignOutTransportClosure'
  >;
  emitAppEvent(name: string, detail: unknown): void;
  onAppEvent(name: string, callback: () => void): () => void;
  disposeSignalingClientReference(): void;
  disposeSocketBridgeReference(): void;
  /** The signed-in client: its id (derived from the profile) and access token. */
  signedIn(): { profile: Profile; accessToken: string | null };
}

export const pageSocketConnectionDeps = (): SocketConnectionDeps => ({
  timers: realTimers,
  log: console,
  monitor: (event) => void monitoringLogger.error({ module: 'network', ...event }),
  registry: () => ServiceManager.getInstance(),
  connectionManager: getConnectionManager,
  handler: () => DisconnectionHandler.getInstance(),
  emitAppEvent: (name, detail) => void appEventBus.emit(name, detail),
  onAppEvent: (name, callback) => {
    appEventBus.on(name, callback);
    return () => void appEventBus.off(name, callback);
  },
  disposeSignalingClientReference,
  disposeSocketBridgeReference,
  signedIn: () => {
    const state = getAuthController().getState();
    return { profile: state.profile, accessToken: state.token?.accessToken ?? null };
  },
});

/** The client id of a signed-in profile: a teacher's numeric id, else the participant id, else the user name. */
function clientIdOfProfile(profile: Profile): string {
  if (isTeacherProfile(profile)) {
    const id = profile.UserID ?? profile.id;
    if ((typeof id === 'number' && Number.isInteger(id)) || (typeof id === 'string' && /^\d+$/.test(id))) {
      return `teacher-${id}`;
    }
  }
  try {
    return deriveClientId(profile, isTeacherProfile(profile) ? profile : null);
  } catch {
    return typeof profile.UserName === 'string' ? profile.UserName : '';
  }
}

const asError = (caught: unknown): Error => (caught instanceof Error ? caught : new Error(String(caught)));

export class SocketConnection {
  private state: SocketState = { socket: null, isConnected: false, isConnecting: false, error: null };
  private readonly listeners = new Set<() => void>();
  private attemptsInFlight = 0;
  private suppressedUntil = 0;
  private remembered: { clientId: string; authToken: string | null } | null = null;
  private watched: EventTransport | null = null;
  private autoConnectAttempted = false;
  private readonly offLogout: () => void;

  private readonly onTransportDisconnected = () => this.transportLost();

  constructor(private readonly deps: SocketConnectionDeps) {
    this.offLogout = deps.onAppEvent('auth-logout-completed', () =>
      deps.handler().markSignOutTransportClosure(deps.timers.now()),
    );
  }

  dispose(): void {
    this.offLogout();
    this.watch(null);
    this.listeners.clear();
  }

  getState = (): SocketState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private update(patch: Partial<SocketState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  // The transport of the last connect stays watched after the socket state is cleared (a fresh attempt ends it).
  private watch(transport: EventTransport | null): void {
    if (this.watched === transport) return;
    this.watched?.off?.('disconnected', this.onTransportDisconnected);
    this.watched = transport;
    transport?.on?.('disconnected', this.onTransportDisconnected);
  }

  attemptsInProgress(): number {
    return this.attemptsInFlight;
  }

  async connect(clientId: string, authToken?: string | null): Promise<SocketInstance> {
    this.attemptsInFlight += 1;
    this.update({ error: null, isConnecting: true });
    this.deps.handler().clearSignOutTransportClosure();
    this.remembered = { clientId, authToken: authToken ?? null };
    try {
      await this.deps.connectionManager().ensureConnection(clientId, authToken ?? null);
      const registry = this.deps.registry();
      await registry.initializeServices(clientId);
      const socket = registry.getSocketInstance();
      if (!socket) throw new Error(SOCKET_INSTANCE_MISSING_TEXT);
      this.suppressedUntil = 0;
      this.watch(socket.transport);
      this.update({ socket, isConnected: true });
      return socket;
    } catch (caught) {
      const error = asError(caught);
      this.update({ error });
      this.deps.log.error(`${TAG} Connection failed:`, error);
      this.recordFailure(error, 'socket_connect_failed');
      void this.deps.handler().handleDisconnection(DisconnectionReason.CONNECTION_ERROR);
      throw error;
    } finally {
      this.attemptsInFlight -= 1;
      this.update({ isConnecting: false });
    }
  }

  private recordFailure(error: Error, reason: string): void {
    this.deps.monitor({
      eventCode: 'SOCKET_CONNECT_FAILED',
      message: error.message,
      error,
      context: { tags: { failure_reason: reason } },
    });
  }

  /** Auto-connect for the signed-in client, once, when nothing connects or is connected. */
  async autoConnect(clientId?: string | null, authToken?: string | null): Promise<void> {
    if (this.autoConnectAttempted || this.state.isConnecting || this.state.isConnected || this.attemptsInFlight > 0) {
      return;
    }
    this.autoConnectAttempted = true;
    const signedIn = this.deps.signedIn();
    const id = clientId || clientIdOfProfile(signedIn.profile);
    const token = authToken ?? signedIn.accessToken;
    try {
      await this.connect(id, token);
    } catch (caught) {
      const error = asError(caught);
      this.deps.log.error(`${TAG} Auto-connect failed:`, error);
      this.recordFailure(error, 'socket_auto_connect_failed');
    }
  }

  disconnect(): void {
    this.watch(null);
    this.update({ socket: null, isConnected: false, error: null });
    void this.deps.handler().handleDisconnection(DisconnectionReason.USER_INITIATED, {
      showNotification: false,
      navigateToClassSelection: false,
    });
  }

  private clearSocketState(): void {
    this.update({ socket: null, isConnected: false });
  }

  /** Before a new create or join: forget the old connection's state, keeping a live socket of the same client. */
  async resetConnectionForFreshAttempt({ reason, reuseForClientId = null }: FreshAttemptRequest): Promise<void> {
    this.suppressedUntil = this.deps.timers.now() + FRESH_ATTEMPT_SUPPRESSION_MS;
    this.clearSocketState();
    this.remembered = null;
    const manager = this.deps.connectionManager();
    const reuse =
      reuseForClientId !== null && manager.isConnected() && manager.getCurrentClientId() === reuseForClientId;
    const steps: [string, () => unknown][] = [
      ['ServiceManager.cleanupForFreshAttempt', () => this.deps.registry().cleanupForFreshAttempt(reason)],
    ];
    if (!reuse) steps.push(['ConnectionManager.cleanupForFreshAttempt', () => manager.cleanupForFreshAttempt()]);
    steps.push(['signaling client reference', () => this.deps.disposeSignalingClientReference()]);
    if (!reuse) steps.push(['socket bridge reference', () => this.deps.disposeSocketBridgeReference()]);
    for (const [name, step] of steps) {
      try {
        const result = (await step()) as { success?: boolean; failedItems?: string[] } | undefined;
        if (result && result.success === false)
          this.deps.log.warn(`${TAG} ${name} partially failed:`, result.failedItems);
      } catch (error) {
        this.deps.log.warn(`${TAG} ${name} failed during fresh attempt reset:`, error);
      }
    }
  }

  private transportLost(): void {
    this.deps.emitAppEvent('socket-disconnected', { reason: 'transport_disconnected' });
    const handler = this.deps.handler();
    if (handler.isExplicitLeaveInProgress()) return;
    // This transport's loss is handled once; a later connect watches it again.
    this.watch(null);
    this.clearSocketState();
    if (this.deps.timers.now() < this.suppressedUntil) {
      this.deps.log.log(`${TAG} Transport loss during a fresh attempt; handled by the attempt`);
      return;
    }
    void handler.handleDisconnection(DisconnectionReason.NETWORK_ERROR);
  }

  rememberedCredentials(): { clientId: string; authToken: string | null } | null {
    return this.remembered;
  }
}
