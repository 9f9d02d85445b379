// Whether the user asked the system for reduced motion: the start-up and loading videos then hold their first frame,
// and animated backdrops, reels and confetti stand still.
export const prefersReducedMotion = (): boolean =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
