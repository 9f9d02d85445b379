// The drawing over the screen: a click-through canvas over the whole monitor, its tool bar, the settings window and
// the picture menu. The manager owns the tool state, saving and restoring, the canvas's click-through switching and
// the relay of strokes and pictures to remote partners; the pages only draw and report. Shows and closes are
// serialised; saves run one at a time.
import { bringForward, windowCreated } from './toolWindow';
import {
  COMMON_WINDOW_OPTIONS,
  PAGE_BASE,
  orFallback,
  sleep,
  withTimeout,
  type HostWindow,
  type OverlayClock,
  type OverlayHost,
  type Unlisten,
} from './host';
import { DrawingStore, type DrawingFiles, type SavedImage, type ToolSettingsRecord } from './drawingStore';

const TAG = '[OrvelDrawing]';
export const IMAGE_SIZE_LIMIT = 10_485_760;
const READY_TIMEOUT_MS = 5000;
const CREATE_TIMEOUT_MS = 5000;
const REPLAY_AFTER_MS = 300;
const SAVE_AFTER_MS = 350;
const SNAPSHOT_TIMEOUT_MS = 5000;
const CLOSE_SETTLE_MS = 250;
const OWN_FOCUS_MS = 500;
const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];
const MIME_BY_EXTENSION: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
};

export type DrawingTool = 'cursor' | 'pen' | 'highlighter' | 'eraser' | 'image';

export interface ToolSettings {
  color: string;
  thickness: number;
  isHighlighter: boolean;
  isEraser: boolean;
  isImageTool: boolean;
}

