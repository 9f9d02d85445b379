import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeOverlayHost } from '../../testing/fakeOverlayHost';
import { systemClock } from './host';
import { orvelOverlayHost } from './orvelHost';
import { completionMessage } from './timeText';
import { TimerManager } from './timer';

let host: FakeOverlayHost;
let beep: ReturnType<typeof vi.fn<() => void>>;
let timer: TimerManager;

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  host = new FakeOverlayHost();
  beep = vi.fn<() => void>();
  timer = new TimerManager({ host, clock: systemClock, beep });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const timerWindows = () => host.created.filter((c) => c.label === 'timer');

describe('countdown', () => {
  it.each([90, 90_000])('a duration of %i counts 90 seconds', async (duration) => {
    timer.start(duration);
    expect(timer.getCurrentState()).toMatchObject({ totalTime: 90, screen: 'RUNNING' });
    await vi.advanceTimersByTimeAsync(89_900);
    expect(timer.getCurrentState().screen).toBe('RUNNING');
    expect(timer.getCurrentState().remainingTime).toBeCloseTo(0.1, 5);
    await vi.advanceTimersByTimeAsync(100);
    expect(timer.getCurrentState()).toMatchObject({ screen: 'COMPLETED', remainingTime: 0, isRunning: false });
  });

  it('skips a tick that comes 1.2 s late, and the next one follows the wall clock', async () => {
    timer.start(60);
    await vi.advanceTimersByTimeAsync(1000);
    expect(timer.getCurrentState().remainingTime).toBeCloseTo(59, 5);
    vi.setSystemTime(Date.now() + 1200);
    await vi.advanceTimersByTimeAsync(100);
    expect(timer.getCurrentState().remainingTime).toBeCloseTo(59, 5);
    expect(console.warn).toHaveBeenCalledWith('[OrvelTimer] System clock change detected, recalculating...');
    await vi.advanceTimersByTimeAsync(100);
    expect(timer.getCurrentState().remainingTime).toBeCloseTo(60 - 2.4, 5);
  });

  it('pauses, resumes from the remaining time and stops back to ready', async () => {
    timer.start(10);
    await vi.advanceTimersByTimeAsync(3000);
    timer.pause();
    await vi.advanceTimersByTimeAsync(5000);
    expect(timer.getCurrentState()).toMatchObject({ screen: 'PAUSED', remainingTime: 7 });
    timer.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(timer.getCurrentState().remainingTime).toBeCloseTo(5, 5);
    timer.stop();
    expect(timer.getCurrentState()).toMatchObject({ screen: 'READY', remainingTime: 10, isRunning: false });
  });

  it('takes a new time only while set up or ready', () => {
    timer.setTime(120_000);
    expect(timer.getCurrentState()).toMatchObject({ screen: 'READY', totalTime: 120 });
    timer.start();
    timer.setTime(5);
    expect(timer.getCurrentState().totalTime).toBe(120);
    timer.reset();
    timer.setTime(0);
    expect(timer.getCurrentState()).toMatchObject({ screen: 'SETUP', totalTime: 0 });
  });
});

