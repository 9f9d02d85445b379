// The in-app browser's tabs of one window: each tab is a native child web view laid over a placeholder rectangle of
// this window's page. The service creates, moves, hides, navigates and closes those views, follows their addresses,
// titles, favicons and zoom, turns the pages' new-tab wishes into requests, injects page scripts and hands live tabs
// to another window. One instance per window page; everything runs on the page's single thread, so the awaits
// below re-read the tab map instead of trusting what they held before.
import { isAccountSignInHost } from '../hosts';
import { getAutoLoginDetectionScript, getV2ActionRecorderScript, getV2ActionReplayerScript } from '../scripts';
import { realTimers, type Timers } from '../../services/http/timers';
import { DEFAULT_TAB_TITLE, friendlyTitle, LOADING_TAB_TITLE } from './friendlyTitle';
import newTabHandlerScript from './newTabHandler.page.js?raw';
import { loadPageShell, type BrowserShell, type ChildView } from './shell';

const TAG = '[OrvelBrowser]';
const NO_API = `${TAG} Orvel API not available`;
const NEW_TAB_MARKER = '__ORVEL_NEWTAB__';
const PARKED = -10000;
const POLL_MS = 250;
const TITLE_REFRESH_MS = 1200;
const PAGE_LOAD_MS = 1000;
const REPEAT_WINDOW_MS = 3000;
const ZOOM_REREGISTER_MS = [100, 700, 1500, 3000, 5000, 8000];
const DETECTOR_READY = '__AUTOMATION_DETECTOR_READY__';
const ALWAYS_PASS = new Set([DETECTOR_READY, '__BROWSER_SHORTCUT__']);

export interface TabBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface BrowserTab {
  id: string;
  url: string;
  title: string;
  webview: ChildView | null;
  webviewLabel: string;
  isLoading: boolean;
  isHidden: boolean;
  isReparented: boolean;
  bounds: TabBounds;
  zoomPercent?: number;
}

export interface OpenTabRequest extends TabBounds {
  id: string;
  url: string;
  title?: string;
}

export interface ReparentPayload {
  id: string;
  url: string;
  title: string;
  favicon?: string;
  webviewLabel: string;
  zoomPercent?: number;
  nativeMessageChannelRegistered: boolean;
}

export interface HistoryState {
  canGoBack: boolean;
  canGoForward: boolean;
}

export type AutoLoginMessage = { type: string } & Record<string, unknown>;

interface NavigationStateEvent {
  webviewLabel?: string;
  url?: string;
  title?: string;
  canGoBack?: boolean;
  canGoForward?: boolean;
}

interface Callbacks {
  navigation: (tabId: string, url: string) => void;
  title: (tabId: string, title: string) => void;
  favicon: (tabId: string, faviconUrl: string) => void;
  zoom: (tabId: string, zoomPercent: number) => void;
  close: (tabId: string) => void;
  pageLoad: (tabId: string, url: string) => void;
  history: (tabId: string, canGoBack: boolean, canGoForward: boolean) => void;
  newTab: (sourceTabId: string, url: string) => void;
  autoLogin: (tabId: string, message: AutoLoginMessage) => void;
}

const CALLBACK_ERRORS: Record<keyof Callbacks, string> = {
  navigation: 'Navigation callback error:',
  title: 'Title change callback error:',
  favicon: 'Favicon change callback error:',
  zoom: 'Zoom change callback error:',
  close: 'Close callback error:',
  pageLoad: 'Page load callback error:',
  history: 'History state callback error:',
  newTab: 'New tab callback error:',
  autoLogin: 'Auto login message callback error:',
};

export interface OrvelBrowserDeps {
  shell?: () => BrowserShell | null;
  timers?: Timers;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}

export const webviewLabelFor = (tabId: string): string => `browser-${tabId.replace(/[^A-Za-z0-9-]/g, '')}`;

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));
const isNotFound = (error: unknown): boolean => {
  const text = errorText(error).toLowerCase();
  return text.includes('webview') && text.includes('not found');
};

function parseUrl(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}
const withoutFragment = (url: string): string => {
  const at = url.indexOf('#');
  return at === -1 ? url : url.slice(0, at);
};
const hostOf = (url: string): string | null => parseUrl(url)?.hostname ?? null;
// Unparsable addresses count as a host change, so that a stale favicon never survives them.
const sameHost = (a: string, b: string): boolean => {
  const ha = hostOf(a);
  const hb = hostOf(b);
  return ha !== null && hb !== null && ha === hb;
};
// Only web pages may be opened as new tabs: the requests come from the visited page itself.
const isWebAddress = (url: string): boolean => {
  const protocol = parseUrl(url)?.protocol;
  return protocol === 'http:' || protocol === 'https:';
};

