// The circle menu: a small round launcher window docked at a monitor edge or placed where the teacher left it. Its
// items open the timer and stopwatch or reach the main page's callbacks; dragging it onto the trash closes it.
import { destroyLeftover } from './leftovers';
import {
  logicalPositionOf,
  orFallback,
  type HostWindow,
  type MonitorArea,
  type OverlayClock,
  type OverlayHost,
  type Point,
  type Unlisten,
} from './host';
import { addTo, bringForward, callEach, createOverlayWindow, windowCreated } from './toolWindow';
import { TrashHover, type TrashManager } from './trash';

const TAG = '[OrvelCircleMenu]';
const WIDTH = 280;
const HEIGHT = 320;
const EDGE_SNAP = 3;
const CREATION_TIMEOUT_MS = 5000;

const Edge = { None: 0, Left: 1, Right: 2 } as const;
type Edge = (typeof Edge)[keyof typeof Edge];

// The edge a window at logical x is docked to, and where it goes then.
export function detectEdge(x: number, monitor: { x: number; width: number }): { edge: Edge; x: number } {
  const offset = x - monitor.x;
  if (offset <= EDGE_SNAP) return { edge: Edge.Left, x: monitor.x };
  if (offset >= monitor.width - WIDTH - EDGE_SNAP) return { edge: Edge.Right, x: monitor.x + monitor.width - WIDTH };
  return { edge: Edge.None, x };
}

// Whether a remembered position leaves the whole window on the monitor.
export const fitsOn = (p: Point, m: MonitorArea) =>
  p.x >= m.x && p.y >= m.y && p.x + WIDTH <= m.x + m.width && p.y + HEIGHT <= m.y + m.height;

export interface CircleMenuDeps {
  host: OverlayHost;
  clock: OverlayClock;
  trash: TrashManager;
  toggleTimer(): unknown;
  toggleStopwatch(): unknown;
}

export type CircleMenuResult = 'SUCCESS' | 'ALREADY_VISIBLE' | 'BUSY' | 'CLOSED';
type Reason = 'opened' | 'closed' | 'hidden' | 'destroyed';

export class CircleMenuManager {
  private window: HostWindow | null = null;
  private monitor: MonitorArea | null = null;
  private remembered: Point | null = null;
  private rememberedEdge: Edge = Edge.None;
  private edge: Edge = Edge.None;
  private readonly hover: TrashHover;
  private toggling = false;
  private windowListeners: Unlisten[] = [];
  private globalsInstalled = false;
  private readonly stateCallbacks = new Set<(state: { isVisible: boolean; reason: Reason }) => void>();
  private readonly clickCallbacks = new Set<(event: { action: string; data: { id: string } }) => void>();
  private readonly remoteCallbacks = new Set<(tab: unknown) => void>();
  private readonly fileCallbacks = new Set<() => void>();

  constructor(private readonly deps: CircleMenuDeps) {
    this.hover = new TrashHover(deps.trash, deps.host, 'circleMenu');
  }

  getState = () => ({
    isVisible: this.window !== null,
    window: this.window,
    position: this.remembered,
    size: { width: WIDTH, height: HEIGHT },
    edgePosition: this.edge,
    isAtEdge: this.edge !== Edge.None,
  });

  onStateChange = (fn: (state: { isVisible: boolean; reason: Reason }) => void) => addTo(this.stateCallbacks, fn);
  onClicked = (fn: (event: { action: string; data: { id: string } }) => void) => addTo(this.clickCallbacks, fn);
  onOpenRemoteModal = (fn: (tab: unknown) => void) => addTo(this.remoteCallbacks, fn);
  onOpenFileModal = (fn: () => void) => addTo(this.fileCallbacks, fn);

  // The page-wide listeners, installed once.
  async installGlobalListeners(): Promise<void> {
    if (this.globalsInstalled) return;
    this.globalsInstalled = true;
    const { host, trash } = this.deps;
    const on = <T>(event: string, fn: (payload: T) => void) =>
      host.listen<T>(event, (payload) => {
        try {
          fn(payload);
        } catch (error) {
          console.warn(`${TAG} ${event} failed:`, error);
        }
      });
    await Promise.all([
      on<string>('circleMenu:action', (id) => this.action(String(id))),
      on<{ tab?: unknown }>('circleMenu:openRemoteModal', (p) => this.remoteCallbacks.forEach((fn) => fn(p?.tab))),
      on('circleMenu:openFileModal', () => this.fileCallbacks.forEach((fn) => fn())),
      on('circleMenu:dragStart', () => {
        trash.setTargetMonitor(this.monitor);
        void trash.show();
      }),
      on<Point>('circleMenu:checkTrashProximity', (p) => void this.checkProximity(p)),
      on('circleMenu:dragEnd', () => {
        void this.leaveTrash();
        void this.redetectEdge();
      }),
      on('circleMenu:dropToTrash', () => {
        this.remembered = null;
        this.rememberedEdge = Edge.None;
        void this.leaveTrash();
        void this.close('hidden', false);
      }),
      on('circleMenu:hideTrashImmediately', () => void this.leaveTrash()),
      on('circleMenu:closed', () => this.markHidden('closed')),
      on('circleMenu:savePositionAndClose', () => {
        void (async () => {
          await this.rememberPosition();
          this.markHidden('closed');
        })();
      }),
    ]);
  }

