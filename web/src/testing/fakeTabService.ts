// A tab service for the browser core's and the browser view's tests: records every call as a line, keeps which
// tabs are open and lets the test fire the service's callbacks.
import type { CoreTabService } from '../browser/core/browserCore';
import type { OpenTabRequest, TabBounds } from '../browser/tabs/orvelBrowser';
import type { ReparentPayload } from '../browser/tabs/tabHandover';

type Listener = (...args: never[]) => void;

export class FakeTabService implements CoreTabService {
  calls: string[] = [];
  open = new Set<string>();
  opened: OpenTabRequest[] = [];
  listeners: Record<string, Listener[]> = {};

  private record(call: string): Promise<void> {
    this.calls.push(call);
    return Promise.resolve();
  }
  private on(kind: string) {
    return (callback: Listener) => {
      (this.listeners[kind] ??= []).push(callback);
      return () => undefined;
    };
  }
  emit(kind: string, ...args: unknown[]) {
    for (const listener of this.listeners[kind] ?? []) (listener as (...a: unknown[]) => void)(...args);
  }
  callsOf = (name: string) => this.calls.filter((call) => call.startsWith(`${name} `) || call === name);

  openTab = (request: OpenTabRequest) => {
    this.opened.push(request);
    this.open.add(request.id);
    return this.record(`open ${request.id} ${request.url}`);
  };
  closeTab = (id: string) => {
    this.open.delete(id);
    return this.record(`close ${id}`);
  };
  updateTabBounds = (id: string, b: TabBounds) => this.record(`bounds ${id} ${b.x},${b.y},${b.width}x${b.height}`);
  hideTab = (id: string) => this.record(`hide ${id}`);
  showTab = (id: string) => this.record(`show ${id}`);
  focusTab = (id: string) => this.record(`focus ${id}`);
  focusBrowserChrome = () => this.record('chrome');
  isTabOpen = (id: string) => this.open.has(id);
  navigateTab = (id: string, url: string) => this.record(`navigate ${id} ${url}`);
  goBack = (id: string) => this.record(`back ${id}`);
  goForward = (id: string) => this.record(`forward ${id}`);
  reload = (id: string) => this.record(`reload ${id}`);
  refreshNavigationState = (id: string) => this.record(`refresh ${id}`);
  startUrlChangeListener = () => void this.record('poll-start');
  stopUrlChangeListener = () => void this.record('poll-stop');
  injectNewTabHandler = (id: string) => this.record(`handler ${id}`);
  injectAutoLoginDetector = (id: string) => this.record(`detector ${id}`);
  setLogoutBlockingEnabled = (on: boolean) => this.record(`logout-blocking ${on}`);
  onNavigation = this.on('navigation');
  onTitleChange = this.on('title');
  onFaviconChange = this.on('favicon');
  onZoomChange = this.on('zoom');
  onHistoryStateChange = this.on('history');
  onNewTabRequest = this.on('newTab');
  onPageLoad = this.on('pageLoad');
  onAutoLoginMessage = this.on('autoLogin');
  setBrowserColorScheme = (scheme: 'light' | 'dark') => this.record(`scheme ${scheme}`);

  // Tabs handed between windows: a reparent forgets the tab here; an adoption opens it (null refuses either).
  reparentRefused = false;
  adoptRefused = false;
  reparentTab = async (id: string, label: string): Promise<ReparentPayload | null> => {
    await this.record(`reparent ${id} ${label}`);
    if (this.reparentRefused || !this.open.has(id)) return null;
    this.open.delete(id);
    return {
      id,
      url: `https://moved.test/${id}`,
      title: id,
      webviewLabel: `view-${id}`,
      nativeMessageChannelRegistered: true,
    };
  };
  adoptReparentedTab = async (payload: ReparentPayload, b: TabBounds) => {
    await this.record(`adopt ${payload.id} ${b.x},${b.y},${b.width}x${b.height}`);
    if (this.adoptRefused) return null;
    this.open.add(payload.id);
    return { id: payload.id };
  };

  // The sign-in flow's part: page prompts, recorder and replayer, and the address each view shows.
  recorderInjects = true;
  currentUrls = new Map<string, string>();
  replays: { tabId: string; sessionJson: string; password: string; allowedDomain: string }[] = [];
  showToast = (id: string, type: string, domain: string, username: string) =>
    this.record(`toast ${id} ${type} ${domain} ${username}`);
  pinHost: ((tabId: string, mode: 'setup' | 'verify', error: string, theme: never) => void) | null = null;
  setPinPromptHost = (host: typeof this.pinHost) => void (this.pinHost = host);
  showPinModal = (id: string, mode: 'setup' | 'verify', error: string) => {
    this.pinHost?.(id, mode, error, {} as never);
    return this.record(`pin ${id} ${mode} ${error}`.trimEnd());
  };
  showNoticeToast = (id: string, title: string, message: string, close: string) =>
    this.record(`notice ${id} ${title}|${message}|${close}`);
  injectActionRecorder = async (id: string) => {
    await this.record(`recorder ${id}`);
    return this.recorderInjects;
  };
  stopActionRecording = (id: string) => this.record(`stop-recorder ${id}`);
  injectActionReplayer = (tabId: string, sessionJson: string, password: string, allowedDomain: string) => {
    this.replays.push({ tabId, sessionJson, password, allowedDomain });
    return this.record(`replayer ${tabId} ${allowedDomain}`);
  };
  currentUrl = async (id: string) => this.currentUrls.get(id) ?? null;
}
