// `ConnectionManager`: keeps one authenticated service socket for the current client. Callers ask with
// `ensureConnection(clientId, authToken)`; calls made while a connection opens share it, a new token for the same
// client (a rotation) keeps the live socket, and other credentials close the live connection before a new one
// opens. It also takes part in the page's clean-ups under the name "ConnectionManager".
//
// Single page thread. The transport is the factory's bridge unless a test hands in its own.
import { cleanupRegistry, type CleanupRegistry, type CleanupResult } from '../contracts/cleanupOrchestrator';
import { realTimers } from '../http/timers';
import { monitoringLogger, type MonitoringEventInput } from '../monitoring/monitoringLogger';
import { adoptSocketBridgeInstance, createSocketBridge } from './socketFactory';
import type { OrvelSocketBridge } from './orvelSocketBridge';

export type ManagerState = 'DISCONNECTED' | 'CONNECTING' | 'CONNECTED';

const CLEANUP_NAME = 'ConnectionManager';
const TAG = '[ConnectionManager]';

export interface ManagerDeps {
  makeTransport(): OrvelSocketBridge;
  adoptTransport(bridge: OrvelSocketBridge): void;
  monitor(event: MonitoringEventInput): void;
  now(): number;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  cleanupRegistry: CleanupRegistry;
}

const defaultManagerDeps = (): ManagerDeps => ({
  makeTransport: createSocketBridge,
  adoptTransport: adoptSocketBridgeInstance,
  monitor: (event) => void monitoringLogger.warn(event),
  now: realTimers.now,
  log: console,
  cleanupRegistry,
});

interface QueuedCaller {
  clientId: string;
  authToken: string | null;
  resolve(bridge: OrvelSocketBridge): void;
  reject(error: Error): void;
}

// An empty token counts as none.
const tokenOf = (token: string | null | undefined): string | null => (token ? token : null);

export class ConnectionManager {
  private readonly deps: ManagerDeps;
  private state: ManagerState = 'DISCONNECTED';
  private transport: OrvelSocketBridge | null = null;
  private pending: Promise<OrvelSocketBridge> | null = null;
  private clientId: string | null = null;
  private authToken: string | null = null;
  private queue: QueuedCaller[] = [];
  // Bumped by every reset, so an attempt that was reset while it opened leaves the newer state alone.
  private generation = 0;
  private resetReason = 'Disconnecting';

  private readonly onTransportDisconnected = () => {
    if (this.state === 'CONNECTING') return;
    this.state = 'DISCONNECTED';
    this.forgetCredentials();
    this.failQueue('Connection lost');
  };
  private readonly onTransportError = (event: { message: string }) => {
    this.deps.log.warn(`${TAG} Transport error:`, event.message);
  };

  constructor(deps: Partial<ManagerDeps> = {}) {
    this.deps = { ...defaultManagerDeps(), ...deps };
    this.deps.cleanupRegistry.register(CLEANUP_NAME, this, ['Storage']);
  }

  // Resolves with the connected bridge for these credentials.
  async ensureConnection(clientId: string, authToken: string | null): Promise<OrvelSocketBridge> {
    const token = tokenOf(authToken);

    if (this.state === 'CONNECTED') {
      const sameClient = this.clientId === clientId;
      const rotation = sameClient && this.authToken !== null && token !== null && token !== this.authToken;
      if (sameClient && (token === this.authToken || rotation)) {
        const transport = this.transport;
        if (transport?.isConnected()) {
          this.deps.adoptTransport(transport);
          this.authToken = token;
          return transport;
        }
        this.state = 'DISCONNECTED';
      } else {
        this.deps.monitor({
          module: 'network',
          eventCode: 'SOCKET_DISCONNECTED',
          message: 'Live connection closed by client: credentials changed',
          context: {
            handled: true,
            tags: { failure_reason: sameClient ? 'self_auth_changed' : 'self_client_changed' },
            extra: { hadAuthToken: this.authToken !== null, hasAuthToken: token !== null },
          },
        });
        this.reset('Disconnecting');
      }
    }

    if (this.state === 'CONNECTING' && this.pending) {
      return new Promise<OrvelSocketBridge>((resolve, reject) =>
        this.queue.push({ clientId, authToken: token, resolve, reject }),
      );
    }
    const attempt = this.open(clientId, token);
    this.pending = attempt;
    try {
      return await attempt;
    } finally {
      if (this.pending === attempt) this.pending = null;
    }
  }

