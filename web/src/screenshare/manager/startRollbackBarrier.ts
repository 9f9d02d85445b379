// Waiting with a bound on the manager's injected clock: a result within a time, and a start that waits for the
// stops before it to settle.
import type { Timers } from '../../services/http/timers';
import { ROLLBACK_TIMEOUT_MS } from './managerTypes';

export class TimeoutError extends Error {}

/** A result within `ms`, else a `TimeoutError`. */
export function within<T>(timers: Timers, work: Promise<T>, ms: number, text = 'timeout'): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = timers.setTimeout(() => reject(new TimeoutError(text)), ms);
    work.then(
      (value) => {
        timers.clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        timers.clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** Tracks earlier stops so that a new start waits until they settled. */
export class StartRollbackBarrier {
  private pending: Promise<unknown> | null = null;
  private count = 0;

  constructor(private readonly timers: Timers) {}

  track(work: Promise<unknown>): void {
    const settled = work.then(
      () => undefined,
      () => undefined,
    );
    this.count += 1;
    const combined = Promise.all([this.pending, settled]).then(() => {
      if (this.pending === combined) this.pending = null;
    });
    this.pending = combined;
  }

  async waitUntilSettled(ms = ROLLBACK_TIMEOUT_MS): Promise<boolean> {
    if (!this.pending) return true;
    try {
      await within(this.timers, this.pending, ms);
      return true;
    } catch {
      return false;
    }
  }
}
