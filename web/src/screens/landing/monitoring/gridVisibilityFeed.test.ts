import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import type { VisibilityState } from '../../../screenshare/visibility/visibilityTypes';
import { createGridVisibilityFeed } from './gridVisibilityFeed';

function feed(hold = false) {
  const timers = new FakeTimers();
  const sent: VisibilityState[] = [];
  const state = { hold };
  const f = createGridVisibilityFeed({ timers, holdActive: () => state.hold, send: (s) => sent.push(s) });
  return { timers, sent, f, state };
}

const thumbnails = (page: number): VisibilityState => ({ mode: 'thumbnail', currentPage: page, selectedSession: null });

describe('grid visibility feed', () => {
  it('sends a mode change at once and coalesces page changes for 50 ms', () => {
    const h = feed();
    h.f.report(thumbnails(0));
    expect(h.sent).toEqual([thumbnails(0)]);
    h.f.report(thumbnails(1));
    h.f.report(thumbnails(2));
    h.timers.advance(49);
    expect(h.sent).toHaveLength(1);
    h.timers.advance(1);
    expect(h.sent).toEqual([thumbnails(0), thumbnails(2)]);
    h.f.report({ mode: 'fullscreen', currentPage: 0, selectedSession: 'recv-rt-s1' });
    expect(h.sent.at(-1)?.mode).toBe('fullscreen');
  });

  it('sends nothing when the state equals the last one sent', () => {
    const h = feed();
    h.f.report(thumbnails(0));
    h.f.report(thumbnails(1));
    h.f.report(thumbnails(0));
    h.timers.advance(50);
    expect(h.sent).toEqual([thumbnails(0)]);
  });

  it('reports the grid and the full view as thumbnails while the hold is on', () => {
    const h = feed(true);
    h.f.report({ mode: 'fullscreen', currentPage: 0, selectedSession: 'recv-rt-s1' });
    h.f.report({ mode: 'grid', currentPage: 0, selectedSession: null });
    h.timers.advance(50);
    expect(h.sent.map((s) => s.mode)).toEqual(['thumbnail', 'thumbnail']);
    h.state.hold = false;
    h.f.report({ mode: 'grid', currentPage: 0, selectedSession: null });
    expect(h.sent.at(-1)?.mode).toBe('grid');
  });
});
