// A tab's page: navigating, the history steps and reload, and the engine's navigation state (address, title,
// back/forward) folded into the tab record.
import { hostOf, isNotFound, TAG, type HistoryState, type TabState } from './tabState';
import type { TabZoom } from './tabZoom';

export interface NavigationStateEvent {
  webviewLabel?: string;
  url?: string;
  title?: string;
  canGoBack?: boolean;
  canGoForward?: boolean;
}

// Unparsable addresses count as a host change, so that a stale favicon never survives them.
export const sameHost = (a: string, b: string): boolean => {
  const ha = hostOf(a);
  const hb = hostOf(b);
  return ha !== null && hb !== null && ha === hb;
};

export class TabNavigation {
  constructor(
    private readonly state: TabState,
    private readonly zoom: TabZoom,
  ) {}

  navigateTab(tabId: string, url: string): Promise<boolean> {
    return this.state.withTab(tabId, false, async (shell, tab) => {
      if (tab.url === url) return true;
      tab.isLoading = true;
      const ok = await this.state.invokeOnTab(shell, tab, 'webview_navigate', 'Failed to navigate tab natively:', {
        url,
      });
      tab.isLoading = false;
      if (ok) await this.refreshNavigationState(tabId);
      return ok;
    });
  }

  historyStep(tabId: string, command: string): Promise<boolean> {
    return this.state.withTab(tabId, false, async (shell, tab) => {
      const ok = await this.state.invokeOnTab(shell, tab, command, `Failed to run ${command}:`);
      await this.refreshNavigationState(tabId);
      return ok;
    });
  }

  reload(tabId: string): Promise<boolean> {
    return this.state.withTab(tabId, false, (shell, tab) =>
      this.state.invokeOnTab(shell, tab, 'webview_reload', 'Failed to reload:'),
    );
  }

  async refreshNavigationState(tabId: string): Promise<void> {
    const shell = this.state.api();
    const tab = this.state.tabs.get(tabId);
    if (!shell || !tab) return;
    try {
      const state = await shell.invoke<NavigationStateEvent>('webview_get_navigation_state', {
        webviewLabel: tab.webviewLabel,
      });
      this.applyNavigationState({ ...state, webviewLabel: tab.webviewLabel });
    } catch (error) {
      if (!isNotFound(error)) this.state.log.warn(TAG, 'Failed to refresh navigation state:', error);
    }
  }

  getHistoryState(tabId: string): HistoryState {
    return this.state.historyCache.get(tabId) ?? { canGoBack: false, canGoForward: false };
  }

  applyNavigationState(event: NavigationStateEvent): void {
    const { state } = this;
    const tab = state.tabByLabel(event.webviewLabel);
    if (!tab) return;
    const history = { canGoBack: event.canGoBack === true, canGoForward: event.canGoForward === true };
    state.historyCache.set(tab.id, history);
    const url = event.url || tab.url;
    if (url !== tab.url) {
      state.clearTimer(state.titleTimers, tab.id);
      const previous = tab.url;
      tab.url = url;
      state.polledUrl.set(tab.id, url);
      if (!sameHost(previous, url)) state.clearFavicon(tab.id);
      state.emit('navigation', tab.id, url);
    }
    const title = typeof event.title === 'string' ? event.title.trim() : '';
    if (title !== '' && state.titleCache.get(tab.id) !== title) state.setTitle(tab, title);
    state.emit('history', tab.id, history.canGoBack, history.canGoForward);
    this.zoom.register(tab);
  }
}
