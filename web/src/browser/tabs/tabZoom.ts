// Page zoom: the engine reports a tab's zoom changes, and each view needs the native Ctrl+wheel hook.
import { isNotFound, TAG, type BrowserTab, type TabState } from './tabState';

const ZOOM_REREGISTER_MS = [100, 700, 1500, 3000, 5000, 8000];

export class TabZoom {
  constructor(private readonly state: TabState) {}

  apply(tab: BrowserTab, value: unknown): void {
    if (typeof value !== 'number' || !Number.isFinite(value)) return;
    const percent = Math.round(value);
    if (percent <= 0 || this.state.zoomCache.get(tab.id) === percent) return;
    tab.zoomPercent = percent;
    this.state.zoomCache.set(tab.id, percent);
    this.state.emit('zoom', tab.id, percent);
  }

  // The engine makes its inner windows late and each needs the hook: registered now and again over the next
  // seconds, restarting on every change of place or page.
  register(tab: BrowserTab): void {
    const { state } = this;
    const shell = state.api();
    if (!shell) return;
    state.clearZoomTimers(tab.id);
    const register = () => {
      if (state.tabs.get(tab.id) !== tab) return;
      shell.invoke('webview_register_ctrl_wheel_zoom', { webviewLabel: tab.webviewLabel }).catch((error) => {
        if (!isNotFound(error)) state.log.warn(TAG, 'Failed to register Ctrl+wheel zoom:', error);
      });
    };
    register();
    state.zoomTimers.set(
      tab.id,
      ZOOM_REREGISTER_MS.map((ms) => state.timers.setTimeout(register, ms)),
    );
  }
}
