// Manual time for services that take their timers injected: nothing fires until the test advances the clock.
import type { Timers } from '../services/http/timers';

interface Pending {
  id: number;
  at: number;
  fn: () => void;
}

export class FakeTimers implements Timers {
  private pending: Pending[] = [];
  private nextId = 1;

  constructor(public time = Date.UTC(2026, 2, 2, 9, 0, 0)) {}

  now = (): number => this.time;

  setTimeout = (fn: () => void, ms: number): unknown => {
    const id = this.nextId++;
    this.pending.push({ id, at: this.time + Math.max(0, ms), fn });
    return id;
  };

  clearTimeout = (handle: unknown): void => {
    this.pending = this.pending.filter((timer) => timer.id !== handle);
  };

  // Moves the clock forward, firing every timer that falls due, in time order.
  advance(ms: number): void {
    const until = this.time + ms;
    for (;;) {
      const due = this.pending.filter((timer) => timer.at <= until).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.pending = this.pending.filter((timer) => timer !== due);
      this.time = due.at;
      due.fn();
    }
    this.time = until;
  }

  count(): number {
    return this.pending.length;
  }
}

// Waits (in real time, briefly) until the condition holds: for work that crosses a real socket.
export async function eventually(condition: () => boolean, what = 'condition', limitMs = 3_000): Promise<void> {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > limitMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// Runs a promise to its end on fake time, in 10 ms steps, letting awaited work run between them.
export async function runOnFakeTime<T>(timers: FakeTimers, promise: Promise<T>, limitMs = 30_000): Promise<T> {
  let done = false;
  const watched = promise.finally(() => {
    done = true;
  });
  for (let spent = 0; !done && spent <= limitMs; spent += 10) {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
    if (!done) timers.advance(10);
  }
  return watched;
}
