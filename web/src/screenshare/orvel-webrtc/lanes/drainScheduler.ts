// One drain of every thumbnail lane every 80 ms: a single batch call in flight at a time, a batch that has not come
// back within two seconds is logged and superseded, and each entry's result goes to its handler in entry order.
import type { Timers } from '../../../services/http/timers';

export const DRAIN_INTERVAL_MS = 80;
export const DRAIN_BATCH_STALL_MS = 2_000;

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
  private timer: unknown = null;
  private batchStartedAt: number | null = null;
  private batchSequence = 0;

  constructor(private readonly deps: DrainSchedulerDeps) {}

  // Starting a lane's drain stops the entries of older generations of the same direction and peer.
  start(entry: DrainEntry): void {
    for (const [key, known] of this.entries) {
      if (known.direction === entry.direction && known.peerId === entry.peerId && known.generation < entry.generation) {
        this.entries.delete(key);
      }
    }
    this.entries.set(drainKey(entry.direction, entry.peerId, entry.generation), entry);
    this.arm();
  }

  stop(direction: DrainDirection, peerId: string, generation: number): void {
    this.entries.delete(drainKey(direction, peerId, generation));
  }

  stopPeer(peerId: string): void {
    for (const [key, entry] of this.entries) if (entry.peerId === peerId) this.entries.delete(key);
  }

  stopAll(): void {
    this.entries.clear();
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  has(direction: DrainDirection, peerId: string, generation: number): boolean {
    return this.entries.has(drainKey(direction, peerId, generation));
  }

  list(): DrainEntry[] {
    return [...this.entries.values()];
  }

  private arm(): void {
    if (this.timer !== null) return;
    this.timer = this.deps.timers.setTimeout(() => {
      this.timer = null;
      if (this.entries.size === 0) return;
      this.tick();
      this.arm();
    }, DRAIN_INTERVAL_MS);
  }

  private tick(): void {
    const now = this.deps.timers.now();
    if (this.batchStartedAt !== null) {
      const age = now - this.batchStartedAt;
      if (age < DRAIN_BATCH_STALL_MS) return;
      this.deps.log.warn('[SurveillanceLaneDrain] DRAIN_BATCH_STALLED', { ageMs: age, laneCount: this.entries.size });
    }
    const sequence = ++this.batchSequence;
    this.batchStartedAt = now;
    void this.runBatch([...this.entries.values()]).finally(() => {
      if (this.batchSequence === sequence) this.batchStartedAt = null;
    });
  }

  private async runBatch(entries: DrainEntry[]): Promise<void> {
    let results: (DrainResult | undefined)[];
    try {
      results = await this.deps.drainBatch(entries);
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      for (const entry of entries) this.deps.onError(entry, text);
      return;
    }
    for (const [index, entry] of entries.entries()) {
      const result = results[index];
      if (!result?.ok) {
        this.deps.onError(entry, result?.error ?? 'drain batch returned no result for lane');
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
