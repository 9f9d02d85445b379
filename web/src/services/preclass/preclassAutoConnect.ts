// The pre-class auto-connect of a signed-in student in the desktop shell: polls the room the student should join,
// joins it through the screen's own join, and takes rooms that the background watcher found. One poll at a time;
// the next comes after the delay the service asks for, or after a back-off that grows with each failure in a row.
// Single page thread; timers injected.
import { retryAfterMs, statusOf } from '../auth/errors';
import type { Timers } from '../http/timers';
import type { AutoConnectBlocks } from './autoConnectBlocks';
import type { PreclassCredentials, PreclassTokens } from './preclassTokens';
import type { PreclassTargetReply } from './preclassRooms';

export const AUTO_CONNECT_INTERVAL_MS = 5_000;
const MIN_POLL_MS = 1_000;
const MAX_POLL_MS = 15_000;
const BACKOFF_BASE_MS = 5_000;
const BACKOFF_MAX_MS = 300_000;
const BACKOFF_MAX_DOUBLINGS = 6;
export const AUTO_CONNECT_LOG = {
  pollFailed: '[Preclass][AutoConnect] target polling failed',
  joinFailed: '[Preclass][AutoConnect] join failed',
  pendingFailed: '[Preclass][AutoConnect] pending room unavailable',
};

export interface AutoConnectOptions extends PreclassCredentials {
  enabled: boolean;
  onRoomFound(roomCode: string): Promise<unknown>;
  isRoomSatisfied(roomCode: string): Promise<boolean>;
  onAutoConnectStateObserved(active: boolean): void;
  onAdmissionWaitingChanged(queuePosition: number): void;
  intervalMs?: number;
}

export interface AutoConnectDeps {
  timers: Timers;
  tokens: { getTokens(force?: boolean): Promise<PreclassTokens>; invalidate(): void };
  fetchTarget(token: string, deviceId: string, lastRevision: string | number | null): Promise<PreclassTargetReply>;
  blocks: Pick<AutoConnectBlocks, 'isBlocked'>;
  // The room the watcher left for the application, taken once; null when there is none.
  consumePendingRoom(): Promise<string | null>;
  // The watcher's announcement of a found room; resolves with the way to stop listening.
  listenRoomFound(onRoom: (roomCode: string) => void): Promise<() => void>;
  // The wait a busy service asked of a refused join, when the failure is one.
  joinBusyDelayMs(error: unknown): number | null;
  log: Pick<Console, 'warn'>;
}

// The wait after a failure that had `failuresBefore` failures in a row before it.
export function autoConnectBackoffMs(failuresBefore: number, intervalMs = AUTO_CONNECT_INTERVAL_MS): number {
  const base = Math.max(intervalMs, BACKOFF_BASE_MS);
  return Math.min(base * 2 ** Math.min(failuresBefore, BACKOFF_MAX_DOUBLINGS), BACKOFF_MAX_MS);
}

const detail = (error: unknown) => (error instanceof Error ? error.message : error);

export class PreclassAutoConnect {
  readonly activeRef = { current: false };
  private options: AutoConnectOptions | null = null;
  private running = false;
  private visible = true;
  private timer: unknown = null;
  private dueAt: number | null = null;
  private polling: Promise<void> | null = null;
  private revision: string | number | null = null;
  private failures = 0;
  private joining = false;
  private processed: string | null = null;
  private lastTarget: string | null = null;
  private unlisten: (() => void) | null = null;
  private generation = 0;

  constructor(private readonly deps: AutoConnectDeps) {}

  setOptions(options: AutoConnectOptions): void {
    this.options = options;
  }

  private interval(): number {
    return this.options?.intervalMs ?? AUTO_CONNECT_INTERVAL_MS;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    const generation = ++this.generation;
    void this.deps
      .listenRoomFound((roomCode) => void this.joinTarget(roomCode))
      .then((stop) => {
        if (generation === this.generation) this.unlisten = stop;
        else stop();
      })
      .catch(() => undefined);
    void this.deps
      .consumePendingRoom()
      .then((roomCode) => {
        if (roomCode && generation === this.generation) void this.joinTarget(roomCode);
      })
      .catch((error: unknown) => this.deps.log.warn(AUTO_CONNECT_LOG.pendingFailed, detail(error)));
    void this.poll();
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    this.generation += 1;
    this.unlisten?.();
    this.unlisten = null;
    this.cancelTimer();
    this.dueAt = null;
  }

