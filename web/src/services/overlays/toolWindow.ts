// The common base of the overlay managers. Every overlay makes its window and calls its listeners through the
// helpers here. The timer and the stopwatch share more: a 320 × 400 window on the main window's monitor, created on
// show and destroyed on hide, its position remembered while the main window stays on the same 1920-wide slot, and a
// manager whose state and clock live here, so the window can come and go while the clock runs.
import {
  COMMON_WINDOW_OPTIONS,
  PAGE_BASE,
  logicalPositionOf,
  orFallback,
  withTimeout,
  type CreatedWindow,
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
const TICK_MS = 100;
const MAX_TICK_GAP_MS = 1000;

export type ShowResult = 'SUCCESS' | 'ALREADY_VISIBLE';

type Listener<T> = (value: T) => void;

// Adds `item` to `set`; the returned call takes it out again.
export function addTo<T>(set: Set<T>, item: T): Unlisten {
  set.add(item);
  return () => set.delete(item);
}

// Calls every listener with `value`; one that throws is logged under `failureText` and the others still run.
export function callEach<T>(
  listeners: Set<Listener<T>>,
  value: T,
  failureText: string,
  log: (text: string, error: unknown) => void = console.warn,
): void {
  for (const listener of [...listeners]) {
    try {
      listener(value);
    } catch (error) {
      log(failureText, error);
    }
  }
}

export interface OverlayWindowSpec {
  // Also names the window's page under PAGE_BASE.
  label: string;
  title?: string;
  width: number;
  height: number;
  position: Point;
  // A window made visible takes the focus too; a hidden one waits for its page or its first use.
  visible: boolean;
}

// Creates an overlay window with the options every overlay shares, at a whole-pixel position.
export function createOverlayWindow(host: OverlayHost, spec: OverlayWindowSpec): CreatedWindow {
  return host.create(spec.label, {
    ...COMMON_WINDOW_OPTIONS,
    url: `${PAGE_BASE}${spec.label}.html`,
    ...(spec.title === undefined ? {} : { title: spec.title }),
    width: spec.width,
    height: spec.height,
    x: Math.round(spec.position.x),
    y: Math.round(spec.position.y),
    visible: spec.visible,
    focus: spec.visible,
  });
}

// Waits for the shell's word that a window exists, within `limit` when one is given. A failure is logged under the
// manager's tag and passed on as an Error.
export async function windowCreated(
  created: Promise<void>,
  tag: string,
  limit?: { clock: OverlayClock; ms: number; text: string },
): Promise<void> {
  try {
    await (limit ? withTimeout(limit.clock, created, limit.ms, limit.text) : created);
  } catch (error) {
    console.error(`${tag} Window creation failed:`, error);
    throw error instanceof Error ? error : new Error(String(error));
  }
}

// Brings an existing overlay window forward; a window that is going away just stays as it is.
export async function bringForward(window: HostWindow): Promise<void> {
  await window.setFocus().catch(() => undefined);
  await window.show().catch(() => undefined);
}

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
    return addTo(this.visibilityListeners, listener);
  }

  show(): Promise<ShowResult> {
    this.opening ??= this.open().finally(() => (this.opening = null));
    return this.opening;
  }

  private async open(): Promise<ShowResult> {
    const host = this.host;
    if (this.window) {
      await bringForward(this.window);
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
    const { window, created } = createOverlayWindow(host, {
      label: this.spec.label,
      title: this.spec.title,
      width: TOOL_WIDTH,
      height: TOOL_HEIGHT,
      position,
      visible: true,
    });
    await windowCreated(created, this.spec.tag);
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
    callEach(this.visibilityListeners, visible, `${this.spec.tag} Visibility listener failed:`);
  }

  private dropListeners(): void {
    this.listeners.splice(0).forEach((off) => off());
  }
}