  private action(id: string): void {
    if (id === 'timer') void this.deps.toggleTimer();
    else if (id === 'stopwatch') void this.deps.toggleStopwatch();
    else this.clickCallbacks.forEach((fn) => fn({ action: 'item-clicked', data: { id } }));
  }

  private async checkProximity(point: Point): Promise<void> {
    if (!point) return;
    await this.hover.moveTo(point.x + WIDTH / 2, point.y + HEIGHT / 2);
  }

  private leaveTrash(): Promise<void> {
    return this.hover.leave();
  }

  private async targetMonitor(): Promise<MonitorArea> {
    const { host } = this.deps;
    try {
      const main = host.mainWindow();
      const [position, size] = await Promise.all([main.outerPosition(), main.outerSize()]);
      const found = await host.monitorFromPoint(position.x + size.width / 2, position.y + size.height / 2);
      if (found) return found;
    } catch {
      // the primary monitor below
    }
    return orFallback(await host.primaryMonitor().catch(() => null));
  }

  async show(): Promise<CircleMenuResult> {
    const { host, clock } = this.deps;
    if (this.window) {
      await bringForward(this.window);
      return 'ALREADY_VISIBLE';
    }
    await this.installGlobalListeners();
    const monitor = await this.targetMonitor();
    this.monitor = monitor;
    if (this.remembered && !fitsOn(this.remembered, monitor)) {
      this.remembered = null;
      this.rememberedEdge = Edge.None;
    }
    const position = this.remembered ?? {
      x: monitor.x + monitor.width - WIDTH - 20,
      y: Math.floor(monitor.y + (monitor.height - HEIGHT) / 2),
    };
    await destroyLeftover(host, clock, 'circleMenu');
    const { window, created } = createOverlayWindow(host, {
      label: 'circleMenu',
      width: WIDTH,
      height: HEIGHT,
      position,
      visible: true,
    });
    await windowCreated(created, TAG, { clock, ms: CREATION_TIMEOUT_MS, text: 'Window creation timeout' });
    this.window = window;
    this.windowListeners.push(
      await window.onCloseRequested(() => void this.hide()),
      await window.onDestroyed(() => {
        if (this.window === window) this.markHidden('destroyed');
      }),
    );
    this.notify(true, 'opened');
    clock.setTimeout(() => {
      if (this.window !== window) return;
      void host.emit('circleMenu:startMonitor', {
        x: monitor.x,
        y: monitor.y,
        width: monitor.width,
        height: monitor.height,
        scaleFactor: monitor.scaleFactor,
      });
      if (this.rememberedEdge !== Edge.None) {
        this.edge = this.rememberedEdge;
        void host.emit('circleMenu:edgeUpdate', { edgePosition: this.edge, isAtEdge: true });
      } else void this.redetectEdge();
    }, 100);
    return 'SUCCESS';
  }

  // Docks the window at an edge it was left near; a change is announced to the menu page.
  async redetectEdge(): Promise<void> {
    const window = this.window;
    const monitor = this.monitor;
    if (!window || !monitor) return;
    try {
      const position = await logicalPositionOf(window);
      const { edge, x } = detectEdge(position.x, monitor);
      if (x !== position.x) await window.setLogicalPosition({ x, y: position.y });
      if (edge !== this.edge) {
        this.edge = edge;
        await this.deps.host.emit('circleMenu:edgeUpdate', { edgePosition: edge, isAtEdge: edge !== Edge.None });
      }
    } catch (error) {
      console.warn(`${TAG} Edge detection failed:`, error);
    }
  }

  hide(): Promise<void> {
    return this.close('hidden', true);
  }

  private async rememberPosition(): Promise<void> {
    if (!this.window) return;
    try {
      this.remembered = await logicalPositionOf(this.window);
      this.rememberedEdge = this.edge;
    } catch {
      // keep the last one
    }
  }

  private async close(reason: Reason, save: boolean): Promise<void> {
    const window = this.window;
    if (!window) return;
    if (save) await this.rememberPosition();
    this.forgetWindow();
    await window.destroy().catch((error) => console.warn(`${TAG} Destroy failed:`, error));
    this.notify(false, reason);
  }

  private markHidden(reason: Reason): void {
    if (!this.window) return;
    this.forgetWindow();
    this.notify(false, reason);
  }

  private forgetWindow(): void {
    this.window = null;
    this.edge = Edge.None;
    this.windowListeners.splice(0).forEach((off) => off());
  }

  async toggle(): Promise<CircleMenuResult> {
    if (this.toggling) return 'BUSY';
    this.toggling = true;
    try {
      if (this.window) {
        await this.hide();
        return 'CLOSED';
      }
      return await this.show();
    } finally {
      this.toggling = false;
    }
  }

  private notify(isVisible: boolean, reason: Reason): void {
    callEach(this.stateCallbacks, { isVisible, reason }, `${TAG} State callback failed:`);
  }
}