  // The screen came back: the room it already took may be taken again.
  resetProcessed(): void {
    this.processed = null;
  }

  // Visibility of the page: hidden pauses polling; shown again (or focused) polls at once when a poll is due.
  setVisible(visible: boolean): void {
    this.visible = visible;
    if (visible) this.pollIfDue();
  }

  pollIfDue(): void {
    if (!this.running || !this.visible) return;
    if (this.dueAt !== null && this.deps.timers.now() < this.dueAt) return;
    void this.poll();
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(delayMs: number): void {
    if (!this.running) return;
    this.cancelTimer();
    this.dueAt = this.deps.timers.now() + delayMs;
    this.timer = this.deps.timers.setTimeout(() => {
      this.timer = null;
      if (this.visible) void this.poll();
    }, delayMs);
  }

  poll(): Promise<void> {
    if (this.polling) return this.polling;
    this.cancelTimer();
    const generation = this.generation;
    this.polling = this.pollOnce().then((delay) => {
      this.polling = null;
      if (generation === this.generation) this.schedule(delay);
    });
    return this.polling;
  }

  private async fetchWithTokens(): Promise<PreclassTargetReply> {
    const deviceId = this.options?.getDeviceId() ?? '';
    const token = (await this.deps.tokens.getTokens(false)).autoConnectToken;
    try {
      return await this.deps.fetchTarget(token, deviceId, this.revision);
    } catch (error) {
      if (statusOf(error) !== 401) throw error;
      // Once with fresh tokens, at once.
      this.deps.tokens.invalidate();
      const fresh = (await this.deps.tokens.getTokens(true)).autoConnectToken;
      return this.deps.fetchTarget(fresh, deviceId, this.revision);
    }
  }

  // One poll and what it leads to; gives the delay before the next.
  private async pollOnce(): Promise<number> {
    try {
      const reply = await this.fetchWithTokens();
      if (reply.revision !== null) this.revision = reply.revision;
      this.options?.onAdmissionWaitingChanged(reply.waiting ? Math.max(1, reply.queuePosition) : 0);
      const next = Math.min(Math.max(reply.pollAfterMs ?? this.interval(), MIN_POLL_MS), MAX_POLL_MS);
      if (reply.shouldJoin && reply.target) {
        this.lastTarget = reply.target.roomCode;
        await this.joinTarget(reply.target.roomCode, true);
      } else if (reply.shouldJoin && this.lastTarget) {
        await this.joinTarget(this.lastTarget, true);
      } else {
        this.processed = null;
      }
      this.failures = 0;
      return next;
    } catch (error) {
      return this.failureDelay(error);
    }
  }

  private failureDelay(error: unknown): number {
    const before = this.failures;
    this.failures += 1;
    const backoff = autoConnectBackoffMs(before, this.interval());
    this.deps.log.warn(AUTO_CONNECT_LOG.pollFailed, detail(error));
    if (statusOf(error) === 429) return retryAfterMs(error) ?? backoff;
    return this.deps.joinBusyDelayMs(error) ?? backoff;
  }

  // Joins a room the service or the watcher named, unless it is taken care of already. A failed join is thrown to
  // the poll that asked for it (it waits its back-off), and leaves the room to be tried again.
  private async joinTarget(roomCode: string, fromPoll = false): Promise<void> {
    const options = this.options;
    if (!options || !this.running || this.joining || this.processed === roomCode) return;
    this.processed = roomCode;
    if (this.deps.blocks.isBlocked(roomCode)) return;
    this.joining = true;
    try {
      if (await options.isRoomSatisfied(roomCode)) return;
      this.activeRef.current = true;
      options.onAutoConnectStateObserved(true);
      await options.onRoomFound(roomCode);
    } catch (error) {
      this.processed = null;
      this.deps.log.warn(AUTO_CONNECT_LOG.joinFailed, detail(error));
      if (fromPoll) throw error;
    } finally {
      this.joining = false;
      if (this.activeRef.current) {
        this.activeRef.current = false;
        options.onAutoConnectStateObserved(false);
      }
    }
  }
}
