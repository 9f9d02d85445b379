// The in-app browser's tab logic, shared by the main window's browser layer ("modal") and the browser window
// ("standalone"): the tab list and per-tab display data, typed addresses, the measured page rectangle, which native
// views show, keys and the page's shortcut messages. The native views themselves belong to the tab service; this
// object only asks it. No React here: the screens read `snapshot()` and call the members.
import type { Timers } from '../../services/http/timers';
import type { AutoLoginMessage, OpenTabRequest, TabBounds } from '../tabs/orvelBrowser';
import type { LinkSignIn } from './linkSignIn';
import type { ReparentPayload } from '../tabs/tabHandover';
import type { PromptColors, ToastTheme } from '../prompts/prompts';
import { toastTheme } from '../prompts/prompts';
import { normalizeAddress } from './address';
import { AutoLoginFlow, type FlowTabService, type FlowVault, type PinAnswer } from './autoLoginFlow';

const TAG = '[BrowserCore]';

export const HOME_TAB_ID = 'halvorn';
export const INITIAL_TAB_ID = 'initial-browser-tab';
export const STANDALONE_TAB_ID = 'standalone-browser-tab';
export const NEW_TAB_TITLE = '새 탭';
export const LOADING_TITLE = '로딩 중...';
const SHORTCUT_MESSAGE = '__BROWSER_SHORTCUT__';
const LOGOUT_BLOCKED_MESSAGE = '__LOGOUT_BLOCKED__';

const NAVIGATE_DELAY_MS = 100;
const NAVIGATE_ATTEMPTS = 20;
const INJECT_AFTER_OPEN_MS = 1500;
const INJECT_AFTER_NAVIGATION_MS = [100, 700] as const;
const MEASURE_AGAIN_MS = [50, 100, 200, 500];
const RESIZE_SETTLE_MS = 50;
const INJECT_AFTER_ADOPTION_MS = 500;

export type BrowserMode = 'modal' | 'standalone';

export interface CoreTab {
  id: string;
  type: 'halvorn' | 'browser' | 'document';
  url: string;
  isLoading: boolean;
  showWebView: boolean;
  documentUri?: string;
  documentFileName?: string;
  documentType?: 'pdf' | 'video';
}

export interface TabMetadata {
  title: string;
  favicon: string;
}

export type ShortcutAction = 'new-tab' | 'close-tab' | 'next-tab' | 'previous-tab';

/** What the core asks of the tab service; the page's `OrvelBrowser` is one. */
export interface CoreTabService {
  openTab(request: OpenTabRequest): Promise<unknown>;
  closeTab(tabId: string): Promise<unknown>;
  updateTabBounds(tabId: string, bounds: TabBounds): Promise<unknown>;
  hideTab(tabId: string): Promise<unknown>;
  showTab(tabId: string): Promise<unknown>;
  focusTab(tabId: string): Promise<unknown>;
  focusBrowserChrome(): Promise<unknown>;
  isTabOpen(tabId: string): boolean;
  navigateTab(tabId: string, url: string): Promise<unknown>;
  goBack(tabId: string): Promise<unknown>;
  goForward(tabId: string): Promise<unknown>;
  reload(tabId: string): Promise<unknown>;
  refreshNavigationState(tabId: string): Promise<unknown>;
  startUrlChangeListener(): void;
  stopUrlChangeListener(): void;
  injectNewTabHandler(tabId: string): Promise<unknown>;
  injectAutoLoginDetector(tabId: string): Promise<unknown>;
  setLogoutBlockingEnabled(enabled: boolean): Promise<unknown>;
  onNavigation(callback: (tabId: string, url: string) => void): () => void;
  onTitleChange(callback: (tabId: string, title: string) => void): () => void;
  onFaviconChange(callback: (tabId: string, faviconUrl: string) => void): () => void;
  onZoomChange(callback: (tabId: string, zoomPercent: number) => void): () => void;
  onHistoryStateChange(callback: (tabId: string, canGoBack: boolean, canGoForward: boolean) => void): () => void;
  onNewTabRequest(callback: (sourceTabId: string, url: string) => void): () => void;
  onPageLoad(callback: (tabId: string, url: string) => void): () => void;
  onAutoLoginMessage(callback: (tabId: string, message: AutoLoginMessage) => void): () => void;
  reparentTab(tabId: string, targetWindowLabel: string): Promise<ReparentPayload | null>;
  adoptReparentedTab(payload: ReparentPayload, bounds: TabBounds): Promise<unknown>;
}

