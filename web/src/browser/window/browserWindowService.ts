// The main window's handle on the separate browser window: opening (one creation at a time), showing, hiding,
// focusing and closing it, the addresses and tabs sent to it, and the credential bridge it uses while it exists. A
// window that stops answering is forgotten, so that the next call makes a new one.
import type { HostWindow, OverlayHost, Unlisten } from '../../services/overlays/host';
import type { Timers } from '../../services/http/timers';
import type { ReparentPayload } from '../tabs/tabHandover';
import { installBridgeHost, type BridgeVault } from './autoLoginBridge';

const TAG = '[BrowserWindow]';

export const BROWSER_WINDOW_LABEL = 'browser-window';
export const BROWSER_WINDOW_PAGE = '/src/orvel/ui/browserWindow.html';
export const BROWSER_WINDOW_SIZE = { width: 1280, height: 862 };
const MIN_SIZE = { width: 800, height: 600 };
const OFFSET = 56;
const CREATION_TIMEOUT_MS = 5_000;
const NAVIGATE_AFTER_CREATION_MS = 500;
const ENSURE_SETTLE_MS = 600;
// The window's page announces its quick-bar listener once its own listeners are registered; events sent before that
// are lost, so the first address and a moved tab wait for it (at most this long).
const PAGE_READY_EVENT = 'quickbar:ready';
const PAGE_READY_LIMIT_MS = 8_000;

export const BrowserWindowEvents = {
  navigate: 'browser-window:navigate',
  hideTabs: 'browser-window:hide-tabs',
  showTabs: 'browser-window:show-tabs',
  closeAllTabs: 'browser-window:close-all-tabs',
  adoptTab: 'browser-window:adopt-tab',
  mainAdoptTab: 'main-window:adopt-tab',
} as const;

export interface BrowserWindowServiceDeps {
  // The shell's window and event port; null outside the shell.
  host(): OverlayHost | null;
  vault: BridgeVault;
  timers: Timers;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}

export class BrowserWindowService {
  private window: HostWindow | null = null;
  private creating = false;
  private hidden = false;
  private stopBridge: Unlisten | null = null;
  private pageReady: Promise<void> = Promise.resolve();
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;

  constructor(private readonly deps: BrowserWindowServiceDeps) {
    this.log = deps.log ?? console;
  }

  getBrowserWindowLabel = (): string => BROWSER_WINDOW_LABEL;
  isWindowOpen = (): boolean => this.window !== null;
  isBrowserWindowHidden = (): boolean => this.window !== null && this.hidden;

  private forget(): void {
    this.window = null;
    this.hidden = false;
  }

  private removeBridge(): void {
    this.stopBridge?.();
    this.stopBridge = null;
  }

  private emit(event: string, payload?: unknown): Promise<void> {
    const host = this.deps.host();
    return host ? host.emit(event, payload) : Promise.reject(new Error('Orvel API not available'));
  }

  openBrowserWindow = async (url?: string, name?: string): Promise<boolean> => {
    if (this.creating) return false;
    const host = this.deps.host();
    if (!host) {
      this.log.warn(`${TAG} Orvel API not available`);
      return false;
    }
    this.creating = true;
    try {
      if (this.window && (await this.reuse(this.window, url, name))) return true;
      return await this.create(host, url, name);
    } catch (error) {
      this.log.error(`${TAG} Failed to create window:`, error);
      return false;
    } finally {
      this.creating = false;
    }
  };

  // The known window shown (when hidden) and sent the address; false once it no longer answers.
  private async reuse(window: HostWindow, url?: string, name?: string): Promise<boolean> {
    let visible: boolean;
    try {
      visible = await window.isVisible();
    } catch {
      this.forget();
      return false;
    }
    if (!visible) {
      try {
        await window.show();
        await window.setFocus();
        this.hidden = false;
        await this.emit(BrowserWindowEvents.showTabs);
      } catch {
        this.forget();
        return false;
      }
    }
    try {
      await window.setFocus();
      if (url) await this.emit(BrowserWindowEvents.navigate, { url, name });
    } catch (error) {
      this.log.error(`${TAG} Failed to focus window:`, error);
      this.forget();
      return false;
    }
    return this.window === window;
  }

