// Window operations on the window with a given label, or on the page's own window, through the shell's window
// interface, with the application's own full-screen handling. A label that names no window (or a page outside the
// shell) makes every operation a no-op that reports false or the empty records below.
import { orvelGlobal, type OrvelWindow } from '../../orvel/shell';
import { appEventBus } from './appEventBus';

export interface WindowState {
  is_maximized: boolean;
  is_minimized: boolean;
  is_fullscreen: boolean;
  is_visible: boolean;
  is_focused: boolean;
}

export interface WindowBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

const NO_STATE: WindowState = {
  is_maximized: false,
  is_minimized: false,
  is_fullscreen: false,
  is_visible: false,
  is_focused: false,
};

async function windowOf(label?: string): Promise<OrvelWindow | null> {
  const orvel = orvelGlobal();
  if (!orvel) return null;
  if (label === undefined) return orvel.window.getCurrent();
  return orvel.window.Window.getByLabel(label);
}

async function withWindow<T>(label: string | undefined, missing: T, act: (w: OrvelWindow) => Promise<T>): Promise<T> {
  const target = await windowOf(label);
  return target ? act(target) : missing;
}

async function toggleFullscreenNow(label?: string): Promise<boolean> {
  const target = await windowOf(label);
  if (!target) return false;
  if (windowCommands._isFullscreen) {
    await target.setFullscreen(false);
    setFullscreenState(false);
    if (windowCommands._wasMaximizedBeforeFullscreen) {
      windowCommands._wasMaximizedBeforeFullscreen = false;
      await target.maximize();
    }
  } else {
    windowCommands._wasMaximizedBeforeFullscreen = await target.isMaximized();
    if (windowCommands._wasMaximizedBeforeFullscreen) await target.unmaximize();
    await target.setFullscreen(true);
    setFullscreenState(true);
  }
  return windowCommands._isFullscreen;
}

// The page-wide full-screen flag, mirrored in the body's "fullscreen" class and announced to the screens.
function setFullscreenState(fullscreen: boolean): void {
  windowCommands._isFullscreen = fullscreen;
  if (typeof document !== 'undefined' && document.body) document.body.classList.toggle('fullscreen', fullscreen);
  appEventBus.emit('fullscreen-changed', fullscreen);
}

export const windowCommands = {
  // Full-screen bookkeeping, one set for the whole page.
  _isFullscreen: false,
  _wasMaximizedBeforeFullscreen: false,
  _fullscreenLock: null as Promise<boolean> | null,

  minimize: (label?: string) => withWindow(label, undefined, (w) => w.minimize()),
  unminimize: (label?: string) => withWindow(label, undefined, (w) => w.unminimize()),
  maximize: (label?: string) => withWindow(label, undefined, (w) => w.maximize()),
  unmaximize: (label?: string) => withWindow(label, undefined, (w) => w.unmaximize()),
  close: (label?: string) => withWindow(label, undefined, (w) => w.close()),
  focus: (label?: string) => withWindow(label, undefined, (w) => w.setFocus()),
  show: (label?: string) => withWindow(label, undefined, (w) => w.show()),
  hide: (label?: string) => withWindow(label, undefined, (w) => w.hide()),
  center: (label?: string) => withWindow(label, undefined, (w) => w.center()),
  setAlwaysOnTop: (value: boolean, label?: string) => withWindow(label, undefined, (w) => w.setAlwaysOnTop(value)),
  setTitle: (title: string, label?: string) => withWindow(label, undefined, (w) => w.setTitle(title)),
  setPosition: (x: number, y: number, label?: string) => withWindow(label, undefined, (w) => w.setPosition({ x, y })),
  setSize: (width: number, height: number, label?: string) =>
    withWindow(label, undefined, (w) => w.setSize({ width, height })),

  // Returns the new maximized state.
  toggleMaximize: (label?: string) =>
    withWindow(label, false, async (w) => {
      if (await w.isMaximized()) {
        await w.unmaximize();
        return false;
      }
      await w.maximize();
      return true;
    }),

  isMaximized: (label?: string) => withWindow(label, false, (w) => w.isMaximized()),
  isFullscreen: (label?: string) => withWindow(label, false, (w) => w.isFullscreen()),

  getState: (label?: string): Promise<WindowState> =>
    withWindow(label, { ...NO_STATE }, async (w) => {
      const [maximized, minimized, fullscreen, visible, focused] = await Promise.all([
        w.isMaximized(),
        w.isMinimized(),
        w.isFullscreen(),
        w.isVisible(),
        w.isFocused(),
      ]);
      return {
        is_maximized: maximized,
        is_minimized: minimized,
        is_fullscreen: fullscreen,
        is_visible: visible,
        is_focused: focused,
      };
    }),

  // Outer position and size in physical pixels.
  getBounds: (label?: string): Promise<WindowBounds> =>
    withWindow(label, { x: 0, y: 0, width: 0, height: 0 }, async (w) => {
      const [position, size] = await Promise.all([w.outerPosition(), w.outerSize()]);
      return { x: position.x, y: position.y, width: size.width, height: size.height };
    }),

  setFullscreen: (value: boolean, label?: string) =>
    withWindow(label, undefined, async (w) => {
      await w.setFullscreen(value);
      setFullscreenState(value);
    }),

  // Returns true when the window is now full screen. Toggles run one after the other: each starts once the one
  // before it finished, whether that succeeded or failed.
  toggleFullscreen(label?: string): Promise<boolean> {
    const previous = windowCommands._fullscreenLock;
    const run = (previous ?? Promise.resolve(false)).catch(() => false).then(() => toggleFullscreenNow(label));
    windowCommands._fullscreenLock = run;
    run
      .finally(() => {
        if (windowCommands._fullscreenLock === run) windowCommands._fullscreenLock = null;
      })
      .catch(() => undefined);
    return run;
  },
};
