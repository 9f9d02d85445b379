// A student's side of the teacher's input locks: it hears the teacher's control requests for its own room, fences
// them by target, revision and generation, applies them to the local input blocker one after another (three
// attempts each), reports every attempt back, re-reads the service's effective state on request and on
// (re)connection, and releases the locks at once when the socket drops. Free of React; page thread only; timers
// injected.
import type { Timers } from '../../services/http/timers';
import { DEFAULT_LOCK_OPTIONS, type LockOptions } from '../../services/featureSockets/touchControlSocket';
import type { Json } from '../../services/featureSockets/common';
import type { LocalBlocker, LocalBlockerTexts } from './landingSeams';
import { fromRoomHost } from '../../services/room/hostOnly';

const TAG = '[useTouchControlStudent]';
export const APPLY_DELAYS_MS = [0, 500, 1_500] as const;
export const SYNC_DELAYS_MS = [0, 500, 1_000] as const;
export const UNKNOWN_APPLY_ERROR = 'Unknown apply error';

export const RELEASED: LockOptions = {
  blockTouch: false,
  blockMouse: false,
  blockKeyboard: false,
  focusMode: false,
  lockScreen: false,
};
const OPTION_KEYS = Object.keys(RELEASED) as (keyof LockOptions)[];

/** The touch-control socket as the student uses it. */
export interface StudentControlSocket {
  ensureListenersSetup(): void;
  onTouchControlRequested(callback: (data: Json) => void): () => void;
  onStateSyncRequired(callback: () => void): () => void;
  getTouchControlState(roomId: unknown): Promise<Json>;
  sendControlResult(roomId: unknown, result: Json): Promise<void>;
}

export interface ControlResult {
  revision: number;
  success: boolean;
  enabled: boolean;
  appliedOptions: LockOptions;
  retryable: boolean;
  error?: string;
}

export interface TouchControlStudentDeps {
  socket: StudentControlSocket;
  blocker: LocalBlocker;
  timers: Timers;
  /** Focus mode alone locks only inside the desktop shell. */
  inShell(): boolean;
  texts(): LocalBlockerTexts;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  /** The room's host as the room state knows it: only its requests (by the service's sender stamp) are applied. */
  hostId(): string | null;
}

interface Target {
  options: LockOptions;
  revision: number;
  /** A release of our own (a dropped socket) reports nothing: there is nobody to tell. */
  report: boolean;
}

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
export const anySet = (options: LockOptions): boolean => OPTION_KEYS.some((key) => options[key]);
const sameOptions = (a: LockOptions, b: LockOptions) => OPTION_KEYS.every((key) => a[key] === b[key]);

/** The five lock flags of a record (the blocker's read-back, a request's options); anything else is false. */
export function lockOptionsOf(value: unknown): LockOptions {
  const source = isObject(value) ? value : {};
  const options = { ...RELEASED };
  for (const key of OPTION_KEYS) options[key] = source[key] === true;
  return options;
}

/** What a request (or the service's effective state) asks for: the defaults under its options, or the release. */
export function requestedOptions(request: Json): LockOptions {
  if (request.enabled !== true) return { ...RELEASED };
  const options = { ...DEFAULT_LOCK_OPTIONS };
  const given = isObject(request.options) ? request.options : {};
  for (const key of OPTION_KEYS) if (typeof given[key] === 'boolean') options[key] = given[key] as boolean;
  return options;
}

const targetsOf = (request: Json): string[] | null => {
  const list = Array.isArray(request.targetClientIds) ? request.targetClientIds : request.targetStudents;
  return Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : null;
};

const revisionOf = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

const messageOf = (error: unknown): string => {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message || UNKNOWN_APPLY_ERROR;
};

