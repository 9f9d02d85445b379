import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PRESENTATION_QUERY_MS, startPresentationLiveness } from './presentationLiveness';

describe('presentation liveness', () => {
  beforeEach(() => void vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => void vi.useRealTimers());

  function setup() {
    const state = { presenting: true, shareAlive: true, lastFrameAt: 0 };
    const deps = {
      timers: {
        now: () => Date.now(),
        setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
        clearTimeout: (h: unknown) => clearTimeout(h as number),
      },
      isPresenting: () => state.presenting,
      shareAlive: () => state.shareAlive,
      lastFrameAt: () => state.lastFrameAt,
      stop: vi.fn(async () => void (state.presenting = false)),
      query: vi.fn(),
      alert: vi.fn(),
      t: (key: string) => key,
      log: { warn: vi.fn() },
    };
    const stop = startPresentationLiveness(deps);
    return { state, deps, stop };
  }

  it('a presentation with no frame for 15 s ends with the connection-lost alert, once', async () => {
    const { deps } = setup();
    await vi.advanceTimersByTimeAsync(16_000);
    expect(deps.stop).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(deps.stop).toHaveBeenCalledTimes(1);
    expect(deps.alert).toHaveBeenCalledWith(
      'monitoring.presentation.endedTitle',
      'monitoring.presentation.connectionLost',
    );
    await vi.advanceTimersByTimeAsync(30_000);
    expect(deps.stop).toHaveBeenCalledTimes(1);
  });

  it('one with a frame every second goes on; a share that stops ends it at the next look', async () => {
    const { state, deps } = setup();
    for (let i = 0; i < 60; i++) {
      await vi.advanceTimersByTimeAsync(1_000);
      state.lastFrameAt = Date.now();
    }
    expect(deps.stop).not.toHaveBeenCalled();
    state.shareAlive = false;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(deps.stop).toHaveBeenCalledTimes(1);
  });

  it('asks for the state at once and every 10 s until stopped', async () => {
    const { deps, stop } = setup();
    expect(deps.query).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(PRESENTATION_QUERY_MS * 3);
    expect(deps.query).toHaveBeenCalledTimes(4);
    stop();
    await vi.advanceTimersByTimeAsync(PRESENTATION_QUERY_MS * 3);
    expect(deps.query).toHaveBeenCalledTimes(4);
  });
});