export interface BrowserCoreOptions {
  isActive: boolean;
  isHidden: boolean;
  isMinimized: boolean;
  autoLoginDisabled?: boolean;
  logoutBlockingEnabled?: boolean;
  onAllTabsClosed?: () => void;
  onCleanup?: () => void;
  initialUrl?: string;
  initialUrlName?: string;
}

export interface BrowserCoreDeps {
  mode: BrowserMode;
  service: CoreTabService;
  timers: Timers;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
  randomUUID?: (() => string) | null;
  /** The sign-in prompts and flow; without them the pages' sign-in messages are ignored. */
  signIn?: SignInDeps;
}

export type NoticeTextKey = 'browser.logoutBlocked.title' | 'browser.logoutBlocked.message' | 'common.close';

export interface SignInDeps {
  service: FlowTabService & {
    showNoticeToast(
      tabId: string,
      title: string,
      message: string,
      closeLabel: string,
      theme: ToastTheme,
    ): Promise<unknown>;
  };
  vault: FlowVault;
  colors(): PromptColors;
  text(key: NoticeTextKey): string;
}

export interface BrowserCoreSnapshot {
  tabs: readonly CoreTab[];
  tabMetadata: Readonly<Record<string, TabMetadata>>;
  tabZoom: Readonly<Record<string, number>>;
  activeTabId: string;
  editingUrl: string;
  isEditingUrl: boolean;
  canGoBack: boolean;
  canGoForward: boolean;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

type Rect = TabBounds;

const isBrowser = (tab: CoreTab | undefined): tab is CoreTab => tab?.type === 'browser';
const isBlank = (tab: CoreTab) => tab.type === 'browser' && tab.url === '' && !tab.showWebView;
const positive = (rect: Rect | null): rect is Rect => rect !== null && rect.width > 0 && rect.height > 0;

function initialState(mode: BrowserMode): Pick<BrowserCoreSnapshot, 'tabs' | 'tabMetadata' | 'activeTabId'> {
  const blank = (id: string): CoreTab => ({ id, type: 'browser', url: '', isLoading: false, showWebView: false });
  if (mode === 'standalone')
    return {
      tabs: [blank(STANDALONE_TAB_ID)],
      tabMetadata: { [STANDALONE_TAB_ID]: { title: NEW_TAB_TITLE, favicon: '' } },
      activeTabId: STANDALONE_TAB_ID,
    };
  return {
    tabs: [{ id: HOME_TAB_ID, type: 'halvorn', url: '', isLoading: false, showWebView: false }, blank(INITIAL_TAB_ID)],
    tabMetadata: { [HOME_TAB_ID]: { title: '', favicon: '' }, [INITIAL_TAB_ID]: { title: NEW_TAB_TITLE, favicon: '' } },
    activeTabId: INITIAL_TAB_ID,
  };
}

export class BrowserCore {
  private state: BrowserCoreSnapshot;
  private options: BrowserCoreOptions = { isActive: false, isHidden: true, isMinimized: false };
  private readonly listeners = new Set<() => void>();
  private readonly unsubscribe: (() => void)[] = [];
  private readonly timers = new Set<unknown>();
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;
  private measure: () => Rect | null = () => null;
  private lastRect: Rect | null = null;
  private pending: { tabId: string; url: string } | null = null;
  private readonly waitingUrls = new Map<string, string>();
  private polling = false;
  private shownOnce = false;
  private lastInitialUrl: string | undefined;
  private logoutBlockingSet = false;
  private disposed = false;
  private viewSync = '';
  private readonly signIn: AutoLoginFlow | null;