export function createTouchControlStudent(deps: TouchControlStudentDeps) {
  const { timers, log } = deps;
  let roomId: number | string | null = null;
  let clientId: string | null = null;
  let highestRevision: number | null = null;
  let lastApplied: { revision: number; options: LockOptions } | null = null;
  // The application under way: the same request heard again meanwhile (a state answer) is not applied twice.
  let inFlight: { revision: number; options: LockOptions } | null = null;
  let lastRequestEnabled = false;
  let releasePending = false;
  let generation = 0;
  let chain: Promise<void> = Promise.resolve();
  // Wakes the running application out of its wait between attempts when a newer generation starts.
  let wakeWait: (() => void) | null = null;
  let syncGeneration = 0;
  let disposed = false;
  const offs: (() => void)[] = [];

  const wait = (ms: number) =>
    new Promise<void>((resolve) => {
      const handle = timers.setTimeout(() => {
        wakeWait = null;
        resolve();
      }, ms);
      wakeWait = () => {
        timers.clearTimeout(handle);
        wakeWait = null;
        resolve();
      };
    });

  async function release(hadFocus: boolean): Promise<void> {
    const errors: string[] = [];
    try {
      await deps.blocker.disableBlock();
    } catch (error) {
      errors.push(messageOf(error));
    }
    if (hadFocus) {
      try {
        deps.blocker.hideFocusIndicator();
      } catch (error) {
        errors.push(messageOf(error));
      }
    }
    if (errors.length > 0) throw new Error(errors.join('; '));
  }

  // One attempt; the options the blocker holds afterwards.
  async function applyOnce(options: LockOptions): Promise<LockOptions> {
    const before = lockOptionsOf(deps.blocker.getCurrentOptions());
    const locks = options.blockTouch || options.blockMouse || options.blockKeyboard || options.lockScreen;
    if (!(locks || (options.focusMode && deps.inShell()))) {
      await release(before.focusMode);
      return { ...RELEASED };
    }
    await deps.blocker.enableBlock({ ...options, localeTexts: deps.texts() });
    if (before.focusMode && !options.focusMode) deps.blocker.hideFocusIndicator();
    return lockOptionsOf(deps.blocker.getCurrentOptions());
  }

  function report(target: Target, result: ControlResult): void {
    if (!target.report || roomId === null) return;
    deps.socket
      .sendControlResult(roomId, { ...result })
      .catch((error: unknown) => log.warn(`${TAG} Control result not sent:`, error));
  }

  async function run(own: number, target: Target): Promise<void> {
    for (let attempt = 0; attempt < APPLY_DELAYS_MS.length; attempt += 1) {
      if (APPLY_DELAYS_MS[attempt] > 0) await wait(APPLY_DELAYS_MS[attempt]);
      if (own !== generation || disposed) return;
      const attemptsLeft = APPLY_DELAYS_MS.length - attempt - 1;
      try {
        const applied = await applyOnce(target.options);
        lastApplied = { revision: target.revision, options: { ...target.options } };
        report(target, {
          revision: target.revision,
          success: true,
          enabled: anySet(applied),
          appliedOptions: applied,
          retryable: false,
        });
        return;
      } catch (error) {
        const applied = lockOptionsOf(deps.blocker.getCurrentOptions());
        report(target, {
          revision: target.revision,
          success: false,
          enabled: anySet(applied),
          appliedOptions: applied,
          retryable: attemptsLeft > 0,
          error: messageOf(error),
        });
        if (attemptsLeft === 0) log.error(`${TAG} Control apply failed after retries:`, error);
      }
    }
  }

  // A new generation supersedes whatever waits; applications still run one after another.
  function startApplication(target: Target): void {
    generation += 1;
    const own = generation;
    wakeWait?.();
    const current = { revision: target.revision, options: { ...target.options } };
    inFlight = current;
    chain = chain
      .then(() => run(own, target))
      .catch((error: unknown) => log.error(`${TAG} Control apply crashed:`, error))
      .finally(() => {
        if (inFlight === current) inFlight = null;
      });
  }

  function handle(request: Json, forced: boolean): void {
    if (roomId === null || String(request.roomId) !== String(roomId)) return;
    const targets = targetsOf(request);
    if (targets && targets.length > 0 && (clientId === null || !targets.includes(clientId))) return;
    const options = requestedOptions(request);
    const revision = revisionOf(request.revision) ?? 0;
    if (highestRevision !== null && revision < highestRevision) return;
    highestRevision = revision;
    const same = (seen: { revision: number; options: LockOptions } | null) =>
      seen !== null &&
      seen.revision === revision &&
      (sameOptions(seen.options, options) || (!anySet(options) && !anySet(seen.options)));
    const duplicate = same(lastApplied) || same(inFlight);
    if (duplicate && !forced && !releasePending) return;
    releasePending = false;
    lastRequestEnabled = anySet(options);
    startApplication({ options, revision, report: true });
  }

  // Asks the service for the room's effective state (three attempts) and applies it.
  async function sync(): Promise<void> {
    if (roomId === null) return;
    syncGeneration += 1;
    const own = syncGeneration;
    const room = roomId;
    for (let attempt = 0; attempt < SYNC_DELAYS_MS.length; attempt += 1) {
      if (SYNC_DELAYS_MS[attempt] > 0)
        await new Promise<void>((resolve) => timers.setTimeout(resolve, SYNC_DELAYS_MS[attempt]));
      if (own !== syncGeneration || disposed || roomId !== room) return;
      try {
        const reply = await deps.socket.getTouchControlState(room);
        if (own !== syncGeneration || disposed || roomId !== room) return;
        const state = isObject(reply.effectiveState) ? reply.effectiveState : null;
        if (!state) return;
        const enabled = typeof state.enabled === 'boolean' ? state.enabled : anySet(lockOptionsOf(state.options));
        const revision = revisionOf(state.revision) ?? highestRevision ?? 0;
        handle({ ...state, roomId: room, enabled, revision, targetClientIds: [] }, false);
        return;
      } catch (error) {
        if (attempt === SYNC_DELAYS_MS.length - 1) log.warn(`${TAG} Touch control state sync failed:`, error);
      }
    }
  }

  return {
    /** Listens from now on; the returned function stops listening. */
    start(): () => void {
      deps.socket.ensureListenersSetup();
      offs.push(
        deps.socket.onTouchControlRequested((data) => {
          if (fromRoomHost({ hostId: deps.hostId, log }, 'Control request', data)) handle(data, data.force === true);
        }),
      );
      offs.push(deps.socket.onStateSyncRequired(() => void sync()));
      return () => {
        disposed = true;
        wakeWait?.();
        for (const off of offs.splice(0)) off();
      };
    },

    /** The own room and client id; a change forgets the last request and revision. */
    setIdentity(nextRoomId: number | string | null, nextClientId: string | null): void {
      if (String(nextRoomId) === String(roomId) && nextClientId === clientId) return;
      roomId = nextRoomId;
      clientId = nextClientId;
      highestRevision = null;
      lastApplied = null;
      inFlight = null;
      lastRequestEnabled = false;
    },

    onConnected(): void {
      void sync();
    },

    /** The socket dropped: whatever is locked is released at once, and the next identical request applies again. */
    onDisconnected(): void {
      syncGeneration += 1;
      if (!deps.blocker.isBlocked() && !lastRequestEnabled) return;
      releasePending = true;
      lastRequestEnabled = false;
      startApplication({ options: { ...RELEASED }, revision: highestRevision ?? 0, report: false });
    },

    sync,
    /** Settles once every queued application has ended (for tests and teardown). */
    idle: (): Promise<void> => chain,
  };
}

export type TouchControlStudent = ReturnType<typeof createTouchControlStudent>;
