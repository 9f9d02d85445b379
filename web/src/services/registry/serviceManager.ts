// `ServiceManager`: the service registry. It makes one instance of every socket service for the connected
// transport, sets up and removes their listeners, binds the quiz and poll services to the current room, and tears
// everything down again for a room exit, a disconnection, a fresh attempt or the end of the page. One instance per
// page (`getInstance`); a test double under `window.__tovantaServiceManagerDouble` replaces it when present.
//
// Single page thread. Timers, the transport and the service factories are injected.
import {
  cleanupRegistry as pageCleanupRegistry,
  type CleanupOptions,
  type CleanupRegistry,
  type CleanupResult,
} from '../contracts/cleanupOrchestrator';
import { registerClassroomService } from '../contracts/classroomServices';
import { registryNeighbours, type RegistryNeighbours } from '../contracts/registryNeighbours';
import { realTimers, type Timers } from '../http/timers';
import { monitoringLogger } from '../monitoring/monitoringLogger';
import { getConnectionManager } from '../socket/connectionManager';
import { connectionNotice as pageConnectionNotice, type ConnectionNotice } from '../socket/connectionNotice';
import type { RoomState } from '../room/roomState';
import type { RoomServiceDeps, RoomTransport } from '../room/roomService';
import type { FeatureTransport } from '../featureSockets/common';

const TAG = '[ServiceManager]';
const CLEANUP_NAME = 'ServiceManager';
const CLEANUP_DEPENDENCIES = ['GlobalScreenShareManager', 'MonitoringService'];
export const NO_TRANSPORT_TEXT = 'No transport available. Ensure connection is established first.';

// Creation order; a reset cleans up in the reverse order.
export const SERVICE_NAMES = [
  'room',
  'class',
  'screenShare',
  'appLauncher',
  'lessonCollection',
  'fileCollection',
  'fileTransfer',
  'urlSession',
  'shareUrl',
  'touchControl',
  'quiz',
  'poll',
] as const;
export type ServiceName = (typeof SERVICE_NAMES)[number];

export type RegistryTransport = RoomTransport & FeatureTransport;

/** What the registry may call on a service; every member is optional. */
export interface ManagedService {
  ensureListenersSetup?(): void;
  setupListeners?(): void;
  reinitializeListeners?(): void;
  cleanup?(): unknown;
  setRoom?(roomId: number | null, hostId: string | null): void;
  setClassService?(service: unknown): void;
  getRoomState?(): RoomState;
  subscribeToRoomState?(listener: (state: RoomState) => void): () => void;
}

export interface ServiceContext {
  transport: RegistryTransport;
  timers: Timers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  /** A service made earlier in the creation order. */
  service<T = ManagedService>(name: ServiceName): T | null;
  neighbours: RegistryNeighbours;
  /** What the room service joins through and keeps informed; absent, it uses the transport alone. */
  roomWiring: RoomWiring;
}

type RoomWiring = Pick<RoomServiceDeps, 'connectionManager' | 'connectionNotice' | 'logStore' | 'problemEventCount'>;

export type ServiceFactories = Record<ServiceName, (context: ServiceContext) => object>;

export interface SocketInstance {
  transport: RegistryTransport;
  roomService: unknown;
  classService: unknown;
  screenShareService: unknown;
  urlSession: unknown;
  shareUrl: unknown;
}

export interface ServiceManagerDeps {
  transport(): RegistryTransport | null;
  factories: ServiceFactories;
  /** Null once `factories` can be read; otherwise what to wait for first (the factories' chunk loading). */
  factoriesReady?(): Promise<void> | null;
  neighbours(): RegistryNeighbours;
  connectionNotice: Pick<ConnectionNotice, 'setInRoom'>;
  cleanupRegistry: CleanupRegistry;
  timers: Timers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  roomWiring?: RoomWiring;
}

interface Entry {
  name: string;
  service: object;
  cleanup: (() => unknown) | null;
}

const reasonOf = (input: string | CleanupOptions | undefined, fallback: string): string =>
  typeof input === 'string' ? input : (input?.reason ?? fallback);

/** A browser receiver never takes part in quizzes or polls. */
function isBrowserReceiver(state: RoomState): boolean {
  const id = state.currentClientId;
  const profile = id ? state.clients[id] : undefined;
  const kind = profile?.clientKind;
  if (typeof kind === 'string' && kind) return kind === 'browser_receiver';
  return typeof id === 'string' && id.startsWith('browser-');
}

declare global {
  interface Window {
    __tovantaServiceManagerDouble?: ServiceManager;
  }
}

let instance: ServiceManager | null = null;

