// The window side shared by the timer and the stopwatch: a 320 × 400 window on the main window's monitor, created
// on show and destroyed on hide, its position remembered while the main window stays on the same 1920-wide slot.
// The tool's state lives in the manager, so the window can come and go while the clock runs.
import {
  COMMON_WINDOW_OPTIONS,
  PAGE_BASE,
  logicalPositionOf,
  orFallback,
  type HostWindow,
  type OverlayClock,
  type OverlayHost,
  type Point,
  type Unlisten,
} from './host';

export const TOOL_WIDTH = 320;
export const TOOL_HEIGHT = 400;
const TOGGLE_GUARD_MS = 500;
const INIT_AFTER_MS = 100;
const MONITOR_SLOT = 1920;

export type ShowResult = 'SUCCESS' | 'ALREADY_VISIBLE';

export interface ToolWindowSpec {
  label: 'timer' | 'stopwatch';
  title: string;
  tag: string;
  // Distance of the default position from the monitor's right edge, beside the window's width.
  rightOffset: number;
  onAction(payload: unknown): void;
  initPayload(): unknown;
  // The window came or went.
  visibilityChanged(visible: boolean): void;
}

export class ToolWindow {
  private window: HostWindow | null = null;
  private listeners: Unlisten[] = [];
  private remembered: Point | null = null;
  private rememberedSlot: number | null = null;
  private lastToggle = -Infinity;
  private opening: Promise<ShowResult> | null = null;
  // Whether the current window's page has spoken since it was made: the shell announces a window before its page
  // has loaded, so a push made earlier may have reached no one.
  private pageReady = false;
  private readonly visibilityListeners = new Set<(visible: boolean) => void>();

  constructor(
    private readonly spec: ToolWindowSpec,
    private readonly host: OverlayHost,
    private readonly clock: OverlayClock,
  ) {}

  isOpen = () => this.window !== null;
  position = () => this.remembered;

  addVisibilityListener(listener: (visible: boolean) => void): Unlisten {
    this.visibilityListeners.add(listener);
    return () => this.visibilityListeners.delete(listener);
  }

  show(): Promise<ShowResult> {
    this.opening ??= this.open().finally(() => (this.opening = null));
    return this.opening;
  }

  private async open(): Promise<ShowResult> {
    const host = this.host;
    if (this.window) {
      await this.window.setFocus().catch(() => undefined);
      await this.window.show().catch(() => undefined);
      return 'ALREADY_VISIBLE';
    }
    this.dropListeners();
    const main = host.mainWindow();
    let slot: number;
    try {
      slot = Math.floor((await logicalPositionOf(main)).x / MONITOR_SLOT);
    } catch {
      slot = 0;
    }
    const monitor = orFallback(await host.currentMonitor().catch(() => null));
    const position =
      this.remembered && this.rememberedSlot === slot
        ? this.remembered
        : {
            x: monitor.x + monitor.width - TOOL_WIDTH - this.spec.rightOffset,
            y: monitor.y + 100,
          };
    this.rememberedSlot = slot;
    const { window, created } = host.create(this.spec.label, {
      ...COMMON_WINDOW_OPTIONS,
      url: `${PAGE_BASE}${this.spec.label}.html`,
      title: this.spec.title,
      width: TOOL_WIDTH,
      height: TOOL_HEIGHT,
      x: Math.round(position.x),
      y: Math.round(position.y),
      visible: true,
      focus: true,
    });
    try {
      await created;
    } catch (error) {
      console.error(`${this.spec.tag} Window creation failed:`, error);
      throw error instanceof Error ? error : new Error(String(error));
    }
    this.window = window;
    this.pageReady = false;
    const prefix = this.spec.label;
    const keep = (off: Unlisten) => this.listeners.push(off);
    let closing = false;
    keep(
      await window.onCloseRequested(() => {
        if (closing) return;
        closing = true;
        void this.hide();
      }),
    );
    keep(
      await host.listen(`${prefix}:action`, (payload) => {
        this.pageReady = true;
        this.spec.onAction(payload);
      }),
    );
    keep(
      await host.listen<Point>(`${prefix}:dragEnd`, (p) => {
        if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) this.remembered = { x: p.x, y: p.y };
      }),
    );
    keep(
      await host.listen<{ deltaX: number; deltaY: number }>(`${prefix}:moveByDelta`, (d) => {
        void this.moveByDelta(d?.deltaX ?? 0, d?.deltaY ?? 0);
      }),
    );
    this.clock.setTimeout(() => {
      if (this.window === window) this.sendInit();
    }, INIT_AFTER_MS);
    this.notify(true);
    return 'SUCCESS';
  }

  async hide(): Promise<void> {
    if (this.opening) await this.opening.catch(() => undefined);
    const window = this.window;
    if (!window) return;
    try {
      this.remembered = await logicalPositionOf(window);
    } catch {
      // the last remembered position stays
    }
    this.window = null;
    this.dropListeners();
    try {
      await window.destroy();
    } catch (error) {
      console.warn(`${this.spec.tag} Failed to destroy the window:`, error);
    }
    this.notify(false);
  }

  // Calls within 500 ms of the last toggle are ignored.
  async toggle(): Promise<ShowResult | 'HIDDEN' | 'IGNORED'> {
    const now = this.clock.now();
    if (now - this.lastToggle < TOGGLE_GUARD_MS) return 'IGNORED';
    this.lastToggle = now;
    if (this.window) {
      await this.hide();
      return 'HIDDEN';
    }
    return this.show();
  }

  async moveByDelta(deltaX: number, deltaY: number): Promise<void> {
    const window = this.window;
    if (!window) return;
    try {
      const [from, monitor] = await Promise.all([logicalPositionOf(window), this.host.currentMonitor()]);
      const area = orFallback(monitor);
      const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));
      const next = {
        x: clamp(from.x + deltaX, area.x, area.x + area.width - TOOL_WIDTH),
        y: clamp(from.y + deltaY, area.y, area.y + area.height - TOOL_HEIGHT),
      };
      await window.setLogicalPosition(next);
      this.remembered = next;
    } catch (error) {
      console.warn(`${this.spec.tag} Move failed:`, error);
    }
  }

  isPageReady = () => this.window !== null && this.pageReady;

  sendInit(): void {
    void this.host.emit(`${this.spec.label}:init`, this.spec.initPayload()).catch(() => undefined);
  }

  rememberPosition(position: Point): void {
    this.remembered = { ...position };
  }

  private notify(visible: boolean): void {
    this.spec.visibilityChanged(visible);
    for (const listener of [...this.visibilityListeners]) {
      try {
        listener(visible);
      } catch (error) {
        console.warn(`${this.spec.tag} Visibility listener failed:`, error);
      }
    }
  }

  private dropListeners(): void {
    this.listeners.splice(0).forEach((off) => off());
  }
}