  constructor(private readonly deps: BrowserCoreDeps) {
    this.log = deps.log ?? console;
    const signIn = deps.signIn;
    this.signIn = signIn
      ? new AutoLoginFlow({
          service: signIn.service,
          vault: signIn.vault,
          colors: signIn.colors,
          after: (ms, fn) => this.after(ms, fn),
          isDisabled: () => this.options.autoLoginDisabled === true,
          log: this.log,
        })
      : null;
    this.state = {
      ...initialState(deps.mode),
      tabZoom: {},
      editingUrl: '',
      isEditingUrl: false,
      canGoBack: false,
      canGoForward: false,
    };
    this.listen();
  }

  // ---- reading

  snapshot = (): BrowserCoreSnapshot => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get activeTab(): CoreTab | undefined {
    return this.state.tabs.find((tab) => tab.id === this.state.activeTabId);
  }

  get browserTabs(): CoreTab[] {
    return this.state.tabs.filter((tab) => tab.type === 'browser');
  }

  get activeZoomPercent(): number | undefined {
    return this.state.tabZoom[this.state.activeTabId];
  }

  // ---- writing

  private update(changes: Partial<BrowserCoreSnapshot>): void {
    if (this.disposed) return;
    const previous = this.state;
    this.state = { ...previous, ...changes };
    for (const listener of [...this.listeners]) listener();
    const active = this.activeTab;
    const activeKey = `${this.state.activeTabId}|${active?.showWebView ? 1 : 0}`;
    const previousActive = previous.tabs.find((tab) => tab.id === previous.activeTabId);
    if (activeKey !== `${previous.activeTabId}|${previousActive?.showWebView ? 1 : 0}`) this.onActiveChanged();
  }

  private patchTab(tabId: string, changes: Partial<CoreTab>): void {
    this.update({ tabs: this.state.tabs.map((tab) => (tab.id === tabId ? { ...tab, ...changes } : tab)) });
  }

  private patchMetadata(tabId: string, changes: Partial<TabMetadata>): void {
    const current = this.state.tabMetadata[tabId] ?? { title: '', favicon: '' };
    this.update({ tabMetadata: { ...this.state.tabMetadata, [tabId]: { ...current, ...changes } } });
  }

  setEditingUrl = (text: string): void => this.update({ editingUrl: text });
  setIsEditingUrl = (editing: boolean): void => this.update({ isEditingUrl: editing });
  setTabs = (tabs: CoreTab[]): void => this.update({ tabs });
  setTabMetadata = (metadata: Record<string, TabMetadata>): void => this.update({ tabMetadata: metadata });
  setActiveTabId = (tabId: string): void => this.activate(tabId);
  setTabZoomPercent = (tabId: string, percent: number): void =>
    this.update({ tabZoom: { ...this.state.tabZoom, [tabId]: percent } });

  /** The placeholder the active page is laid over, measured in window coordinates (null while not laid out). */
  setMeasure(measure: () => Rect | null): void {
    this.measure = measure;
    if (this.options.isActive) this.trackRect();
  }

  get pendingNavigation(): { tabId: string; url: string } | null {
    return this.pending;
  }

  // ---- timers

  private after(ms: number, fn: () => void): void {
    const handle = this.deps.timers.setTimeout(() => {
      this.timers.delete(handle);
      if (!this.disposed) fn();
    }, ms);
    this.timers.add(handle);
  }

  private quietly(what: string, promise: Promise<unknown>): void {
    promise.catch((error) => this.log.warn(TAG, what, error));
  }

  // ---- options

  setOptions(next: BrowserCoreOptions): void {
    if (this.disposed) return;
    const previous = this.options;
    this.options = next;

    if (next.logoutBlockingEnabled !== undefined && next.logoutBlockingEnabled !== previous.logoutBlockingEnabled) {
      this.logoutBlockingSet = true;
      this.deps.service
        .setLogoutBlockingEnabled(next.logoutBlockingEnabled)
        .catch((error) => this.log.error(TAG, 'Failed to update logout blocking:', error));
    }

    if (next.isActive && !this.polling) {
      this.polling = true;
      this.deps.service.startUrlChangeListener();
    } else if (!next.isActive && this.polling) {
      this.polling = false;
      this.deps.service.stopUrlChangeListener();
    }

    if (!next.isHidden && !this.shownOnce) {
      this.shownOnce = true;
      this.after(INJECT_AFTER_OPEN_MS, () => {
        for (const tab of this.state.tabs)
          if (tab.showWebView && this.deps.service.isTabOpen(tab.id))
            this.quietly('Failed to inject new tab handler:', this.deps.service.injectNewTabHandler(tab.id));
      });
    }

    if (next.isActive && !previous.isActive) this.trackRect();
    if (next.isActive !== previous.isActive || next.isHidden !== previous.isHidden) this.syncViews(true);

    if (next.initialUrl && !next.isHidden && next.initialUrl !== this.lastInitialUrl) {
      this.lastInitialUrl = next.initialUrl;
      this.openInitialUrl(next.initialUrl, next.initialUrlName);
    }
  }

