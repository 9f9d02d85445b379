// The in-app browser's tabs of one window: each tab is a native child web view laid over a placeholder rectangle of
// this window's page. One instance per window page. The work is done by the parts beside this file (tab records,
// view lifecycle and hand-over, navigation, the address poller, page requests, page scripts, zoom); this class
// wires them to the shell's events and is the service's one face.
import { getAutoLoginDetectionScript, getV2ActionRecorderScript, getV2ActionReplayerScript } from '../scripts';
import {
  getNoticeToastInjectionScript,
  getToastScript,
  type PinMode,
  type PinTheme,
  type ToastTheme,
  type ToastType,
} from '../prompts/prompts';
import { AddressPoller } from './addressPoller';
import newTabHandlerScript from './newTabHandler.page.js?raw';
import { NewTabRequests } from './newTabRequests';
import { PageScripts } from './pageScripts';
import type { BrowserShell } from './shell';
import { TabHandover, type ReparentPayload } from './tabHandover';
import { TabLifecycle, type OpenTabRequest } from './tabLifecycle';
import { TabNavigation, type NavigationStateEvent } from './tabNavigation';
import {
  TAG,
  TabState,
  webviewLabelFor,
  type AutoLoginMessage,
  type BrowserTab,
  type Callbacks,
  type HistoryState,
  type OrvelBrowserDeps,
  type TabBounds,
} from './tabState';
import { TabZoom } from './tabZoom';

/** @internal For tests: the label of a tab's view. */
export { webviewLabelFor };
export type {
  AutoLoginMessage,
  BrowserTab,
  HistoryState,
  OpenTabRequest,
  OrvelBrowserDeps,
  ReparentPayload,
  TabBounds,
};

/** Opens the application's own PIN dialog for a tab; the page never sees the PIN. */
export type PinPromptHost = (tabId: string, mode: PinMode, errorMessage: string, theme: PinTheme) => void;

export class OrvelBrowser {
  private pinPromptHost: PinPromptHost | null = null;
  private readonly state: TabState;
  private readonly zoom: TabZoom;
  private readonly requests: NewTabRequests;
  private readonly navigation: TabNavigation;
  private readonly poller: AddressPoller;
  private readonly scripts: PageScripts;
  private readonly lifecycle: TabLifecycle;
  private readonly handover: TabHandover;

  constructor(deps: OrvelBrowserDeps = {}) {
    this.state = new TabState(deps, (shell) => this.startListeners(shell));
    this.zoom = new TabZoom(this.state);
    this.requests = new NewTabRequests(this.state);
    this.navigation = new TabNavigation(this.state, this.zoom);
    this.poller = new AddressPoller(this.state, this.navigation, this.requests);
    this.scripts = new PageScripts(this.state, this.zoom, this.requests);
    this.lifecycle = new TabLifecycle(this.state, this.zoom, this.scripts);
    this.handover = new TabHandover(this.state, this.zoom, this.scripts, this.lifecycle);
  }