export class OrvelBrowser {
  private readonly loadShell: () => BrowserShell | null;
  private readonly timers: Timers;
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;
  private shell: BrowserShell | null | undefined;
  private listenersStarted = false;

  private readonly tabs = new Map<string, BrowserTab>();
  private activeTabId: string | null = null;
  private colorScheme: 'light' | 'dark' = 'light';

  private readonly historyCache = new Map<string, HistoryState>();
  private readonly titleCache = new Map<string, string>();
  private readonly faviconCache = new Map<string, string>();
  private readonly polledUrl = new Map<string, string>();
  private readonly hostCache = new Map<string, string>();
  private readonly pathCache = new Map<string, string>();
  private readonly zoomCache = new Map<string, number>();
  private readonly zoomTimers = new Map<string, unknown[]>();
  private readonly titleTimers = new Map<string, unknown>();
  private readonly pageLoadTimers = new Map<string, unknown>();

  private readonly interceptedLabels = new Set<string>();
  private readonly autofillOffLabels = new Set<string>();
  private readonly channelLabels = new Set<string>();
  private readonly channelRegistrations = new Map<string, Promise<boolean>>();

  private readonly callbacks: { [K in keyof Callbacks]: Set<Callbacks[K]> } = {
    navigation: new Set(),
    title: new Set(),
    favicon: new Set(),
    zoom: new Set(),
    close: new Set(),
    pageLoad: new Set(),
    history: new Set(),
    newTab: new Set(),
    autoLogin: new Set(),
  };

  private lastNewTab: { url: string; at: number } | null = null;
  private lastAutoLogin: { key: string; at: number } | null = null;
  private pollTimer: unknown = null;
  private polling = false;

  constructor(deps: OrvelBrowserDeps = {}) {
    this.loadShell = deps.shell ?? loadPageShell;
    this.timers = deps.timers ?? realTimers;
    this.log = deps.log ?? console;
  }

  // ---- start-up

  // The shell once, and the five native listeners once per window.
  private api(): BrowserShell | null {
    if (this.shell === undefined) this.shell = this.loadShell();
    if (this.shell && !this.listenersStarted) {
      this.listenersStarted = true;
      this.startListeners(this.shell);
    }
    return this.shell;
  }

  private startListeners(shell: BrowserShell): void {
    const add = <T>(event: string, what: string, handler: (payload: T) => void) =>
      void shell
        .listen<T>(event, (payload) => {
          try {
            handler(payload ?? ({} as T));
          } catch (error) {
            this.log.error(TAG, `Failed to handle ${what}:`, error);
          }
        })
        .catch((error) => this.log.error(TAG, `Failed to listen native ${what}:`, error));

    add<{ url?: string; sourceWebviewLabel?: string }>('browser://new-window-requested', 'new window', (p) => {
      if (!p.url) return;
      let source: string | null = null;
      if (p.sourceWebviewLabel) {
        // Another window's tab: that window's service answers it.
        source = this.tabByLabel(p.sourceWebviewLabel)?.id ?? null;
        if (source === null) return;
      }
      this.requestNewTab(source ?? this.activeTabId ?? 'unknown', p.url);
    });
    add<NavigationStateEvent>('browser://navigation-state-changed', 'navigation state', (p) =>
      this.applyNavigationState(p),
    );
    add<{ webviewLabel?: string; faviconUrl?: string }>('browser://favicon-changed', 'favicon', (p) => {
      const tab = p.webviewLabel ? this.tabByLabel(p.webviewLabel) : undefined;
      const favicon = typeof p.faviconUrl === 'string' ? p.faviconUrl.trim() : '';
      if (!tab || favicon === '' || this.faviconCache.get(tab.id) === favicon) return;
      this.faviconCache.set(tab.id, favicon);
      this.emit('favicon', tab.id, favicon);
    });
    add<{ webviewLabel?: string; zoomPercent?: unknown }>('browser://zoom-changed', 'zoom', (p) => {
      const tab = p.webviewLabel ? this.tabByLabel(p.webviewLabel) : undefined;
      if (tab) this.applyZoom(tab, p.zoomPercent);
    });
    add<{ webviewLabel?: string; message?: unknown }>('browser://autologin-message', 'auto-login messages', (p) => {
      const tab = p.webviewLabel ? this.tabByLabel(p.webviewLabel) : undefined;
      let message = p.message;
      if (typeof message === 'string') {
        try {
          message = JSON.parse(message);
        } catch {
          return;
        }
      }
      if (!tab || typeof message !== 'object' || message === null) return;
      const typed = message as Partial<AutoLoginMessage>;
      if (typeof typed.type !== 'string' || typed.type === '') return;
      this.announceAutoLogin(tab.id, typed as AutoLoginMessage);
    });
  }

  // ---- callbacks

