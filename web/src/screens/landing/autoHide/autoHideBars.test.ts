import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { autoHideSeconds, createAutoHideBars } from './autoHideBars';

describe('auto-hiding bars', () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  function setup() {
    let dialogOpen = false;
    const bars = createAutoHideBars({
      timers: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as number) },
      held: () => dialogOpen,
      onChange: () => undefined,
    });
    return { bars, openDialog: (open: boolean) => void (dialogOpen = open) };
  }

  it('stays off by default; when on, hides after 10 s and a click shows the bars and restarts the wait', () => {
    const { bars } = setup();
    vi.advanceTimersByTime(60_000);
    expect(bars.visible()).toBe(true);
    bars.setEnabled(true);
    vi.advanceTimersByTime(9_999);
    expect(bars.visible()).toBe(true);
    bars.activity();
    vi.advanceTimersByTime(9_999);
    expect(bars.visible()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(bars.visible()).toBe(false);
    bars.activity();
    expect(bars.visible()).toBe(true);
    bars.setEnabled(false);
    vi.advanceTimersByTime(60_000);
    expect(bars.visible()).toBe(true);
  });

  it('an open dialog holds the bars; once it closes they hide on the next spell', () => {
    const { bars, openDialog } = setup();
    bars.setEnabled(true);
    openDialog(true);
    vi.advanceTimersByTime(30_000);
    expect(bars.visible()).toBe(true);
    bars.left();
    vi.advanceTimersByTime(1_000);
    expect(bars.visible()).toBe(true);
    openDialog(false);
    vi.advanceTimersByTime(10_000);
    expect(bars.visible()).toBe(false);
  });

  it('leaving the window hides the bars 1 s later', () => {
    const { bars } = setup();
    bars.setEnabled(true);
    vi.advanceTimersByTime(2_000);
    bars.left();
    vi.advanceTimersByTime(999);
    expect(bars.visible()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(bars.visible()).toBe(false);
  });

  it('follows a changed timeout, kept within 5 to 60 s', () => {
    const { bars } = setup();
    bars.setEnabled(true);
    bars.setTimeoutSeconds(30);
    vi.advanceTimersByTime(29_999);
    expect(bars.visible()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(bars.visible()).toBe(false);
    expect([1, 5, 61, 'x', '20'].map(autoHideSeconds)).toEqual([5, 5, 60, 10, 20]);
  });
});