interface ScreenInfo {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ClipboardPicture {
  width: number;
  height: number;
  // Reads the pixels (RGBA); asked only once the size is within the limit.
  rgba(): Promise<Uint8Array>;
}

// Picture work that needs a page canvas; the page provides it, tests fake it.
export interface PictureCodec {
  // RGBA pixels scaled to width × height, as a PNG data URL.
  encodePng(
    rgba: Uint8Array,
    sourceWidth: number,
    sourceHeight: number,
    width: number,
    height: number,
  ): Promise<string>;
  // The natural size of a picture, or null when it cannot be decoded.
  naturalSize(dataUrl: string): Promise<{ width: number; height: number } | null>;
}

export interface SyncCallbacks {
  onStroke?(stroke: unknown): void;
  onClear?(): void;
  onUndo?(strokeId: unknown): void;
  onImageAdd?(image: unknown): void;
  onImageUpdate?(image: unknown): void;
  onImageDelete?(imageId: string): void;
}

export interface DrawingDeps {
  host: OverlayHost;
  clock: OverlayClock;
  files: DrawingFiles;
  readClipboardImage(): Promise<ClipboardPicture | null>;
  codec: PictureCodec;
  currentRoomId(): string | null;
  // The catalogue text of `key` in the stored language.
  text(key: string): Promise<string>;
  toggleCircleMenu(): Promise<unknown>;
  random?: () => number;
}

const DEFAULT_SETTINGS: ToolSettingsRecord = {
  pen: { color: '#000000', thickness: 3 },
  highlighter: { color: '#FFFF00', thickness: 20 },
  eraser: { thickness: 20 },
};

const CURSOR_SETTINGS: ToolSettings = {
  color: '#000000',
  thickness: 3,
  isHighlighter: false,
  isEraser: false,
  isImageTool: false,
};

const CONTROL_KEYS = ['menu', 'cursor', 'pen', 'highlighter', 'eraser', 'image', 'exit'] as const;
const SETTINGS_TEXTS = [
  ['penTitle', 'penTitle'],
  ['highlighterTitle', 'highlighterTitle'],
  ['eraserTitle', 'eraserTitle'],
  ['colorText', 'color'],
  ['thicknessText', 'thickness'],
  ['previewText', 'preview'],
  ['clearAllText', 'clearAll'],
  ['customColorTooltip', 'customColorTooltip'],
] as const;

interface Geometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Centre and size as fractions of the screen, so a partner with another screen size places a picture alike.
export function normalisedGeometry(g: Geometry, screen: { width: number; height: number }) {
  const w = Math.max(1, screen.width);
  const h = Math.max(1, screen.height);
  return {
    normalizedCenterX: (g.x + g.width / 2) / w,
    normalizedCenterY: (g.y + g.height / 2) / h,
    normalizedWidth: g.width / w,
    normalizedHeight: g.height / h,
  };
}

// Absolute geometry back from the normalised values when they are all there, else from the absolute ones.
export function placedGeometry(data: Record<string, unknown>, screen: { width: number; height: number }): Geometry {
  const n = (key: string) =>
    typeof data[key] === 'number' && Number.isFinite(data[key]) ? (data[key] as number) : null;
  const cx = n('normalizedCenterX');
  const cy = n('normalizedCenterY');
  const nw = n('normalizedWidth');
  const nh = n('normalizedHeight');
  if (cx !== null && cy !== null && nw !== null && nh !== null) {
    const width = nw * screen.width;
    const height = nh * screen.height;
    return { x: cx * screen.width - width / 2, y: cy * screen.height - height / 2, width, height };
  }
  return { x: n('x') ?? 0, y: n('y') ?? 0, width: n('width') ?? 0, height: n('height') ?? 0 };
}

// Fits a picture into half the screen's width and height, keeping its ratio; small pictures keep their size.
export function fitHalfScreen(width: number, height: number, screen: { width: number; height: number }) {
  const scale = Math.min(1, screen.width / 2 / Math.max(1, width), screen.height / 2 / Math.max(1, height));
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

const isTool = (value: unknown): value is DrawingTool =>
  value === 'cursor' || value === 'pen' || value === 'highlighter' || value === 'eraser' || value === 'image';

export class DrawingManager {
  private isOpenFlag = false;
  private isDrawingMode = false;
  private currentTool: DrawingTool = 'cursor';
  private current: ToolSettings = { ...CURSOR_SETTINGS };
  private stored: ToolSettingsRecord = structuredClone(DEFAULT_SETTINGS);
  private images: SavedImage[] = [];
  private restoreData: unknown = null;
  private roomId: string | null = null;
  private screen: ScreenInfo = { x: 0, y: 0, width: 1920, height: 1080 };
  private partners = new Set<string>();
  private bidirectional = false;
  private skipPersistence = false;
  private clearing = false;
  private controlHiddenForStroke = false;
  private ownFocusAt = -Infinity;

  private control: HostWindow | null = null;
  private canvas: HostWindow | null = null;
  private settingsWindow: HostWindow | null = null;
  private imageMenu: HostWindow | null = null;
  private listeners: Unlisten[] = [];
  private sync: SyncCallbacks | null = null;
  private readonly visibility = new Set<(open: boolean) => void>();

  private showing: Promise<string> | null = null;
  private closing: Promise<void> | null = null;
  private saveTimer: unknown = null;
  private replayTimer: unknown = null;
  private readonly pendingSnapshots = new Map<string, unknown>();
  private snapshotCounter = 0;
  private readonly store: DrawingStore;
  private readonly random: () => number;

  constructor(private readonly deps: DrawingDeps) {
    this.store = new DrawingStore(deps.files);
    this.random = deps.random ?? Math.random;
  }

  isOpen = () => this.isOpenFlag;
  state = () => ({
    isOpen: this.isOpenFlag,
    isDrawingMode: this.isDrawingMode,
    currentTool: this.currentTool,
    controlHiddenForStroke: this.controlHiddenForStroke,
    bidirectionalMode: this.bidirectional,
    skipPersistence: this.skipPersistence,
    settings: { ...this.current },
    images: this.images.map((image) => ({ ...image })),
    screenInfo: { ...this.screen },
  });

  addVisibilityListener(listener: (open: boolean) => void): Unlisten {
    this.visibility.add(listener);
    return () => this.visibility.delete(listener);
  }

  private notifyVisibility(): void {
    for (const listener of [...this.visibility]) {
      try {
        listener(this.isOpenFlag);
      } catch (error) {
        console.warn(`${TAG} Visibility listener failed:`, error);
      }
    }
  }

  async toggle(): Promise<string> {
    if (this.isOpenFlag) {
      await this.close(true);
      return 'CLOSED';
    }
    return this.show();
  }

  show(): Promise<string> {
    this.showing ??= this.open().finally(() => (this.showing = null));
    return this.showing;
  }

  private async open(): Promise<string> {
    if (this.closing) await this.closing;
    const room = this.deps.currentRoomId();
    if (this.isOpenFlag) {
      if (room === this.roomId) {
        if (this.control) await bringForward(this.control);
        return 'ALREADY_VISIBLE';
      }
      // Another room's drawing must not leak into this one.
      await this.closeNow(false);
      await this.clearSavedData();
    }
    this.roomId = room;
    const monitor = orFallback(await this.deps.host.currentMonitor().catch(() => null));
    this.screen = { x: monitor.x, y: monitor.y, width: monitor.width, height: monitor.height };
    this.restoreData = null;
    this.images = [];
    if (!this.skipPersistence) await this.loadSaved(room);
    try {
      await this.openControl();
      await this.openCanvas();
      await this.installListeners();
      await this.watchCanvasFocus();
    } catch (error) {
      console.error(`${TAG} Show failed:`, error);
      await this.closeWindows();
      this.dropListeners();
      throw error instanceof Error ? error : new Error(String(error));
    }
    this.isOpenFlag = true;
    this.currentTool = 'cursor';
    this.current = { ...CURSOR_SETTINGS };
    this.notifyVisibility();
    this.replayTimer = this.deps.clock.setTimeout(() => void this.replay(), REPLAY_AFTER_MS);
    return 'SUCCESS';
  }

  private async loadSaved(room: string | null): Promise<void> {
    try {
      const saved = await this.store.load();
      if (!saved) return;
      const settings = saved.settings;
      if (settings && typeof settings === 'object') {
        this.stored = {
          pen: { ...DEFAULT_SETTINGS.pen, ...settings.pen },
          highlighter: { ...DEFAULT_SETTINGS.highlighter, ...settings.highlighter },
          eraser: { ...DEFAULT_SETTINGS.eraser, ...settings.eraser },
        };
      }
      if ((saved.roomId ?? null) === room) {
        this.restoreData = saved.drawingData ?? null;
        this.images = Array.isArray(saved.images)
          ? saved.images.filter((image) => typeof image?.src === 'string' && image.src !== '')
          : [];
      } else {
        await this.store.clear();
      }
    } catch (error) {
      console.warn(`${TAG} Loading the saved drawing failed:`, error);
    }
  }

  private async text(key: string): Promise<string> {
    try {
      return await this.deps.text(key);
    } catch {
      return key;
    }
  }

  private async makeWindow(
    label: string,
    kind: string,
    query: Record<string, string>,
    geometry: Geometry,
    extra: Record<string, unknown> = {},
  ): Promise<HostWindow> {
    const url = `${PAGE_BASE}${label}.html?${new URLSearchParams(query).toString()}`;
    const { window, created } = this.deps.host.create(label, {
      ...COMMON_WINDOW_OPTIONS,
      url,
      width: Math.round(geometry.width),
      height: Math.round(geometry.height),
      x: Math.round(geometry.x),
      y: Math.round(geometry.y),
      visible: false,
      focus: false,
      ...extra,
    });
    try {
      await windowCreated(created, TAG, {
        clock: this.deps.clock,
        ms: CREATE_TIMEOUT_MS,
        text: `${kind} creation timeout`,
      });
      return window;
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      if (!message.includes('already exists')) throw error;
      const existing = await this.deps.host.byLabel(label).catch(() => null);
      if (!existing) throw new Error(`Failed to create ${kind}: could not recover existing label`, { cause: error });
      return existing;
    }
  }

  private controlPosition() {
    return { x: this.screen.x + 20, y: this.screen.y + Math.floor(this.screen.height / 2) - 200 };
  }

  private async openControl(): Promise<void> {
    const position = this.controlPosition();
    const existing = await this.deps.host.byLabel('drawingControl').catch(() => null);
    if (existing) {
      await existing.setLogicalPosition(position).catch(() => undefined);
      await existing.show().catch(() => undefined);
      this.control = existing;
      return;
    }
    const query: Record<string, string> = {};
    for (const key of CONTROL_KEYS) query[key] = await this.text(`drawing.control.${key}`);
    this.control = await this.makeWindow('drawingControl', 'control window', query, {
      ...position,
      width: 62,
      height: 430,
    });
    await this.control.show();
  }

  private newToken(): string {
    return `${this.deps.clock.now().toString(36)}-${this.random().toString(36).slice(2, 10)}`;
  }

  private awaitReady(token: string): { ready: Promise<void>; stop: () => void } {
    let off: Unlisten | null = null;
    let stopped = false;
    const ready = new Promise<void>((resolve) => {
      void this.deps.host
        .listen<{ readyToken?: string }>('drawing:canvasReady', (payload) => {
          if (payload?.readyToken === token) resolve();
        })
        .then((unlisten) => {
          if (stopped) unlisten();
          else off = unlisten;
        });
    });
    return {
      ready,
      stop: () => {
        stopped = true;
        off?.();
      },
    };
  }

  private async openCanvas(): Promise<void> {
    const host = this.deps.host;
    const geometry = { ...this.screen };
    const existing = await host.byLabel('drawingCanvas').catch(() => null);
    const token = this.newToken();
    const waiter = this.awaitReady(token);
    try {
      if (existing) {
        await existing.hide().catch(() => undefined);
        await host.emit('drawing:probeCanvas', { readyToken: token });
        await withTimeout(this.deps.clock, waiter.ready, READY_TIMEOUT_MS, 'drawing canvas readiness timeout');
        await existing.setLogicalPosition({ x: geometry.x, y: geometry.y }).catch(() => undefined);
        this.canvas = existing;
      } else {
        const hint = await this.text('drawing.hint.escToToolbar');
        const canvas = await this.makeWindow(
          'drawingCanvas',
          'canvas window',
          { escHint: hint, readyToken: token },
          geometry,
        );
        this.canvas = canvas;
        try {
          await withTimeout(this.deps.clock, waiter.ready, READY_TIMEOUT_MS, 'drawing canvas readiness timeout');
        } catch (error) {
          // A canvas that never spoke stays hidden forever: close it rather than leave it behind.
          this.canvas = null;
          await canvas.close().catch(() => undefined);
          throw error;
        }
      }
    } finally {
      waiter.stop();
    }
    await this.canvas.setIgnoreCursorEvents(true).catch(() => undefined);
    await this.canvas.show();
    // Mapping the window may give it a fresh input region; click-through is set again once it is on screen.
    await this.canvas.setIgnoreCursorEvents(true).catch(() => undefined);
  }

  // While drawing, going back to the canvas puts the settings window and the picture menu away.
  private async watchCanvasFocus(): Promise<void> {
    const canvas = this.canvas;
    if (!canvas?.onFocusChanged) return;
    const off = await canvas
      .onFocusChanged((focused) => {
        if (!focused || !this.isDrawingMode || this.canvas !== canvas) return;
        // The focus this manager gave the canvas itself arrives late, after a settings window it then opened.
        if (this.deps.clock.now() - this.ownFocusAt < OWN_FOCUS_MS) return;
        void this.closeSettings();
        void this.closeImageMenu();
      })
      .catch(() => null);
    if (off) this.listeners.push(off);
  }

  private async installListeners(): Promise<void> {
    const host = this.deps.host;
    const on = async <T>(event: string, handler: (payload: T) => void) => {
      this.listeners.push(
        await host.listen<T>(event, (payload) => {
          try {
            handler(payload);
          } catch (error) {
            console.error(`${TAG} ${event} failed:`, error);
          }
        }),
      );
    };
    await on<{ command?: string; data?: unknown }>('drawing:command', (p) => void this.command(p?.command, p?.data));
    await on<{ requestId?: string; drawingData?: unknown }>('drawing:data', (p) => this.onData(p));
    await on<Partial<ToolSettings>>('drawing:settingsUpdate', (p) => this.mergeSettings(p));
    await on('drawing:requestCurrentSettings', () => void host.emit('drawing:updateSettings', this.current));
    await on(
      'drawing:requestBidirectionalMode',
      () => void host.emit('drawing:bidirectionalMode', { enabled: this.bidirectional }),
    );
    await on('drawing:clear', () => void host.emit('drawing:clearRender', {}));
    await on('drawing:localStrokeEnd', (stroke) => this.forward((s) => s.onStroke?.(stroke)));
    await on('drawing:localClear', () => {
      this.forward((s) => s.onClear?.());
      this.scheduleSave();
    });
    await on<{ strokeId?: unknown }>('drawing:localUndo', (p) => {
      this.forward((s) => s.onUndo?.(p?.strokeId));
      this.scheduleSave();
    });
    await on('drawing:localImageAdd', (image) => this.forward((s) => s.onImageAdd?.(image)));
    await on('drawing:localImageUpdate', (image) => this.forward((s) => s.onImageUpdate?.(image)));
    await on<string>('drawing:localImageDelete', (id) => this.forward((s) => s.onImageDelete?.(id)));
    await on('drawing:settingsClosed', () => {
      this.settingsWindow = null;
    });
    await on<string>('drawing:imageOption', (option) => void this.imageOption(option));
    await on<Record<string, unknown>>('drawing:imageMove', (p) => this.editImage(p, ['x', 'y']));
    await on<Record<string, unknown>>('drawing:imageResize', (p) => this.editImage(p, ['width', 'height']));
    await on<Record<string, unknown>>('drawing:imageRotate', (p) => this.editImage(p, ['rotation']));
    await on<string>('drawing:imageDelete', (id) => this.deleteImage(id));
  }

  private forward(call: (callbacks: SyncCallbacks) => void): void {
    if (!this.bidirectional || !this.sync) return;
    try {
      call(this.sync);
    } catch (error) {
      console.warn(`${TAG} Sync callback failed:`, error);
    }
  }

  private async replay(): Promise<void> {
    this.replayTimer = null;
    if (!this.isOpenFlag) return;
    if (this.restoreData !== null && this.restoreData !== undefined) {
      await this.deps.host.emit('drawing:restore', this.restoreData);
    }
    for (const image of this.images) {
      await this.deps.host.emit('drawing:addImage', {
        imageId: image.id,
        dataUrl: image.src,
        x: image.x,
        y: image.y,
        width: image.width,
        height: image.height,
        rotation: image.rotation,
        restore: true,
      });
    }
  }

  private async command(command: string | undefined, data: unknown): Promise<void> {
    switch (command) {
      case 'circleMenu:toggle':
        await this.deps.toggleCircleMenu();
        break;
      case 'drawing-switch-tool':
        if (isTool(data)) await this.switchTool(data);
        break;
      case 'drawing-open-settings':
        if (data === 'pen' || data === 'highlighter' || data === 'eraser') await this.openSettings(data);
        break;
      case 'drawing-close-settings':
        await this.closeSettings();
        break;
      case 'drawing-open-image-dialog':
        await this.toggleImageMenu();
        break;
      case 'drawing-stroke-start':
        this.controlHiddenForStroke = true;
        await this.control?.hide().catch(() => undefined);
        break;
      case 'drawing-stroke-end':
        this.controlHiddenForStroke = false;
        await this.control?.show().catch(() => undefined);
        await this.bringControlToTop();
        this.scheduleSave();
        break;
      case 'drawing-image-interaction-end':
        await this.bringControlToTop();
        this.scheduleSave();
        break;
      case 'drawing-save-and-exit':
        await this.close(true);
        break;
      case 'drawing-escape-to-cursor':
        this.currentTool = 'cursor';
        this.current = { ...CURSOR_SETTINGS };
        await this.closeSettings();
        await this.deps.host.emit('drawing:updateSettings', this.current);
        await this.deps.host.emit('drawing:toolChanged', 'cursor');
        await this.setDrawingMode(false);
        break;
      default:
        console.warn(`${TAG} Unknown command:`, command);
    }
  }

  private settingsFor(tool: DrawingTool): ToolSettings {
    const base = { isHighlighter: false, isEraser: false, isImageTool: false };
    switch (tool) {
      case 'pen':
        return { ...base, ...this.stored.pen };
      case 'highlighter':
        return { ...base, ...this.stored.highlighter, isHighlighter: true };
      case 'eraser':
        return { ...base, color: '#000000', thickness: this.stored.eraser.thickness, isEraser: true };
      case 'image':
        return { ...base, color: this.current.color, thickness: 1, isImageTool: true };
      default:
        return { ...CURSOR_SETTINGS };
    }
  }

  async switchTool(tool: DrawingTool): Promise<void> {
    this.currentTool = tool;
    this.current = this.settingsFor(tool);
    await this.deps.host.emit('drawing:updateSettings', this.current);
    await this.setDrawingMode(tool !== 'cursor');
  }

  private mergeSettings(update: Partial<ToolSettings> | null | undefined): void {
    if (!update || typeof update !== 'object') return;
    const merged: ToolSettings = { ...this.current };
    if (typeof update.color === 'string') merged.color = update.color;
    if (typeof update.thickness === 'number' && Number.isFinite(update.thickness)) merged.thickness = update.thickness;
    this.current = merged;
    if (this.currentTool === 'pen') this.stored.pen = { color: merged.color, thickness: merged.thickness };
    else if (this.currentTool === 'highlighter')
      this.stored.highlighter = { color: merged.color, thickness: merged.thickness };
    else if (this.currentTool === 'eraser') this.stored.eraser = { thickness: merged.thickness };
    void this.deps.host.emit('drawing:updateSettings', this.current);
    this.scheduleSave();
  }

  private async bringControlToTop(): Promise<void> {
    if (!this.control) return;
    try {
      await this.deps.host.invoke('window_bring_to_top_no_activate', { label: 'drawingControl' });
    } catch {
      await this.control.hide().catch(() => undefined);
      await this.control.show().catch(() => undefined);
    }
  }

  async setDrawingMode(enabled: boolean): Promise<void> {
    const host = this.deps.host;
    this.isDrawingMode = enabled;
    try {
      await host.invoke('window_set_transparent_click', { label: 'drawingCanvas', transparent: !enabled });
    } catch {
      await this.canvas?.setIgnoreCursorEvents(!enabled).catch(() => undefined);
    }
    if (enabled) {
      this.ownFocusAt = this.deps.clock.now();
      await this.canvas?.setFocus().catch(() => undefined);
      await this.control?.show().catch(() => undefined);
      await this.bringControlToTop();
      await host.emit('drawing:setDrawingMode', { enabled: true, settings: this.current });
    } else {
      await host.emit('drawing:setDrawingMode', { enabled: false, settings: this.current });
      await this.control?.show().catch(() => undefined);
    }
  }

  private async closeWindowOf(label: string, known: HostWindow | null): Promise<void> {
    const window = known ?? (await this.deps.host.byLabel(label).catch(() => null));
    await window?.close().catch(() => undefined);
  }

  private async openSettings(tool: 'pen' | 'highlighter' | 'eraser'): Promise<void> {
    await this.closeSettings();
    const settings = this.settingsFor(tool);
    const query: Record<string, string> = {
      tool,
      color: settings.color,
      thickness: String(settings.thickness),
    };
    for (const [name, key] of SETTINGS_TEXTS) query[name] = await this.text(`drawing.settings.${key}`);
    query.closeText = await this.text('common.close');
    const place = await this.besideControl();
    const height = tool === 'eraser' ? 260 : 306;
    const window = await this.makeWindow('drawingSettings', 'settings window', query, {
      x: place.x,
      y: place.y,
      width: 210,
      height,
    });
    this.settingsWindow = window;
    await this.deps.host.emit('drawing:initSettings', { ...settings, tool });
    await window.show();
  }

  private async besideControl(): Promise<{ x: number; y: number }> {
    const fallback = this.controlPosition();
    if (!this.control) return { x: fallback.x + 62 + 10, y: fallback.y };
    try {
      const [position, size, scale] = await Promise.all([
        this.control.outerPosition(),
        this.control.outerSize(),
        this.control.scaleFactor(),
      ]);
      const factor = scale > 0 ? scale : 1;
      return { x: (position.x + size.width) / factor + 10, y: position.y / factor };
    } catch {
      return { x: fallback.x + 62 + 10, y: fallback.y };
    }
  }

  private async closeSettings(): Promise<void> {
    const window = this.settingsWindow;
    this.settingsWindow = null;
    await this.closeWindowOf('drawingSettings', window);
  }

  private async toggleImageMenu(): Promise<void> {
    if (this.imageMenu) {
      await this.closeImageMenu();
      return;
    }
    const query: Record<string, string> = {
      title: await this.text('drawing.imageMenu.title'),
      fromFile: await this.text('drawing.imageMenu.fromFile'),
      fromClipboard: await this.text('drawing.imageMenu.fromClipboard'),
      closeText: await this.text('common.close'),
    };
    const place = await this.besideControl();
    const window = await this.makeWindow('imageSelectMenu', 'image select menu', query, {
      x: place.x,
      y: place.y + 240,
      width: 240,
      height: 150,
    });
    this.imageMenu = window;
    await window.show();
    await window.setFocus().catch(() => undefined);
  }

  private async closeImageMenu(): Promise<void> {
    const window = this.imageMenu;
    this.imageMenu = null;
    await this.closeWindowOf('imageSelectMenu', window);
  }

  private async showError(key: string): Promise<void> {
    await this.deps.host.emit('drawing:showError', await this.text(key));
  }

  private async imageOption(option: string): Promise<void> {
    if (option === 'cancel') {
      await this.closeImageMenu();
      return;
    }
    let picture: { dataUrl: string; width: number; height: number } | null;
    try {
      picture =
        option === 'clipboard' ? await this.clipboardPicture() : option === 'file' ? await this.filePicture() : null;
    } catch (error) {
      console.warn(`${TAG} Picture failed:`, error);
      if (option === 'clipboard') await this.showError('drawing.imageMenu.invalidClipboard');
      return;
    }
    if (!picture) return;
    await this.placePicture(picture);
    await this.closeImageMenu();
    this.ownFocusAt = this.deps.clock.now();
    await this.canvas?.setFocus().catch(() => undefined);
  }

  private async clipboardPicture(): Promise<{ dataUrl: string; width: number; height: number } | null> {
    const image = await this.deps.readClipboardImage().catch(() => null);
    if (!image || !(image.width > 0) || !(image.height > 0)) {
      await this.showError('drawing.imageMenu.invalidClipboard');
      return null;
    }
    if (image.width * image.height * 4 > IMAGE_SIZE_LIMIT) {
      await this.showError('drawing.imageMenu.imageTooLarge');
      return null;
    }
    const rgba = await image.rgba();
    if (rgba.byteLength > IMAGE_SIZE_LIMIT) {
      await this.showError('drawing.imageMenu.imageTooLarge');
      return null;
    }
    const size = fitHalfScreen(image.width, image.height, this.screen);
    const dataUrl = await this.deps.codec.encodePng(rgba, image.width, image.height, size.width, size.height);
    return { dataUrl, ...size };
  }

  private async filePicture(): Promise<{ dataUrl: string; width: number; height: number } | null> {
    const path = await this.deps.host.invoke<string | null>('open_file_dialog_with_owner', {
      ownerLabel: 'drawingCanvas',
      extensions: IMAGE_EXTENSIONS,
    });
    if (!path) return null;
    // The size comes from the file's information: a huge file is refused before a byte of it is read.
    const size = await this.deps.files.size(path);
    if (size > IMAGE_SIZE_LIMIT) {
      await this.showError('drawing.imageMenu.imageTooLarge');
      return null;
    }
    const bytes = await this.deps.files.readBytes(path);
    if (bytes.byteLength > IMAGE_SIZE_LIMIT) {
      await this.showError('drawing.imageMenu.imageTooLarge');
      return null;
    }
    const extension = path.split('.').pop()?.toLowerCase() ?? '';
    const mime = MIME_BY_EXTENSION[extension] ?? 'image/png';
    const dataUrl = `data:${mime};base64,${base64(bytes)}`;
    const natural = (await this.deps.codec.naturalSize(dataUrl).catch(() => null)) ?? { width: 300, height: 200 };
    return { dataUrl, ...fitHalfScreen(natural.width, natural.height, this.screen) };
  }

  private async placePicture(picture: { dataUrl: string; width: number; height: number }): Promise<void> {
    const id = `img_${this.deps.clock.now()}_${randomBase36(this.random, 9)}`;
    const x = Math.round((this.screen.width - picture.width) / 2);
    const y = Math.round((this.screen.height - picture.height) / 2);
    const entry: SavedImage = {
      id,
      src: picture.dataUrl,
      x,
      y,
      width: picture.width,
      height: picture.height,
      rotation: 0,
    };
    await this.deps.host.emit('drawing:addImage', {
      imageId: id,
      dataUrl: picture.dataUrl,
      x,
      y,
      width: picture.width,
      height: picture.height,
      rotation: 0,
    });
    this.images.push(entry);
    this.scheduleSave();
    this.forward((s) =>
      s.onImageAdd?.({
        imageId: id,
        dataUrl: picture.dataUrl,
        x,
        y,
        width: picture.width,
        height: picture.height,
        rotation: 0,
        ...normalisedGeometry(entry, this.screen),
      }),
    );
    this.currentTool = 'image';
    this.current = this.settingsFor('image');
    await this.setDrawingMode(true);
  }

  private editImage(payload: Record<string, unknown> | null | undefined, fields: (keyof SavedImage)[]): void {
    if (!payload) return;
    const id = String(payload.imageId ?? payload.id ?? '');
    const image = this.images.find((entry) => entry.id === id);
    if (!image) return;
    for (const field of fields) {
      const value = payload[field];
      if (typeof value === 'number' && Number.isFinite(value))
        (image as unknown as Record<string, number>)[field] = value;
    }
    this.forward((s) =>
      s.onImageUpdate?.({
        imageId: id,
        x: image.x,
        y: image.y,
        width: image.width,
        height: image.height,
        rotation: image.rotation,
        scale: 1,
        ...normalisedGeometry(image, this.screen),
      }),
    );
  }

  private deleteImage(id: string): void {
    const key = String(id ?? '');
    this.images = this.images.filter((entry) => entry.id !== key);
    void this.deps.host.emit('drawing:removeImage', key);
    this.forward((s) => s.onImageDelete?.(key));
    this.scheduleSave();
  }

  // --- saving -------------------------------------------------------------------------------------------------------

  private savingAllowed(): boolean {
    return !this.skipPersistence && this.isOpenFlag && !this.clearing;
  }

  private scheduleSave(): void {
    if (!this.savingAllowed()) return;
    if (this.saveTimer !== null) this.deps.clock.clearTimeout(this.saveTimer);
    this.saveTimer = this.deps.clock.setTimeout(() => {
      this.saveTimer = null;
      void this.requestSnapshot();
    }, SAVE_AFTER_MS);
  }

  private requestSnapshot(): Promise<void> {
    const requestId = `snapshot-${this.deps.clock.now()}-${++this.snapshotCounter}`;
    const timer = this.deps.clock.setTimeout(() => {
      if (this.pendingSnapshots.delete(requestId)) console.warn(`${TAG} Snapshot request timed out:`, requestId);
    }, SNAPSHOT_TIMEOUT_MS);
    this.pendingSnapshots.set(requestId, timer);
    return this.deps.host.emit('drawing:requestData', { requestId });
  }

  private onData(payload: { requestId?: string; drawingData?: unknown } | null | undefined): void {
    if (!payload) return;
    if (payload.requestId !== undefined && payload.requestId !== null) {
      const timer = this.pendingSnapshots.get(payload.requestId);
      if (timer === undefined) return;
      this.deps.clock.clearTimeout(timer);
      this.pendingSnapshots.delete(payload.requestId);
    }
    if (this.skipPersistence || this.clearing) return;
    void this.save(payload.drawingData).catch(() => undefined);
  }

  private save(drawingData: unknown): Promise<void> {
    let data: unknown = drawingData ?? null;
    if (typeof drawingData === 'string') {
      try {
        data = JSON.parse(drawingData);
      } catch {
        data = { imageData: drawingData };
      }
    }
    return this.store.save({
      roomId: this.roomId === null ? null : String(this.roomId),
      drawingData: data,
      timestamp: this.deps.clock.now(),
      settings: structuredClone(this.stored),
      images: this.images.filter((image) => image.src !== '').map((image) => ({ ...image })),
    });
  }

  async clearSavedData(): Promise<void> {
    this.clearing = true;
    try {
      await this.store.clear();
    } finally {
      this.clearing = false;
    }
  }

  // --- two-way drawing ----------------------------------------------------------------------------------------------

  setSyncCallbacks(callbacks: SyncCallbacks): void {
    this.sync = callbacks;
  }

  clearSyncCallbacks(): void {
    this.sync = null;
  }

  setBidirectionalMode(enabled: boolean, partnerId?: string): void {
    const hadPartners = this.partners.size > 0;
    if (enabled) {
      if (partnerId !== undefined && partnerId !== null) this.partners.add(String(partnerId));
    } else if (partnerId === undefined || partnerId === null) {
      this.partners.clear();
    } else {
      this.partners.delete(String(partnerId));
    }
    const hasPartners = this.partners.size > 0;
    this.bidirectional = enabled ? true : hasPartners;
    this.skipPersistence = hasPartners;
    if (hasPartners) {
      // A shared drawing is no one's saved drawing: stop any save under way.
      if (this.saveTimer !== null) this.deps.clock.clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    if (!hadPartners && hasPartners) {
      this.images = [];
      void this.deps.host.emit('drawing:clearRender', {});
    }
    void this.deps.host.emit('drawing:bidirectionalMode', { enabled: this.bidirectional });
  }

  receiveRemoteStroke(stroke: unknown): void {
    void this.deps.host.emit('drawing:remoteStroke', stroke);
  }

  receiveRemoteImageAdd(data: Record<string, unknown>): void {
    const geometry = placedGeometry(data, this.screen);
    const id = String(data.imageId ?? data.id ?? '');
    const src = String(data.dataUrl ?? data.src ?? '');
    const rotation = typeof data.rotation === 'number' ? data.rotation : 0;
    this.images = this.images.filter((entry) => entry.id !== id);
    this.images.push({ id, src, ...geometry, rotation });
    void this.deps.host.emit('drawing:addImage', { ...data, imageId: id, dataUrl: src, ...geometry, rotation });
  }

  receiveRemoteImageUpdate(data: Record<string, unknown>): void {
    const geometry = placedGeometry(data, this.screen);
    const id = String(data.imageId ?? data.id ?? '');
    const image = this.images.find((entry) => entry.id === id);
    const rotation = typeof data.rotation === 'number' ? data.rotation : (image?.rotation ?? 0);
    if (image) Object.assign(image, geometry, { rotation });
    void this.deps.host.emit('drawing:updateImage', { imageId: id, ...geometry, rotation });
  }

  receiveRemoteImageDelete(imageId: string): void {
    this.images = this.images.filter((entry) => entry.id !== imageId);
    void this.deps.host.emit('drawing:removeImage', imageId);
    void this.deps.host.emit('drawing:imageDeleted', imageId);
  }

  receiveRemoteClear(): void {
    void this.deps.host.emit('drawing:remoteClear');
  }

  receiveRemoteUndo(strokeId: unknown): void {
    void this.deps.host.emit('drawing:remoteUndo', { strokeId });
  }

  // --- closing ------------------------------------------------------------------------------------------------------

  hide = () => this.close(true);

  // With save: a pending save is flushed first; without (clean-up) it is dropped.
  close(withSave: boolean): Promise<void> {
    this.closing ??= (async () => {
      if (this.showing) await this.showing.catch(() => undefined);
      await this.closeNow(withSave);
      await sleep(this.deps.clock, CLOSE_SETTLE_MS);
    })().finally(() => (this.closing = null));
    return this.closing;
  }

  private async closeNow(withSave: boolean): Promise<void> {
    // A snapshot asked for but not yet answered is as pending as a save still waiting for its timer: its answer
    // would come after the listeners are gone, so a fresh one is asked for instead.
    const pending = this.saveTimer !== null || this.pendingSnapshots.size > 0;
    if (this.saveTimer !== null) this.deps.clock.clearTimeout(this.saveTimer);
    this.saveTimer = null;
    for (const timer of this.pendingSnapshots.values()) this.deps.clock.clearTimeout(timer);
    this.pendingSnapshots.clear();
    if (withSave && pending && this.savingAllowed()) await this.flushSave();
    // A save already under way ends before the close does, so the file holds the last drawing once it is closed.
    if (withSave) await this.store.idle();
    if (this.replayTimer !== null) this.deps.clock.clearTimeout(this.replayTimer);
    this.replayTimer = null;
    this.dropListeners();
    await this.closeWindows();
    const wasOpen = this.isOpenFlag;
    this.isOpenFlag = false;
    this.isDrawingMode = false;
    this.currentTool = 'cursor';
    this.current = { ...CURSOR_SETTINGS };
    this.controlHiddenForStroke = false;
    this.bidirectional = false;
    this.skipPersistence = false;
    this.partners.clear();
    if (wasOpen) this.notifyVisibility();
  }

  // Asks the canvas for its drawing once more and waits for the answer (or the snapshot time-out).
  private flushSave(): Promise<void> {
    return new Promise<void>((done) => {
      const requestId = `snapshot-${this.deps.clock.now()}-${++this.snapshotCounter}`;
      let off: Unlisten | null = null;
      let finished = false;
      const finish = () => {
        if (finished) return;
        finished = true;
        off?.();
        this.deps.clock.clearTimeout(timer);
        done();
      };
      const timer = this.deps.clock.setTimeout(() => {
        console.warn(`${TAG} Snapshot request timed out:`, requestId);
        finish();
      }, SNAPSHOT_TIMEOUT_MS);
      void this.deps.host
        .listen<{ requestId?: string; drawingData?: unknown }>('drawing:data', (payload) => {
          if (payload?.requestId !== requestId || finished) return;
          void this.save(payload.drawingData)
            .catch(() => undefined)
            .finally(finish);
        })
        .then((unlisten) => {
          off = unlisten;
          if (finished) unlisten();
          return this.deps.host.emit('drawing:requestData', { requestId });
        })
        .catch(finish);
    });
  }

  private dropListeners(): void {
    for (const off of this.listeners.splice(0)) {
      try {
        off();
      } catch {
        // already gone
      }
    }
  }

  private async closeWindows(): Promise<void> {
    await this.closeImageMenu();
    await this.closeSettings();
    const canvas = this.canvas;
    const control = this.control;
    this.canvas = null;
    this.control = null;
    await canvas?.close().catch(() => undefined);
    await control?.close().catch(() => undefined);
  }

  // The class clean-up: close without saving.
  destroy = () => this.close(false);
}

function randomBase36(random: () => number, count: number): string {
  let text = '';
  for (let i = 0; i < count; i += 1) text += Math.floor(random() * 36).toString(36);
  return text;
}

function base64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}
