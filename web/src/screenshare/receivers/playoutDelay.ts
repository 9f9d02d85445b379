// The teacher's screen is shown as soon as it is decoded: a student's receiver asks its web engine for the smallest
// jitter buffer it offers. Engines name the knob differently (the standard `jitterBufferTarget` in milliseconds, the
// older `playoutDelayHint` in seconds) or lack it; each is set only where the receiver has it, and an engine that
// refuses the value is left as it is. Page thread.

/** The receiver of a track event, as far as the hint needs it. */
export interface PlayoutReceiver {
  jitterBufferTarget?: number | null;
  playoutDelayHint?: number | null;
}

/** Which knobs were set; empty when the engine has none. */
export function preferImmediatePlayout(receiver: PlayoutReceiver | null | undefined): string[] {
  if (!receiver || typeof receiver !== 'object') return [];
  const set: string[] = [];
  for (const knob of ['jitterBufferTarget', 'playoutDelayHint'] as const) {
    if (!(knob in receiver)) continue;
    try {
      receiver[knob] = 0;
      set.push(knob);
    } catch {
      // An engine that refuses the value keeps its own buffer.
    }
  }
  return set;
}
