// The window, shell and system operations the browser and file screens use, guarded: inside the desktop shell each
// goes to the native bridge; in a plain browser it warns and does nothing, or answers a harmless default.
import { OrvelAPI } from '../bridge/orvelApi';
import { isOrvel } from '../bridge/platform';
import { windowCommands, type WindowState } from '../bridge/windowCommands';

const isDesktop = (): boolean => isOrvel();

// On the desktop: the operation; elsewhere: the warning and the default.
function guarded<T>(operation: string, fallback: () => T, act: () => Promise<T>): Promise<T> {
  if (isDesktop()) return act();
  console.warn(`[DesktopBridge] ${operation}: Not a desktop environment`);
  return Promise.resolve(fallback());
}

const nothing = () => undefined;

const windowGroup = {
  minimize: (label?: string) => guarded('minimize', nothing, () => windowCommands.minimize(label)),
  maximize: (label?: string) => guarded('maximize', nothing, () => windowCommands.maximize(label)),
  toggleMaximize: (label?: string) =>
    guarded(
      'toggleMaximize',
      () => false,
      () => windowCommands.toggleMaximize(label),
    ),
  unmaximize: (label?: string) => guarded('unmaximize', nothing, () => windowCommands.unmaximize(label)),
  close: (label?: string) => guarded('close', nothing, () => windowCommands.close(label)),
  toggleFullscreen: (label?: string) =>
    guarded(
      'toggleFullscreen',
      () => false,
      () => windowCommands.toggleFullscreen(label),
    ),
  setFullscreen: (value: boolean, label?: string) =>
    guarded('setFullscreen', nothing, () => windowCommands.setFullscreen(value, label)),
  isMaximized: (label?: string) =>
    guarded(
      'isMaximized',
      () => false,
      () => windowCommands.isMaximized(label),
    ),
  isFullscreen: (label?: string) =>
    guarded(
      'isFullscreen',
      () => false,
      () => windowCommands.isFullscreen(label),
    ),
  setAlwaysOnTop: (value: boolean, label?: string) =>
    guarded('setAlwaysOnTop', nothing, () => windowCommands.setAlwaysOnTop(value, label)),
  getState: (label?: string) =>
    guarded<WindowState | null>(
      'getState',
      () => null,
      () => windowCommands.getState(label),
    ),
};

const shell = {
  // A plain browser still opens the address, in a new browsing context that cannot reach back to this page.
  openExternal: (url: string) =>
    guarded(
      'openExternal',
      () => void window.open(url, '_blank', 'noopener,noreferrer'),
      () => OrvelAPI.shell.openExternal(url).then(nothing),
    ),
  openPath: (path: string) => guarded('openPath', nothing, () => OrvelAPI.shell.openPath(path).then(nothing)),
  showItemInFolder: (path: string) =>
    guarded('showItemInFolder', nothing, () => OrvelAPI.shell.showItemInFolder(path).then(nothing)),
};

const system = {
  getPlatform: () =>
    guarded(
      'getPlatform',
      () => 'web',
      () => OrvelAPI.system.getPlatform(),
    ),
  getArch: () =>
    guarded(
      'getArch',
      () => 'unknown',
      () => OrvelAPI.system.getArch(),
    ),
  getVersion: () =>
    guarded(
      'getVersion',
      () => 'unknown',
      async () => (await OrvelAPI.system.getAppInfo()).version,
    ),
  // A plain browser restarts the page instead.
  restart: () =>
    guarded(
      'restart',
      () => void window.location.reload(),
      () => OrvelAPI.system.restart().then(nothing),
    ),
  startUpdateRelaunchWatcher: () =>
    guarded('startUpdateRelaunchWatcher', nothing, () => OrvelAPI.system.startUpdateRelaunchWatcher().then(nothing)),
  quit: () => guarded('quit', nothing, () => OrvelAPI.system.quit().then(nothing)),
};

export const desktopBridge = { window: windowGroup, shell, system, isDesktop, isOrvel };
