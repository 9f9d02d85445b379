// The teacher's view of the room's input locks: the room default, per-student overrides, each student's effective
// options and whether the student's device applied them. One store per page, bound to one room at a time; commands
// go through the touch-control socket and a state sync brings the service's snapshot. Page thread; timers injected.
import type { Timers } from '../http/timers';

export const LOCK_KEYS = ['blockTouch', 'blockMouse', 'blockKeyboard', 'focusMode', 'lockScreen'] as const;
export type LockKey = (typeof LOCK_KEYS)[number];
export type LockOptions = Record<LockKey, boolean>;

export const NO_LOCKS: LockOptions = {
  blockTouch: false,
  blockMouse: false,
  blockKeyboard: false,
  focusMode: false,
  lockScreen: false,
};
const DEFAULT_ENABLED: LockOptions = { ...NO_LOCKS, blockTouch: true, blockMouse: true };

export interface LockState {
  enabled: boolean;
  options: LockOptions;
  revision: number;
  requestedBy: string | null;
  updatedAt: number;
}

export type AppliedStatus = 'pending' | 'applied' | 'error' | 'disconnected';
export interface StudentApplied {
  enabled: boolean;
  updatedAt: number;
  revision: number;
  status: AppliedStatus;
  error: string | null;
}

export const NOT_DELIVERED = 'Touch control command was not delivered';
export const NOT_READY = 'TouchControlSocketService is not ready';
export const LISTENER_ERROR = '[useTouchControl] Store listener error:';
export const SYNC_ATTEMPTS = 3;
export const SYNC_DELAYS_MS = [500, 1_000] as const;

type Json = Record<string, unknown>;

const optionsOf = (value: unknown): LockOptions => {
  const source = typeof value === 'object' && value !== null ? (value as Json) : {};
  return Object.fromEntries(LOCK_KEYS.map((key) => [key, source[key] === true])) as LockOptions;
};
export const anyLock = (options: LockOptions): boolean => LOCK_KEYS.some((key) => options[key]);

const stateOf = (value: unknown): LockState | null => {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Json;
  const options = optionsOf(v.options);
  return {
    enabled: v.enabled === true || (v.enabled === undefined && anyLock(options)),
    options,
    revision: typeof v.revision === 'number' ? v.revision : 0,
    requestedBy: typeof v.requestedBy === 'string' ? v.requestedBy : null,
    updatedAt: typeof v.updatedAt === 'number' ? v.updatedAt : 0,
  };
};

const effective = (state: LockState | null): LockOptions => (state?.enabled ? { ...state.options } : { ...NO_LOCKS });

/** What the store sends: the touch-control socket's commands. */
export interface AppliedPatch {
  roomId: string | number;
  clientIds: string[];
  values: Partial<LockOptions>;
}

export interface TouchControlPort {
  setTouchControl(roomId: unknown, enabled: boolean, targets: string[], options: Partial<LockOptions>): Promise<Json>;
  patchAllTouchControl(roomId: unknown, patch: Partial<LockOptions>): Promise<Json>;
  getTouchControlState(roomId: unknown): Promise<Json>;
}

export interface TouchControlStoreDeps {
  timers: Timers;
  /** The socket, or null while the service is not available. */
  port(): TouchControlPort | null;
  /** Records each command as a monitoring event. */
  record(code: string, detail: Json): void;
  log: Pick<Console, 'warn'>;
}

export class TouchControlStore {
  private roomId: string | null = null;
  private highest = 0;
  private defaultState: LockState | null = null;
  private overrides = new Map<string, LockState>();
  private known = new Set<string>();
  private effectiveOptions = new Map<string, LockOptions>();
  private applied = new Map<string, StudentApplied>();
  private readonly listeners = new Set<() => void>();
  private readonly patchWatchers = new Set<(patch: AppliedPatch) => void>();
  private version = 0;

