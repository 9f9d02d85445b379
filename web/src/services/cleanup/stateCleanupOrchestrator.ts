// `StateCleanupOrchestrator`: the one owner of the order in which the page is cleared at an application start, a
// room exit or a full clean-up. Registered services run by priority (storage first, the React contexts last) and
// stored keys go by lifecycle. Runs never overlap: a later request waits for the earlier ones. A run is bounded by
// one abort timer; a service still running when it fires is failed and the ones after it are not started, so a hung
// service cannot keep a leave or a start from finishing. Single page thread; time is injected.
import type {
  CleanupOptions,
  CleanupParticipant,
  CleanupRegistry,
  CleanupResult,
} from '../contracts/cleanupOrchestrator';
import type { Timers } from '../http/timers';
import {
  KEYS_BY_LIFECYCLE,
  LIFECYCLES_CLEARED,
  RECOVERY_KEYS,
  KEPT_ROOM_PATTERN_KEYS,
  ROOM_KEY_PREFIXES,
  type CleanupKind,
} from './storageLifecycle';

const TAG = '[StateCleanupOrchestrator]';

export const CLEANUP_TIMEOUT_MS = 10_000;
export const SERVICE_CLEANUP_TIMEOUT_MS = 5_000;
const OTHER_PRIORITY = 99;

// Known services: their dependencies and place in the order. Lower runs first; ties keep registration order.
const CLEANUP_ORDER: Readonly<Record<string, { dependencies: string[]; priority: number }>> = {
  Storage: { dependencies: [], priority: 0 },
  MonitoringService: { dependencies: ['Storage'], priority: 1 },
  GlobalScreenShareManager: { dependencies: ['Storage'], priority: 1 },
  ConnectionManager: { dependencies: ['Storage'], priority: 2 },
  ServiceManager: { dependencies: ['GlobalScreenShareManager', 'MonitoringService'], priority: 3 },
  Contexts: { dependencies: ['ServiceManager'], priority: 4 },
};

const DEFAULT_REASON: Readonly<Record<CleanupKind, string>> = {
  appInit: 'app_init',
  roomExit: 'room_exit',
  all: 'manual',
};

const METHOD: Readonly<Record<CleanupKind, keyof CleanupParticipant>> = {
  appInit: 'cleanupForAppInit',
  roomExit: 'cleanupForRoomExit',
  all: 'cleanupAll',
};

export interface OrchestratorDeps {
  timers: Timers;
  // The storage layer's removal of a named key (it also drops the key's secrets); false when it failed.
  removeItem(key: string): Promise<boolean>;
  // The page's local storage, where the pattern keys live; null when it cannot be reached.
  localStorage(): Storage | null;
  // Whether the room session stored before this start can still be recovered (its room still exists).
  canRecoverSession(): Promise<boolean>;
  log: { info(...args: unknown[]): void; error(...args: unknown[]): void };
}

interface Registered {
  name: string;
  instance: CleanupParticipant;
  dependencies: string[];
  priority: number;
  order: number;
}

