// A promise raced against a time limit on injected timers: resolves "done", "timeout" or "failed" and never rejects.
import type { Timers } from '../http/timers';

export type StepResult = 'none' | 'done' | 'timeout' | 'failed';

export interface BoundedOutcome {
  result: Exclude<StepResult, 'none'>;
  error?: unknown;
}

export function bounded(work: () => Promise<unknown>, limitMs: number, timers: Timers): Promise<BoundedOutcome> {
  return new Promise((resolve) => {
    let settled = false;
    const finish = (outcome: BoundedOutcome) => {
      if (settled) return;
      settled = true;
      timers.clearTimeout(handle);
      resolve(outcome);
    };
    const handle = timers.setTimeout(() => finish({ result: 'timeout' }), limitMs);
    let running: Promise<unknown>;
    try {
      running = Promise.resolve(work());
    } catch (error) {
      running = Promise.reject(error);
    }
    running.then(
      () => finish({ result: 'done' }),
      (error: unknown) => finish({ result: 'failed', error }),
    );
  });
}