  /** An address sent from elsewhere: the first blank tab takes it 100 ms later, else a new tab waits for it. */
  openAddress = (url: string, name?: string): void => this.openInitialUrl(url, name);

  private openInitialUrl(url: string, name: string | undefined): void {
    const blank = this.state.tabs.find(isBlank);
    if (blank) {
      this.activate(blank.id);
      this.after(NAVIGATE_DELAY_MS, () => this.navigateToUrl(url));
      return;
    }
    this.appendTab(this.newId('tab'), name || LOADING_TITLE, url);
  }

  // ---- ids

  private newId(word: 'tab' | 'doc'): string {
    const uuid = this.deps.randomUUID === undefined ? () => crypto.randomUUID() : this.deps.randomUUID;
    if (uuid) return `${word}-${uuid()}`;
    const suffix = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
    return `${word}-${this.deps.timers.now()}-${suffix}`;
  }

  // ---- service callbacks

  private listen(): void {
    const { service } = this.deps;
    const own = (tabId: string) => this.state.tabs.find((tab) => tab.id === tabId);
    this.unsubscribe.push(
      service.onNavigation((tabId, url) => {
        if (!own(tabId)) return;
        this.patchTab(tabId, { url, isLoading: false });
        if (tabId === this.state.activeTabId) this.update({ editingUrl: url, isEditingUrl: false });
        this.after(INJECT_AFTER_NAVIGATION_MS[0], () => this.inject(tabId, false));
        this.after(INJECT_AFTER_NAVIGATION_MS[1], () => this.inject(tabId, true));
        this.signIn?.navigated(tabId);
      }),
      service.onTitleChange((tabId, title) => {
        if (own(tabId) && this.state.tabMetadata[tabId]?.title !== title) this.patchMetadata(tabId, { title });
      }),
      service.onFaviconChange((tabId, favicon) => {
        if (own(tabId) && this.state.tabMetadata[tabId]?.favicon !== favicon) this.patchMetadata(tabId, { favicon });
      }),
      service.onHistoryStateChange((tabId, canGoBack, canGoForward) => {
        if (tabId === this.state.activeTabId) this.update({ canGoBack, canGoForward });
      }),
      service.onZoomChange((tabId, percent) => {
        if (own(tabId)) this.setTabZoomPercent(tabId, percent);
      }),
      service.onNewTabRequest((sourceTabId, url) => {
        if (own(sourceTabId)) this.openRequestedTab(url);
      }),
      service.onPageLoad((tabId) => {
        if (own(tabId)) this.inject(tabId, true);
      }),
      service.onAutoLoginMessage((tabId, message) => {
        if (own(tabId)) this.onPageMessage(tabId, message);
      }),
    );
  }

  private inject(tabId: string, withDetector: boolean): void {
    if (!this.deps.service.isTabOpen(tabId)) return;
    this.quietly('Failed to inject new tab handler:', this.deps.service.injectNewTabHandler(tabId));
    if (withDetector && !this.options.autoLoginDisabled)
      this.quietly('Failed to inject auto-login detector:', this.deps.service.injectAutoLoginDetector(tabId));
  }

