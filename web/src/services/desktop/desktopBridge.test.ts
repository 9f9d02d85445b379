// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, FakeOrvel, installFakeOrvel, reply } from '../../testing/fakeOrvel';
import { windowCommands } from '../bridge/windowCommands';
import { desktopBridge } from './desktopBridge';

let warnings: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  warnings = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  windowCommands._isFullscreen = false;
  windowCommands._wasMaximizedBeforeFullscreen = false;
  windowCommands._fullscreenLock = null;
});

afterEach(() => {
  vi.restoreAllMocks();
  document.body.className = '';
});

describe('outside the shell', () => {
  // Each operation, its name in the warning and what it answers.
  const table: [string, () => Promise<unknown>, unknown][] = [
    ['minimize', () => desktopBridge.window.minimize(), undefined],
    ['maximize', () => desktopBridge.window.maximize('browser'), undefined],
    ['toggleMaximize', () => desktopBridge.window.toggleMaximize(), false],
    ['unmaximize', () => desktopBridge.window.unmaximize(), undefined],
    ['close', () => desktopBridge.window.close(), undefined],
    ['toggleFullscreen', () => desktopBridge.window.toggleFullscreen(), false],
    ['setFullscreen', () => desktopBridge.window.setFullscreen(true), undefined],
    ['isMaximized', () => desktopBridge.window.isMaximized(), false],
    ['isFullscreen', () => desktopBridge.window.isFullscreen(), false],
    ['setAlwaysOnTop', () => desktopBridge.window.setAlwaysOnTop(true), undefined],
    ['getState', () => desktopBridge.window.getState(), null],
    ['openPath', () => desktopBridge.shell.openPath('/tmp'), undefined],
    ['showItemInFolder', () => desktopBridge.shell.showItemInFolder('/tmp/a'), undefined],
    ['getPlatform', () => desktopBridge.system.getPlatform(), 'web'],
    ['getArch', () => desktopBridge.system.getArch(), 'unknown'],
    ['getVersion', () => desktopBridge.system.getVersion(), 'unknown'],
    ['startUpdateRelaunchWatcher', () => desktopBridge.system.startUpdateRelaunchWatcher(), undefined],
    ['quit', () => desktopBridge.system.quit(), undefined],
  ];

  it.each(table)('%s warns and answers its default', async (name, call, expected) => {
    await expect(call()).resolves.toBe(expected);
    expect(warnings).toHaveBeenCalledWith(`[DesktopBridge] ${name}: Not a desktop environment`);
  });

  it('is neither desktop nor shell', () => {
    expect(desktopBridge.isDesktop()).toBe(false);
    expect(desktopBridge.isOrvel()).toBe(false);
  });

  it('opens external addresses in a new browsing context without a way back', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await desktopBridge.shell.openExternal('https://example.org/');
    expect(open).toHaveBeenCalledWith('https://example.org/', '_blank', 'noopener,noreferrer');
    expect(warnings).toHaveBeenCalledWith('[DesktopBridge] openExternal: Not a desktop environment');
  });
});

describe('inside the shell', () => {
  let fake: FakeOrvel;
  beforeEach(() => {
    fake = installFakeOrvel({ windows: ['browser'] });
  });
  afterEach(() => fake.uninstall());

  it('forwards to the windows and the native commands without a warning', async () => {
    expect(desktopBridge.isDesktop()).toBe(true);
    await expect(desktopBridge.window.toggleMaximize('browser')).resolves.toBe(true);
    expect(fake.window('browser').state.maximized).toBe(true);
    await expect(desktopBridge.window.isMaximized('browser')).resolves.toBe(true);
    await desktopBridge.window.minimize();
    expect(fake.window().state.minimized).toBe(true);
    await expect(desktopBridge.window.getState('browser')).resolves.toMatchObject({ is_maximized: true });
    await expect(desktopBridge.system.getPlatform()).resolves.toBe('linux');
    await expect(desktopBridge.system.getArch()).resolves.toBe('x86_64');
    await expect(desktopBridge.system.getVersion()).resolves.toBe('0.7.0');
    fake.script('shell_open_external', reply());
    await desktopBridge.shell.openExternal('https://example.org/');
    expect(fake.callsOf('shell_open_external')).toEqual([{ url: 'https://example.org/' }]);
    await desktopBridge.system.quit();
    expect(fake.callsOf('quit_app')).toHaveLength(1);
    expect(warnings).not.toHaveBeenCalled();
  });

  it('passes a native failure on', async () => {
    fake.script('shell_open_path', failure('no such path'));
    await expect(desktopBridge.shell.openPath('/nope')).rejects.toBe('no such path');
  });
});