export class ServiceManager {
  private readonly services = new Map<string, Entry>();
  private readonly cleanupCallbacks = new Set<() => unknown>();
  private readonly socketListeners = new Set<(instance: SocketInstance | null) => void>();
  private transport: RegistryTransport | null = null;
  private clientId: string | null = null;
  private activityUnbind: (() => void) | null = null;
  private isInitialized = false;
  private listenersInitialized = false;
  private cleanupInProgress = false;

  static getInstance(): ServiceManager {
    if (typeof window !== 'undefined' && window.__tovantaServiceManagerDouble)
      return window.__tovantaServiceManagerDouble;
    instance ??= new ServiceManager(pageServiceManagerDeps());
    return instance;
  }

  /** Destroys the page's registry; the next `getInstance` makes a new one. */
  static reset(): void {
    const current = instance;
    instance = null;
    current?.destroy();
  }

  private readonly unregisterRoomExit: () => void;

  constructor(private readonly deps: ServiceManagerDeps) {
    deps.cleanupRegistry.register(CLEANUP_NAME, this, CLEANUP_DEPENDENCIES);
    this.unregisterRoomExit = registerClassroomService('serviceSockets', {
      cleanupForRoomExit: async (reason) => void (await this.cleanupForRoomExit(reason)),
    });
  }

  // ---- services

  async initializeServices(clientId: string): Promise<void> {
    const loading = this.deps.factoriesReady?.();
    if (loading) await loading;
    const transport = this.deps.transport();
    if (!transport) throw new Error(NO_TRANSPORT_TEXT);
    if (this.transport && this.transport !== transport && this.services.size > 0) {
      // Services hold the transport they were made with: a new one needs new services.
      this.deps.log.log(`${TAG} Transport changed; recreating services`);
      await this.resetRegistry();
    }
    this.transport = transport;
    this.clientId = clientId;
    const context = this.context(transport);
    for (const name of SERVICE_NAMES) {
      if (!this.services.has(name)) this.registerService(name, this.deps.factories[name](context));
    }
    this.bindClassroomActivity();
    this.room()?.setClassService?.(this.getService('class'));
    if (this.listenersInitialized) this.reinitializeAllListeners();
    else this.setupAllListeners();
    this.isInitialized = true;
    this.notifySocketListeners();
  }

  private context(transport: RegistryTransport): ServiceContext {
    return {
      transport,
      timers: this.deps.timers,
      log: this.deps.log,
      service: <T>(name: ServiceName) => (this.services.get(name)?.service as T | undefined) ?? null,
      neighbours: this.deps.neighbours(),
      roomWiring: this.deps.roomWiring ?? {},
    };
  }

  private room(): ManagedService | null {
    return this.getService<ManagedService>('room');
  }

  getService<T = ManagedService>(name: string): T | null {
    return (this.services.get(name)?.service as T | undefined) ?? null;
  }

  registerService(name: string, service: object, cleanup?: () => unknown): void {
    const own = (service as ManagedService).cleanup;
    this.services.set(name, {
      name,
      service,
      cleanup: cleanup ?? (typeof own === 'function' ? () => own.call(service) : null),
    });
  }

  unregisterService(name: string): void {
    this.services.delete(name);
  }

  getSocketInstance(): SocketInstance | null {
    const roomService = this.getService('room');
    const classService = this.getService('class');
    const screenShareService = this.getService('screenShare');
    if (!this.transport || !roomService || !classService || !screenShareService) return null;
    return {
      transport: this.transport,
      roomService,
      classService,
      screenShareService,
      urlSession: this.getService('urlSession'),
      shareUrl: this.getService('shareUrl'),
    };
  }

  getCurrentClientId(): string | null {
    return this.clientId;
  }

  isServicesInitialized(): boolean {
    return this.isInitialized;
  }

  registerCleanupCallback(callback: () => unknown): () => void {
    this.cleanupCallbacks.add(callback);
    return () => {
      this.cleanupCallbacks.delete(callback);
    };
  }

  subscribeSocketInstance(listener: (instance: SocketInstance | null) => void): () => void {
    this.socketListeners.add(listener);
    return () => {
      this.socketListeners.delete(listener);
    };
  }

  private notifySocketListeners(): void {
    const current = this.getSocketInstance();
    for (const listener of [...this.socketListeners]) {
      try {
        listener(current);
      } catch (error) {
        this.deps.log.error(`${TAG} Socket instance listener failed:`, error);
      }
    }
  }

  // ---- listeners

  private call(name: ServiceName, method: keyof ManagedService): void {
    const service = this.getService<ManagedService>(name);
    const fn = service?.[method];
    if (typeof fn !== 'function') return;
    try {
      (fn as () => unknown).call(service);
    } catch (error) {
      this.deps.log.error(`${TAG} ${name}.${String(method)} failed:`, error);
    }
  }