  private openRequestedTab(url: string): void {
    const id = this.newId('tab');
    this.update({
      tabs: [...this.state.tabs, { id, type: 'browser', url, isLoading: true, showWebView: true }],
      tabMetadata: { ...this.state.tabMetadata, [id]: { title: LOADING_TITLE, favicon: '' } },
      activeTabId: id,
      editingUrl: url,
    });
    const rect = this.lastRect;
    if (!rect) return;
    void this.deps.service
      .openTab({ id, url, title: LOADING_TITLE, ...rect })
      .then(() => {
        if (this.state.activeTabId === id && this.options.isActive)
          this.quietly('Failed to focus tab:', this.deps.service.focusTab(id));
        this.syncViews(true);
        this.after(INJECT_AFTER_OPEN_MS, () => this.inject(id, true));
      })
      .catch((error) => this.log.error(TAG, 'Failed to open requested tab:', error));
  }

  private onPageMessage(tabId: string, message: AutoLoginMessage): void {
    if (message.type === SHORTCUT_MESSAGE) {
      this.nativeShortcut(tabId, String(message.action ?? ''));
      return;
    }
    if (message.type === LOGOUT_BLOCKED_MESSAGE) {
      this.log.log(TAG, 'Logout blocked:', message.url);
      this.logoutNotice(tabId);
      return;
    }
    this.signIn?.handle(tabId, message);
  }

  private logoutNotice(tabId: string): void {
    const signIn = this.deps.signIn;
    if (!signIn) return;
    const { text } = signIn;
    this.quietly(
      'Failed to show logout notice:',
      signIn.service.showNoticeToast(
        tabId,
        text('browser.logoutBlocked.title'),
        text('browser.logoutBlocked.message'),
        text('common.close'),
        toastTheme(signIn.colors()),
      ),
    );
  }

  /** The application's PIN dialog answered for a tab. */
  answerPin = (tabId: string, answer: PinAnswer): Promise<void> =>
    this.signIn ? this.signIn.answerPin(tabId, answer) : Promise.resolve();

  private nativeShortcut(tabId: string, action: string): void {
    const { service } = this.deps;
    switch (action) {
      case 'go-back':
        this.quietly('Failed to go back:', service.goBack(tabId));
        return;
      case 'go-forward':
        this.quietly('Failed to go forward:', service.goForward(tabId));
        return;
      case 'new-tab':
        void service
          .focusBrowserChrome()
          .catch(() => undefined)
          .then(() => this.addNewTab());
        return;
      case 'close-tab': {
        this.closeTab(tabId);
        this.focusActive();
        return;
      }
      case 'next-tab':
      case 'previous-tab':
        this.runShortcut(action);
        return;
    }
  }

  // ---- rectangle and views

  private trackRect(): void {
    this.takeRect();
    for (const ms of MEASURE_AGAIN_MS) this.after(ms, () => this.options.isActive && this.takeRect());
  }

  /** The window was resized: the page area is measured again once the layout has settled. */
  windowResized = (): void => {
    if (this.options.isActive) this.after(RESIZE_SETTLE_MS, () => this.takeRect());
  };

  private takeRect(): void {
    const rect = this.measure();
    if (!positive(rect)) return;
    const last = this.lastRect;
    if (
      last &&
      Math.abs(rect.x - last.x) < 1 &&
      Math.abs(rect.y - last.y) < 1 &&
      Math.abs(rect.width - last.width) < 1 &&
      Math.abs(rect.height - last.height) < 1
    )
      return;
    this.lastRect = rect;
    const active = this.activeTab;
    if (active?.showWebView && this.deps.service.isTabOpen(active.id))
      this.quietly('Failed to update tab bounds:', this.deps.service.updateTabBounds(active.id, rect));
  }

  // Shows the active tab's view at the page rectangle and hides every other one; hides all while not active.
  private syncViews(force = false): void {
    const { service } = this.deps;
    const active = this.activeTab;
    const key = `${this.options.isActive}|${active?.id}|${active?.showWebView}`;
    if (!force && key === this.viewSync) return;
    this.viewSync = key;
    for (const tab of this.state.tabs) {
      if (!service.isTabOpen(tab.id)) continue;
      if (this.options.isActive && tab.id === active?.id && tab.showWebView) {
        this.quietly('Failed to show tab:', service.showTab(tab.id));
        if (this.lastRect) this.quietly('Failed to update tab bounds:', service.updateTabBounds(tab.id, this.lastRect));
      } else {
        this.quietly('Failed to hide tab:', service.hideTab(tab.id));
      }
    }
  }

