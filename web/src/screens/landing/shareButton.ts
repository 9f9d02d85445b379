// The teacher's screen-share button: a press ends a student's presentation, stops a running share or starts one
// (after the source picker where the platform needs it). Presses that come too fast after the previous one, or
// while the previous press still holds its lock, are refused. Free of React; page thread; timers injected.
import type { Timers } from '../../services/http/timers';

export const SHARE_PRESS_DEBOUNCE_MS = 1_500;
export const SHARE_PRESS_LOCK_MS = 1_200;

export type SharePressOutcome =
  'refused-debounce' | 'refused-locked' | 'presentation-ended' | 'stopped' | 'started' | 'no-source' | 'failed';

export interface ShareButtonDeps {
  timers: Pick<Timers, 'now'>;
  isPresentingStudent(): boolean;
  endPresentation(): Promise<unknown>;
  isSharing(): boolean;
  /** The platform asks which screen to share first (the desktop shell on the direct-path network mode). */
  needsSourcePicker(): boolean;
  /** Resolves true once a source was chosen, false when the picker was dismissed. */
  pickSource(): Promise<boolean>;
  start(): Promise<boolean>;
  stop(): Promise<boolean>;
  log: Pick<Console, 'warn'>;
}

export function createShareButton(deps: ShareButtonDeps) {
  let lastAccepted: number | null = null;
  let lockedUntil = 0;

  async function press(): Promise<SharePressOutcome> {
    const now = deps.timers.now();
    if (now < lockedUntil) return 'refused-locked';
    if (lastAccepted !== null && now - lastAccepted < SHARE_PRESS_DEBOUNCE_MS) return 'refused-debounce';
    lastAccepted = now;
    lockedUntil = now + SHARE_PRESS_LOCK_MS;
    try {
      if (deps.isPresentingStudent()) {
        await deps.endPresentation();
        return 'presentation-ended';
      }
      if (deps.isSharing()) return (await deps.stop()) ? 'stopped' : 'failed';
      if (deps.needsSourcePicker() && !(await deps.pickSource())) return 'no-source';
      return (await deps.start()) ? 'started' : 'failed';
    } catch (error) {
      deps.log.warn('[ScreenShareButton] press failed:', error);
      return 'failed';
    }
  }

  return { press };
}