  setupAllListeners(): void {
    this.call('room', 'ensureListenersSetup');
    this.call('class', 'reinitializeListeners');
    this.call('screenShare', 'reinitializeListeners');
    for (const name of ['urlSession', 'shareUrl', 'touchControl', 'poll', 'quiz'] as const) {
      this.call(name, 'ensureListenersSetup');
    }
    this.listenersInitialized = true;
  }

  reinitializeAllListeners(): void {
    this.setupAllListeners();
    for (const name of ['touchControl', 'poll', 'quiz'] as const) this.call(name, 'reinitializeListeners');
  }

  private cleanupServicesInternal(): string[] {
    const failed: string[] = [];
    const names = [
      'room',
      'class',
      'screenShare',
      'urlSession',
      'shareUrl',
      'touchControl',
      'fileCollection',
      'poll',
      'quiz',
    ];
    for (const name of names) {
      const entry = this.services.get(name);
      try {
        void Promise.resolve(entry?.cleanup?.()).catch((error: unknown) =>
          this.deps.log.error(`${TAG} ${name} cleanup failed:`, error),
        );
      } catch (error) {
        this.deps.log.error(`${TAG} ${name} cleanup failed:`, error);
        failed.push(name);
      }
    }
    this.listenersInitialized = false;
    return failed;
  }

  cleanupServices(): void {
    this.cleanupServicesInternal();
  }

  // ---- classroom activity

  private bindClassroomActivity(): void {
    this.unbindClassroomActivity();
    const room = this.room();
    if (!room?.subscribeToRoomState) return;
    const apply = (state: RoomState) => {
      const roomId = isBrowserReceiver(state) ? null : state.roomId;
      for (const name of ['quiz', 'poll'] as const) {
        const service = this.getService<ManagedService>(name);
        try {
          service?.setRoom?.(roomId, state.hostId);
        } catch (error) {
          this.deps.log.error(`${TAG} ${name}.setRoom failed:`, error);
        }
      }
    };
    const off = room.subscribeToRoomState(apply);
    if (room.getRoomState) apply(room.getRoomState());
    this.activityUnbind = () => {
      off();
      for (const name of ['quiz', 'poll'] as const) this.getService<ManagedService>(name)?.setRoom?.(null, null);
    };
  }

  private unbindClassroomActivity(): void {
    const unbind = this.activityUnbind;
    this.activityUnbind = null;
    try {
      unbind?.();
    } catch (error) {
      this.deps.log.error(`${TAG} Classroom activity unbind failed:`, error);
    }
  }

  // ---- clean-ups

  private async runCallbacks(): Promise<{ count: number; failed: number }> {
    let failed = 0;
    const callbacks = [...this.cleanupCallbacks];
    for (const callback of callbacks) {
      try {
        await callback();
      } catch (error) {
        failed += 1;
        this.deps.log.error(`${TAG} Cleanup callback failed:`, error);
      }
    }
    return { count: callbacks.length, failed };
  }

  private async measured(reason: string, step: (cleaned: string[], failed: string[]) => Promise<void> | void) {
    const started = this.deps.timers.now();
    const cleanedItems: string[] = [];
    const failedItems: string[] = [];
    this.cleanupInProgress = true;
    try {
      await step(cleanedItems, failedItems);
    } catch (error) {
      this.deps.log.error(`${TAG} Cleanup (${reason}) failed:`, error);
      failedItems.push('cleanup');
    } finally {
      this.cleanupInProgress = false;
    }
    const result: CleanupResult = {
      success: failedItems.length === 0,
      cleanedItems,
      failedItems,
      duration: this.deps.timers.now() - started,
    };
    return result;
  }

  isCleanupInProgress(): boolean {
    return this.cleanupInProgress;
  }

  /** Leaving a room: listeners go, the services and the room state stay for the transition's owner. */
  cleanupForRoomExit(input?: string | CleanupOptions): Promise<CleanupResult> {
    const reason = reasonOf(input, 'room-exit');
    return this.measured(reason, async (cleaned, failed) => {
      failed.push(...this.cleanupServicesInternal().map((name) => `listeners:${name}`));
      cleaned.push('listeners', 'roomState:preserved-transition-owner');
      const callbacks = await this.runCallbacks();
      cleaned.push(`callbacks:${callbacks.count}`);
      if (callbacks.failed > 0) failed.push(`callbacks:${callbacks.failed}`);
    });
  }

