// The shell's script interface as pages see it: the object `window.__ORVEL__` that the desktop shell injects into
// every page of the application's origin before the page's own scripts. Plain browsers have none.

export interface OrvelEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type OrvelEventHandler<T = unknown> = (event: OrvelEvent<T>) => void;
export type UnlistenFn = () => void;

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

// One window of the application, addressed by its label. Positions and sizes are physical pixels.
export interface OrvelWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  destroy(): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  setFocus(): Promise<void>;
  setTitle(title: string): Promise<void>;
  setFullscreen(fullscreen: boolean): Promise<void>;
  setAlwaysOnTop(onTop: boolean): Promise<void>;
  setPosition(position: PhysicalPosition): Promise<void>;
  setSize(size: PhysicalSize): Promise<void>;
  center(): Promise<void>;
  startDragging(): Promise<void>;
  isVisible(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  outerPosition(): Promise<PhysicalPosition>;
  outerSize(): Promise<PhysicalSize>;
  listen<T>(name: string, handler: OrvelEventHandler<T>): Promise<UnlistenFn>;
  emit(name: string, payload?: unknown): Promise<void>;
}

export interface InvokeOptions {
  headers?: Record<string, string> | [string, string][];
}

export interface OrvelGlobal {
  core: {
    invoke<T = unknown>(command: string, args?: unknown, options?: InvokeOptions): Promise<T>;
  };
  event: {
    listen<T = unknown>(name: string, handler: OrvelEventHandler<T>): Promise<UnlistenFn>;
    once<T = unknown>(name: string, handler: OrvelEventHandler<T>): Promise<UnlistenFn>;
    emit(name: string, payload?: unknown): Promise<void>;
    emitTo(target: string, name: string, payload?: unknown): Promise<void>;
  };
  window: {
    getCurrent(): OrvelWindow;
    getCurrentWindow(): OrvelWindow;
    Window: {
      // The window with that label, or null when none exists.
      getByLabel(label: string): Promise<OrvelWindow | null>;
    };
  };
}

declare global {
  interface Window {
    __ORVEL__?: OrvelGlobal;
  }
}

// The shell's interface of this page, or undefined outside the shell.
export function orvelGlobal(): OrvelGlobal | undefined {
  if (typeof window === 'undefined') return undefined;
  const orvel = window.__ORVEL__;
  return typeof orvel === 'object' && orvel !== null ? orvel : undefined;
}
