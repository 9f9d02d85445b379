// Windows of the application by label. Every method is the shell's window command of the same name in snake case,
// acting on this window; positions and sizes come back in physical pixels.

import { currentTransport, invoke } from './core';
import {
  LogicalPosition,
  LogicalSize,
  PhysicalPosition,
  PhysicalSize,
  positionToIPC,
  sizeToIPC,
  type PositionLike,
  type SizeLike,
} from './dpi';
import * as events from './event';
import type { EventCallback, UnlistenFn } from './event';

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

export type UserAttentionType = 'critical' | 'informational';

export class CloseRequestedEvent {
  private prevented = false;
  constructor(
    readonly event: string,
    readonly id: number,
  ) {}
  preventDefault(): void {
    this.prevented = true;
  }
  isPreventDefault(): boolean {
    return this.prevented;
  }
}

interface RawMonitor {
  name: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  workArea: { position: { x: number; y: number }; size: { width: number; height: number } };
  scaleFactor: number;
}

function monitorOf(raw: RawMonitor | null): Monitor | null {
  if (!raw) return null;
  return {
    name: raw.name,
    position: new PhysicalPosition(raw.position.x, raw.position.y),
    size: new PhysicalSize(raw.size.width, raw.size.height),
    workArea: {
      position: new PhysicalPosition(raw.workArea.position.x, raw.workArea.position.y),
      size: new PhysicalSize(raw.workArea.size.width, raw.workArea.size.height),
    },
    scaleFactor: raw.scaleFactor,
  };
}

export class Window {
  constructor(readonly label: string) {}

  static getCurrent(): Window {
    return getCurrentWindow();
  }
  static async getAll(): Promise<Window[]> {
    return getAllWindows();
  }
  static async getByLabel(label: string): Promise<Window | null> {
    const all = await getAllWindows();
    return all.find((w) => w.label === label) ?? null;
  }

