// A tab's native view from creation to close: placing it over its rectangle of the page, hiding it off screen,
// focusing it, and its colour scheme.
import { DEFAULT_TAB_TITLE } from './friendlyTitle';
import type { PageScripts } from './pageScripts';
import { isNotFound, TAG, webviewLabelFor, type BrowserTab, type TabBounds, type TabState } from './tabState';
import type { TabZoom } from './tabZoom';

// Where a hidden view waits: far off the window, so it keeps its page and state.
const PARKED = -10000;

export interface OpenTabRequest extends TabBounds {
  id: string;
  url: string;
  title?: string;
}

export class TabLifecycle {
  private colorScheme: 'light' | 'dark' = 'light';
  private engineScheme: 'light' | 'dark' | null = null;
  private engineRefused = false;

  constructor(
    private readonly state: TabState,
    private readonly zoom: TabZoom,
    private readonly scripts: PageScripts,
  ) {}

  // A new record for `webview`, made the window's active tab.
  addTab(fields: Omit<BrowserTab, 'isHidden'>): BrowserTab {
    const tab: BrowserTab = { ...fields, isHidden: false };
    this.state.tabs.set(tab.id, tab);
    this.state.activeTabId = tab.id;
    return tab;
  }

  async openTab(request: OpenTabRequest): Promise<BrowserTab | null> {
    const { state } = this;
    const shell = state.requireShell();
    if (!shell) return null;
    const { id, url } = request;
    const bounds = { x: request.x, y: request.y, width: request.width, height: request.height };
    const label = webviewLabelFor(id);
    try {
      const existing = state.tabs.get(id);
      if (existing?.webview) {
        if (existing.url === url) {
          await this.updateTabBounds(id, bounds);
          return existing;
        }
        await existing.webview.close().catch(() => undefined);
        state.forgetTab(id);
      }
      const webview = shell.createChildView(label, { url, ...bounds });
      const tab = this.addTab({
        id,
        url,
        title: request.title ?? DEFAULT_TAB_TITLE,
        webview,
        webviewLabel: label,
        isLoading: true,
        isReparented: false,
        bounds,
      });
      try {
        await webview.created;
      } catch (error) {
        if (state.tabs.get(id) === tab) state.forgetTab(id);
        throw new Error('Failed to create webview', { cause: error });
      }
      tab.isLoading = false;
      await this.applyColorScheme(tab);
      await shell
        .invoke('webview_listen_navigation_state', { webviewLabel: label })
        .catch((error) => state.log.warn(TAG, 'Failed to listen navigation state:', error));
      this.zoom.register(tab);
      return tab;
    } catch (error) {
      state.log.error(TAG, 'Failed to open tab:', error);
      const tab = state.tabs.get(id);
      if (tab?.webviewLabel === label && tab.isLoading) state.forgetTab(id);
      return null;
    }
  }

  async closeTab(tabId: string): Promise<void> {
    await this.state.withTab(tabId, undefined, async (_shell, tab) => {
      this.state.forgetTab(tabId);
      this.scripts.forgetLabel(tab.webviewLabel);
      await tab.webview?.close().catch(() => undefined);
      this.state.emit('close', tabId);
    });
  }

  // Moves and sizes a view: an adopted one through the native command (this window's page API does not own it).
  async place(tab: BrowserTab, x: number, y: number, positionOnly = false): Promise<void> {
    const { width, height } = tab.bounds;
    if (tab.isReparented) {
      await this.state.api()?.invoke('webview_set_bounds', { webviewLabel: tab.webviewLabel, x, y, width, height });
      return;
    }
    await tab.webview?.setPosition(x, y);
    if (!positionOnly) await tab.webview?.setSize(width, height);
  }

  // Puts a shown view back over its rectangle; a view that went away meanwhile is not worth a report.
  private async placeShown(tab: BrowserTab, positionOnly: boolean, report: 'error' | 'warn', failure: string) {
    try {
      await this.place(tab, tab.bounds.x, tab.bounds.y, positionOnly);
    } catch (error) {
      if (!isNotFound(error)) this.state.log[report](TAG, failure, error);
    }
    this.zoom.register(tab);
  }

  updateTabBounds(tabId: string, bounds: TabBounds): Promise<void> {
    return this.state.withTab(tabId, undefined, async (_shell, tab) => {
      tab.bounds = { ...bounds };
      if (!tab.isHidden) await this.placeShown(tab, false, 'error', 'Failed to update bounds:');
    });
  }

  hideTab(tabId: string): Promise<void> {
    return this.state.withTab(tabId, undefined, async (_shell, tab) => {
      tab.isHidden = true;
      await this.place(tab, PARKED, PARKED).catch(() => undefined);
    });
  }

  showTab(tabId: string): Promise<void> {
    return this.state.withTab(tabId, undefined, async (_shell, tab) => {
      tab.isHidden = false;
      await this.placeShown(tab, true, 'warn', 'Failed to show tab:');
    });
  }

  focusTab(tabId: string): Promise<void> {
    const { state } = this;
    return state.withTab(tabId, undefined, async (_shell, tab) => {
      try {
        tab.isHidden = false;
        await this.place(tab, tab.bounds.x, tab.bounds.y, true);
        await tab.webview?.setFocus();
        state.activeTabId = tabId;
        this.zoom.register(tab);
      } catch (error) {
        state.log.warn(TAG, 'Failed to focus tab, forgetting it:', error);
        if (state.tabs.get(tabId) === tab) state.forgetTab(tabId);
      }
    });
  }

  async setBrowserColorScheme(scheme: 'light' | 'dark'): Promise<void> {
    this.colorScheme = scheme === 'dark' ? 'dark' : 'light';
    if (!this.state.requireShell()) return;
    const { tabs, activeTabId } = this.state;
    const tab = (activeTabId !== null ? tabs.get(activeTabId) : undefined) ?? tabs.values().next().value;
    if (tab) await this.applyColorScheme(tab);
  }

  // The scheme belongs to the engine's profile, which every view shares: one view asks for each new scheme, and an
  // engine that refused it once is not asked again (it has no such setting; asking each tab only repeated the warning).
  async applyColorScheme(tab: BrowserTab): Promise<void> {
    const scheme = this.colorScheme;
    if (this.engineRefused || this.engineScheme === scheme) return;
    const api = this.state.api();
    if (!api) return;
    this.engineScheme = scheme;
    try {
      await api.invoke('webview_set_preferred_color_scheme', { webviewLabel: tab.webviewLabel, colorScheme: scheme });
    } catch (error) {
      if (this.engineScheme === scheme) this.engineScheme = null;
      // The view went away under the command: the next view asks.
      if (isNotFound(error)) return;
      this.engineRefused = true;
      this.state.log.warn(TAG, 'Failed to set color scheme:', error);
    }
  }
}