  async cleanupForAppInit(input?: string | CleanupOptions): Promise<CleanupResult> {
    const result = await this.cleanupForRoomExit(reasonOf(input, 'app-init'));
    this.isInitialized = false;
    return result;
  }

  /** A lost connection: only the listeners go. */
  cleanupForDisconnect(input?: string | CleanupOptions): Promise<CleanupResult> {
    return this.measured(reasonOf(input, 'disconnect'), (cleaned, failed) => {
      failed.push(...this.cleanupServicesInternal().map((name) => `listeners:${name}`));
      cleaned.push('listeners');
    });
  }

  /** Before a new create or join: the tool windows close and the registry starts from nothing. */
  cleanupForFreshAttempt(input?: string | CleanupOptions): Promise<CleanupResult> {
    return this.measured(reasonOf(input, 'fresh-attempt'), async (cleaned) => {
      await this.hideFloatingToolWindows();
      await this.resetRegistry();
      cleaned.push('serviceRegistry', 'stateManagers', 'callbacks', 'fresh_attempt_reset');
    });
  }

  cleanupForCleanupAll(input?: string | CleanupOptions): Promise<CleanupResult> {
    return this.measured(reasonOf(input, 'cleanup-all'), async (cleaned) => {
      await this.hideFloatingToolWindows();
      await this.resetRegistry();
      cleaned.push('serviceRegistry', 'stateManagers', 'callbacks');
    });
  }

  cleanupAll(options?: CleanupOptions): Promise<CleanupResult> {
    return this.cleanupForCleanupAll(options);
  }

  destroy(): void {
    void this.resetRegistry();
    this.deps.cleanupRegistry.unregister(CLEANUP_NAME);
    this.unregisterRoomExit();
    this.socketListeners.clear();
  }

  private async hideFloatingToolWindows(): Promise<void> {
    let windows: { hide(): unknown }[];
    try {
      windows = this.deps.neighbours().toolWindows();
    } catch {
      return;
    }
    await Promise.all(
      windows.map(async (window) => {
        try {
          await window.hide();
        } catch {
          // a window that is gone needs no hiding
        }
      }),
    );
  }

  /** Every service cleaned up, newest first, and forgotten with the room state and the client id. */
  private async resetRegistry(): Promise<void> {
    this.unbindClassroomActivity();
    const callbacks = [...this.cleanupCallbacks];
    this.cleanupCallbacks.clear();
    for (const callback of callbacks) {
      try {
        await callback();
      } catch (error) {
        this.deps.log.error(`${TAG} Cleanup callback failed:`, error);
      }
    }
    for (const entry of [...this.services.values()].reverse()) {
      try {
        await entry.cleanup?.();
      } catch (error) {
        this.deps.log.error(`${TAG} ${entry.name} cleanup failed:`, error);
      }
    }
    this.services.clear();
    this.deps.connectionNotice.setInRoom(false);
    this.clientId = null;
    this.transport = null;
    this.isInitialized = false;
    this.listenersInitialized = false;
    this.notifySocketListeners();
  }
}

const NO_FACTORIES_TEXT = "The page's service factories are not installed.";

// The page's service factories: they compose services with screen sharing, a layer above this one, so the page
// installs how to load them at start-up; the registry waits for them when it first makes its services. A failed
// load is tried again by the next attempt.
let pageFactories: ServiceFactories | null = null;
let loadPageFactories: (() => Promise<ServiceFactories>) | null = null;
let pageFactoriesLoading: Promise<void> | null = null;
export function installPageServiceFactories(load: () => Promise<ServiceFactories>): void {
  loadPageFactories = load;
}

function pageFactoriesReady(): Promise<void> | null {
  if (pageFactories) return null;
  if (!loadPageFactories) return Promise.reject(new Error(NO_FACTORIES_TEXT));
  pageFactoriesLoading ??= loadPageFactories().then(
    (factories) => void (pageFactories = factories),
    (error: unknown) => {
      pageFactoriesLoading = null;
      throw error;
    },
  );
  return pageFactoriesLoading;
}

const pageServiceManagerDeps = (): ServiceManagerDeps => ({
  transport: () => getConnectionManager().getTransport(),
  get factories() {
    if (!pageFactories) throw new Error(NO_FACTORIES_TEXT);
    return pageFactories;
  },
  factoriesReady: pageFactoriesReady,
  neighbours: registryNeighbours,
  connectionNotice: pageConnectionNotice,
  cleanupRegistry: pageCleanupRegistry,
  timers: realTimers,
  log: console,
  roomWiring: {
    connectionManager: getConnectionManager(),
    connectionNotice: pageConnectionNotice,
    logStore: monitoringLogger,
    problemEventCount: () => monitoringLogger.getProblemEventCount(),
  },
});
