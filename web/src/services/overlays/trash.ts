// The drop-to-close target shown at the bottom centre of a monitor while an overlay is dragged. It is made once,
// hidden and click-through, and only moved, shown and hidden afterwards.
import {
  orFallback,
  sleep,
  withTimeout,
  type HostWindow,
  type MonitorArea,
  type OverlayClock,
  type OverlayHost,
} from './host';
import { createOverlayWindow } from './toolWindow';

const TAG = '[OrvelTrash]';
const SIZE = 150;
const BOTTOM_GAP = 100;
const AUTO_HIDE_MS = 10_000;
const MIN_VISIBLE_MS = 300;
const TRASH_RADIUS = 120;
const CREATION_TIMEOUT_MS = 5000;
const PRIMARY_FALLBACK: MonitorArea = { x: 0, y: 0, width: 2880, height: 1800, scaleFactor: 1 };

export const trashPosition = (monitor: MonitorArea) => ({
  x: Math.floor(monitor.x + monitor.width / 2 - SIZE / 2),
  y: Math.floor(monitor.y + monitor.height - SIZE - BOTTOM_GAP),
});

export class TrashManager {
  private window: HostWindow | null = null;
  private creating: Promise<void> | null = null;
  private target: MonitorArea | null = null;
  private shownAt = -Infinity;
  private autoHide: unknown = null;
  private visible = false;

  constructor(
    private readonly host: OverlayHost,
    private readonly clock: OverlayClock,
  ) {}

  setTargetMonitor(monitor: MonitorArea | null): void {
    this.target = monitor;
  }

  isVisible = () => this.visible;

  preCreate(): Promise<void> {
    this.creating ??= this.create().finally(() => (this.creating = null));
    return this.creating;
  }

  private async monitor(): Promise<MonitorArea> {
    if (this.target) return this.target;
    return orFallback(await this.host.primaryMonitor().catch(() => null), PRIMARY_FALLBACK);
  }

  private async create(): Promise<void> {
    const position = trashPosition(await this.monitor());
    const existing = await this.host.byLabel('trash').catch(() => null);
    if (existing) {
      await existing.setLogicalPosition(position).catch(() => undefined);
      await existing.hide().catch(() => undefined);
      await existing.setIgnoreCursorEvents(true).catch(() => undefined);
      this.window = existing;
      return;
    }
    const { window, created } = createOverlayWindow(this.host, {
      label: 'trash',
      title: 'Trash',
      width: SIZE,
      height: SIZE,
      position,
      visible: false,
    });
    try {
      await withTimeout(this.clock, created, CREATION_TIMEOUT_MS, 'Window creation timeout');
      await window.setIgnoreCursorEvents(true).catch(() => undefined);
      this.window = window;
    } catch (error) {
      console.error(`${TAG} Pre-creation failed:`, error);
      this.window = null;
    }
  }

  private async awaitCreation(checks: number): Promise<void> {
    for (let i = 0; i < checks && this.creating; i += 1) await sleep(this.clock, 50);
  }

  async show(): Promise<void> {
    await this.awaitCreation(50);
    for (let attempt = 0; attempt < 2; attempt += 1) {
      try {
        if (!this.window) await this.preCreate();
        const window = this.window;
        if (!window) throw new Error('trash window missing');
        await window.setLogicalPosition(trashPosition(await this.monitor()));
        await window.show();
        this.visible = true;
        this.shownAt = this.clock.now();
        if (this.autoHide !== null) this.clock.clearTimeout(this.autoHide);
        this.autoHide = this.clock.setTimeout(() => void this.hide(), AUTO_HIDE_MS);
        return;
      } catch (error) {
        console.warn(`${TAG} Show failed:`, error);
        this.window = null;
      }
    }
  }

  async hide(): Promise<void> {
    await this.awaitCreation(20);
    if (this.autoHide !== null) this.clock.clearTimeout(this.autoHide);
    this.autoHide = null;
    const shownFor = this.clock.now() - this.shownAt;
    if (shownFor < MIN_VISIBLE_MS) await sleep(this.clock, MIN_VISIBLE_MS - shownFor);
    this.visible = false;
    try {
      await this.window?.hide();
    } catch (error) {
      console.warn(`${TAG} Hide failed:`, error);
    }
  }

  // Whether a logical point is over the target on the current monitor.
  async isOver(x: number, y: number): Promise<boolean> {
    const { x: left, y: top } = trashPosition(await this.monitor());
    return Math.hypot(x - (left + SIZE / 2), y - (top + SIZE / 2)) <= TRASH_RADIUS;
  }

  async setActive(active: boolean): Promise<void> {
    await this.host.emit('trash:setActive', active).catch(() => undefined);
  }
}

// Whether an overlay being dragged is over the trash: the target lights up and the overlay's page hears of each
// change, and leaving the drag puts the target away.
export class TrashHover {
  private over = false;

  constructor(
    private readonly trash: TrashManager,
    private readonly host: OverlayHost,
    private readonly label: string,
  ) {}

  async moveTo(x: number, y: number): Promise<void> {
    const over = await this.trash.isOver(x, y);
    if (over === this.over) return;
    this.over = over;
    await this.trash.setActive(over);
    await this.host.emit(`${this.label}:dragOverTrash`, over).catch(() => undefined);
  }

  async leave(): Promise<void> {
    if (this.over) {
      this.over = false;
      await this.trash.setActive(false);
    }
    await this.trash.hide();
  }
}
