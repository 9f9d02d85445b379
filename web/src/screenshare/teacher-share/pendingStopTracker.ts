// Share stops still running: the next start waits for them to settle rather than race a half-stopped share.
// Page thread; timers injected.
import { realTimers, type Timers } from '../../services/http/timers';

export class PendingStopTracker {
  private chain: Promise<void> = Promise.resolve();
  private pending = 0;

  constructor(private readonly timers: Timers = realTimers) {}

  // Chains a stop; its failure does not break the chain.
  track<T>(stop: Promise<T>): Promise<T> {
    this.pending += 1;
    const settled = stop.then(
      () => undefined,
      () => undefined,
    );
    this.chain = this.chain.then(() => settled).finally(() => void (this.pending -= 1));
    return stop;
  }

  hasPending(): boolean {
    return this.pending > 0;
  }

  // True when every stop tracked so far settled within the time-out.
  waitUntilSettled(timeoutMs = 5000): Promise<boolean> {
    const chain = this.chain;
    return new Promise((resolve) => {
      const timer = this.timers.setTimeout(() => resolve(false), timeoutMs);
      void chain.then(() => {
        this.timers.clearTimeout(timer);
        resolve(true);
      });
    });
  }
}
