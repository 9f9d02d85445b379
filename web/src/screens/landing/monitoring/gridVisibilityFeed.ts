// The grid's view reported to the session-visibility manager: a change of mode goes out at once, other changes
// (page, selected session) are coalesced for 50 ms, and nothing is sent when it equals what was sent last. While
// the surveillance authority hold is on, the grid and the full view are reported as thumbnails.
import type { Timers } from '../../../services/http/timers';
import type { VisibilityState } from '../../../screenshare/visibility/visibilityTypes';

export const GRID_VISIBILITY_COALESCE_MS = 50;

export interface GridVisibilityFeedDeps {
  timers: Timers;
  holdActive(): boolean;
  send(state: VisibilityState, reason: string): void;
}

const same = (a: VisibilityState | null, b: VisibilityState) =>
  a !== null && a.mode === b.mode && a.currentPage === b.currentPage && a.selectedSession === b.selectedSession;

export function createGridVisibilityFeed(deps: GridVisibilityFeedDeps) {
  let lastSent: VisibilityState | null = null;
  let pending: VisibilityState | null = null;
  let timer: unknown = null;

  const effective = (state: VisibilityState): VisibilityState =>
    (state.mode === 'grid' || state.mode === 'fullscreen') && deps.holdActive()
      ? { ...state, mode: 'thumbnail' }
      : state;

  function flush() {
    timer = null;
    const next = pending;
    pending = null;
    if (!next || same(lastSent, next)) return;
    lastSent = next;
    deps.send(next, 'grid-visibility');
  }

  return {
    report(state: VisibilityState) {
      const next = effective(state);
      if (lastSent === null || next.mode !== lastSent.mode) {
        if (timer !== null) deps.timers.clearTimeout(timer);
        timer = null;
        pending = next;
        flush();
        return;
      }
      pending = next;
      if (timer === null) timer = deps.timers.setTimeout(flush, GRID_VISIBILITY_COALESCE_MS);
    },
    dispose() {
      if (timer !== null) deps.timers.clearTimeout(timer);
      timer = null;
      pending = null;
    },
  };
}
