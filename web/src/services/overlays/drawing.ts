// The drawing over the screen: a click-through canvas over the whole monitor, its tool bar, the settings window and
// the picture menu. The manager owns the tool state, saving and restoring, the canvas's click-through switching and
// the relay of strokes and pictures to remote partners; the pages only draw and report. Shows and closes are
// serialised; saves run one at a time. The tools, the placed pictures and the snapshot requests behind saving are
// collaborators of their own; the manager holds the windows and the order things happen in.
import { bringForward, windowCreated } from './toolWindow';
import {
  COMMON_WINDOW_OPTIONS,
  PAGE_BASE,
  orFallback,
  sleep,
  withTimeout,
  type HostWindow,
  type Unlisten,
} from './host';
import type { Geometry } from './drawingGeometry';
import { DrawingImages } from './drawingImages';
import { clipboardPicture, filePicture, type Picture } from './drawingPictures';
import { DrawingSnapshots, type SnapshotAnswer } from './drawingSnapshots';
import { DrawingStore, type SavedImage } from './drawingStore';
import { DrawingTools, isTool } from './drawingTools';
import type { DrawingDeps, DrawingTool, SyncCallbacks, ToolSettings } from './drawingTypes';

const TAG = '[OrvelDrawing]';
const READY_TIMEOUT_MS = 5000;
const CREATE_TIMEOUT_MS = 5000;
const REPLAY_AFTER_MS = 300;
const CLOSE_SETTLE_MS = 250;
const OWN_FOCUS_MS = 500;

interface ScreenInfo {
  x: number;
  y: number;
  width: number;
  height: number;
}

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

export class DrawingManager {
  private isOpenFlag = false;
  private isDrawingMode = false;
  private readonly tools = new DrawingTools();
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
  private replayTimer: unknown = null;
  private readonly store: DrawingStore;
  private readonly images: DrawingImages;
  private readonly snapshots: DrawingSnapshots;
  private readonly random: () => number;

  constructor(private readonly deps: DrawingDeps) {
    this.store = new DrawingStore(deps.files);
    this.images = new DrawingImages(deps.host, () => this.screen);
    this.snapshots = new DrawingSnapshots(deps.clock, deps.host);
    this.random = deps.random ?? Math.random;
  }

  isOpen = () => this.isOpenFlag;
  state = () => ({
    isOpen: this.isOpenFlag,
    isDrawingMode: this.isDrawingMode,
    currentTool: this.tools.currentTool,
    controlHiddenForStroke: this.controlHiddenForStroke,
    bidirectionalMode: this.bidirectional,
    skipPersistence: this.skipPersistence,
    settings: { ...this.tools.current },
    images: this.images.copies(),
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
    this.images.reset();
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
    this.tools.toCursor();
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
        this.tools.restore(settings);
      }
      if ((saved.roomId ?? null) === room) {
        this.restoreData = saved.drawingData ?? null;
        this.images.reset(
          Array.isArray(saved.images)
            ? saved.images.filter((image) => typeof image?.src === 'string' && image.src !== '')
            : [],
        );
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
    await on<SnapshotAnswer>('drawing:data', (p) => this.onData(p));
    await on<Partial<ToolSettings>>('drawing:settingsUpdate', (p) => this.mergeSettings(p));
    await on('drawing:requestCurrentSettings', () => void host.emit('drawing:updateSettings', this.tools.current));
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
    await this.images.replay();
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
        this.tools.toCursor();
        await this.closeSettings();
        await this.deps.host.emit('drawing:updateSettings', this.tools.current);
        await this.deps.host.emit('drawing:toolChanged', 'cursor');
        await this.setDrawingMode(false);
        break;
      default:
        console.warn(`${TAG} Unknown command:`, command);
    }
  }

  async switchTool(tool: DrawingTool): Promise<void> {
    this.tools.select(tool);
    await this.deps.host.emit('drawing:updateSettings', this.tools.current);
    await this.setDrawingMode(tool !== 'cursor');
  }

