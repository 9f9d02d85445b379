// What the overlay managers need from the shell, as one small port: windows by label, monitors, the global event
// channel, commands and the system notification. The page's adapter reads the injected `__ORVEL__`; tests hand in a
// fake. Positions handed in and out are logical pixels unless a name says physical.

export type Unlisten = () => void;

export interface Point {
  x: number;
  y: number;
}

// A monitor in logical pixels with its scale factor.
export interface MonitorArea {
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
}

export interface HostWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  destroy(): Promise<void>;
  setFocus(): Promise<void>;
  setLogicalPosition(position: Point): Promise<void>;
  // Physical pixels.
  outerPosition(): Promise<Point>;
  outerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  isVisible(): Promise<boolean>;
  setIgnoreCursorEvents(ignore: boolean): Promise<void>;
  requestUserAttention(kind: 'critical' | 'informational' | null): Promise<void>;
  onCloseRequested(handler: () => void): Promise<Unlisten>;
  onDestroyed(handler: () => void): Promise<Unlisten>;
  // Not every window kind reports focus; a manager that needs it checks for it.
  onFocusChanged?(handler: (focused: boolean) => void): Promise<Unlisten>;
}

export interface WindowOptions {
  url: string;
  title?: string;
  width: number;
  height: number;
  x: number;
  y: number;
  visible: boolean;
  focus: boolean;
  [key: string]: unknown;
}

export interface CreatedWindow {
  window: HostWindow;
  // Settles with the shell's created (resolves) or error (rejects with its text) notification.
  created: Promise<void>;
}

export interface OverlayHost {
  create(label: string, options: WindowOptions): CreatedWindow;
  byLabel(label: string): Promise<HostWindow | null>;
  mainWindow(): HostWindow;
  currentMonitor(): Promise<MonitorArea | null>;
  primaryMonitor(): Promise<MonitorArea | null>;
  monitorFromPoint(x: number, y: number): Promise<MonitorArea | null>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  invoke<T = unknown>(command: string, args: Record<string, unknown>): Promise<T>;
  notify(title: string, body: string): Promise<void>;
}

export interface OverlayClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const systemClock: OverlayClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export const sleep = (clock: OverlayClock, ms: number) => new Promise<void>((done) => clock.setTimeout(done, ms));

export const API_MISSING = 'Orvel API not available';

// Options every overlay window shares: frameless, transparent, on top, outside the taskbar.
export const COMMON_WINDOW_OPTIONS = {
  resizable: false,
  decorations: false,
  transparent: true,
  backgroundColor: '#00000000',
  alwaysOnTop: true,
  skipTaskbar: true,
  center: false,
  shadow: false,
} as const;

export const PAGE_BASE = '/src/orvel/ui/';

const FALLBACK_MONITOR: MonitorArea = { x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 };

export const orFallback = (monitor: MonitorArea | null, fallback: MonitorArea = FALLBACK_MONITOR) =>
  monitor ?? fallback;

// Resolves `promise`, or rejects with `text` after `ms`.
export function withTimeout<T>(clock: OverlayClock, promise: Promise<T>, ms: number, text: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const handle = clock.setTimeout(() => reject(new Error(text)), ms);
    promise.then(
      (value) => {
        clock.clearTimeout(handle);
        resolve(value);
      },
      (error: unknown) => {
        clock.clearTimeout(handle);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

// Logical position of a window from its physical outer position.
export async function logicalPositionOf(window: HostWindow): Promise<Point> {
  const [position, scale] = await Promise.all([window.outerPosition(), window.scaleFactor()]);
  const factor = scale > 0 ? scale : 1;
  return { x: position.x / factor, y: position.y / factor };
}
