import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import { createPageControlsVisibility } from './pageControls';

describe('page controls', () => {
  it('hide 2000 ms after the last mouse movement unless hovered or compact', () => {
    const timers = new FakeTimers();
    const seen: boolean[] = [];
    const controls = createPageControlsVisibility(timers, (visible) => seen.push(visible));
    controls.mouseMoved();
    timers.advance(1_999);
    controls.mouseMoved();
    timers.advance(1_999);
    expect(seen).toEqual([]);
    timers.advance(1);
    expect(seen).toEqual([false]);

    controls.setHovered(true);
    timers.advance(5_000);
    expect(seen).toEqual([false, true]);
    controls.setHovered(false);
    controls.setCompact(true);
    timers.advance(5_000);
    expect(seen).toEqual([false, true]);
  });
});
