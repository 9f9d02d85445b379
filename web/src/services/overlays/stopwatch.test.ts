import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeOverlayHost } from '../../testing/fakeOverlayHost';
import { systemClock } from './host';
import { StopwatchManager } from './stopwatch';

let host: FakeOverlayHost;
let stopwatch: StopwatchManager;

beforeEach(() => {
  vi.useFakeTimers({ now: 5_000_000 });
  host = new FakeOverlayHost();
  stopwatch = new StopwatchManager({ host, clock: systemClock });
});

afterEach(() => vi.useRealTimers());

describe('stopwatch', () => {
  it('counts, pauses at a fixed time, resumes and resets', async () => {
    stopwatch.handleAction('start');
    await vi.advanceTimersByTimeAsync(2000);
    host.fire('stopwatch:action', 'pause');
    stopwatch.handleAction('pause');
    await vi.advanceTimersByTimeAsync(3000);
    expect(stopwatch.getCurrentState()).toMatchObject({ screen: 'PAUSED', elapsedTime: 2000, isPaused: true });
    stopwatch.handleAction('resume');
    await vi.advanceTimersByTimeAsync(500);
    expect(stopwatch.getCurrentState()).toMatchObject({ screen: 'RUNNING', elapsedTime: 2500 });
    stopwatch.handleAction('reset');
    expect(stopwatch.getCurrentState()).toMatchObject({ screen: 'READY', elapsedTime: 0, laps: [] });
  });

  it('records laps only while running', async () => {
    stopwatch.addLap();
    expect(stopwatch.getCurrentState().laps).toEqual([]);
    stopwatch.start();
    await vi.advanceTimersByTimeAsync(1500);
    stopwatch.handleAction('lap');
    await vi.advanceTimersByTimeAsync(1000);
    stopwatch.handleAction('addLap');
    expect(stopwatch.getCurrentState().laps).toEqual([
      { id: 'lap-5001500', lapNumber: 1, time: 1500, elapsed: 1500 },
      { id: 'lap-5002500', lapNumber: 2, time: 2500, elapsed: 1000 },
    ]);
    stopwatch.pause();
    stopwatch.addLap();
    expect(stopwatch.getCurrentState().laps).toHaveLength(2);
  });

  it('ignores controls it does not have, even names every object carries, and closes its window on close', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    stopwatch.handleAction('start');
    await vi.advanceTimersByTimeAsync(1000);
    for (const action of ['toString', 'constructor', '__proto__', 'hasOwnProperty', 'setTime', 'undefined']) {
      expect(() => stopwatch.handleAction(action)).not.toThrow();
    }
    expect(warn).toHaveBeenCalledTimes(6);
    expect(warn).toHaveBeenLastCalledWith('[OrvelStopwatch] Unknown action:', 'undefined');
    expect(stopwatch.getCurrentState()).toMatchObject({ screen: 'RUNNING', isRunning: true });
    await stopwatch.show();
    stopwatch.handleAction('close');
    await vi.advanceTimersByTimeAsync(0);
    expect(stopwatch.isOpen()).toBe(false);
    expect(stopwatch.getCurrentState().isRunning).toBe(true);
  });

  it('pushes its state to its window only while the window exists, and opens left of the timer', async () => {
    stopwatch.start();
    await vi.advanceTimersByTimeAsync(200);
    expect(host.emittedOf('stopwatch:stateUpdate')).toEqual([]);
    expect(host.emittedOf('stopwatch:stateUpdate:main').length).toBeGreaterThan(0);
    await stopwatch.show();
    expect(host.created[0].options).toMatchObject({ x: 1250, y: 100, width: 320, height: 400 });
    await vi.advanceTimersByTimeAsync(100);
    expect(host.emittedOf('stopwatch:init')).toEqual([expect.objectContaining({ isRunning: true })]);
    expect(host.emittedOf('stopwatch:stateUpdate').length).toBeGreaterThan(0);
  });
});