  private on<K extends keyof Callbacks>(kind: K, callback: Callbacks[K]): () => void {
    this.callbacks[kind].add(callback);
    return () => void this.callbacks[kind].delete(callback);
  }

  private emit<K extends keyof Callbacks>(kind: K, ...args: Parameters<Callbacks[K]>): void {
    for (const callback of [...this.callbacks[kind]]) {
      try {
        (callback as (...a: Parameters<Callbacks[K]>) => void)(...args);
      } catch (error) {
        this.log.error(TAG, CALLBACK_ERRORS[kind], error);
      }
    }
  }

  onNavigation = (cb: Callbacks['navigation']) => this.on('navigation', cb);
  onTitleChange = (cb: Callbacks['title']) => this.on('title', cb);
  onFaviconChange = (cb: Callbacks['favicon']) => this.on('favicon', cb);
  onZoomChange = (cb: Callbacks['zoom']) => this.on('zoom', cb);
  onClose = (cb: Callbacks['close']) => this.on('close', cb);
  onPageLoad = (cb: Callbacks['pageLoad']) => this.on('pageLoad', cb);
  onHistoryStateChange = (cb: Callbacks['history']) => this.on('history', cb);
  onNewTabRequest = (cb: Callbacks['newTab']) => this.on('newTab', cb);
  onAutoLoginMessage = (cb: Callbacks['autoLogin']) => this.on('autoLogin', cb);

  // ---- tab lifecycle

  async openTab(request: OpenTabRequest): Promise<BrowserTab | null> {
    const shell = this.api();
    if (!shell) {
      this.log.error(NO_API);
      return null;
    }
    const { id, url } = request;
    const bounds = { x: request.x, y: request.y, width: request.width, height: request.height };
    const label = webviewLabelFor(id);
    try {
      const existing = this.tabs.get(id);
      if (existing?.webview) {
        if (existing.url === url) {
          await this.updateTabBounds(id, bounds);
          return existing;
        }
        await existing.webview.close().catch(() => undefined);
        this.forgetTab(id);
      }
      const webview = shell.createChildView(label, { url, ...bounds });
      const tab: BrowserTab = {
        id,
        url,
        title: request.title ?? DEFAULT_TAB_TITLE,
        webview,
        webviewLabel: label,
        isLoading: true,
        isHidden: false,
        isReparented: false,
        bounds,
      };
      this.tabs.set(id, tab);
      this.activeTabId = id;
      try {
        await webview.created;
      } catch (error) {
        if (this.tabs.get(id) === tab) this.forgetTab(id);
        throw new Error('Failed to create webview', { cause: error });
      }
      tab.isLoading = false;
      await this.applyColorScheme(tab);
      await shell
        .invoke('webview_listen_navigation_state', { webviewLabel: label })
        .catch((error) => this.log.warn(TAG, 'Failed to listen navigation state:', error));
      this.registerZoom(tab);
      return tab;
    } catch (error) {
      this.log.error(TAG, 'Failed to open tab:', error);
      const tab = this.tabs.get(id);
      if (tab?.webviewLabel === label && tab.isLoading) this.forgetTab(id);
      return null;
    }
  }

  async closeTab(tabId: string): Promise<void> {
    if (!this.api()) {
      this.log.error(NO_API);
      return;
    }
    const tab = this.tabs.get(tabId);
    if (!tab) return;
    this.forgetTab(tabId);
    this.interceptedLabels.delete(tab.webviewLabel);
    this.autofillOffLabels.delete(tab.webviewLabel);
    this.channelLabels.delete(tab.webviewLabel);
    this.channelRegistrations.delete(tab.webviewLabel);
    await tab.webview?.close().catch(() => undefined);
    this.emit('close', tabId);
  }

  async closeAllTabs(): Promise<void> {
    for (const id of [...this.tabs.keys()]) await this.closeTab(id);
  }

  // Moves and sizes a view: an adopted one through the native command (this window's page API does not own it).
  private async place(tab: BrowserTab, x: number, y: number, positionOnly = false): Promise<void> {
    const { width, height } = tab.bounds;
    if (tab.isReparented) {
      await this.api()?.invoke('webview_set_bounds', { webviewLabel: tab.webviewLabel, x, y, width, height });
      return;
    }
    await tab.webview?.setPosition(x, y);
    if (!positionOnly) await tab.webview?.setSize(width, height);
  }

  async updateTabBounds(tabId: string, bounds: TabBounds): Promise<void> {
    if (!this.api()) return this.log.error(NO_API);
    const tab = this.tabs.get(tabId);
    if (!tab) return;
    tab.bounds = { ...bounds };
    if (tab.isHidden) return;
    try {
      await this.place(tab, bounds.x, bounds.y);
    } catch (error) {
      if (!isNotFound(error)) this.log.error(TAG, 'Failed to update bounds:', error);
    }
    this.registerZoom(tab);
  }