// What the timer and the stopwatch share around their window: its controls, the state listeners and the 100 ms
// tick, whose clock runs here so that the window can come and go.
export abstract class ToolWindowManager<S extends { isVisible: boolean; position: Point | null }> {
  protected abstract readonly state: S;
  protected readonly window: ToolWindow;
  private ticker: unknown = null;
  private lastTick = 0;
  private readonly stateListeners = new Set<Listener<S>>();

  constructor(
    private readonly tool: Pick<ToolWindowSpec, 'label' | 'title' | 'tag' | 'rightOffset'> & {
      // How the clock-change warning ends.
      clockChangeText: string;
    },
    private readonly toolHost: OverlayHost,
    private readonly toolClock: OverlayClock,
  ) {
    this.window = new ToolWindow(
      {
        label: tool.label,
        title: tool.title,
        tag: tool.tag,
        rightOffset: tool.rightOffset,
        onAction: (payload) => this.windowAction(payload),
        initPayload: () => this.initPayload(),
        visibilityChanged: (visible) => {
          this.state.isVisible = visible;
          this.state.position = this.window.position();
          if (!visible) this.emit();
        },
      },
      toolHost,
      toolClock,
    );
  }

  isOpen = () => this.window.isOpen();
  show = (): Promise<ShowResult> => this.window.show();
  hide = () => this.window.hide();
  toggle = () => this.window.toggle();
  addVisibilityListener = (listener: (visible: boolean) => void) => this.window.addVisibilityListener(listener);
  moveByDelta = (deltaX: number, deltaY: number) => this.window.moveByDelta(deltaX, deltaY);
  rememberPosition = (position: Point) => this.window.rememberPosition(position);
  onStateUpdate = (listener: Listener<S>): Unlisten => addTo(this.stateListeners, listener);

  abstract pause(): void;
  abstract resume(): void;
  abstract stop(): void;
  abstract reset(): void;

  // A message from the tool's page.
  protected abstract windowAction(payload: unknown): void;
  // What a freshly loaded page is sent.
  protected abstract initPayload(): unknown;
  // Hands the current state to the listeners and the pages.
  protected abstract emit(): void;
  // One tick of the running clock, at `now`.
  protected abstract tick(now: number): void;

  // The state listeners get `state`, then the tool's own page (while it is open) and the main page their forms of it.
  // The page's form is taken after the listeners, which may have changed the state.
  protected publish(state: S, windowPayload: () => unknown, mainPayload: unknown): void {
    callEach(this.stateListeners, state, `${this.tool.tag} Listener failed:`);
    const host = this.toolHost;
    const event = `${this.tool.label}:stateUpdate`;
    if (this.window.isOpen()) void host.emit(event, windowPayload()).catch(() => undefined);
    void host.emit(`${event}:main`, mainPayload).catch(() => undefined);
  }

  // Runs a control of the tool's page: the ones both tools have, or one of the tool's own in `own`.
  protected dispatch(action: string, own: Record<string, () => void>): void {
    const shared: Record<string, () => void> = {
      pause: () => this.pause(),
      resume: () => this.resume(),
      stop: () => this.stop(),
      reset: () => this.reset(),
      close: () => void this.hide(),
    };
    const run = Object.hasOwn(own, action) ? own[action] : Object.hasOwn(shared, action) ? shared[action] : undefined;
    if (run) run();
    else console.warn(`${this.tool.tag} Unknown action:`, action);
  }

  protected startTicking(): void {
    this.lastTick = this.toolClock.now();
    this.ticker = this.toolClock.setInterval(() => this.onInterval(), TICK_MS);
  }

  protected stopTicking(): void {
    if (this.ticker !== null) this.toolClock.clearInterval(this.ticker);
    this.ticker = null;
  }

  private onInterval(): void {
    const now = this.toolClock.now();
    const gap = now - this.lastTick;
    this.lastTick = now;
    // A stalled page or a clock change: this tick is skipped, the next one counts from the wall clock again.
    if (gap > MAX_TICK_GAP_MS || gap < 0) {
      console.warn(`${this.tool.tag} System clock change detected, ${this.tool.clockChangeText}`);
      return;
    }
    this.tick(now);
  }
}
