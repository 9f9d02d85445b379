// The overlay port over the shell's injected page API. Its richer members (window classes, monitors, plugins) are
// read loosely: the page's own typings describe only what every page uses.
import { orvelGlobal } from '../../orvel/shell';
import { API_MISSING, type HostWindow, type MonitorArea, type OverlayHost, type Point, type Unlisten } from './host';

/* eslint-disable @typescript-eslint/no-explicit-any -- the injected API is untyped beyond orvel/shell.ts */
type Loose = any;

interface RawMonitor {
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

function logicalMonitor(raw: RawMonitor | null | undefined): MonitorArea | null {
  if (!raw) return null;
  const scale = raw.scaleFactor > 0 ? raw.scaleFactor : 1;
  return {
    x: raw.position.x / scale,
    y: raw.position.y / scale,
    width: raw.size.width / scale,
    height: raw.size.height / scale,
    scaleFactor: scale,
  };
}

function adapt(api: Loose, raw: Loose): HostWindow {
  return {
    label: raw.label,
    show: () => raw.show(),
    hide: () => raw.hide(),
    close: () => raw.close(),
    destroy: () => raw.destroy(),
    setFocus: () => raw.setFocus(),
    setLogicalPosition: (p: Point) => raw.setPosition(new api.window.LogicalPosition(p.x, p.y)),
    outerPosition: async () => {
      const p = await raw.outerPosition();
      return { x: p.x, y: p.y };
    },
    outerSize: async () => {
      const s = await raw.outerSize();
      return { width: s.width, height: s.height };
    },
    scaleFactor: () => raw.scaleFactor(),
    isVisible: () => raw.isVisible(),
    setIgnoreCursorEvents: (ignore: boolean) => raw.setIgnoreCursorEvents(ignore),
    requestUserAttention: (kind) => raw.requestUserAttention(kind),
    onCloseRequested: (handler) =>
      raw.onCloseRequested((event: Loose) => {
        event.preventDefault();
        handler();
      }),
    onDestroyed: (handler) => raw.listen('orvel://destroyed', () => handler()),
    onFocusChanged: (handler) => raw.onFocusChanged((event: Loose) => handler(event.payload === true)),
  };
}

function api(): Loose {
  const orvel = orvelGlobal() as Loose;
  if (!orvel?.window?.Window || !orvel.webviewWindow?.WebviewWindow || !orvel.event) throw new Error(API_MISSING);
  return orvel;
}

export const orvelOverlayHost: OverlayHost = {
  create(label, options) {
    const orvel = api();
    const raw = new orvel.webviewWindow.WebviewWindow(label, options);
    return { window: adapt(orvel, raw), created: raw.created as Promise<void> };
  },
  async byLabel(label) {
    const orvel = api();
    const raw = await orvel.window.Window.getByLabel(label);
    return raw ? adapt(orvel, raw) : null;
  },
  mainWindow: () => {
    const orvel = api();
    return adapt(orvel, orvel.window.getCurrentWindow());
  },
  currentMonitor: async () => logicalMonitor(await api().window.currentMonitor()),
  primaryMonitor: async () => logicalMonitor(await api().window.primaryMonitor()),
  monitorFromPoint: async (x, y) => logicalMonitor(await api().window.monitorFromPoint(x, y)),
  listen: <T>(event: string, handler: (payload: T) => void): Promise<Unlisten> =>
    api().event.listen(event, (e: { payload: T }) => handler(e.payload)),
  emit: (event, payload) => api().event.emit(event, payload),
  invoke: (command, args) => api().core.invoke(command, args),
  async notify(title, body) {
    const orvel = api();
    if (orvel.notification?.sendNotification) await orvel.notification.sendNotification({ title, body });
    else await orvel.core.invoke('plugin:notification|notify', { options: { title, body } });
  },
};

// Whether the page runs in the shell with its window interface.
export function shellHasWindows(): boolean {
  const orvel = orvelGlobal() as Loose;
  return orvel?.webviewWindow?.WebviewWindow !== undefined;
}
