// The visibility manager's session operation lock: re-entrant for the same holder name, other holders queue in
// order. A holder that keeps it past the deadlock limit is released by force so that a lost holder cannot block the
// manager; the queued waiters then get it one after another, in order. Page thread; timers injected.
import type { Timers } from '../../services/http/timers';

export const LOCK_DEADLOCK_MS = 5_000;

interface Waiter {
  holder: string;
  grant: () => void;
}

export class SessionOperationLock {
  private holder: string | null = null;
  private depth = 0;
  private generation = 0;
  private deadlockTimer: unknown = null;
  private readonly waiters: Waiter[] = [];

  constructor(private readonly deps: { timers: Timers; log: Pick<Console, 'error'>; deadlockMs?: number }) {}

  get currentHolder(): string | null {
    return this.holder;
  }

  get waiting(): number {
    return this.waiters.length;
  }

  /** Runs `work` holding the lock; re-entrant for the same holder. */
  async run<T>(holder: string, work: () => T | Promise<T>): Promise<T> {
    const generation = await this.acquire(holder);
    try {
      return await work();
    } finally {
      this.release(generation);
    }
  }

  private acquire(holder: string): Promise<number> {
    if (this.holder === holder) {
      this.depth += 1;
      return Promise.resolve(this.generation);
    }
    if (this.holder === null) return Promise.resolve(this.take(holder));
    return new Promise((resolve) => {
      this.waiters.push({ holder, grant: () => resolve(this.take(holder)) });
    });
  }

  private take(holder: string): number {
    this.holder = holder;
    this.depth = 1;
    this.generation += 1;
    const generation = this.generation;
    this.deadlockTimer = this.deps.timers.setTimeout(() => {
      this.deadlockTimer = null;
      if (this.generation !== generation || this.holder === null) return;
      this.deps.log.error(`[Lock]  Deadlock detected! Auto-releasing lock held by: ${this.holder}`);
      this.handOff();
    }, this.deps.deadlockMs ?? LOCK_DEADLOCK_MS);
    return generation;
  }

  // A release by a holder whose hold was already ended by force is ignored.
  private release(generation: number): void {
    if (generation !== this.generation || this.holder === null) return;
    this.depth -= 1;
    if (this.depth > 0) return;
    this.handOff();
  }

  private handOff(): void {
    if (this.deadlockTimer !== null) this.deps.timers.clearTimeout(this.deadlockTimer);
    this.deadlockTimer = null;
    this.holder = null;
    this.depth = 0;
    this.generation += 1;
    const next = this.waiters.shift();
    next?.grant();
  }

  /** Drops the holder and every waiter's place (clean-up); waiting work still runs, in order. */
  reset(): void {
    while (this.holder !== null || this.waiters.length > 0) this.handOff();
  }
}