  private async create(host: OverlayHost, url?: string, name?: string): Promise<boolean> {
    const place = await this.placement(host);
    let stopReady: Unlisten = () => undefined;
    const ready = new Promise<void>((resolve) => {
      void host
        .listen(PAGE_READY_EVENT, () => {
          stopReady();
          resolve();
        })
        .then((off) => (stopReady = off))
        .catch(() => resolve());
    });
    this.pageReady = ready;
    const { window, created } = host.create(BROWSER_WINDOW_LABEL, {
      url: BROWSER_WINDOW_PAGE,
      title: 'Browser',
      ...BROWSER_WINDOW_SIZE,
      minWidth: MIN_SIZE.width,
      minHeight: MIN_SIZE.height,
      resizable: true,
      decorations: false,
      transparent: false,
      visible: true,
      focus: true,
      ...place,
    });
    let timer: unknown;
    const timeout = new Promise<never>((_, reject) => {
      timer = this.deps.timers.setTimeout(() => reject(new Error('Window creation timeout')), CREATION_TIMEOUT_MS);
    });
    try {
      await Promise.race([
        created.catch((error) => {
          throw new Error(`Window creation failed: ${error instanceof Error ? error.message : String(error)}`);
        }),
        timeout,
      ]);
    } finally {
      this.deps.timers.clearTimeout(timer);
    }
    this.window = window;
    this.hidden = false;
    this.log.log(`${TAG} Window created`);
    if (!this.stopBridge) this.stopBridge = await installBridgeHost(host, this.deps.vault, this.log);
    await window.onDestroyed(() => {
      if (this.window !== window) return;
      this.forget();
      this.removeBridge();
    });
    if (url) {
      void Promise.all([this.delay(NAVIGATE_AFTER_CREATION_MS), this.whenPageReady()]).then(() =>
        this.emit(BrowserWindowEvents.navigate, { url, name }).catch((error) =>
          this.log.error(`${TAG} Failed to send the address:`, error),
        ),
      );
    }
    return true;
  }

  // 56 logical pixels right of and below the main window, else centred on the monitor.
  private async placement(host: OverlayHost): Promise<{ x: number; y: number; center?: boolean }> {
    try {
      const main = host.mainWindow();
      const position = await main.outerPosition();
      const scale = (await main.scaleFactor()) || 1;
      return { x: position.x / scale + OFFSET, y: position.y / scale + OFFSET };
    } catch {
      const monitor = await host.primaryMonitor().catch(() => null);
      if (!monitor) return { x: 0, y: 0, center: true };
      return {
        x: Math.round(monitor.x + (monitor.width - BROWSER_WINDOW_SIZE.width) / 2),
        y: Math.round(monitor.y + (monitor.height - BROWSER_WINDOW_SIZE.height) / 2),
        center: true,
      };
    }
  }

  hideBrowserWindow = async (): Promise<void> => {
    const window = this.window;
    if (!window) return;
    try {
      await this.emit(BrowserWindowEvents.hideTabs);
      await window.hide();
      this.hidden = true;
    } catch (error) {
      this.log.error(`${TAG} Failed to hide browser window:`, error);
      this.forget();
    }
  };

  focusBrowserWindow = async (): Promise<void> => {
    const window = this.window;
    if (!window) return;
    try {
      if (this.hidden) {
        await window.show();
        this.hidden = false;
        await this.emit(BrowserWindowEvents.showTabs);
      }
      await window.setFocus();
    } catch (error) {
      this.log.error(`${TAG} Failed to focus browser window:`, error);
      this.forget();
      this.removeBridge();
    }
  };

  closeBrowserWindow = async (): Promise<void> => {
    const window = this.window;
    if (!window) return;
    try {
      await window.close();
    } catch (error) {
      this.log.error(`${TAG} Failed to close browser window:`, error);
    }
    this.forget();
  };

  /** The open window shown and focused, or a new one; its label, or null when none could be made. */
  ensureBrowserWindow = async (): Promise<string | null> => {
    const window = this.window;
    if (window) {
      try {
        await window.show();
        await window.setFocus();
        this.hidden = false;
        await this.emit(BrowserWindowEvents.showTabs);
        return BROWSER_WINDOW_LABEL;
      } catch (error) {
        this.log.error(`${TAG} Failed to show browser window:`, error);
        this.forget();
      }
    }
    const opened = await this.openBrowserWindow();
    if (!opened) return null;
    await Promise.all([this.delay(ENSURE_SETTLE_MS), this.whenPageReady()]);
    return this.window ? BROWSER_WINDOW_LABEL : null;
  };

  private delay(ms: number): Promise<void> {
    return new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, ms));
  }

  private whenPageReady(): Promise<void> {
    return Promise.race([this.pageReady, this.delay(PAGE_READY_LIMIT_MS)]);
  }

  sendAdoptTabEvent = (payload: ReparentPayload): Promise<void> => this.emit(BrowserWindowEvents.adoptTab, payload);
  sendReattachTabEvent = (payload: ReparentPayload): Promise<void> =>
    this.emit(BrowserWindowEvents.mainAdoptTab, payload);
}