  private onActiveChanged(): void {
    if (!this.options.isHidden) this.syncViews();
    const active = this.activeTab;
    if (isBrowser(active) && active.showWebView && this.deps.service.isTabOpen(active.id)) {
      this.quietly('Failed to refresh navigation state:', this.deps.service.refreshNavigationState(active.id));
    } else if (this.state.canGoBack || this.state.canGoForward) {
      this.update({ canGoBack: false, canGoForward: false });
    }
  }

  // ---- tab operations

  private activate(tabId: string): void {
    const tab = this.state.tabs.find((candidate) => candidate.id === tabId);
    if (!tab) return;
    this.update({ activeTabId: tabId, editingUrl: tab.url });
    const waiting = this.waitingUrls.get(tabId);
    if (waiting !== undefined) {
      this.waitingUrls.delete(tabId);
      this.navigateToUrl(waiting);
    }
  }

  private appendTab(id: string, title: string, waitingUrl?: string): void {
    if (waitingUrl !== undefined) this.waitingUrls.set(id, waitingUrl);
    this.update({
      tabs: [...this.state.tabs, { id, type: 'browser', url: '', isLoading: false, showWebView: false }],
      tabMetadata: { ...this.state.tabMetadata, [id]: { title, favicon: '' } },
    });
    this.activate(id);
  }

  addNewTab = (): void => {
    this.appendTab(this.newId('tab'), NEW_TAB_TITLE);
    this.update({ editingUrl: '' });
  };

  /** A tab at `url`; with a shared link's sign-in settings its first page signs in with them. */
  addNewTabWithUrl = (url: string, name?: string, signIn?: LinkSignIn): void => {
    const id = this.newId('tab');
    if (signIn) this.signIn?.armLinkSignIn(id, signIn);
    this.appendTab(id, name || NEW_TAB_TITLE, url);
  };

  addDocumentTab = (document: { uri: string; fileName: string; documentType: 'pdf' | 'video' }): void => {
    const fields = {
      type: 'document' as const,
      url: '',
      isLoading: false,
      showWebView: false,
      documentUri: document.uri,
      documentFileName: document.fileName,
      documentType: document.documentType,
    };
    const blank = this.state.tabs.find(isBlank);
    const id = blank?.id ?? this.newId('doc');
    const tabs = blank
      ? this.state.tabs.map((tab) => (tab.id === id ? { id, ...fields } : tab))
      : [...this.state.tabs, { id, ...fields }];
    this.update({ tabs, tabMetadata: { ...this.state.tabMetadata, [id]: { title: document.fileName, favicon: '' } } });
    this.activate(id);
  };

  closeTab = (tabId: string): void => {
    if (tabId === HOME_TAB_ID) return;
    const { tabs } = this.state;
    const index = tabs.findIndex((tab) => tab.id === tabId);
    if (this.deps.service.isTabOpen(tabId)) this.quietly('Failed to close tab:', this.deps.service.closeTab(tabId));
    this.waitingUrls.delete(tabId);
    this.signIn?.tabClosed(tabId);
    if (this.pending?.tabId === tabId) this.pending = null;
    const { [tabId]: _dropped, ...metadata } = this.state.tabMetadata;
    const { [tabId]: _zoom, ...zoom } = this.state.tabZoom;

    const others = (list: readonly CoreTab[]) => list.filter((tab) => tab.type !== 'halvorn');
    let successor: CoreTab | undefined;
    if (index === -1) successor = others(tabs).at(-1);
    else successor = others(tabs.slice(index + 1))[0] ?? others(tabs.slice(0, index)).at(-1);
    const remaining = tabs.filter((tab) => tab.id !== tabId);

    if (others(remaining).length === 0) {
      if (this.deps.mode === 'standalone') {
        this.update({ tabs: [], tabMetadata: metadata, tabZoom: zoom, activeTabId: '', editingUrl: '' });
      } else {
        const fresh = initialState('modal');
        this.update({ ...fresh, tabZoom: zoom, editingUrl: '', isEditingUrl: false });
      }
      this.after(0, () => this.options.onAllTabsClosed?.());
      return;
    }
    const wasActive = tabId === this.state.activeTabId;
    this.update({ tabs: remaining, tabMetadata: metadata, tabZoom: zoom });
    if (wasActive && successor) this.activate(successor.id);
  };

