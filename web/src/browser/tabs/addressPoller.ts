// The address poller: the engine does not report every in-page address change (fragments, history pushes), so the
// tabs' addresses are read a few times a second. It also carries the page script's new-tab wishes, which arrive
// as a marker in the address fragment, and announces page loads and late titles.
import { DEFAULT_TAB_TITLE, LOADING_TAB_TITLE } from './friendlyTitle';
import type { NewTabRequests } from './newTabRequests';
import { sameHost, type TabNavigation } from './tabNavigation';
import { parseUrl, TAG, type BrowserTab, type TabState } from './tabState';
import type { BrowserShell } from './shell';

const NEW_TAB_MARKER = '__ORVEL_NEWTAB__';
const POLL_MS = 250;
const TITLE_REFRESH_MS = 1200;
const PAGE_LOAD_MS = 1000;

const withoutFragment = (url: string): string => {
  const at = url.indexOf('#');
  return at === -1 ? url : url.slice(0, at);
};

// The address a new-tab marker in `url`'s fragment asks for: null without a marker, '' when it cannot be decoded.
function markedNewTab(url: string): string | null {
  const hashAt = url.indexOf('#');
  const fragment = hashAt === -1 ? '' : url.slice(hashAt + 1);
  const markerAt = fragment.indexOf(NEW_TAB_MARKER);
  if (markerAt === -1) return null;
  try {
    return decodeURIComponent(fragment.slice(markerAt + NEW_TAB_MARKER.length));
  } catch {
    return '';
  }
}

const CLEAR_MARKER =
  `if (location.hash.indexOf(${JSON.stringify(NEW_TAB_MARKER)}) !== -1) ` +
  `history.replaceState(history.state, '', location.pathname + location.search);`;

export class AddressPoller {
  private pollTimer: unknown = null;
  private polling = false;

  constructor(
    private readonly state: TabState,
    private readonly navigation: TabNavigation,
    private readonly newTabs: NewTabRequests,
  ) {}

  start(): void {
    if (this.pollTimer !== null) return;
    if (!this.state.api()) {
      this.state.log.error(`${TAG} Cannot start URL polling - Orvel API not available`);
      return;
    }
    const tick = () => {
      this.pollTimer = this.state.timers.setTimeout(async () => {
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

  stop(): void {
    const { state } = this;
    if (this.pollTimer !== null) state.timers.clearTimeout(this.pollTimer);
    this.pollTimer = null;
    for (const cache of [state.polledUrl, state.hostCache, state.pathCache, state.titleCache, state.faviconCache])
      cache.clear();
    for (const id of [...state.pageLoadTimers.keys()]) state.clearTimer(state.pageLoadTimers, id);
    for (const id of [...state.titleTimers.keys()]) state.clearTimer(state.titleTimers, id);
  }

  private async pollOnce(): Promise<void> {
    const shell = this.state.api();
    if (!shell) return;
    await Promise.all(
      [...this.state.tabs.values()]
        .filter((tab) => tab.webviewLabel)
        .map((tab) => this.pollTab(shell, tab).catch(() => undefined)),
    );
  }

  private async pollTab(shell: BrowserShell, tab: BrowserTab): Promise<void> {
    const { state } = this;
    const current = await shell.invoke<string>('webview_get_url', { webviewLabel: tab.webviewLabel });
    if (typeof current !== 'string' || current === '' || state.tabs.get(tab.id) !== tab) return;
    const reference = state.polledUrl.get(tab.id) ?? tab.url;

    const target = markedNewTab(current);
    if (target !== null) {
      await shell
        .invoke('webview_eval', { webviewLabel: tab.webviewLabel, script: CLEAR_MARKER })
        .catch((error) => state.log.warn(`${TAG} Failed to clear new tab hash:`, error));
      this.newTabs.requestNewTab(tab.id, target);
      return;
    }

    if (withoutFragment(current) !== withoutFragment(reference)) {
      const oldTitle = tab.title;
      state.polledUrl.set(tab.id, current);
      tab.url = current;
      void this.navigation.refreshNavigationState(tab.id);
      if (!sameHost(reference, current)) state.clearFavicon(tab.id);
      state.emit('navigation', tab.id, current);
      if (oldTitle === '' || oldTitle === DEFAULT_TAB_TITLE || oldTitle === LOADING_TAB_TITLE)
        state.setFriendlyTitle(tab, current);
      this.scheduleTitleRefresh(tab.id, current, oldTitle);
      this.detectPageLoad(tab.id, current);
    } else if (current !== reference) {
      state.polledUrl.set(tab.id, current);
    }
  }

  // A page load is announced once the address has rested on a new host or path for a second.
  private detectPageLoad(tabId: string, url: string): void {
    const { state } = this;
    const parsed = parseUrl(url);
    const host = parsed?.hostname ?? '';
    const path = parsed?.pathname ?? '';
    const cachedPath = state.pathCache.get(tabId);
    if (state.hostCache.get(tabId) !== host || (cachedPath !== undefined && cachedPath !== path)) {
      state.hostCache.set(tabId, host);
      state.pathCache.set(tabId, path);
      this.restartTimer(state.pageLoadTimers, tabId, PAGE_LOAD_MS, () => {
        if (state.tabs.has(tabId)) state.emit('pageLoad', tabId, url);
      });
    } else if (cachedPath === undefined) {
      state.pathCache.set(tabId, path);
    }
  }

  // The page names itself a little after its address changes; ask for its title once it has.
  private scheduleTitleRefresh(tabId: string, expectedUrl: string, staleTitle: string): void {
    const { state } = this;
    this.restartTimer(state.titleTimers, tabId, TITLE_REFRESH_MS, async () => {
      const tab = state.tabs.get(tabId);
      if (!tab || tab.url !== expectedUrl) return;
      try {
        const raw = await state.api()?.invoke<string>('webview_get_title', { webviewLabel: tab.webviewLabel });
        const title = typeof raw === 'string' ? raw.trim() : '';
        if (state.tabs.get(tabId) !== tab || tab.url !== expectedUrl) return;
        if (title === '' || title === staleTitle || title === state.titleCache.get(tabId)) return;
        state.setTitle(tab, title);
      } catch (error) {
        state.log.warn(`${TAG} Failed to get WebView title:`, error);
      }
    });
  }

  // One pending timer per tab in `timers`: a new one replaces the old, and a fired one removes itself.
  private restartTimer(timers: Map<string, unknown>, tabId: string, ms: number, fire: () => unknown): void {
    this.state.clearTimer(timers, tabId);
    timers.set(
      tabId,
      this.state.timers.setTimeout(() => {
        timers.delete(tabId);
        return fire();
      }, ms),
    );
  }
}
