// The floating tool bar: created hidden, shown once its page reports it has loaded, placed in the work area of the
// main window's monitor. Only the parts of its window the page reports as content take clicks.
import { destroyLeftover } from './leftovers';
import {
  logicalPositionOf,
  orFallback,
  sleep,
  type HostWindow,
  type MonitorArea,
  type OverlayClock,
  type OverlayHost,
  type Point,
  type Unlisten,
} from './host';
import { addTo, callEach, createOverlayWindow, windowCreated } from './toolWindow';
import { TrashHover, type TrashManager } from './trash';

const TAG = '[FloatingBar]';
const WIDTH = 650;
const HEIGHT = 500;
const CREATION_TIMEOUT_MS = 5000;
export const AUTOMATION_REFUSAL = 'FloatingBar automation action is dev-only';

export type FloatingBarResult = 'SUCCESS' | 'ALREADY_VISIBLE' | 'BLOCKED';

interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface FloatingBarDeps {
  host: OverlayHost;
  clock: OverlayClock;
  trash: TrashManager;
}

export class FloatingBarManager {
  private window: HostWindow | null = null;
  private remembered: Point | null = null;
  private lastSentState: unknown = null;
  private blocked = false;
  private dragging = false;
  private readonly hover: TrashHover;
  private globalListeners: Unlisten[] = [];
  private globalsInstalled: Promise<void> | null = null;
  private readonly actionCallbacks = new Set<(action: unknown) => void>();

  constructor(private readonly deps: FloatingBarDeps) {
    this.hover = new TrashHover(deps.trash, deps.host, 'floatingBar');
  }

  getState = () => ({ isVisible: this.window !== null, lastSentState: this.lastSentState });

  onAction(fn: (action: unknown) => void): Unlisten {
    return addTo(this.actionCallbacks, fn);
  }

  allowShow(): void {
    this.blocked = false;
  }

  triggerActionForAutomation(): Promise<never> {
    return Promise.reject(new Error(AUTOMATION_REFUSAL));
  }

  async updateState(state: unknown): Promise<void> {
    this.lastSentState = state;
    await this.deps.host.emit('floatingBar:updateState', state).catch(() => undefined);
  }

  private installGlobalListeners(): Promise<void> {
    this.globalsInstalled ??= (async () => {
      const { host, trash } = this.deps;
      const on = <T>(event: string, fn: (payload: T) => unknown) =>
        host.listen<T>(event, (payload) => {
          Promise.resolve()
            .then(() => fn(payload))
            .catch((error) => console.warn(`${TAG} ${event} failed:`, error));
        });
      this.globalListeners = await Promise.all([
        on('floatingBar:htmlLoaded', () => this.revealLoaded()),
        on<{ regions?: unknown }>('floatingBar:contentRegions', (p) =>
          host.invoke('floatingbar_set_hit_regions', { label: 'floatingBar', regions: p?.regions ?? [] }),
        ),
        on<{ action?: unknown }>('floatingBar:action', (p) =>
          callEach(this.actionCallbacks, p?.action, `${TAG} Action callback failed:`, console.error),
        ),
        on<{ monitorInfo?: Partial<MonitorArea> }>('floatingBar:dragStart', (p) => {
          this.dragging = true;
          const m = p?.monitorInfo;
          if (m && [m.x, m.y, m.width, m.height].every(Number.isFinite)) {
            trash.setTargetMonitor({
              x: m.x!,
              y: m.y!,
              width: m.width!,
              height: m.height!,
              scaleFactor: m.scaleFactor ?? 1,
            });
          }
          return trash.show();
        }),
        on<{ cx: number; cy: number }>('floatingBar:checkTrashProximity', (p) => this.checkProximity(p)),
        on('floatingBar:dragEnd', () => this.endDrag()),
        on('floatingBar:hideTrashImmediately', () => this.endDrag()),
        on('floatingBar:dropToTrash', async () => {
          this.remembered = null;
          await this.endDrag();
          await this.close(false);
        }),
      ]);
    })();
    return this.globalsInstalled;
  }

  private async checkProximity(point: { cx: number; cy: number }): Promise<void> {
    if (!this.dragging || !point) return;
    await this.hover.moveTo(point.cx, point.cy);
  }

  private async endDrag(): Promise<void> {
    this.dragging = false;
    await this.hover.leave();
  }

  private async workArea(): Promise<Area> {
    const { host } = this.deps;
    try {
      const main = host.mainWindow();
      const [area, scale] = await Promise.all([
        host.invoke<Area>('get_work_area', { label: main.label }),
        main.scaleFactor(),
      ]);
      const factor = scale > 0 ? scale : 1;
      return { x: area.x / factor, y: area.y / factor, width: area.width / factor, height: area.height / factor };
    } catch {
      return orFallback(await host.currentMonitor().catch(() => null));
    }
  }

  async show(): Promise<FloatingBarResult> {
    if (this.blocked) return 'BLOCKED';
    const { host, clock } = this.deps;
    if (this.window) {
      await this.window.show().catch(() => undefined);
      return 'ALREADY_VISIBLE';
    }
    await this.installGlobalListeners();
    const area = await this.workArea();
    const wanted = this.remembered ?? { x: area.x + area.width - WIDTH - 20, y: area.y + area.height - HEIGHT - 10 };
    const position = {
      x: Math.round(Math.min(Math.max(wanted.x, area.x), area.x + Math.max(0, area.width - WIDTH))),
      y: Math.round(Math.min(Math.max(wanted.y, area.y), area.y + Math.max(0, area.height - HEIGHT))),
    };
    await destroyLeftover(host, clock, 'floatingBar');
    if (this.blocked) return 'BLOCKED';
    const { window, created } = createOverlayWindow(host, {
      label: 'floatingBar',
      width: WIDTH,
      height: HEIGHT,
      position,
      visible: false,
    });
    await windowCreated(created, TAG, { clock, ms: CREATION_TIMEOUT_MS, text: 'FloatingBar window creation timeout' });
    this.window = window;
    return 'SUCCESS';
  }

  // The page is ready: it gets the last state again, then the window appears.
  private async revealLoaded(): Promise<void> {
    const window = this.window;
    if (!window || this.blocked) return;
    const { host } = this.deps;
    if (this.lastSentState !== null) await host.emit('floatingBar:updateState', this.lastSentState);
    await window.show();
    await host.emit('floatingBar:shown', {});
  }

  hide(): Promise<void> {
    return this.close(true);
  }

  private async close(save: boolean): Promise<void> {
    const window = this.window;
    if (!window) return;
    if (save) this.remembered = await logicalPositionOf(window).catch(() => this.remembered);
    this.window = null;
    await window.destroy().catch((error) => console.warn(`${TAG} Destroy failed:`, error));
  }

  async forceHide(): Promise<void> {
    this.blocked = true;
    const window = this.window;
    this.window = null;
    await window?.destroy().catch(() => undefined);
    const { host, clock } = this.deps;
    for (let round = 0; round < 5; round += 1) {
      const stray = await host.byLabel('floatingBar').catch(() => null);
      if (!stray) break;
      await stray.close().catch(() => undefined);
      await stray.destroy().catch(() => undefined);
      await sleep(clock, 100);
    }
    this.globalListeners.splice(0).forEach((off) => off());
    this.globalsInstalled = null;
    this.lastSentState = null;
  }
}