  switchTab = (tabId: string): void => this.activate(tabId);

  // ---- tabs moving between windows

  /**
   * A live tab handed over by the other window: it takes the first blank tab's place (or is appended) with the
   * title, favicon, address and zoom the other window knew, and becomes active. `fallback` is the page rectangle
   * while none is laid out here. False when the service could not take it.
   */
  adoptTab = async (payload: ReparentPayload, fallback: Rect): Promise<boolean> => {
    const measured = this.measure();
    const adopted = await this.deps.service.adoptReparentedTab(payload, positive(measured) ? measured : fallback);
    if (!adopted || this.disposed) return false;
    const tab: CoreTab = { id: payload.id, type: 'browser', url: payload.url, isLoading: false, showWebView: true };
    const blank = this.state.tabs.find(isBlank);
    const tabs = blank
      ? this.state.tabs.map((candidate) => (candidate.id === blank.id ? tab : candidate))
      : [...this.state.tabs.filter((candidate) => candidate.id !== tab.id), tab];
    const metadata: Record<string, TabMetadata> = { ...this.state.tabMetadata };
    const zoom: Record<string, number> = { ...this.state.tabZoom };
    if (blank) {
      delete metadata[blank.id];
      delete zoom[blank.id];
      this.waitingUrls.delete(blank.id);
      if (this.pending?.tabId === blank.id) this.pending = null;
    }
    metadata[tab.id] = { title: payload.title, favicon: payload.favicon ?? '' };
    if (payload.zoomPercent !== undefined) zoom[tab.id] = payload.zoomPercent;
    this.update({ tabs, tabMetadata: metadata, tabZoom: zoom });
    this.activate(tab.id);
    this.after(INJECT_AFTER_ADOPTION_MS, () => this.inject(tab.id, true));
    return true;
  };

  /** The tab's view handed to the window `targetWindowLabel`; the tab then leaves this browser. */
  handOverTab = async (tabId: string, targetWindowLabel: string): Promise<ReparentPayload | null> => {
    const payload = await this.deps.service.reparentTab(tabId, targetWindowLabel);
    // The service no longer holds the view, so closing the tab here leaves the moved page running.
    if (payload) this.closeTab(tabId);
    return payload;
  };

  // ---- shortcuts

  private runShortcut(action: ShortcutAction): void {
    switch (action) {
      case 'new-tab':
        this.addNewTab();
        return;
      case 'close-tab':
        if (this.state.activeTabId !== HOME_TAB_ID) this.closeTab(this.state.activeTabId);
        return;
      case 'next-tab':
      case 'previous-tab': {
        const cycle = this.state.tabs.filter((tab) => tab.type !== 'halvorn');
        if (cycle.length < 2) return;
        const at = cycle.findIndex((tab) => tab.id === this.state.activeTabId);
        const step = action === 'next-tab' ? 1 : -1;
        const target =
          at === -1
            ? action === 'next-tab'
              ? cycle[0]
              : cycle.at(-1)
            : cycle[(at + step + cycle.length) % cycle.length];
        if (!target) return;
        this.activate(target.id);
        this.focusActive();
        return;
      }
    }
  }

  private focusActive(): void {
    const active = this.activeTab;
    if (active?.showWebView && this.deps.service.isTabOpen(active.id))
      this.quietly('Failed to focus tab:', this.deps.service.focusTab(active.id));
    else this.quietly('Failed to focus browser chrome:', this.deps.service.focusBrowserChrome());
  }