describe('window', () => {
  it('opens 320 × 400 on top and off the taskbar at the right of the monitor, then sends the init state', async () => {
    expect(await timer.show()).toBe('SUCCESS');
    expect(host.created[0]).toMatchObject({
      label: 'timer',
      options: {
        url: '/src/orvel/ui/timer.html',
        title: 'Timer',
        width: 320,
        height: 400,
        x: 1580,
        y: 100,
        alwaysOnTop: true,
        skipTaskbar: true,
        decorations: false,
        transparent: true,
      },
    });
    expect(host.emittedOf('timer:init')).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(host.emittedOf('timer:init')).toEqual([
      expect.objectContaining({ currentScreen: 'SETUP', totalTime: 600_000, alreadyNotified: false }),
    ]);
    expect(await timer.show()).toBe('ALREADY_VISIBLE');
  });

  it('keeps counting when its window closes and reopens it once 0.3 s before the end', async () => {
    await timer.show();
    timer.start(3);
    host.fire('timer:action', { action: 'close' });
    await vi.advanceTimersByTimeAsync(100);
    expect(timer.isOpen()).toBe(false);
    await vi.advanceTimersByTimeAsync(2500);
    expect(timerWindows()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(300);
    expect(timerWindows()).toHaveLength(2);
    expect(timer.isOpen()).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(timerWindows()).toHaveLength(2);
    expect(timer.getCurrentState().screen).toBe('COMPLETED');
    expect(beep).not.toHaveBeenCalled();
  });

  it('beeps when its window is closed at completion', async () => {
    timer.start(1);
    await vi.advanceTimersByTimeAsync(800);
    expect(timer.isOpen()).toBe(true);
    await timer.hide();
    await vi.advanceTimersByTimeAsync(500);
    expect(timer.getCurrentState().screen).toBe('COMPLETED');
    expect(beep).toHaveBeenCalledTimes(1);
  });

  it('ignores toggles within 500 ms of the last one', async () => {
    await timer.toggle();
    expect(timer.isOpen()).toBe(true);
    expect(await timer.toggle()).toBe('IGNORED');
    expect(timer.isOpen()).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    await timer.toggle();
    expect(timer.isOpen()).toBe(false);
  });

  it('moves by a delta but stays on the monitor, and reopens where it was', async () => {
    await timer.show();
    host.fire('timer:moveByDelta', { deltaX: 500, deltaY: -300 });
    await vi.advanceTimersByTimeAsync(0);
    expect(host.windows.get('timer')?.position).toEqual({ x: 1600, y: 0 });
    await timer.hide();
    await timer.show();
    expect(host.created[1].options).toMatchObject({ x: 1600, y: 0 });
  });

  it('fails without the shell', async () => {
    const alone = new TimerManager({ host: orvelOverlayHost, clock: systemClock, beep });
    await expect(alone.show()).rejects.toThrow('Orvel API not available');
  });
});

describe('completion', () => {
  it('announces once per run: notification, attention for 3 s, the toast event and the callbacks', async () => {
    const toast = vi.fn();
    timer.onCompletionNotification(toast);
    timer.start(65);
    await vi.advanceTimersByTimeAsync(65_000);
    const message = '1분 5초 타이머가 완료되었습니다.';
    expect(host.notifications).toEqual([{ title: '타이머 완료', body: message }]);
    expect(host.emittedOf('timer:completed')).toEqual([{}]);
    expect(host.emittedOf('timer:completedNotification')).toEqual([{ title: '타이머 완료', message, type: 'success' }]);
    expect(toast).toHaveBeenCalledTimes(1);
    expect(host.main.attention).toEqual(['critical']);
    await vi.advanceTimersByTimeAsync(3000);
    expect(host.main.attention).toEqual(['critical', null]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.notifications).toHaveLength(1);

    timer.reset();
    timer.start();
    await vi.advanceTimersByTimeAsync(65_000);
    expect(host.notifications).toHaveLength(2);
  });

  it.each([
    [3725, '1시간 2분 5초 타이머가 완료되었습니다.'],
    [65, '1분 5초 타이머가 완료되었습니다.'],
    [45, '45초 타이머가 완료되었습니다.'],
    [3600, '1시간 0분 0초 타이머가 완료되었습니다.'],
  ])('says %i s as "%s"', (seconds, text) => {
    expect(completionMessage(seconds)).toBe(text);
  });

  it('tells a page that saw the completion, when it opens again, that it was already announced', async () => {
    timer.start(1);
    await vi.advanceTimersByTimeAsync(800);
    host.fire('timer:action', { action: 'sync' });
    await vi.advanceTimersByTimeAsync(200);
    await timer.hide();
    await timer.show();
    await vi.advanceTimersByTimeAsync(100);
    expect(host.emittedOf('timer:init').at(-1)).toMatchObject({ currentScreen: 'COMPLETED', alreadyNotified: true });
  });

  it('lets a page that loaded only after the completion announce it', async () => {
    timer.start(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(timer.isOpen()).toBe(true);
    expect(beep).not.toHaveBeenCalled();
    host.fire('timer:action', { action: 'sync' });
    expect(host.emittedOf('timer:init').at(-1)).toMatchObject({ currentScreen: 'COMPLETED', alreadyNotified: false });
  });
});