  // The five native listeners, once per window.
  private startListeners(shell: BrowserShell): void {
    const { state } = this;
    const add = <T>(event: string, what: string, handler: (payload: T) => void) =>
      void shell
        .listen<T>(event, (payload) => {
          try {
            handler(payload ?? ({} as T));
          } catch (error) {
            state.log.error(TAG, `Failed to handle ${what}:`, error);
          }
        })
        .catch((error) => state.log.error(TAG, `Failed to listen native ${what}:`, error));

    add<{ url?: string; sourceWebviewLabel?: string }>('browser://new-window-requested', 'new window', (p) => {
      if (!p.url) return;
      let source: string | null = null;
      if (p.sourceWebviewLabel) {
        // Another window's tab: that window's service answers it.
        source = state.tabByLabel(p.sourceWebviewLabel)?.id ?? null;
        if (source === null) return;
      }
      this.requests.requestNewTab(source ?? state.activeTabId ?? 'unknown', p.url);
    });
    add<NavigationStateEvent>('browser://navigation-state-changed', 'navigation state', (p) =>
      this.navigation.applyNavigationState(p),
    );
    add<{ webviewLabel?: string; faviconUrl?: string }>('browser://favicon-changed', 'favicon', (p) => {
      const tab = state.tabByLabel(p.webviewLabel);
      const favicon = typeof p.faviconUrl === 'string' ? p.faviconUrl.trim() : '';
      if (!tab || favicon === '' || state.faviconCache.get(tab.id) === favicon) return;
      state.faviconCache.set(tab.id, favicon);
      state.emit('favicon', tab.id, favicon);
    });
    add<{ webviewLabel?: string; zoomPercent?: unknown }>('browser://zoom-changed', 'zoom', (p) => {
      const tab = state.tabByLabel(p.webviewLabel);
      if (tab) this.zoom.apply(tab, p.zoomPercent);
    });
    add<{ webviewLabel?: string; message?: unknown; source?: unknown }>(
      'browser://autologin-message',
      'auto-login messages',
      (p) => {
        const tab = state.tabByLabel(p.webviewLabel);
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
        // The sender's address as the shell saw it, never a value the page put into its message.
        const { source: _claimed, ...rest } = typed;
        const source = typeof p.source === 'string' ? { source: p.source } : {};
        this.requests.announceAutoLogin(tab.id, { ...rest, ...source } as AutoLoginMessage);
      },
    );
  }

  // ---- callbacks

  private on =
    <K extends keyof Callbacks>(kind: K) =>
    (callback: Callbacks[K]) =>
      this.state.on(kind, callback);

  onNavigation = this.on('navigation');
  onTitleChange = this.on('title');
  onFaviconChange = this.on('favicon');
  onZoomChange = this.on('zoom');
  onClose = this.on('close');
  onPageLoad = this.on('pageLoad');
  onHistoryStateChange = this.on('history');
  onNewTabRequest = this.on('newTab');
  onAutoLoginMessage: (callback: (tabId: string, message: AutoLoginMessage) => void) => () => void =
    this.on('autoLogin');

  // ---- tabs and their views

  openTab = (request: OpenTabRequest): Promise<BrowserTab | null> => this.lifecycle.openTab(request);
  closeTab = (tabId: string) => this.lifecycle.closeTab(tabId);
  updateTabBounds = (tabId: string, bounds: TabBounds) => this.lifecycle.updateTabBounds(tabId, bounds);
  hideTab = (tabId: string) => this.lifecycle.hideTab(tabId);
  showTab = (tabId: string) => this.lifecycle.showTab(tabId);
  focusTab = (tabId: string) => this.lifecycle.focusTab(tabId);
  reparentTab = (tabId: string, targetWindowLabel: string): Promise<ReparentPayload | null> =>
    this.handover.reparentTab(tabId, targetWindowLabel);
  adoptReparentedTab = (payload: ReparentPayload, bounds: TabBounds): Promise<BrowserTab | null> =>
    this.handover.adoptReparentedTab(payload, bounds);
  setBrowserColorScheme = (scheme: 'light' | 'dark') => this.lifecycle.setBrowserColorScheme(scheme);

  async closeAllTabs(): Promise<void> {
    for (const id of [...this.state.tabs.keys()]) await this.closeTab(id);
  }

  async hideAllTabs(): Promise<void> {
    await Promise.all([...this.state.tabs.keys()].map((id) => this.hideTab(id)));
  }

  async showAllTabs(): Promise<void> {
    await Promise.all([...this.state.tabs.keys()].map((id) => this.showTab(id)));
  }

  async focusBrowserChrome(): Promise<void> {
    const shell = this.state.requireShell();
    await shell?.focusOwnPage().catch((error) => this.state.log.warn(TAG, 'Failed to focus browser chrome:', error));
  }