  protected call<T = void>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...args });
  }

  // Events of this window: heard from everyone's emits and from those to this label.
  listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return events.listen(event, handler, { target: this.label });
  }
  once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return events.once(event, handler, { target: this.label });
  }
  emit(event: string, payload?: unknown): Promise<void> {
    return events.emit(event, payload);
  }
  emitTo(target: string, event: string, payload?: unknown): Promise<void> {
    return events.emitTo(target, event, payload);
  }

  scaleFactor = () => this.call<number>('scale_factor');
  innerPosition = async () => {
    const p = await this.call<{ x: number; y: number }>('inner_position');
    return new PhysicalPosition(p.x, p.y);
  };
  outerPosition = async () => {
    const p = await this.call<{ x: number; y: number }>('outer_position');
    return new PhysicalPosition(p.x, p.y);
  };
  innerSize = async () => {
    const s = await this.call<{ width: number; height: number }>('inner_size');
    return new PhysicalSize(s.width, s.height);
  };
  outerSize = async () => {
    const s = await this.call<{ width: number; height: number }>('outer_size');
    return new PhysicalSize(s.width, s.height);
  };
  isFullscreen = () => this.call<boolean>('is_fullscreen');
  isMinimized = () => this.call<boolean>('is_minimized');
  isMaximized = () => this.call<boolean>('is_maximized');
  isFocused = () => this.call<boolean>('is_focused');
  isDecorated = () => this.call<boolean>('is_decorated');
  isResizable = () => this.call<boolean>('is_resizable');
  isMaximizable = () => this.call<boolean>('is_maximizable');
  isMinimizable = () => this.call<boolean>('is_minimizable');
  isClosable = () => this.call<boolean>('is_closable');
  isVisible = () => this.call<boolean>('is_visible');
  isEnabled = () => this.call<boolean>('is_enabled');
  isAlwaysOnTop = () => this.call<boolean>('is_always_on_top');
  title = () => this.call<string>('title');
  theme = () => this.call<'light' | 'dark'>('theme');
  currentMonitor = async () => monitorOf(await this.call<RawMonitor | null>('current_monitor'));

  center = () => this.call('center');
  requestUserAttention = (type: UserAttentionType | null) => this.call('request_user_attention', { value: type });
  setAlwaysOnTop = (value: boolean) => this.call('set_always_on_top', { value });
  setDecorations = (value: boolean) => this.call('set_decorations', { value });
  setFocus = () => this.call('set_focus');
  setFullscreen = (value: boolean) => this.call('set_fullscreen', { value });
  setIgnoreCursorEvents = (value: boolean) => this.call('set_ignore_cursor_events', { value });
  setPosition = (position: PositionLike) => this.call('set_position', { value: positionToIPC(position) });
  setSize = (size: SizeLike) => this.call('set_size', { value: sizeToIPC(size) });
  setSkipTaskbar = (value: boolean) => this.call('set_skip_taskbar', { value });
  setTitle = (value: string) => this.call('set_title', { value });
  show = () => this.call('show');
  hide = () => this.call('hide');
  maximize = () => this.call('maximize');
  unmaximize = () => this.call('unmaximize');
  toggleMaximize = () => this.call('toggle_maximize');
  minimize = () => this.call('minimize');
  unminimize = () => this.call('unminimize');
  startDragging = () => this.call('start_dragging');
  close = () => this.call('close');
  destroy = () => this.call('destroy');

  onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn> {
    return this.listen<{ width: number; height: number }>(events.WINDOW_RESIZED, (e) =>
      handler({ ...e, payload: new PhysicalSize(e.payload.width, e.payload.height) }),
    );
  }
  onMoved(handler: EventCallback<PhysicalPosition>): Promise<UnlistenFn> {
    return this.listen<{ x: number; y: number }>(events.WINDOW_MOVED, (e) =>
      handler({ ...e, payload: new PhysicalPosition(e.payload.x, e.payload.y) }),
    );
  }
  async onFocusChanged(handler: EventCallback<boolean>): Promise<UnlistenFn> {
    const offFocus = await this.listen(events.WINDOW_FOCUS, (e) => handler({ ...e, payload: true }));
    const offBlur = await this.listen(events.WINDOW_BLUR, (e) => handler({ ...e, payload: false }));
    return () => {
      offFocus();
      offBlur();
    };
  }
  onScaleChanged(handler: EventCallback<{ scaleFactor: number; size: PhysicalSize }>): Promise<UnlistenFn> {
    return this.listen<{ scaleFactor: number; size: { width: number; height: number } }>(
      events.WINDOW_SCALE_FACTOR_CHANGED,
      (e) =>
        handler({
          ...e,
          payload: {
            scaleFactor: e.payload.scaleFactor,
            size: new PhysicalSize(e.payload.size.width, e.payload.size.height),
          },
        }),
    );
  }
  // While a handler listens, a close request waits for it: the window is destroyed unless it calls preventDefault().
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return this.listen(events.WINDOW_CLOSE_REQUESTED, async (e) => {
      const request = new CloseRequestedEvent(e.event, e.id);
      await handler(request);
      if (!request.isPreventDefault()) await this.destroy();
    });
  }
}

export function getCurrentWindow(): Window {
  return new Window(currentTransport().label);
}
/**
 * The shell's scripts expose the current window under both names.
 * @alias
 */
export const getCurrent = getCurrentWindow;

export async function getAllWindows(): Promise<Window[]> {
  const labels = await invoke<string[]>('plugin:window|get_all_windows');
  return labels.map((label) => new Window(label));
}

export async function currentMonitor(): Promise<Monitor | null> {
  return getCurrentWindow().currentMonitor();
}
export async function primaryMonitor(): Promise<Monitor | null> {
  return monitorOf(await invoke<RawMonitor | null>('plugin:window|primary_monitor'));
}
export async function monitorFromPoint(x: number, y: number): Promise<Monitor | null> {
  return monitorOf(await invoke<RawMonitor | null>('plugin:window|monitor_from_point', { x, y }));
}
export async function availableMonitors(): Promise<Monitor[]> {
  const all = await invoke<RawMonitor[]>('plugin:window|available_monitors');
  return all.map((m) => monitorOf(m) as Monitor);
}
export async function cursorPosition(): Promise<PhysicalPosition> {
  const p = await invoke<{ x: number; y: number }>('plugin:window|cursor_position');
  return new PhysicalPosition(p.x, p.y);
}

export { LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize };
