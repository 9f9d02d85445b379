// What the two desktop launchers (the circle menu and the floating bar) use of the shell: the global event channel,
// commands, their own window's geometry and the monitors. Positions come back in physical pixels and are set in
// logical ones; monitors are logical bounds with their scale. Outside the shell there is none.

type Unlisten = () => void;

export interface Point {
  x: number;
  y: number;
}

export interface MonitorBounds {
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
}

export interface LauncherShell {
  emit(event: string, payload?: unknown): Promise<void>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  outerPosition(): Promise<Point>;
  outerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  setLogicalPosition(position: Point): Promise<void>;
  monitors(): Promise<MonitorBounds[]>;
  primaryMonitor(): Promise<MonitorBounds | null>;
  destroy(): Promise<void>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten>;
}

interface RawMonitor {
  position: Point;
  size: { width: number; height: number };
  scaleFactor: number;
}

/* eslint-disable @typescript-eslint/no-explicit-any -- the injected API is untyped beyond orvel/shell.ts */
type Loose = any;

export function logicalMonitor(raw: RawMonitor): MonitorBounds {
  const scale = raw.scaleFactor > 0 ? raw.scaleFactor : 1;
  return {
    x: raw.position.x / scale,
    y: raw.position.y / scale,
    width: raw.size.width / scale,
    height: raw.size.height / scale,
    scaleFactor: scale,
  };
}

// The shell as the page sees it now, or null.
export function launcherShell(
  holder: Record<string, unknown> = globalThis as Record<string, unknown>,
): LauncherShell | null {
  const api = holder.__ORVEL__ as Loose;
  if (!api?.event || !api.core || !api.window) return null;
  const own = () => api.window.getCurrentWindow();
  const call = <T>(command: string, args: Record<string, unknown> = {}) =>
    api.core.invoke(`plugin:window|${command}`, { label: own().label, ...args }) as Promise<T>;
  return {
    emit: (event, payload) => api.event.emit(event, payload),
    listen: <T>(event: string, handler: (payload: T) => void) =>
      api.event.listen(event, (e: { payload: T }) => handler(e.payload)),
    invoke: (command, args) => api.core.invoke(command, args),
    outerPosition: async () => {
      const p = await own().outerPosition();
      return { x: p.x, y: p.y };
    },
    outerSize: async () => {
      const s = await own().outerSize();
      return { width: s.width, height: s.height };
    },
    scaleFactor: async () => {
      const scale = await call<number>('scale_factor');
      return typeof scale === 'number' && scale > 0 ? scale : 1;
    },
    setLogicalPosition: (p) => call('set_position', { value: { Logical: { x: p.x, y: p.y } } }),
    monitors: async () =>
      (((await api.core.invoke('plugin:window|available_monitors')) as RawMonitor[] | null) ?? []).map(logicalMonitor),
    primaryMonitor: async () => {
      const raw = (await api.core.invoke('plugin:window|primary_monitor')) as RawMonitor | null;
      return raw ? logicalMonitor(raw) : null;
    },
    destroy: () => own().destroy(),
    onFocusChanged: async (handler) => {
      const window = own();
      const offFocus: Unlisten = await window.listen('orvel://focus', () => handler(true));
      const offBlur: Unlisten = await window.listen('orvel://blur', () => handler(false));
      return () => {
        offFocus();
        offBlur();
      };
    },
  };
}

// The shell's interface may arrive after the page's scripts: up to `tries` checks `gapMs` apart.
export async function awaitLauncherShell(
  clock: { setTimeout(fn: () => void, ms: number): unknown },
  tries = 50,
  gapMs = 50,
): Promise<LauncherShell | null> {
  for (let attempt = 0; attempt < tries; attempt += 1) {
    const shell = launcherShell();
    if (shell) return shell;
    await new Promise<void>((done) => clock.setTimeout(done, gapMs));
  }
  return launcherShell();
}
