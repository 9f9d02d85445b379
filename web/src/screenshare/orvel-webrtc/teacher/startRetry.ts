// The native start retry of the teacher's share: 3, 6, 12, 24, then every 30 s, one timer at a time, until a start
// succeeds or the share stops. Page thread; time injected.
import type { Timers } from '../../../services/http/timers';
import { NATIVE_TEACHER_BROADCAST_START_RETRY_BASE_MS, NATIVE_TEACHER_BROADCAST_START_RETRY_MAX_MS } from '../timing';

export const startRetryDelayMs = (n: number) =>
  Math.min(
    NATIVE_TEACHER_BROADCAST_START_RETRY_BASE_MS * 2 ** Math.min(n - 1, 4),
    NATIVE_TEACHER_BROADCAST_START_RETRY_MAX_MS,
  );

export class NativeStartRetry {
  private count = 0;
  private handle: unknown = null;

  constructor(
    private readonly timers: Timers,
    private readonly run: () => void,
  ) {}

  schedule(reason: string): number {
    if (this.handle !== null) this.timers.clearTimeout(this.handle);
    this.count += 1;
    const delay = startRetryDelayMs(this.count);
    console.info('[OrvelWebRTCService] Native teacher broadcast start retry scheduled', {
      reason,
      attempt: this.count,
      delay,
    });
    this.handle = this.timers.setTimeout(() => {
      this.handle = null;
      this.run();
    }, delay);
    return delay;
  }

  // The pending timer goes; the count stays (a start that is about to run).
  cancelPending(): void {
    if (this.handle !== null) this.timers.clearTimeout(this.handle);
    this.handle = null;
  }

  cancel(): void {
    if (this.handle !== null) this.timers.clearTimeout(this.handle);
    this.handle = null;
    this.count = 0;
  }

  isPending = () => this.handle !== null;
  attempts = () => this.count;
}