  async setLogoutBlockingEnabled(enabled: boolean): Promise<void> {
    await this.state
      .requireShell()
      ?.invoke('webview_set_logout_blocking', { enabled })
      .catch((error) => this.state.log.warn(TAG, 'Failed to set logout blocking:', error));
  }

  getTab = (tabId: string): BrowserTab | undefined => this.state.tabs.get(tabId);
  getAllTabs = (): BrowserTab[] => [...this.state.tabs.values()];
  getActiveTabId = () => this.state.activeTabId;
  isTabOpen = (tabId: string) => this.state.tabs.has(tabId);

  // ---- navigation

  navigateTab = (tabId: string, url: string) => this.navigation.navigateTab(tabId, url);
  goBack = (tabId: string) => this.navigation.historyStep(tabId, 'webview_go_back');
  goForward = (tabId: string) => this.navigation.historyStep(tabId, 'webview_go_forward');
  reload = (tabId: string) => this.navigation.reload(tabId);
  refreshNavigationState = (tabId: string) => this.navigation.refreshNavigationState(tabId);
  getHistoryState = (tabId: string): HistoryState => this.navigation.getHistoryState(tabId);
  startUrlChangeListener = () => this.poller.start();
  stopUrlChangeListener = () => this.poller.stop();

  // ---- page scripts

  getNewTabHandlerScript = () => newTabHandlerScript;
  getAutoLoginDetectionScript = () => getAutoLoginDetectionScript();
  getV2ActionRecorderScript = () => getV2ActionRecorderScript();
  getV2ActionReplayerScript = (sessionJson: string, password: string, allowedHost: string) =>
    getV2ActionReplayerScript(sessionJson, password, allowedHost);

  injectNewTabHandler = (tabId: string) => this.scripts.injectNewTabHandler(tabId);
  executeScript = (tabId: string, script: string) => this.scripts.executeScript(tabId, script);
  injectAutoLoginDetector = (tabId: string) => this.scripts.injectAutoLoginDetector(tabId);
  injectActionRecorder = (tabId: string) => this.scripts.injectActionRecorder(tabId);
  stopActionRecording = (tabId: string) => this.scripts.stopActionRecording(tabId);
  injectActionReplayer = (tabId: string, sessionJson: string, password: string, allowedDomain: string) =>
    this.scripts.injectActionReplayer(tabId, sessionJson, password, allowedDomain);
  stopActionReplayer = (tabId: string) => this.scripts.stopActionReplayer(tabId);

  // ---- prompts

  showToast = (tabId: string, toastType: ToastType, domain: string, username: string, theme: ToastTheme) =>
    this.scripts.executeScript(tabId, getToastScript(toastType, domain, username, theme));
  showNoticeToast = (tabId: string, title: string, message: string, closeLabel: string, theme: ToastTheme) =>
    this.scripts.executeScript(tabId, getNoticeToastInjectionScript(title, message, closeLabel, theme));

  /** The view that shows the PIN dialog registers here; null when it goes. */
  setPinPromptHost(host: PinPromptHost | null): void {
    this.pinPromptHost = host;
  }

  showPinModal = async (tabId: string, mode: PinMode, errorMessage: string, theme: PinTheme): Promise<boolean> => {
    if (!this.pinPromptHost || !this.state.tabs.has(tabId)) return false;
    this.pinPromptHost(tabId, mode, errorMessage, theme);
    return true;
  };

  /** The address the tab's view shows right now, read from the view itself; null when it cannot be read. */
  currentUrl = (tabId: string): Promise<string | null> =>
    this.state.withTab<string | null>(tabId, null, async (shell, tab) => {
      try {
        const url = await shell.invoke<unknown>('webview_get_url', { webviewLabel: tab.webviewLabel });
        return typeof url === 'string' ? url : null;
      } catch (error) {
        this.state.log.warn(TAG, 'Failed to read the tab address:', error);
        return null;
      }
    });
}