  async hideTab(tabId: string): Promise<void> {
    if (!this.api()) return this.log.error(NO_API);
    const tab = this.tabs.get(tabId);
    if (!tab) return;
    tab.isHidden = true;
    await this.place(tab, PARKED, PARKED).catch(() => undefined);
  }

  async hideAllTabs(): Promise<void> {
    await Promise.all([...this.tabs.keys()].map((id) => this.hideTab(id)));
  }

  async showTab(tabId: string): Promise<void> {
    if (!this.api()) return this.log.error(NO_API);
    const tab = this.tabs.get(tabId);
    if (!tab) return;
    tab.isHidden = false;
    try {
      await this.place(tab, tab.bounds.x, tab.bounds.y, true);
    } catch (error) {
      if (!isNotFound(error)) this.log.warn(TAG, 'Failed to show tab:', error);
    }
    this.registerZoom(tab);
  }

  async showAllTabs(): Promise<void> {
    await Promise.all([...this.tabs.keys()].map((id) => this.showTab(id)));
  }

  async focusTab(tabId: string): Promise<void> {
    if (!this.api()) return this.log.error(NO_API);
    const tab = this.tabs.get(tabId);
    if (!tab) return;
    try {
      tab.isHidden = false;
      await this.place(tab, tab.bounds.x, tab.bounds.y, true);
      await tab.webview?.setFocus();
      this.activeTabId = tabId;
      this.registerZoom(tab);
    } catch (error) {
      this.log.warn(TAG, 'Failed to focus tab, forgetting it:', error);
      if (this.tabs.get(tabId) === tab) this.forgetTab(tabId);
    }
  }

  async focusBrowserChrome(): Promise<void> {
    const shell = this.api();
    if (!shell) return this.log.error(NO_API);
    await shell.focusOwnPage().catch((error) => this.log.warn(TAG, 'Failed to focus browser chrome:', error));
  }

  getTab = (tabId: string): BrowserTab | undefined => this.tabs.get(tabId);
  getAllTabs = (): BrowserTab[] => [...this.tabs.values()];
  getActiveTabId = (): string | null => this.activeTabId;
  isTabOpen = (tabId: string): boolean => this.tabs.has(tabId);

  // ---- handing a tab to another window

  async reparentTab(tabId: string, targetWindowLabel: string): Promise<ReparentPayload | null> {
    if (!this.api()) {
      this.log.error(NO_API);
      return null;
    }
    const tab = this.tabs.get(tabId);
    if (!tab?.webview) {
      this.log.error(`${TAG} reparentTab: tab not found or no webview:`, tabId);
      return null;
    }
    try {
      const running = this.channelRegistrations.get(tab.webviewLabel);
      if (running) await running;
      await tab.webview.reparent(targetWindowLabel);
      const payload: ReparentPayload = {
        id: tab.id,
        url: tab.url,
        title: tab.title,
        webviewLabel: tab.webviewLabel,
        nativeMessageChannelRegistered: this.channelLabels.has(tab.webviewLabel),
      };
      const favicon = this.faviconCache.get(tabId);
      if (favicon !== undefined) payload.favicon = favicon;
      const zoom = this.zoomCache.get(tabId) ?? tab.zoomPercent;
      if (zoom !== undefined) payload.zoomPercent = zoom;
      if (this.tabs.get(tabId) === tab) this.forgetTab(tabId);
      return payload;
    } catch (error) {
      this.log.error(TAG, 'Failed to reparent tab:', error);
      return null;
    }
  }

  async adoptReparentedTab(payload: ReparentPayload, bounds: TabBounds): Promise<BrowserTab | null> {
    const shell = this.api();
    if (!shell) {
      this.log.error(NO_API);
      return null;
    }
    try {
      const webview = await shell.childViewByLabel(payload.webviewLabel);
      if (!webview) {
        this.log.error(`${TAG} adoptReparentedTab: webview not found by label:`, payload.webviewLabel);
        return null;
      }
      const tab: BrowserTab = {
        id: payload.id,
        url: payload.url,
        title: payload.title,
        webview,
        webviewLabel: payload.webviewLabel,
        isLoading: false,
        isHidden: false,
        isReparented: true,
        bounds: { ...bounds },
      };
      this.tabs.set(tab.id, tab);
      this.activeTabId = tab.id;
      this.polledUrl.set(tab.id, tab.url);
      if (tab.title) this.titleCache.set(tab.id, tab.title);
      if (payload.favicon) this.faviconCache.set(tab.id, payload.favicon);
      if (payload.nativeMessageChannelRegistered) this.channelLabels.add(tab.webviewLabel);
      await this.place(tab, bounds.x, bounds.y);
      await this.applyColorScheme(tab);
      if (payload.zoomPercent !== undefined) this.applyZoom(tab, payload.zoomPercent);
      this.registerZoom(tab);
      return tab;
    } catch (error) {
      this.log.error(TAG, 'Failed to adopt reparented tab:', error);
      return null;
    }
  }

