// The recovery dispatch queue: recovery offer requests go out one at a time, a fixed interval apart, so a room full
// of students coming back does not hit the teacher with every offer at once. An outcome other than "dispatched" or
// "ignored" (or an error) sends the item to the back of the queue until its retries are spent. Page thread; time
// is injected.
import type { Timers } from '../../services/http/timers';

const TAG = '[RecoveryDispatchQueue]';

export interface RecoveryDispatchConfig {
  connectionIntervalMs: number;
  maxRetries: number;
}

export const DEFAULT_RECOVERY_DISPATCH_CONFIG: RecoveryDispatchConfig = { connectionIntervalMs: 250, maxRetries: 3 };

export interface RecoveryStream {
  clientId: string;
}

export interface RecoveryState {
  isRecovering: boolean;
  recoveredCount: number;
  totalCount: number;
  failedClients: string[];
  lastRecoveryTime: number | null;
}

export interface RecoveryDispatchDeps {
  timers: Timers;
  dispatchRecoveryRequestOffer(clientId: string, reason: string): Promise<{ status: string }> | { status: string };
  log?: { warn(...args: unknown[]): void };
}

interface Item {
  stream: RecoveryStream;
  reason: string;
  retries: number;
  resolve(ok: boolean): void;
  reject(error: unknown): void;
}

const SUCCESS = new Set(['dispatched', 'ignored']);

const initialState = (): RecoveryState => ({
  isRecovering: false,
  recoveredCount: 0,
  totalCount: 0,
  failedClients: [],
  lastRecoveryTime: null,
});

export class RecoveryDispatchQueue {
  private config: RecoveryDispatchConfig = { ...DEFAULT_RECOVERY_DISPATCH_CONFIG };
  private queue: Item[] = [];
  private processing = false;
  private state: RecoveryState = initialState();

  constructor(private readonly deps: RecoveryDispatchDeps) {}

  get recoveryState(): RecoveryState {
    return { ...this.state, failedClients: [...this.state.failedClients] };
  }

  get size(): number {
    return this.queue.length;
  }

  updateConfig(config: Partial<RecoveryDispatchConfig>): void {
    this.config = { ...this.config, ...config };
  }

  // Resolves true once the request went out, false when every attempt was deferred; rejects with the last error.
  enqueue(stream: RecoveryStream, reason = 'recovery'): Promise<boolean> {
    return new Promise<boolean>((resolve, reject) => {
      this.queue.push({ stream, reason, retries: 0, resolve, reject });
      if (!this.processing) void this.process();
    });
  }

  async recoverSequentially(
    streams: RecoveryStream[],
    excludedClientId: string | null,
    reason: string,
  ): Promise<boolean> {
    const targets = streams.filter((stream) => stream.clientId !== excludedClientId);
    this.state = {
      ...this.state,
      isRecovering: true,
      totalCount: targets.length,
      recoveredCount: 0,
      failedClients: [],
    };
    const outcomes = await Promise.allSettled(targets.map((stream) => this.enqueue(stream, reason)));
    const failedClients = targets
      .filter(
        (_, i) => outcomes[i].status === 'rejected' || (outcomes[i] as PromiseFulfilledResult<boolean>).value !== true,
      )
      .map((stream) => stream.clientId);
    this.state = {
      isRecovering: false,
      totalCount: targets.length,
      recoveredCount: targets.length - failedClients.length,
      failedClients,
      lastRecoveryTime: this.deps.timers.now(),
    };
    return failedClients.length === 0;
  }

  clear(): void {
    for (const item of this.queue.splice(0)) item.reject(new Error('Queue cleared'));
  }

  resetState(): void {
    this.state = initialState();
  }

  private async process(): Promise<void> {
    this.processing = true;
    try {
      let first = true;
      while (this.queue.length > 0) {
        if (!first) await this.pause();
        first = false;
        const item = this.queue.shift();
        if (item) await this.attempt(item);
      }
    } finally {
      this.processing = false;
    }
  }

  private pause(): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, this.config.connectionIntervalMs));
  }

  private async attempt(item: Item): Promise<void> {
    let error: unknown = null;
    try {
      const outcome = await this.deps.dispatchRecoveryRequestOffer(item.stream.clientId, item.reason);
      if (SUCCESS.has(outcome?.status)) {
        item.resolve(true);
        return;
      }
    } catch (caught) {
      error = caught;
    }
    if (item.retries < this.config.maxRetries) {
      item.retries += 1;
      this.queue.push(item);
      return;
    }
    this.deps.log?.warn(`${TAG} Recovery of ${item.stream.clientId} failed after ${item.retries + 1} attempts`);
    if (error !== null) item.reject(error);
    else item.resolve(false);
  }
}