  constructor(private readonly deps: TouchControlStoreDeps) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Hears every command this store sent and the service took: the room, the students and the values sent. */
  onPatchApplied(watcher: (patch: AppliedPatch) => void): () => void {
    this.patchWatchers.add(watcher);
    return () => this.patchWatchers.delete(watcher);
  }

  private announce(roomId: unknown, clientIds: string[], values: Partial<LockOptions>): void {
    if (typeof roomId !== 'string' && typeof roomId !== 'number') return;
    for (const watcher of [...this.patchWatchers]) {
      try {
        watcher({ roomId, clientIds, values });
      } catch (error) {
        this.deps.log.warn(LISTENER_ERROR, error);
      }
    }
  }

  /** Changes with every change of the store (for React's external-store reads). */
  getVersion(): number {
    return this.version;
  }

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        this.deps.log.warn(LISTENER_ERROR, error);
      }
    }
  }

  /** Binds the store to a room; another room starts from nothing. */
  bindRoom(roomId: unknown): void {
    const id = roomId === null || roomId === undefined ? null : String(roomId);
    if (id === this.roomId) return;
    this.roomId = id;
    this.reset();
  }

  reset(): void {
    this.highest = 0;
    this.defaultState = null;
    this.overrides = new Map();
    this.known = new Set();
    this.effectiveOptions = new Map();
    this.applied = new Map();
    this.changed();
  }

  registerStudents(ids: string[]): void {
    let added = false;
    for (const id of ids) {
      if (this.known.has(id)) continue;
      this.known.add(id);
      if (!this.effectiveOptions.has(id)) this.effectiveOptions.set(id, effective(this.stateFor(id)));
      added = true;
    }
    if (added) this.changed();
  }

  private stateFor(id: string): LockState | null {
    return this.overrides.get(id) ?? this.defaultState;
  }

  optionsOf(id: string): LockOptions {
    return this.effectiveOptions.get(id) ?? effective(this.stateFor(id));
  }

  appliedOf(id: string): StudentApplied | null {
    return this.applied.get(id) ?? null;
  }

  appliedAll(): Record<string, StudentApplied> {
    return Object.fromEntries(this.applied);
  }

  knownStudents(): string[] {
    return [...this.known];
  }

  /** True when any of the students has the option on. */
  anyHas(ids: string[], key: LockKey): boolean {
    return ids.some((id) => this.optionsOf(id)[key]);
  }

  /** The service's snapshot; one older than what this page already sent is ignored. */
  applySnapshot(snapshot: Json): boolean {
    if (this.roomId === null || String(snapshot.roomId) !== this.roomId) return false;
    const revision = typeof snapshot.revision === 'number' ? snapshot.revision : 0;
    if (revision < this.highest) return false;
    this.highest = revision;
    this.defaultState = stateOf(snapshot.defaultState);
    const previous = new Set(this.effectiveOptions.keys());
    this.overrides = new Map();
    const overrides = typeof snapshot.overrides === 'object' && snapshot.overrides !== null ? snapshot.overrides : {};
    for (const [id, value] of Object.entries(overrides as Json)) {
      const state = stateOf(value);
      if (state) this.overrides.set(id, state);
    }
    const appliedIn = (
      typeof snapshot.applied === 'object' && snapshot.applied !== null ? snapshot.applied : {}
    ) as Json;
    const ids = new Set([...this.known, ...this.overrides.keys(), ...Object.keys(appliedIn), ...previous]);
    for (const id of ids) {
      const state = this.stateFor(id);
      this.effectiveOptions.set(id, effective(state));
      const reported = appliedIn[id] as Json | undefined;
      if (reported && typeof reported === 'object') {
        const status = reported.status;
        this.applied.set(id, {
          enabled: reported.enabled === true,
          updatedAt: typeof reported.updatedAt === 'number' ? reported.updatedAt : 0,
          revision: typeof reported.revision === 'number' ? reported.revision : revision,
          status: status === 'applied' || status === 'error' || status === 'disconnected' ? status : 'pending',
          error: typeof reported.error === 'string' ? reported.error : null,
        });
      } else {
        this.applied.set(id, {
          enabled: state?.enabled ?? false,
          updatedAt: state?.updatedAt ?? 0,
          revision: state?.revision ?? revision,
          status: 'pending',
          error: null,
        });
      }
    }
    this.changed();
    return true;
  }

  private nextRevision(reply: Json | null): number {
    const replied = reply && typeof reply.revision === 'number' ? reply.revision : null;
    this.highest = replied !== null && replied > this.highest ? replied : this.highest + 1;
    return this.highest;
  }

  private mark(ids: Iterable<string>, enabled: boolean, revision: number, failed: Set<string>): void {
    const now = this.deps.timers.now();
    for (const id of ids) {
      this.effectiveOptions.set(id, effective(this.stateFor(id)));
      const undelivered = failed.has(id);
      this.applied.set(id, {
        enabled,
        updatedAt: now,
        revision,
        status: undelivered ? 'disconnected' : 'pending',
        error: undelivered ? NOT_DELIVERED : null,
      });
    }
  }

  /** A local command's outcome: enable or disable with options, for the students or (empty list) for all. */
  applyLocalCommand(enabled: boolean, ids: string[], options: LockOptions, reply: Json | null, failedIds: string[]) {
    const revision = this.nextRevision(reply);
    const state: LockState = {
      enabled,
      options: enabled ? { ...options } : { ...NO_LOCKS },
      revision,
      requestedBy: 'local',
      updatedAt: this.deps.timers.now(),
    };
    if (ids.length === 0) {
      this.defaultState = state;
      this.overrides = new Map();
    } else for (const id of ids) this.overrides.set(id, { ...state });
    this.mark(ids.length === 0 ? this.known : ids, enabled, revision, new Set(failedIds));
    this.changed();
  }

  /** A patch for every student: merged into the default and into each override. */
  applyLocalPatch(patch: Partial<LockOptions>, reply: Json | null, failedIds: string[]): void {
    const revision = this.nextRevision(reply);
    const now = this.deps.timers.now();
    const merge = (state: LockState | null): LockState => {
      const options = { ...(state?.options ?? NO_LOCKS), ...patch };
      return { enabled: anyLock(options), options, revision, requestedBy: 'local', updatedAt: now };
    };
    this.defaultState = merge(this.defaultState);
    for (const [id, state] of this.overrides) this.overrides.set(id, merge(state));
    const failed = new Set(failedIds);
    for (const id of this.known) this.mark([id], this.stateFor(id)?.enabled ?? false, revision, failed);
    this.changed();
  }

  /** One student's report of applying (or failing to apply) its locks. */
  applyResult(result: Json): boolean {
    if (this.roomId === null || String(result.roomId) !== this.roomId) return false;
    // The relay stamps the real reporter as `fromId`; a student's own result names nobody.
    const id = [result.fromId, result.clientId, result.studentId].find(
      (field): field is string => typeof field === 'string' && field.length > 0,
    );
    if (!id) return false;
    const revision = typeof result.revision === 'number' ? result.revision : 0;
    const current = this.applied.get(id);
    if (revision > 0 && current && revision < current.revision) return false;
    const ok = result.success !== false && !result.error;
    this.applied.set(id, {
      enabled: result.enabled === true || (current?.enabled ?? false),
      updatedAt: this.deps.timers.now(),
      revision: revision > 0 ? revision : (current?.revision ?? 0),
      status: ok ? 'applied' : 'error',
      error: ok ? null : typeof result.error === 'string' ? result.error : String(result.error ?? 'error'),
    });
    this.changed();
    return true;
  }

  // ---- commands

  private portOrThrow(): TouchControlPort {
    const port = this.deps.port();
    if (!port) throw new Error(NOT_READY);
    return port;
  }

  async setTouchControl(roomId: unknown, enabled: boolean, ids: string[], options: Partial<LockOptions> = {}) {
    const port = this.portOrThrow();
    const sent = enabled ? { ...DEFAULT_ENABLED, ...options } : { ...NO_LOCKS };
    this.deps.record('TOUCH_CONTROL_SET', { roomId, enabled, targetStudents: ids, options: sent });
    try {
      const reply = await port.setTouchControl(roomId, enabled, ids, sent);
      this.applyLocalCommand(enabled, ids, sent, reply, failedOf(reply));
      this.announce(roomId, ids, sent);
      return reply;
    } catch (error) {
      const failed = failedFromError(error);
      if (failed.length > 0) this.applyLocalCommand(enabled, ids, sent, null, failed);
      throw error;
    }
  }

  /** Sends one command per group of students whose resulting options are the same. */
  async patchTouchControl(roomId: unknown, ids: string[], patch: Partial<LockOptions>, source = 'quick-control') {
    const port = this.portOrThrow();
    const groups = new Map<string, { options: LockOptions; ids: string[] }>();
    for (const id of ids) {
      const options = { ...this.optionsOf(id), ...patch };
      const key = LOCK_KEYS.map((k) => (options[k] ? '1' : '0')).join('');
      const group = groups.get(key) ?? { options, ids: [] };
      group.ids.push(id);
      groups.set(key, group);
    }
    const replies: Json[] = [];
    for (const { options, ids: members } of groups.values()) {
      const enabled = anyLock(options);
      if (source !== 'presentation')
        this.deps.record('TOUCH_CONTROL_PATCH', { roomId, targetStudents: members, optionsPatch: patch, source });
      try {
        const reply = await port.setTouchControl(roomId, enabled, members, options);
        this.applyLocalCommand(enabled, members, options, reply, failedOf(reply));
        this.announce(roomId, members, patch);
        replies.push(reply);
      } catch (error) {
        const failed = failedFromError(error);
        if (failed.length > 0) this.applyLocalCommand(enabled, members, options, null, failed);
        throw error;
      }
    }
    return replies;
  }

  async patchAllTouchControl(roomId: unknown, patch: Partial<LockOptions>) {
    const port = this.portOrThrow();
    this.deps.record('TOUCH_CONTROL_PATCH_ALL', { roomId, optionsPatch: patch });
    try {
      const reply = await port.patchAllTouchControl(roomId, patch);
      this.applyLocalPatch(patch, reply, failedOf(reply));
      this.announce(roomId, this.knownStudents(), patch);
      return reply;
    } catch (error) {
      const failed = failedFromError(error);
      if (failed.length > 0) this.applyLocalPatch(patch, null, failed);
      throw error;
    }
  }

  /** Fetches the room's state up to three times (500 ms, then 1000 ms apart) and applies it. */
  async syncServerState(roomId: unknown): Promise<boolean> {
    for (let attempt = 1; attempt <= SYNC_ATTEMPTS; attempt++) {
      try {
        const snapshot = await this.portOrThrow().getTouchControlState(roomId);
        this.applySnapshot(snapshot);
        return true;
      } catch (error) {
        if (attempt === SYNC_ATTEMPTS) {
          this.deps.log.warn('[useTouchControl] state sync failed:', error instanceof Error ? error.message : error);
          return false;
        }
        await new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, SYNC_DELAYS_MS[attempt - 1]));
      }
    }
    return false;
  }
}

function failedOf(reply: Json | null): string[] {
  const list = reply?.failedClientIds;
  return Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : [];
}

// The socket rejects an undelivered command naming the failed clients after " Failed clients: ".
function failedFromError(error: unknown): string[] {
  const message = error instanceof Error ? error.message : '';
  const at = message.indexOf(' Failed clients: ');
  return at < 0
    ? []
    : message
        .slice(at + ' Failed clients: '.length)
        .split(',')
        .filter(Boolean);
}