  // ---- navigation

  async navigateTab(tabId: string, url: string): Promise<boolean> {
    const shell = this.api();
    if (!shell) {
      this.log.error(NO_API);
      return false;
    }
    const tab = this.tabs.get(tabId);
    if (!tab) return false;
    if (tab.url === url) return true;
    tab.isLoading = true;
    try {
      await shell.invoke('webview_navigate', { webviewLabel: tab.webviewLabel, url });
      tab.isLoading = false;
      await this.refreshNavigationState(tabId);
      return true;
    } catch (error) {
      tab.isLoading = false;
      this.log.error(TAG, 'Failed to navigate tab natively:', error);
      return false;
    }
  }

  private async historyStep(tabId: string, command: string): Promise<boolean> {
    const shell = this.api();
    if (!shell) {
      this.log.error(NO_API);
      return false;
    }
    const tab = this.tabs.get(tabId);
    if (!tab) return false;
    let ok = true;
    try {
      await shell.invoke(command, { webviewLabel: tab.webviewLabel });
    } catch (error) {
      ok = false;
      this.log.error(TAG, `Failed to run ${command}:`, error);
    }
    await this.refreshNavigationState(tabId);
    return ok;
  }

  goBack = (tabId: string) => this.historyStep(tabId, 'webview_go_back');
  goForward = (tabId: string) => this.historyStep(tabId, 'webview_go_forward');

  async reload(tabId: string): Promise<boolean> {
    const shell = this.api();
    if (!shell) {
      this.log.error(NO_API);
      return false;
    }
    const tab = this.tabs.get(tabId);
    if (!tab) return false;
    try {
      await shell.invoke('webview_reload', { webviewLabel: tab.webviewLabel });
      return true;
    } catch (error) {
      this.log.error(TAG, 'Failed to reload:', error);
      return false;
    }
  }

  async refreshNavigationState(tabId: string): Promise<void> {
    const shell = this.api();
    const tab = this.tabs.get(tabId);
    if (!shell || !tab) return;
    try {
      const state = await shell.invoke<NavigationStateEvent>('webview_get_navigation_state', {
        webviewLabel: tab.webviewLabel,
      });
      this.applyNavigationState({ ...state, webviewLabel: tab.webviewLabel });
    } catch (error) {
      if (!isNotFound(error)) this.log.warn(TAG, 'Failed to refresh navigation state:', error);
    }
  }

  getHistoryState = (tabId: string): HistoryState =>
    this.historyCache.get(tabId) ?? { canGoBack: false, canGoForward: false };

  private applyNavigationState(state: NavigationStateEvent): void {
    const tab = state.webviewLabel ? this.tabByLabel(state.webviewLabel) : undefined;
    if (!tab) return;
    const history = { canGoBack: state.canGoBack === true, canGoForward: state.canGoForward === true };
    this.historyCache.set(tab.id, history);
    const url = state.url || tab.url;
    if (url !== tab.url) {
      this.clearTimer(this.titleTimers, tab.id);
      const previous = tab.url;
      tab.url = url;
      this.polledUrl.set(tab.id, url);
      if (!sameHost(previous, url)) this.clearFavicon(tab.id);
      this.emit('navigation', tab.id, url);
    }
    const title = typeof state.title === 'string' ? state.title.trim() : '';
    if (title !== '' && this.titleCache.get(tab.id) !== title) this.setTitle(tab, title);
    this.emit('history', tab.id, history.canGoBack, history.canGoForward);
    this.registerZoom(tab);
  }

  // ---- the address poller

  startUrlChangeListener(): void {
    if (this.pollTimer !== null) return;
    if (!this.api()) {
      this.log.error(`${TAG} Cannot start URL polling - Orvel API not available`);
      return;
    }
    const tick = () => {
      this.pollTimer = this.timers.setTimeout(async () => {
        if (!this.polling) {
          this.polling = true;
          try {
            await this.pollOnce();
          } finally {
            this.polling = false;
          }
        }
        if (this.pollTimer !== null) tick();
      }, POLL_MS);
    };
    tick();
  }

  stopUrlChangeListener(): void {
    if (this.pollTimer !== null) this.timers.clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.polledUrl.clear();
    this.hostCache.clear();
    this.pathCache.clear();
    this.titleCache.clear();
    this.faviconCache.clear();
    for (const id of [...this.pageLoadTimers.keys()]) this.clearTimer(this.pageLoadTimers, id);
    for (const id of [...this.titleTimers.keys()]) this.clearTimer(this.titleTimers, id);
  }

