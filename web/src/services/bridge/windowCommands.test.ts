// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeOrvel, installFakeOrvel } from '../../testing/fakeOrvel';
import { appEventBus } from './appEventBus';
import { windowCommands } from './windowCommands';

let fake: FakeOrvel;

beforeEach(() => {
  fake = installFakeOrvel({ windows: ['timer'] });
  windowCommands._isFullscreen = false;
  windowCommands._wasMaximizedBeforeFullscreen = false;
  windowCommands._fullscreenLock = null;
});

afterEach(() => {
  fake.uninstall();
  document.body.className = '';
  vi.useRealTimers();
});

const changes = () => fake.windowOperations.filter((op) => !op.operation.startsWith('is')).map((op) => op.operation);

describe('full screen', () => {
  it('two quick toggles run one after the other and leave the window as it was', async () => {
    vi.useFakeTimers();
    fake.window().delayMs = 10;
    const heard: unknown[] = [];
    const listener = (detail: unknown) => heard.push(detail);
    appEventBus.on('fullscreen-changed', listener);

    const first = windowCommands.toggleFullscreen();
    const second = windowCommands.toggleFullscreen();
    expect(windowCommands._fullscreenLock).toBe(second);
    await vi.runAllTimersAsync();

    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(false);
    expect(changes()).toEqual(['setFullscreen', 'setFullscreen']);
    expect(fake.window().state).toMatchObject({ fullscreen: false, maximized: false });
    expect(heard).toEqual([true, false]);
    expect(document.body.classList.contains('fullscreen')).toBe(false);
    expect(windowCommands._fullscreenLock).toBeNull();
    appEventBus.off('fullscreen-changed', listener);
  });

  it('a maximized window is maximized again after full screen', async () => {
    fake.window().state.maximized = true;
    await expect(windowCommands.toggleFullscreen()).resolves.toBe(true);
    expect(fake.window().state).toMatchObject({ fullscreen: true, maximized: false });
    expect(document.body.classList.contains('fullscreen')).toBe(true);
    await expect(windowCommands.toggleFullscreen()).resolves.toBe(false);
    expect(fake.window().state).toMatchObject({ fullscreen: false, maximized: true });
    expect(changes()).toEqual(['unmaximize', 'setFullscreen', 'setFullscreen', 'maximize']);
    expect(windowCommands._wasMaximizedBeforeFullscreen).toBe(false);
  });

  it('a failed toggle does not block the next one', async () => {
    const window = fake.window();
    const setFullscreen = window.setFullscreen;
    window.setFullscreen = () => {
      window.setFullscreen = setFullscreen;
      return Promise.reject('window gone');
    };
    const failed = windowCommands.toggleFullscreen();
    const next = windowCommands.toggleFullscreen();
    await expect(failed).rejects.toBe('window gone');
    await expect(next).resolves.toBe(true);
    expect(window.state.fullscreen).toBe(true);
  });

  it('setFullscreen sets the flag, the body class and tells the screens', async () => {
    const heard: unknown[] = [];
    const listener = (detail: unknown) => heard.push(detail);
    appEventBus.on('fullscreen-changed', listener);
    await windowCommands.setFullscreen(true, 'timer');
    expect(fake.window('timer').state.fullscreen).toBe(true);
    expect([windowCommands._isFullscreen, document.body.classList.contains('fullscreen'), heard]).toEqual([
      true,
      true,
      [true],
    ]);
    appEventBus.off('fullscreen-changed', listener);
  });
});

describe('window operations', () => {
  it('work on the labelled window or the page own one', async () => {
    await windowCommands.setPosition(10, 20, 'timer');
    await windowCommands.setSize(300, 200, 'timer');
    await windowCommands.setTitle('Timer', 'timer');
    await windowCommands.setAlwaysOnTop(true, 'timer');
    await windowCommands.minimize();
    expect(fake.window('timer').state).toMatchObject({
      position: { x: 10, y: 20 },
      size: { width: 300, height: 200 },
      title: 'Timer',
      alwaysOnTop: true,
    });
    expect(fake.window('main').state.minimized).toBe(true);
    await expect(windowCommands.getBounds('timer')).resolves.toEqual({ x: 10, y: 20, width: 300, height: 200 });
    await expect(windowCommands.toggleMaximize('timer')).resolves.toBe(true);
    await expect(windowCommands.toggleMaximize('timer')).resolves.toBe(false);
    await expect(windowCommands.getState()).resolves.toEqual({
      is_maximized: false,
      is_minimized: true,
      is_fullscreen: false,
      is_visible: true,
      is_focused: true,
    });
  });

  it('on an unknown label do nothing and report false and zero', async () => {
    await expect(windowCommands.getState('nowhere')).resolves.toEqual({
      is_maximized: false,
      is_minimized: false,
      is_fullscreen: false,
      is_visible: false,
      is_focused: false,
    });
    await expect(windowCommands.getBounds('nowhere')).resolves.toEqual({ x: 0, y: 0, width: 0, height: 0 });
    for (const result of [
      windowCommands.isMaximized('nowhere'),
      windowCommands.isFullscreen('nowhere'),
      windowCommands.toggleMaximize('nowhere'),
      windowCommands.toggleFullscreen('nowhere'),
    ]) {
      await expect(result).resolves.toBe(false);
    }
    for (const operation of [
      windowCommands.minimize('nowhere'),
      windowCommands.maximize('nowhere'),
      windowCommands.close('nowhere'),
      windowCommands.setFullscreen(true, 'nowhere'),
      windowCommands.setPosition(1, 2, 'nowhere'),
      windowCommands.setSize(1, 2, 'nowhere'),
      windowCommands.center('nowhere'),
    ]) {
      await expect(operation).resolves.toBeUndefined();
    }
    expect(fake.windowOperations).toEqual([]);
    expect(windowCommands._isFullscreen).toBe(false);
  });
});
