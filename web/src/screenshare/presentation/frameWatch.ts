// Watches a presented stream's frames: every new video frame (where the element reports frames) or, once a second,
// a larger decoded-frame count moves the source's `lastFrameAt`. Page thread.
import type { Timers } from '../../services/http/timers';

export const FRAME_POLL_MS = 1_000;

/** The hidden element the frames are watched on. */
export interface FrameElement {
  requestVideoFrameCallback?(callback: () => void): number;
  cancelVideoFrameCallback?(handle: number): void;
  getVideoPlaybackQuality?(): { totalVideoFrames: number };
}

export function watchFrames(element: FrameElement, timers: Timers, onFrame: (at: number) => void): () => void {
  let stopped = false;
  if (typeof element.requestVideoFrameCallback === 'function') {
    let handle = 0;
    const next = () => {
      if (stopped) return;
      onFrame(timers.now());
      handle = element.requestVideoFrameCallback!(next);
    };
    handle = element.requestVideoFrameCallback(next);
    return () => {
      stopped = true;
      element.cancelVideoFrameCallback?.(handle);
    };
  }
  let decoded = element.getVideoPlaybackQuality?.().totalVideoFrames ?? 0;
  let timer: unknown = null;
  const poll = () => {
    if (stopped) return;
    const count = element.getVideoPlaybackQuality?.().totalVideoFrames ?? 0;
    if (count > decoded) {
      decoded = count;
      onFrame(timers.now());
    }
    timer = timers.setTimeout(poll, FRAME_POLL_MS);
  };
  timer = timers.setTimeout(poll, FRAME_POLL_MS);
  return () => {
    stopped = true;
    timers.clearTimeout(timer);
  };
}