  /** A key pressed on the browser's own document while it is active; true when the key was the browser's. */
  handleKey = (event: KeyLike): boolean => {
    if (!this.options.isActive) return false;
    const { key, ctrlKey, shiftKey, altKey, metaKey } = event;
    let action: ShortcutAction | null = null;
    if (ctrlKey && !altKey && !metaKey) {
      const lower = key.toLowerCase();
      if (key === 'Tab') action = shiftKey ? 'previous-tab' : 'next-tab';
      else if (lower === 't' && !shiftKey) action = 'new-tab';
      else if (lower === 'w' && !shiftKey) action = 'close-tab';
    }
    if (action) {
      this.runShortcut(action);
      return true;
    }
    if (altKey && !ctrlKey && !metaKey && (key === 'ArrowLeft' || key === 'ArrowRight')) {
      if (key === 'ArrowLeft') this.handleGoBack();
      else this.handleGoForward();
      return true;
    }
    return false;
  };

  /** A mouse button released on the browser's document: the side buttons step through the history. */
  handleMouseButton = (button: number): boolean => {
    if (!this.options.isActive || (button !== 3 && button !== 4)) return false;
    if (button === 3) this.handleGoBack();
    else this.handleGoForward();
    return true;
  };

  // ---- navigation

  handleUrlSubmit = (): void => {
    if (this.state.editingUrl.trim() === '') return;
    this.navigateToUrl(this.state.editingUrl);
  };

  navigateToUrl = (text: string): void => {
    const tab = this.activeTab;
    if (!isBrowser(tab)) return;
    const url = normalizeAddress(text);
    const tabId = tab.id;
    this.patchTab(tabId, { url, isLoading: true, showWebView: true });
    this.patchMetadata(tabId, { title: LOADING_TITLE });
    this.update({ editingUrl: url, isEditingUrl: false });
    const pending = { tabId, url };
    this.pending = pending;
    let attempts = 0;
    const attempt = () => {
      if (this.pending !== pending) return;
      attempts += 1;
      const rect = this.measure();
      if (positive(rect)) {
        this.pending = null;
        this.lastRect = rect;
        const { service } = this.deps;
        const request = service.isTabOpen(tabId)
          ? service.navigateTab(tabId, url)
          : service.openTab({ id: tabId, url, title: LOADING_TITLE, ...rect }).then(() => this.syncViews(true));
        request.catch((error) => this.log.error(TAG, 'Failed to open tab:', error));
        this.after(INJECT_AFTER_OPEN_MS, () => this.inject(tabId, true));
        return;
      }
      if (attempts >= NAVIGATE_ATTEMPTS) {
        this.pending = null;
        this.log.warn(TAG, 'No page area to open the tab in:', tabId);
        this.patchTab(tabId, { isLoading: false });
        return;
      }
      this.after(NAVIGATE_DELAY_MS, attempt);
    };
    this.after(NAVIGATE_DELAY_MS, attempt);
  };

  private onActiveBrowserTab(what: string, run: (tabId: string) => Promise<unknown>): void {
    const tab = this.activeTab;
    if (isBrowser(tab) && this.deps.service.isTabOpen(tab.id)) this.quietly(what, run(tab.id));
  }

  handleGoBack = (): void => this.onActiveBrowserTab('Failed to go back:', (id) => this.deps.service.goBack(id));
  handleGoForward = (): void =>
    this.onActiveBrowserTab('Failed to go forward:', (id) => this.deps.service.goForward(id));
  handleReload = (): void => this.onActiveBrowserTab('Failed to reload:', (id) => this.deps.service.reload(id));

  // ---- clean-up

  dispose(): void {
    if (this.disposed) return;
    const { service } = this.deps;
    for (const tab of this.state.tabs) {
      if (!service.isTabOpen(tab.id)) continue;
      if (this.deps.mode === 'standalone') this.quietly('Failed to hide tab:', service.hideTab(tab.id));
      else this.quietly('Failed to close tab:', service.closeTab(tab.id));
    }
    if (this.polling) service.stopUrlChangeListener();
    this.polling = false;
    if (this.logoutBlockingSet)
      service
        .setLogoutBlockingEnabled(false)
        .catch((error) => this.log.error(TAG, 'Failed to clear logout blocking:', error));
    for (const handle of this.timers) this.deps.timers.clearTimeout(handle);
    this.timers.clear();
    for (const off of this.unsubscribe) off();
    this.disposed = true;
    this.listeners.clear();
    this.options.onCleanup?.();
  }
}