  private mergeSettings(update: Partial<ToolSettings> | null | undefined): void {
    if (!this.tools.merge(update)) return;
    void this.deps.host.emit('drawing:updateSettings', this.tools.current);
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
      await host.emit('drawing:setDrawingMode', { enabled: true, settings: this.tools.current });
    } else {
      await host.emit('drawing:setDrawingMode', { enabled: false, settings: this.tools.current });
      await this.control?.show().catch(() => undefined);
    }
  }

  private async closeWindowOf(label: string, known: HostWindow | null): Promise<void> {
    const window = known ?? (await this.deps.host.byLabel(label).catch(() => null));
    await window?.close().catch(() => undefined);
  }

  private async openSettings(tool: 'pen' | 'highlighter' | 'eraser'): Promise<void> {
    await this.closeSettings();
    const settings = this.tools.settingsFor(tool);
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
    let picture: Picture | null;
    try {
      picture =
        option === 'clipboard'
          ? await clipboardPicture(this.pictureDeps(), this.screen)
          : option === 'file'
            ? await filePicture(this.pictureDeps(), this.screen)
            : null;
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

  private pictureDeps() {
    const { host, files, readClipboardImage, codec } = this.deps;
    return { host, files, readClipboardImage, codec, showError: (key: string) => this.showError(key) };
  }

  private async placePicture(picture: Picture): Promise<void> {
    const id = `img_${this.deps.clock.now()}_${randomBase36(this.random, 9)}`;
    const sent = await this.images.place(picture, id);
    this.scheduleSave();
    this.forward((s) => s.onImageAdd?.(sent));
    this.tools.select('image');
    await this.setDrawingMode(true);
  }

  private editImage(payload: Record<string, unknown> | null | undefined, fields: (keyof SavedImage)[]): void {
    const sent = this.images.edit(payload, fields);
    if (sent) this.forward((s) => s.onImageUpdate?.(sent));
  }

  private deleteImage(id: string): void {
    const key = this.images.remove(id);
    this.forward((s) => s.onImageDelete?.(key));
    this.scheduleSave();
  }

  // --- saving -------------------------------------------------------------------------------------------------------

  private savingAllowed(): boolean {
    return !this.skipPersistence && this.isOpenFlag && !this.clearing;
  }

  private scheduleSave(): void {
    if (this.savingAllowed()) this.snapshots.schedule();
  }

  private onData(payload: SnapshotAnswer): void {
    if (!payload) return;
    if (!this.snapshots.accept(payload.requestId)) return;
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
      settings: this.tools.storedCopy(),
      images: this.images.savable(),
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
      this.snapshots.cancelScheduled();
    }
    if (!hadPartners && hasPartners) {
      this.images.reset();
      void this.deps.host.emit('drawing:clearRender', {});
    }
    void this.deps.host.emit('drawing:bidirectionalMode', { enabled: this.bidirectional });
  }

  receiveRemoteStroke(stroke: unknown): void {
    void this.deps.host.emit('drawing:remoteStroke', stroke);
  }

  receiveRemoteImageAdd(data: Record<string, unknown>): void {
    this.images.receiveAdd(data);
  }

  receiveRemoteImageUpdate(data: Record<string, unknown>): void {
    this.images.receiveUpdate(data);
  }

  receiveRemoteImageDelete(imageId: string): void {
    this.images.receiveDelete(imageId);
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
    const pending = this.snapshots.dropPending();
    if (withSave && pending && this.savingAllowed()) await this.snapshots.flush((data) => this.save(data));
    // A save already under way ends before the close does, so the file holds the last drawing once it is closed.
    if (withSave) await this.store.idle();
    if (this.replayTimer !== null) this.deps.clock.clearTimeout(this.replayTimer);
    this.replayTimer = null;
    this.dropListeners();
    await this.closeWindows();
    const wasOpen = this.isOpenFlag;
    this.isOpenFlag = false;
    this.isDrawingMode = false;
    this.tools.toCursor();
    this.controlHiddenForStroke = false;
    this.bidirectional = false;
    this.skipPersistence = false;
    this.partners.clear();
    if (wasOpen) this.notifyVisibility();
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