const ABORTED = Symbol('aborted');

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class StateCleanupOrchestrator implements CleanupRegistry {
  private readonly services = new Map<string, Registered>();
  private registrations = 0;
  private tail: Promise<unknown> = Promise.resolve();
  private running = false;
  private pending = 0;

  constructor(private readonly deps: OrchestratorDeps) {}

  register(name: string, instance: CleanupParticipant, dependencies: string[] = []): void {
    const known = CLEANUP_ORDER[name];
    this.services.set(name, {
      name,
      instance,
      dependencies: known ? [...known.dependencies] : [...dependencies],
      priority: known ? known.priority : OTHER_PRIORITY,
      order: this.registrations++,
    });
  }

  unregister(name: string): void {
    this.services.delete(name);
  }

  /** The registered names in the order a clean-up runs them, with their dependencies. */
  registered(): { name: string; dependencies: string[]; priority: number }[] {
    return this.ordered().map(({ name, dependencies, priority }) => ({ name, dependencies, priority }));
  }

  cleanupForAppInit(options: CleanupOptions = {}): Promise<CleanupResult> {
    return this.enqueue('appInit', options);
  }

  cleanupForRoomExit(options: CleanupOptions = {}): Promise<CleanupResult> {
    return this.enqueue('roomExit', options);
  }

  cleanupAll(options: CleanupOptions = {}): Promise<CleanupResult> {
    return this.enqueue('all', options);
  }

  isCleaningUp(): boolean {
    return this.running;
  }

  /** Runs waiting behind the current one. */
  getPendingCount(): number {
    return this.pending;
  }

  private enqueue(kind: CleanupKind, options: CleanupOptions): Promise<CleanupResult> {
    this.pending += 1;
    const run = this.tail.then(() => {
      this.pending -= 1;
      return this.run(kind, options);
    });
    this.tail = run.catch(() => undefined);
    return run;
  }

  private ordered(): Registered[] {
    return [...this.services.values()].sort((a, b) => a.priority - b.priority || a.order - b.order);
  }

  private async run(kind: CleanupKind, options: CleanupOptions): Promise<CleanupResult> {
    const { timers, log } = this.deps;
    const started = timers.now();
    const reason = options.reason ?? DEFAULT_REASON[kind];
    const cleanedItems: string[] = [];
    const failedItems: string[] = [];
    this.running = true;
    let aborted = false;
    let fireAbort: () => void = () => undefined;
    const abort = new Promise<typeof ABORTED>((resolve) => (fireAbort = () => resolve(ABORTED)));
    const timer = timers.setTimeout(() => {
      aborted = true;
      fireAbort();
    }, options.timeout ?? CLEANUP_TIMEOUT_MS);
    try {
      let keep: readonly string[] = [];
      if (kind === 'appInit') {
        // A check still open at the abort keeps the keys: a slow service must not cost the user the way back.
        const recoverable = await Promise.race([this.recoverable(), abort]);
        if (recoverable !== false) keep = RECOVERY_KEYS;
        if (recoverable === true) cleanedItems.push('session_recovery:skipped');
      }
      const lifecycles = LIFECYCLES_CLEARED[kind];
      failedItems.push(...(await this.removeKeys(lifecycles, keep)));
      cleanedItems.push(`storage:${lifecycles.join(',')}`);

      for (const service of this.ordered()) {
        if (aborted) {
          failedItems.push(`${service.name}:aborted`);
          break;
        }
        const outcome = await this.callService(service, kind, reason, abort);
        if (outcome === 'ok') cleanedItems.push(service.name);
        else failedItems.push(service.name);
      }
    } finally {
      timers.clearTimeout(timer);
      this.running = false;
    }
    if (failedItems.length > 0) log.error(`${TAG} Failed: ${failedItems.join(', ')}`);
    return { success: failedItems.length === 0, cleanedItems, failedItems, duration: timers.now() - started };
  }

  private async recoverable(): Promise<boolean> {
    try {
      return await this.deps.canRecoverSession();
    } catch (error) {
      this.deps.log.error(`${TAG} Session recovery check failed:`, errorText(error));
      return false;
    }
  }

  // Named keys through the storage layer, pattern keys straight from local storage; the failed keys come back.
  private async removeKeys(lifecycles: readonly string[], keep: readonly string[]): Promise<string[]> {
    const failed: string[] = [];
    for (const lifecycle of lifecycles) {
      for (const key of KEYS_BY_LIFECYCLE[lifecycle as keyof typeof KEYS_BY_LIFECYCLE]) {
        if (keep.includes(key)) continue;
        const removed = await this.deps.removeItem(key).catch(() => false);
        if (!removed) failed.push(`storage:${key}`);
      }
    }
    if (!lifecycles.includes('room')) return failed;
    const storage = this.deps.localStorage();
    if (!storage) return failed;
    const keepBookmarks = !lifecycles.includes('persistent');
    try {
      const matched: string[] = [];
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key === null || !ROOM_KEY_PREFIXES.some((prefix) => key.startsWith(prefix))) continue;
        if (keepBookmarks && KEPT_ROOM_PATTERN_KEYS.includes(key)) continue;
        matched.push(key);
      }
      for (const key of matched) storage.removeItem(key);
    } catch (error) {
      this.deps.log.error(`${TAG} Pattern keys not removed:`, errorText(error));
      failed.push('storage:patterns');
    }
    return failed;
  }

  private async callService(
    service: Registered,
    kind: CleanupKind,
    reason: string,
    abort: Promise<typeof ABORTED>,
  ): Promise<'ok' | 'failed'> {
    try {
      const call = service.instance[METHOD[kind]]({ reason, timeout: SERVICE_CLEANUP_TIMEOUT_MS });
      const outcome = await Promise.race([call, abort]);
      if (outcome === ABORTED) return 'failed';
      return (outcome as CleanupResult | undefined)?.success === false ? 'failed' : 'ok';
    } catch (error) {
      this.deps.log.error(`${TAG} ${service.name} clean-up threw:`, errorText(error));
      return 'failed';
    }
  }
}
