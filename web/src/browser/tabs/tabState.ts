// What every part of a window's tab service shares: the shell (loaded once), the tab records and their per-tab
// caches and timers, the callbacks and the common guard of a command on one tab. Everything runs on the page's
// single thread, so code after an await re-reads `tabs` instead of trusting the record it held before.
import { realTimers, type Timers } from '../../services/http/timers';
import { friendlyTitle } from './friendlyTitle';
import { loadPageShell, type BrowserShell, type ChildView } from './shell';

export const TAG = '[OrvelBrowser]';
const NO_API = `${TAG} Orvel API not available`;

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

export interface HistoryState {
  canGoBack: boolean;
  canGoForward: boolean;
}

export type AutoLoginMessage = { type: string } & Record<string, unknown>;

export interface Callbacks {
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

export type Log = Pick<Console, 'log' | 'warn' | 'error'>;

export interface OrvelBrowserDeps {
  shell?: () => BrowserShell | null;
  timers?: Timers;
  log?: Log;
}

export const webviewLabelFor = (tabId: string): string => `browser-${tabId.replace(/[^A-Za-z0-9-]/g, '')}`;

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));
// The view went away under the command (closed or handed on): expected, not worth a warning.
export const isNotFound = (error: unknown): boolean => {
  const text = errorText(error).toLowerCase();
  return text.includes('webview') && text.includes('not found');
};

export function parseUrl(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}
export const hostOf = (url: string): string | null => parseUrl(url)?.hostname ?? null;

export class TabState {
  readonly timers: Timers;
  readonly log: Log;
  readonly tabs = new Map<string, BrowserTab>();
  activeTabId: string | null = null;

  readonly historyCache = new Map<string, HistoryState>();
  readonly titleCache = new Map<string, string>();
  readonly faviconCache = new Map<string, string>();
  readonly polledUrl = new Map<string, string>();
  readonly hostCache = new Map<string, string>();
  readonly pathCache = new Map<string, string>();
  readonly zoomCache = new Map<string, number>();
  readonly zoomTimers = new Map<string, unknown[]>();
  readonly titleTimers = new Map<string, unknown>();
  readonly pageLoadTimers = new Map<string, unknown>();

  private readonly loadShell: () => BrowserShell | null;
  private shell: BrowserShell | null | undefined;
  private listenersStarted = false;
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

  constructor(
    deps: OrvelBrowserDeps,
    // The window's native listeners, started with the first shell seen.
    private readonly startListeners: (shell: BrowserShell) => void,
  ) {
    this.loadShell = deps.shell ?? loadPageShell;
    this.timers = deps.timers ?? realTimers;
    this.log = deps.log ?? console;
  }

  api(): BrowserShell | null {
    if (this.shell === undefined) this.shell = this.loadShell();
    if (this.shell && !this.listenersStarted) {
      this.listenersStarted = true;
      this.startListeners(this.shell);
    }
    return this.shell;
  }

  // The shell for a command that cannot do without it: its absence is logged.
  requireShell(): BrowserShell | null {
    const shell = this.api();
    if (!shell) this.log.error(NO_API);
    return shell;
  }

  // The guard every command on one tab starts with: no shell is an error, an unknown tab is not; both give `missing`.
  async withTab<T>(
    tabId: string,
    missing: T,
    run: (shell: BrowserShell, tab: BrowserTab) => Promise<T> | T,
  ): Promise<T> {
    const shell = this.requireShell();
    if (!shell) return missing;
    const tab = this.tabs.get(tabId);
    if (!tab) return missing;
    return run(shell, tab);
  }

  // One native command on a tab's view: true when it ran, false (logged) when it failed.
  async invokeOnTab(
    shell: BrowserShell,
    tab: BrowserTab,
    command: string,
    failure: string,
    args: Record<string, unknown> = {},
  ): Promise<boolean> {
    try {
      await shell.invoke(command, { webviewLabel: tab.webviewLabel, ...args });
      return true;
    } catch (error) {
      this.log.error(TAG, failure, error);
      return false;
    }
  }

  on<K extends keyof Callbacks>(kind: K, callback: Callbacks[K]): () => void {
    this.callbacks[kind].add(callback);
    return () => void this.callbacks[kind].delete(callback);
  }

  emit<K extends keyof Callbacks>(kind: K, ...args: Parameters<Callbacks[K]>): void {
    for (const callback of [...this.callbacks[kind]]) {
      try {
        (callback as (...a: Parameters<Callbacks[K]>) => void)(...args);
      } catch (error) {
        this.log.error(TAG, CALLBACK_ERRORS[kind], error);
      }
    }
  }

  tabByLabel(label: string | undefined): BrowserTab | undefined {
    if (!label) return undefined;
    for (const tab of this.tabs.values()) if (tab.webviewLabel === label) return tab;
    return undefined;
  }

  setTitle(tab: BrowserTab, title: string): void {
    tab.title = title;
    this.titleCache.set(tab.id, title);
    this.emit('title', tab.id, title);
  }

  // A readable title from the address, for a tab whose page has not named itself yet.
  setFriendlyTitle(tab: BrowserTab, url: string): void {
    const friendly = friendlyTitle(url);
    if (friendly !== tab.title) this.setTitle(tab, friendly);
  }

  clearFavicon(tabId: string): void {
    this.faviconCache.delete(tabId);
    this.emit('favicon', tabId, '');
  }

  clearTimer(timers: Map<string, unknown>, tabId: string): void {
    const handle = timers.get(tabId);
    if (handle !== undefined) this.timers.clearTimeout(handle);
    timers.delete(tabId);
  }

  clearZoomTimers(tabId: string): void {
    for (const handle of this.zoomTimers.get(tabId) ?? []) this.timers.clearTimeout(handle);
    this.zoomTimers.delete(tabId);
  }

  // Drops a tab's record, caches and timers; its view is left alone.
  forgetTab(tabId: string): void {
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
    this.clearZoomTimers(tabId);
    this.clearTimer(this.titleTimers, tabId);
    this.clearTimer(this.pageLoadTimers, tabId);
    if (this.activeTabId === tabId) this.activeTabId = null;
  }
}