  // The same entry as `ensureConnection`.
  connect(clientId: string, authToken: string | null): Promise<OrvelSocketBridge> {
    return this.ensureConnection(clientId, authToken);
  }

  private async open(clientId: string, token: string | null): Promise<OrvelSocketBridge> {
    this.state = 'CONNECTING';
    this.clientId = clientId;
    this.authToken = token;
    if (!this.transport) {
      this.transport = this.deps.makeTransport();
      this.transport.on('disconnected', this.onTransportDisconnected);
      this.transport.on('error', this.onTransportError);
    }
    const transport = this.transport;
    const generation = this.generation;
    try {
      await transport.connectToProxy(clientId, token);
    } catch (caught) {
      if (generation !== this.generation) throw new Error(this.resetReason, { cause: caught });
      const error = caught instanceof Error ? caught : new Error(String(caught));
      this.state = 'DISCONNECTED';
      this.detachTransport();
      this.forgetCredentials();
      this.failQueue(error.message);
      throw error;
    }
    if (generation !== this.generation) throw new Error(this.resetReason);
    this.deps.adoptTransport(transport);
    this.state = 'CONNECTED';
    const waiting = this.queue;
    this.queue = [];
    for (const caller of waiting) {
      if (caller.clientId === this.clientId && caller.authToken === this.authToken) caller.resolve(transport);
      else caller.reject(new Error('Connection established with different credentials'));
    }
    return transport;
  }

  disconnect(): void {
    this.reset('Disconnecting');
  }

  isConnected(): boolean {
    return this.state === 'CONNECTED' && !!this.transport?.isConnected();
  }

  getState(): ManagerState {
    return this.state;
  }

  getTransport(): OrvelSocketBridge | null {
    return this.transport;
  }

  getCurrentClientId(): string | null {
    return this.clientId;
  }

  // ---- clean-ups

  // The room's own services leave the room; the socket stays for the next one.
  async cleanupForRoomExit(): Promise<CleanupResult> {
    return { success: true, cleanedItems: [], failedItems: [], duration: 0 };
  }

  async cleanupForAppInit(): Promise<CleanupResult> {
    return this.cleanupStep(() => {
      if (this.isConnected()) return this.reset('App initialization cleanup');
      return this.failQueue('App initialization cleanup') > 0 ? ['pendingConnections'] : [];
    });
  }

  async cleanupAll(): Promise<CleanupResult> {
    return this.cleanupStep(() => this.reset('Disconnecting'));
  }

  async cleanupForFreshAttempt(): Promise<CleanupResult> {
    return this.cleanupStep(() => this.reset('Fresh attempt reset'));
  }

  private cleanupStep(step: () => string[]): CleanupResult {
    const started = this.deps.now();
    try {
      const cleanedItems = step();
      return { success: true, cleanedItems, failedItems: [], duration: this.deps.now() - started };
    } catch (error) {
      this.deps.log.error(`${TAG} Cleanup failed:`, error);
      return { success: false, cleanedItems: [], failedItems: ['connection'], duration: this.deps.now() - started };
    }
  }

  // ---- internals

  // Back to nothing: callers waiting fail with `reason`, the transport is disconnected and forgotten.
  private reset(reason: string): string[] {
    const cleaned: string[] = [];
    this.generation += 1;
    this.resetReason = reason;
    this.state = 'DISCONNECTED';
    this.forgetCredentials();
    if (this.failQueue(reason) > 0) cleaned.push('pendingConnections');
    const transport = this.transport;
    if (transport) {
      this.detachTransport();
      transport.disconnect();
      cleaned.push('connection');
    }
    return cleaned;
  }

  private detachTransport(): void {
    this.transport?.off('disconnected', this.onTransportDisconnected);
    this.transport?.off('error', this.onTransportError);
    this.transport = null;
  }

  private forgetCredentials(): void {
    this.clientId = null;
    this.authToken = null;
  }

  private failQueue(reason: string): number {
    const waiting = this.queue;
    this.queue = [];
    for (const caller of waiting) caller.reject(new Error(reason));
    return waiting.length;
  }
}

let instance: ConnectionManager | null = null;

// The page's manager, made (and registered for the clean-ups) on first use.
export function getConnectionManager(): ConnectionManager {
  instance ??= new ConnectionManager();
  return instance;
}
