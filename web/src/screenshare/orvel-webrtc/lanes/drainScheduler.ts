// Drains the thumbnail lanes when the native side tells that one has something waiting (payloads or a changed
// channel state), never on a timer: an idle class must not pay a bridge call per lane every few milliseconds.
// A notice waits up to 80 ms for the other lanes' notices, so that a class's pictures of that span come in one
// batch call rather than a call each; notices that arrive while a batch is in flight make one more after it. A
// single batch call is in flight at a time; a batch that has not come back within two seconds is logged and
// superseded; a lane whose drain failed is tried again a second later (the native side tells it only once until it
// is drained); each entry's result goes to its handler in entry order.
import type { Timers } from '../../../services/http/timers';

export const DRAIN_BATCH_STALL_MS = 2_000;
export const DRAIN_RETRY_MS = 1_000;
/** How long a lane's notice waits for other lanes' before they are drained together. */
export const DRAIN_GATHER_MS = 80;

export type DrainDirection = 'send' | 'recv';

export interface DrainEntry {
  direction: DrainDirection;
  peerId: string;
  generation: number;
}

export interface DrainResult {
  ok: boolean;
  payloads?: Uint8Array[];
  error?: string;
}

export interface DrainSchedulerDeps {
  timers: Timers;
  // Starts hearing the native side's notices of lanes ready to drain; `listening` runs once they reach the page.
  // Returns how to stop hearing them.
  listen(notice: (peerId: string, generation: number) => void, listening: () => void): () => void;
  drainBatch(entries: DrainEntry[]): Promise<(DrainResult | undefined)[]>;
  onPayloads(entry: DrainEntry, payloads: Uint8Array[]): void | Promise<void>;
  onError(entry: DrainEntry, error: string): void;
  // After an entry's payloads: whether the entry stays.
  afterEntry(entry: DrainEntry): 'keep' | 'stop' | Promise<'keep' | 'stop'>;
  log: Pick<Console, 'warn'>;
}

export const drainKey = (direction: DrainDirection, peerId: string, generation: number): string =>
  `${direction}:${peerId}:${generation}`;

export class SurveillanceLaneDrainScheduler {
  private readonly entries = new Map<string, DrainEntry>();
  private readonly due = new Set<string>(); // entries told ready since their last drain
  private unlisten: (() => void) | null = null;
  private pass: unknown = null; // the drain that gathers the notices of a short span
  private passAt = 0;
  private stallTimer: unknown = null;
  private retryTimer: unknown = null;
  private readonly retries = new Set<string>();
  private batch: { sequence: number; startedAt: number; entries: DrainEntry[] } | null = null;
  private batchSequence = 0;

  constructor(private readonly deps: DrainSchedulerDeps) {}

  // Starting a lane's drain stops the entries of older generations of the same direction and peer. A new entry is
  // drained once at once: what arrived before it existed was told to nobody.
  start(entry: DrainEntry): void {
    for (const [key, known] of this.entries) {
      if (known.direction === entry.direction && known.peerId === entry.peerId && known.generation < entry.generation) {
        this.forget(key);
      }
    }
    const key = drainKey(entry.direction, entry.peerId, entry.generation);
    this.entries.set(key, entry);
    this.listen();
    this.due.add(key);
    this.schedule();
  }

  stop(direction: DrainDirection, peerId: string, generation: number): void {
    this.forget(drainKey(direction, peerId, generation));
  }

  stopPeer(peerId: string): void {
    for (const [key, entry] of this.entries) if (entry.peerId === peerId) this.forget(key);
  }

  stopAll(): void {
    this.entries.clear();
    this.due.clear();
    this.unlisten?.();
    this.unlisten = null;
    this.retries.clear();
    for (const timer of [this.pass, this.stallTimer, this.retryTimer]) {
      if (timer !== null) this.deps.timers.clearTimeout(timer);
    }
    this.pass = null;
    this.stallTimer = null;
    this.retryTimer = null;
  }

  has(direction: DrainDirection, peerId: string, generation: number): boolean {
    return this.entries.has(drainKey(direction, peerId, generation));
  }