  private async pollOnce(): Promise<void> {
    const shell = this.api();
    if (!shell) return;
    await Promise.all(
      [...this.tabs.values()]
        .filter((tab) => tab.webviewLabel)
        .map((tab) => this.pollTab(shell, tab).catch(() => undefined)),
    );
  }

  private async pollTab(shell: BrowserShell, tab: BrowserTab): Promise<void> {
    const current = await shell.invoke<string>('webview_get_url', { webviewLabel: tab.webviewLabel });
    if (typeof current !== 'string' || current === '' || this.tabs.get(tab.id) !== tab) return;
    const reference = this.polledUrl.get(tab.id) ?? tab.url;

    const hashAt = current.indexOf('#');
    const fragment = hashAt === -1 ? '' : current.slice(hashAt + 1);
    const markerAt = fragment.indexOf(NEW_TAB_MARKER);
    if (markerAt !== -1) {
      let target: string;
      try {
        target = decodeURIComponent(fragment.slice(markerAt + NEW_TAB_MARKER.length));
      } catch {
        target = '';
      }
      const clear =
        `if (location.hash.indexOf(${JSON.stringify(NEW_TAB_MARKER)}) !== -1) ` +
        `history.replaceState(history.state, '', location.pathname + location.search);`;
      await shell
        .invoke('webview_eval', { webviewLabel: tab.webviewLabel, script: clear })
        .catch((error) => this.log.warn(`${TAG} Failed to clear new tab hash:`, error));
      this.requestNewTab(tab.id, target);
      return;
    }

    if (withoutFragment(current) !== withoutFragment(reference)) {
      const oldTitle = tab.title;
      this.polledUrl.set(tab.id, current);
      tab.url = current;
      void this.refreshNavigationState(tab.id);
      if (!sameHost(reference, current)) this.clearFavicon(tab.id);
      this.emit('navigation', tab.id, current);
      if (oldTitle === '' || oldTitle === DEFAULT_TAB_TITLE || oldTitle === LOADING_TAB_TITLE) {
        const friendly = friendlyTitle(current);
        if (friendly !== oldTitle) this.setTitle(tab, friendly);
      }
      this.scheduleTitleRefresh(tab.id, current, oldTitle);
      this.detectPageLoad(tab.id, current);
    } else if (current !== reference) {
      this.polledUrl.set(tab.id, current);
    }
  }

  // A page load is announced once the address has rested on a new host or path for a second.
  private detectPageLoad(tabId: string, url: string): void {
    const parsed = parseUrl(url);
    const host = parsed?.hostname ?? '';
    const path = parsed?.pathname ?? '';
    const cachedPath = this.pathCache.get(tabId);
    if (this.hostCache.get(tabId) !== host || (cachedPath !== undefined && cachedPath !== path)) {
      this.hostCache.set(tabId, host);
      this.pathCache.set(tabId, path);
      this.clearTimer(this.pageLoadTimers, tabId);
      this.pageLoadTimers.set(
        tabId,
        this.timers.setTimeout(() => {
          this.pageLoadTimers.delete(tabId);
          if (this.tabs.has(tabId)) this.emit('pageLoad', tabId, url);
        }, PAGE_LOAD_MS),
      );
    } else if (cachedPath === undefined) {
      this.pathCache.set(tabId, path);
    }
  }

  private scheduleTitleRefresh(tabId: string, expectedUrl: string, staleTitle: string): void {
    this.clearTimer(this.titleTimers, tabId);
    this.titleTimers.set(
      tabId,
      this.timers.setTimeout(async () => {
        this.titleTimers.delete(tabId);
        const tab = this.tabs.get(tabId);
        if (!tab || tab.url !== expectedUrl) return;
        try {
          const raw = await this.api()?.invoke<string>('webview_get_title', { webviewLabel: tab.webviewLabel });
          const title = typeof raw === 'string' ? raw.trim() : '';
          if (this.tabs.get(tabId) !== tab || tab.url !== expectedUrl) return;
          if (title === '' || title === staleTitle || title === this.titleCache.get(tabId)) return;
          this.setTitle(tab, title);
        } catch (error) {
          this.log.warn(`${TAG} Failed to get WebView title:`, error);
        }
      }, TITLE_REFRESH_MS),
    );
  }

  // ---- new tabs

  private requestNewTab(sourceTabId: string, url: string): void {
    if (!isWebAddress(url)) {
      this.log.warn(TAG, 'New tab request dropped, not a web address:', url.slice(0, 200));
      return;
    }
    const now = this.timers.now();
    if (this.lastNewTab && this.lastNewTab.url === url && now - this.lastNewTab.at < REPEAT_WINDOW_MS) return;
    this.lastNewTab = { url, at: now };
    this.emit('newTab', sourceTabId, url);
  }

  getNewTabHandlerScript(): string {
    return newTabHandlerScript;
  }

