// A fake of the overlay managers' shell port: windows by label with logical positions at a chosen scale, a shared
// event bus between the page and the test, and logs of commands, notifications and window operations. Window
// creation settles when the test says so (or at once with `autoCreate`).
import type {
  CreatedWindow,
  HostWindow,
  MonitorArea,
  OverlayHost,
  Point,
  Unlisten,
  WindowOptions,
} from '../services/overlays/host';

export class FakeHostWindow implements HostWindow {
  visible: boolean;
  ignoresCursor = false;
  destroyed = false;
  attention: (string | null)[] = [];
  readonly closeHandlers = new Set<() => void>();
  readonly destroyHandlers = new Set<() => void>();

  constructor(
    readonly label: string,
    private readonly host: FakeOverlayHost,
    public position: Point,
    readonly options: Partial<WindowOptions> = {},
  ) {
    this.visible = options.visible !== false;
  }

  private op(name: string, ...args: unknown[]): Promise<void> {
    this.host.operations.push(`${this.label}.${name}${args.length ? ` ${JSON.stringify(args)}` : ''}`);
    return Promise.resolve();
  }

  show = () => ((this.visible = true), this.op('show'));
  hide = () => ((this.visible = false), this.op('hide'));
  close = () => this.destroy();
  destroy = () => {
    this.destroyed = true;
    this.visible = false;
    if (this.host.windows.get(this.label) === this) this.host.windows.delete(this.label);
    this.destroyHandlers.forEach((fn) => fn());
    return this.op('destroy');
  };
  setFocus = () => this.op('setFocus');
  setLogicalPosition = (p: Point) => ((this.position = { ...p }), this.op('setPosition', p.x, p.y));
  outerPosition = async () => ({ x: this.position.x * this.host.scale, y: this.position.y * this.host.scale });
  outerSize = async () => ({
    width: Number(this.options.width ?? 1280) * this.host.scale,
    height: Number(this.options.height ?? 800) * this.host.scale,
  });
  scaleFactor = async () => this.host.scale;
  isVisible = async () => this.visible;
  setIgnoreCursorEvents = (ignore: boolean) => ((this.ignoresCursor = ignore), this.op('ignoreCursor', ignore));
  requestUserAttention = (kind: 'critical' | 'informational' | null) => (
    this.attention.push(kind),
    this.op('attention')
  );
  onCloseRequested = async (fn: () => void): Promise<Unlisten> => {
    this.closeHandlers.add(fn);
    return () => this.closeHandlers.delete(fn);
  };
  onDestroyed = async (fn: () => void): Promise<Unlisten> => {
    this.destroyHandlers.add(fn);
    return () => this.destroyHandlers.delete(fn);
  };
}

export class FakeOverlayHost implements OverlayHost {
  readonly windows = new Map<string, FakeHostWindow>();
  readonly created: { label: string; options: WindowOptions }[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  readonly invoked: { command: string; args: Record<string, unknown> }[] = [];
  readonly notifications: { title: string; body: string }[] = [];
  readonly operations: string[] = [];
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private readonly pending: { settle: () => void; fail: (text: string) => void }[] = [];
  monitor: MonitorArea | null = { x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 };
  primary: MonitorArea | null = { x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 };
  scale = 1;
  autoCreate = true;
  commands: Record<string, (args: Record<string, unknown>) => unknown> = {};
  readonly main: FakeHostWindow;

  constructor() {
    this.main = new FakeHostWindow('main', this, { x: 100, y: 80 }, { width: 1280, height: 800 });
    this.windows.set('main', this.main);
  }

  create(label: string, options: WindowOptions): CreatedWindow {
    this.created.push({ label, options });
    const window = new FakeHostWindow(label, this, { x: options.x, y: options.y }, options);
    const created = new Promise<void>((resolve, reject) => {
      const settle = () => {
        this.windows.set(label, window);
        resolve();
      };
      if (this.autoCreate) queueMicrotask(settle);
      else this.pending.push({ settle, fail: reject });
    });
    return { window, created };
  }

  // Settles the oldest creation that waits.
  settleCreation(error?: string): void {
    const next = this.pending.shift();
    if (!next) throw new Error('no creation waits');
    if (error === undefined) next.settle();
    else next.fail(error);
  }

  byLabel = async (label: string) => this.windows.get(label) ?? null;
  mainWindow = () => this.main;
  currentMonitor = async () => this.monitor;
  primaryMonitor = async () => this.primary;
  monitorFromPoint = async () => this.monitor;

  async listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const fn = handler as (payload: unknown) => void;
    set.add(fn);
    return () => set.delete(fn);
  }

  // As the shell: an emit reaches every listener, the page's own included.
  async emit(event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload });
    this.fire(event, payload);
  }

  // An event from another window reaches the page.
  fire(event: string, payload?: unknown): void {
    for (const fn of [...(this.listeners.get(event) ?? [])]) fn(payload);
  }

  listenerCount = (event: string) => this.listeners.get(event)?.size ?? 0;
  emittedOf = (event: string) => this.emitted.filter((e) => e.event === event).map((e) => e.payload);

  async invoke<T>(command: string, args: Record<string, unknown>): Promise<T> {
    this.invoked.push({ command, args });
    const fn = this.commands[command];
    if (!fn) throw `Command ${command} not found`;
    return fn(args) as T;
  }

  async notify(title: string, body: string): Promise<void> {
    this.notifications.push({ title, body });
  }
}
