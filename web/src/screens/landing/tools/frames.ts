// The animation frames the reels and the confetti run on; tests hand in a clock they move by hand.
import { prefersReducedMotion } from '../../../ui/motion';

export interface FrameClock {
  now(): number;
  request(callback: () => void): unknown;
  cancel(handle: unknown): void;
  /** Whether the user asked for reduced motion. */
  reducedMotion(): boolean;
}

export const pageFrames: FrameClock = {
  now: () => performance.now(),
  // Timers rather than animation frames: a class window the shell reports hidden gets no frames, and a draw must
  // still finish there.
  request: (callback) => setTimeout(callback, 16),
  cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  reducedMotion: prefersReducedMotion,
};