  // The native page-message channel of a label, registered once; callers that come while it runs wait for it.
  private ensureMessageChannel(shell: BrowserShell, label: string): Promise<boolean> {
    if (this.channelLabels.has(label)) return Promise.resolve(true);
    const running = this.channelRegistrations.get(label);
    if (running) return running;
    const registration = shell.invoke('webview_listen_autologin_messages', { webviewLabel: label }).then(
      () => {
        this.channelLabels.add(label);
        return true;
      },
      (error) => {
        this.log.error(`${TAG} Failed to register native auto-login channel:`, error);
        return false;
      },
    );
    const tracked = registration.finally(() => {
      if (this.channelRegistrations.get(label) === tracked) this.channelRegistrations.delete(label);
    });
    this.channelRegistrations.set(label, tracked);
    return tracked;
  }

  // Installs a native hook once per label; a failed one may be tried again by the next injection.
  private async installOnce(shell: BrowserShell, labels: Set<string>, command: string, label: string) {
    if (labels.has(label)) return;
    labels.add(label);
    try {
      await shell.invoke(command, { webviewLabel: label });
    } catch (error) {
      labels.delete(label);
      this.log.warn(TAG, `Failed to run ${command}:`, error);
    }
  }

  async injectNewTabHandler(tabId: string): Promise<boolean> {
    const shell = this.api();
    if (!shell) {
      this.log.error(NO_API);
      return false;
    }
    const tab = this.tabs.get(tabId);
    if (!tab) return false;
    try {
      this.registerZoom(tab);
      if (!(await this.ensureMessageChannel(shell, tab.webviewLabel))) return false;
      await shell.invoke('webview_eval', { webviewLabel: tab.webviewLabel, script: newTabHandlerScript });
      await this.installOnce(shell, this.interceptedLabels, 'webview_intercept_new_window', tab.webviewLabel);
      await this.installOnce(shell, this.autofillOffLabels, 'webview_disable_autofill', tab.webviewLabel);
      if (tab.url && (tab.title === '' || tab.title === LOADING_TAB_TITLE)) {
        const friendly = friendlyTitle(tab.url);
        if (friendly !== tab.title) this.setTitle(tab, friendly);
      }
      return true;
    } catch (error) {
      this.log.error(TAG, 'Failed to inject handler:', error);
      return false;
    }
  }

  // ---- page scripts and settings

  async executeScript(tabId: string, script: string): Promise<boolean> {
    const shell = this.api();
    if (!shell) {
      this.log.error(NO_API);
      return false;
    }
    const tab = this.tabs.get(tabId);
    if (!tab) return false;
    try {
      await shell.invoke('webview_eval', { webviewLabel: tab.webviewLabel, script });
      return true;
    } catch (error) {
      this.log.error(`${TAG} Failed to execute script:`, error);
      return false;
    }
  }

  getAutoLoginDetectionScript = () => getAutoLoginDetectionScript();
  getV2ActionRecorderScript = () => getV2ActionRecorderScript();
  getV2ActionReplayerScript = (sessionJson: string, password: string, allowedHost: string) =>
    getV2ActionReplayerScript(sessionJson, password, allowedHost);

  // The page's script channel, then `script`: false when either fails.
  private async runWithChannel(tabId: string, script: string): Promise<boolean> {
    const shell = this.api();
    if (!shell) {
      this.log.error(NO_API);
      return false;
    }
    const tab = this.tabs.get(tabId);
    if (!tab) return false;
    if (!(await this.ensureMessageChannel(shell, tab.webviewLabel))) return false;
    return this.executeScript(tabId, script);
  }

  async injectAutoLoginDetector(tabId: string): Promise<boolean> {
    const shell = this.api();
    if (!shell) {
      this.log.error(NO_API);
      return false;
    }
    const tab = this.tabs.get(tabId);
    if (!tab) return false;
    try {
      if (!(await this.ensureMessageChannel(shell, tab.webviewLabel))) return false;
      const host = hostOf(tab.url);
      if (host !== null && isAccountSignInHost(host)) return true;
      if (!(await this.executeScript(tabId, getAutoLoginDetectionScript()))) return false;
      this.announceAutoLogin(tabId, { type: DETECTOR_READY });
      return true;
    } catch (error) {
      this.log.error(`${TAG} Failed to inject auto login detector:`, error);
      return false;
    }
  }

  injectActionRecorder = (tabId: string) => this.runWithChannel(tabId, getV2ActionRecorderScript());

  stopActionRecording = (tabId: string) =>
    this.executeScript(
      tabId,
      "if (typeof window.stopActionRecording === 'function') window.stopActionRecording(); " +
        "else console.log('[ActionRecorder] Recording not started');",
    );