  list(): DrainEntry[] {
    return [...this.entries.values()];
  }

  private forget(key: string): void {
    this.entries.delete(key);
    this.due.delete(key);
    this.retries.delete(key);
  }

  private failed(entry: DrainEntry, error: string): void {
    this.deps.onError(entry, error);
    const key = drainKey(entry.direction, entry.peerId, entry.generation);
    if (!this.entries.has(key)) return;
    this.retries.add(key);
    this.retryTimer ??= this.deps.timers.setTimeout(() => {
      this.retryTimer = null;
      for (const retry of this.retries) if (this.entries.has(retry)) this.due.add(retry);
      this.retries.clear();
      this.schedule();
    }, DRAIN_RETRY_MS);
  }

  private listen(): void {
    if (this.unlisten) return;
    this.unlisten = this.deps.listen(
      (peerId, generation) => this.notice(peerId, generation),
      // Notices emitted before the page heard them are lost: drain everything once.
      () => {
        for (const key of this.entries.keys()) this.due.add(key);
        this.schedule();
      },
    );
  }

  private notice(peerId: string, generation: number): void {
    for (const [key, entry] of this.entries) {
      if (entry.peerId === peerId && entry.generation === generation) this.due.add(key);
    }
    this.schedule(DRAIN_GATHER_MS);
  }

  // A drain after `delayMs`, or sooner when one is already due sooner: a new lane, a retry or the drain after a
  // batch do not wait for others.
  private schedule(delayMs = 0): void {
    if (this.batch !== null || this.due.size === 0) return;
    const at = this.deps.timers.now() + delayMs;
    if (this.pass !== null) {
      if (this.passAt <= at) return;
      this.deps.timers.clearTimeout(this.pass);
    }
    this.passAt = at;
    this.pass = this.deps.timers.setTimeout(() => {
      this.pass = null;
      this.runDue();
    }, delayMs);
  }

  private runDue(): void {
    const entries = [...this.due].flatMap((key) => this.entries.get(key) ?? []);
    this.due.clear();
    if (entries.length === 0) return;
    const sequence = ++this.batchSequence;
    this.batch = { sequence, startedAt: this.deps.timers.now(), entries };
    this.stallTimer = this.deps.timers.setTimeout(() => this.stalled(sequence), DRAIN_BATCH_STALL_MS);
    void this.runBatch(entries).finally(() => {
      if (this.batch?.sequence !== sequence) return;
      this.batch = null;
      if (this.stallTimer !== null) this.deps.timers.clearTimeout(this.stallTimer);
      this.stallTimer = null;
      this.schedule();
    });
  }

  // The stalled batch's lanes are drained again by the batch that supersedes it.
  private stalled(sequence: number): void {
    this.stallTimer = null;
    const batch = this.batch;
    if (batch?.sequence !== sequence) return;
    this.deps.log.warn('[SurveillanceLaneDrain] DRAIN_BATCH_STALLED', {
      ageMs: this.deps.timers.now() - batch.startedAt,
      laneCount: this.entries.size,
    });
    this.batch = null;
    for (const entry of batch.entries) {
      const key = drainKey(entry.direction, entry.peerId, entry.generation);
      if (this.entries.has(key)) this.due.add(key);
    }
    this.schedule();
  }

  private async runBatch(entries: DrainEntry[]): Promise<void> {
    let results: (DrainResult | undefined)[];
    try {
      results = await this.deps.drainBatch(entries);
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      for (const entry of entries) this.failed(entry, text);
      return;
    }
    for (const [index, entry] of entries.entries()) {
      const result = results[index];
      if (!result?.ok) {
        this.failed(entry, result?.error ?? 'drain batch returned no result for lane');
        continue;
      }
      try {
        await this.deps.onPayloads(entry, result.payloads ?? []);
        if ((await this.deps.afterEntry(entry)) === 'stop') {
          this.stop(entry.direction, entry.peerId, entry.generation);
        }
      } catch (error) {
        this.deps.onError(entry, error instanceof Error ? error.message : String(error));
      }
    }
  }
}
