// The backdrop's drift: where the oversized gradient layer stands, and the slow loop that moves it. The web engine may
// composite in software, where every new placement redraws the whole window: the layer is placed anew only once every
// few seconds, by a small step along a path that takes minutes, and never while paused or when the system asks for
// reduced motion. Free of React.
import type { Timers } from '../../../services/http/timers';

/** Time between two placements. */
export const DRIFT_STEP_MS = 5_000;
/** One way along the path; the drift then walks it back. */
export const DRIFT_HALF_CYCLE_MS = 600_000;

/** A placement of the layer as a translation in % of its own size (it is twice the area's size each way). */
export interface DriftPlacement {
  x: number;
  y: number;
}

// From the top-left corner to a far corner and back part of the way: a shift of half the layer shows its far edge.
const PATH: readonly DriftPlacement[] = [
  { x: 0, y: 0 },
  { x: -50, y: -30 },
  { x: -15, y: -50 },
];

const round = (value: number) => Math.round(value * 100) / 100;

/** Where the layer stands `elapsedMs` into the drift. */
export function driftPlacementAt(elapsedMs: number): DriftPlacement {
  const cycle = 2 * DRIFT_HALF_CYCLE_MS;
  const t = ((elapsedMs % cycle) + cycle) % cycle;
  const along = t <= DRIFT_HALF_CYCLE_MS ? t / DRIFT_HALF_CYCLE_MS : 2 - t / DRIFT_HALF_CYCLE_MS;
  const legs = PATH.length - 1;
  const leg = Math.min(Math.floor(along * legs), legs - 1);
  const f = along * legs - leg;
  const [from, to] = [PATH[leg]!, PATH[leg + 1]!];
  return { x: round(from.x + (to.x - from.x) * f), y: round(from.y + (to.y - from.y) * f) };
}

export interface BackdropDrift {
  /** Runs the drift on from where it stood; nothing while it runs already. */
  start(): void;
  /** Holds the layer where it stands. */
  stop(): void;
}

/** A drift that hands each new placement to `place`; it starts stopped, at the path's first placement. */
export function createBackdropDrift(deps: {
  timers: Pick<Timers, 'setTimeout' | 'clearTimeout'>;
  place(at: DriftPlacement): void;
}): BackdropDrift {
  let steps = 0;
  let timer: unknown = null;
  const next = () => {
    timer = deps.timers.setTimeout(() => {
      steps += 1;
      deps.place(driftPlacementAt(steps * DRIFT_STEP_MS));
      next();
    }, DRIFT_STEP_MS);
  };
  return {
    start() {
      if (timer === null) next();
    },
    stop() {
      if (timer !== null) deps.timers.clearTimeout(timer);
      timer = null;
    },
  };
}
