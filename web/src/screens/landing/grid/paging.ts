// Paging the grid: the page in range, the horizontal drag that turns a page, and the automatic rotation that any
// interaction restarts. Timers injected.
import type { Timers } from '../../../services/http/timers';

export const SLIDE_MS = 200;
export const DRAG_START_X = 20;
export const DRAG_MAX_Y = 50;
export const DRAG_TURN_X = 50;
export const ROTATE_MS = 10_000;
export const ENQUEUE_FAILED = '[MonitoringGrid] Failed to enqueue stream:';

export const clampPage = (page: number, pageCount: number) => Math.min(Math.max(0, page), Math.max(0, pageCount - 1));

/** -1, 0 or +1 pages for a drag from (0, 0) to (dx, dy) released there. */
export function dragTurn(dx: number, dy: number): -1 | 0 | 1 {
  if (Math.abs(dx) <= DRAG_START_X || Math.abs(dy) >= DRAG_MAX_Y) return 0;
  if (Math.abs(dx) <= DRAG_TURN_X) return 0;
  return dx < 0 ? 1 : -1;
}

/** Advances one page every 10 s while on, wrapping; `touch` restarts the wait. */
export class PageRotation {
  private handle: unknown = null;
  private on = false;

  constructor(
    private readonly timers: Timers,
    private readonly advance: () => void,
  ) {}

  set(on: boolean): void {
    this.on = on;
    this.touch();
  }

  touch(): void {
    if (this.handle !== null) this.timers.clearTimeout(this.handle);
    this.handle = null;
    if (!this.on) return;
    this.handle = this.timers.setTimeout(() => {
      this.handle = null;
      this.advance();
      this.touch();
    }, ROTATE_MS);
  }

  dispose(): void {
    this.on = false;
    this.touch();
  }
}
