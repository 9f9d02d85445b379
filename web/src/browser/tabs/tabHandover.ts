// Handing a live tab to another window: the view moves with its page, and the receiving window's service adopts it
// with what this one knew of it (title, favicon, zoom, whether its message channel is registered).
import type { PageScripts } from './pageScripts';
import type { TabLifecycle } from './tabLifecycle';
import { TAG, type BrowserTab, type TabBounds, type TabState } from './tabState';
import type { TabZoom } from './tabZoom';

export interface ReparentPayload {
  id: string;
  url: string;
  title: string;
  favicon?: string;
  webviewLabel: string;
  zoomPercent?: number;
  nativeMessageChannelRegistered: boolean;
}

export class TabHandover {
  constructor(
    private readonly state: TabState,
    private readonly zoom: TabZoom,
    private readonly scripts: PageScripts,
    private readonly lifecycle: TabLifecycle,
  ) {}

  async reparentTab(tabId: string, targetWindowLabel: string): Promise<ReparentPayload | null> {
    const { state, scripts } = this;
    if (!state.requireShell()) return null;
    const tab = state.tabs.get(tabId);
    if (!tab?.webview) {
      state.log.error(`${TAG} reparentTab: tab not found or no webview:`, tabId);
      return null;
    }
    try {
      const running = scripts.channelRegistrations.get(tab.webviewLabel);
      if (running) await running;
      await tab.webview.reparent(targetWindowLabel);
      const payload: ReparentPayload = {
        id: tab.id,
        url: tab.url,
        title: tab.title,
        webviewLabel: tab.webviewLabel,
        nativeMessageChannelRegistered: scripts.channelLabels.has(tab.webviewLabel),
      };
      const favicon = state.faviconCache.get(tabId);
      if (favicon !== undefined) payload.favicon = favicon;
      const zoom = state.zoomCache.get(tabId) ?? tab.zoomPercent;
      if (zoom !== undefined) payload.zoomPercent = zoom;
      if (state.tabs.get(tabId) === tab) state.forgetTab(tabId);
      return payload;
    } catch (error) {
      state.log.error(TAG, 'Failed to reparent tab:', error);
      return null;
    }
  }

  async adoptReparentedTab(payload: ReparentPayload, bounds: TabBounds): Promise<BrowserTab | null> {
    const { state } = this;
    const shell = state.requireShell();
    if (!shell) return null;
    try {
      const webview = await shell.childViewByLabel(payload.webviewLabel);
      if (!webview) {
        state.log.error(`${TAG} adoptReparentedTab: webview not found by label:`, payload.webviewLabel);
        return null;
      }
      const tab = this.lifecycle.addTab({
        id: payload.id,
        url: payload.url,
        title: payload.title,
        webview,
        webviewLabel: payload.webviewLabel,
        isLoading: false,
        isReparented: true,
        bounds: { ...bounds },
      });
      state.polledUrl.set(tab.id, tab.url);
      if (tab.title) state.titleCache.set(tab.id, tab.title);
      if (payload.favicon) state.faviconCache.set(tab.id, payload.favicon);
      if (payload.nativeMessageChannelRegistered) this.scripts.channelLabels.add(tab.webviewLabel);
      await this.lifecycle.place(tab, bounds.x, bounds.y);
      await this.lifecycle.applyColorScheme(tab);
      if (payload.zoomPercent !== undefined) this.zoom.apply(tab, payload.zoomPercent);
      this.zoom.register(tab);
      return tab;
    } catch (error) {
      state.log.error(TAG, 'Failed to adopt reparented tab:', error);
      return null;
    }
  }
}