  async injectActionReplayer(
    tabId: string,
    sessionJson: string,
    password: string,
    allowedDomain: string,
  ): Promise<boolean> {
    const built = getV2ActionReplayerScript(sessionJson, password, allowedDomain);
    if (!built.ok) {
      this.log.error(TAG, built.error);
      return false;
    }
    return this.runWithChannel(tabId, built.script);
  }

  stopActionReplayer = (tabId: string) =>
    this.executeScript(
      tabId,
      "if (typeof window.stopActionReplayer === 'function') window.stopActionReplayer(); " +
        'else window.__actionReplayerStopped = true;',
    );

  private announceAutoLogin(tabId: string, message: AutoLoginMessage): void {
    if (!ALWAYS_PASS.has(message.type)) {
      const key = JSON.stringify({ tabId, type: message.type, username: message.username, domain: message.domain });
      const now = this.timers.now();
      if (this.lastAutoLogin && this.lastAutoLogin.key === key && now - this.lastAutoLogin.at < REPEAT_WINDOW_MS)
        return;
      this.lastAutoLogin = { key, at: now };
    }
    this.emit('autoLogin', tabId, message);
  }

  async setBrowserColorScheme(scheme: 'light' | 'dark'): Promise<void> {
    this.colorScheme = scheme === 'dark' ? 'dark' : 'light';
    if (!this.api()) return this.log.error(NO_API);
    await Promise.all([...this.tabs.values()].map((tab) => this.applyColorScheme(tab)));
  }

  private async applyColorScheme(tab: BrowserTab): Promise<void> {
    await this.api()
      ?.invoke('webview_set_preferred_color_scheme', { webviewLabel: tab.webviewLabel, colorScheme: this.colorScheme })
      .catch((error) => this.log.warn(TAG, 'Failed to set color scheme:', error));
  }

  async setLogoutBlockingEnabled(enabled: boolean): Promise<void> {
    const shell = this.api();
    if (!shell) return this.log.error(NO_API);
    await shell
      .invoke('webview_set_logout_blocking', { enabled })
      .catch((error) => this.log.warn(TAG, 'Failed to set logout blocking:', error));
  }

  // ---- helpers

  private tabByLabel(label: string): BrowserTab | undefined {
    for (const tab of this.tabs.values()) if (tab.webviewLabel === label) return tab;
    return undefined;
  }

  private setTitle(tab: BrowserTab, title: string): void {
    tab.title = title;
    this.titleCache.set(tab.id, title);
    this.emit('title', tab.id, title);
  }

  private clearFavicon(tabId: string): void {
    this.faviconCache.delete(tabId);
    this.emit('favicon', tabId, '');
  }

  private applyZoom(tab: BrowserTab, value: unknown): void {
    if (typeof value !== 'number' || !Number.isFinite(value)) return;
    const percent = Math.round(value);
    if (percent <= 0 || this.zoomCache.get(tab.id) === percent) return;
    tab.zoomPercent = percent;
    this.zoomCache.set(tab.id, percent);
    this.emit('zoom', tab.id, percent);
  }

  // The engine makes its inner windows late and each needs the native Ctrl+wheel hook: registered now and again
  // over the next seconds, restarting on every change of place or page.
  private registerZoom(tab: BrowserTab): void {
    const shell = this.api();
    if (!shell) return;
    for (const handle of this.zoomTimers.get(tab.id) ?? []) this.timers.clearTimeout(handle);
    const register = () => {
      if (this.tabs.get(tab.id) !== tab) return;
      shell.invoke('webview_register_ctrl_wheel_zoom', { webviewLabel: tab.webviewLabel }).catch((error) => {
        if (!isNotFound(error)) this.log.warn(TAG, 'Failed to register Ctrl+wheel zoom:', error);
      });
    };
    register();
    this.zoomTimers.set(
      tab.id,
      ZOOM_REREGISTER_MS.map((ms) => this.timers.setTimeout(register, ms)),
    );
  }

  private clearTimer(timers: Map<string, unknown>, tabId: string): void {
    const handle = timers.get(tabId);
    if (handle !== undefined) this.timers.clearTimeout(handle);
    timers.delete(tabId);
  }

  // Drops a tab's record, caches and timers; its view is left alone.
  private forgetTab(tabId: string): void {
    this.tabs.delete(tabId);
    for (const cache of [
      this.historyCache,
      this.titleCache,
      this.faviconCache,
      this.polledUrl,
      this.hostCache,
      this.pathCache,
      this.zoomCache,
    ])
      cache.delete(tabId);
    for (const handle of this.zoomTimers.get(tabId) ?? []) this.timers.clearTimeout(handle);
    this.zoomTimers.delete(tabId);
    this.clearTimer(this.titleTimers, tabId);
    this.clearTimer(this.pageLoadTimers, tabId);
    if (this.activeTabId === tabId) this.activeTabId = null;
  }
}
