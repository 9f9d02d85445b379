// Scripts injected into a tab's page: the new-tab handler, the auto-login detector and the action recorder and
// replayer, with the native page-message channel and the per-view hooks they rely on.
import { isAccountSignInHost } from '../hosts';
import { getAutoLoginDetectionScript, getV2ActionRecorderScript, getV2ActionReplayerScript } from '../scripts';
import { LOADING_TAB_TITLE } from './friendlyTitle';
import newTabHandlerScript from './newTabHandler.page.js?raw';
import { DETECTOR_READY, type NewTabRequests } from './newTabRequests';
import { hostOf, TAG, type TabState } from './tabState';
import type { TabZoom } from './tabZoom';
import type { BrowserShell } from './shell';

const STOP_RECORDER =
  "if (typeof window.stopActionRecording === 'function') window.stopActionRecording(); " +
  "else console.log('[ActionRecorder] Recording not started');";
const STOP_REPLAYER =
  "if (typeof window.stopActionReplayer === 'function') window.stopActionReplayer(); " +
  'else window.__actionReplayerStopped = true;';

export class PageScripts {
  // Labels whose native hooks are in place: new windows intercepted, autofill off, message channel registered.
  private readonly interceptedLabels = new Set<string>();
  private readonly autofillOffLabels = new Set<string>();
  readonly channelLabels = new Set<string>();
  readonly channelRegistrations = new Map<string, Promise<boolean>>();

  constructor(
    private readonly state: TabState,
    private readonly zoom: TabZoom,
    private readonly newTabs: NewTabRequests,
  ) {}

  // A closed view's label may come back with a new view, which needs every hook again.
  forgetLabel(label: string): void {
    this.interceptedLabels.delete(label);
    this.autofillOffLabels.delete(label);
    this.channelLabels.delete(label);
    this.channelRegistrations.delete(label);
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
        this.state.log.error(`${TAG} Failed to register native auto-login channel:`, error);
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
      this.state.log.warn(TAG, `Failed to run ${command}:`, error);
    }
  }

  injectNewTabHandler(tabId: string): Promise<boolean> {
    return this.state.withTab(tabId, false, async (shell, tab) => {
      try {
        this.zoom.register(tab);
        if (!(await this.ensureMessageChannel(shell, tab.webviewLabel))) return false;
        await shell.invoke('webview_eval', { webviewLabel: tab.webviewLabel, script: newTabHandlerScript });
        await this.installOnce(shell, this.interceptedLabels, 'webview_intercept_new_window', tab.webviewLabel);
        await this.installOnce(shell, this.autofillOffLabels, 'webview_disable_autofill', tab.webviewLabel);
        if (tab.url && (tab.title === '' || tab.title === LOADING_TAB_TITLE)) this.state.setFriendlyTitle(tab, tab.url);
        return true;
      } catch (error) {
        this.state.log.error(TAG, 'Failed to inject handler:', error);
        return false;
      }
    });
  }

  executeScript(tabId: string, script: string): Promise<boolean> {
    return this.state.withTab(tabId, false, async (shell, tab) => {
      try {
        await shell.invoke('webview_eval', { webviewLabel: tab.webviewLabel, script });
        return true;
      } catch (error) {
        this.state.log.error(`${TAG} Failed to execute script:`, error);
        return false;
      }
    });
  }

  // The page's script channel, then `script`: false when either fails.
  private runWithChannel(tabId: string, script: string): Promise<boolean> {
    return this.state.withTab(tabId, false, async (shell, tab) => {
      if (!(await this.ensureMessageChannel(shell, tab.webviewLabel))) return false;
      return this.executeScript(tabId, script);
    });
  }

  injectAutoLoginDetector(tabId: string): Promise<boolean> {
    return this.state.withTab(tabId, false, async (shell, tab) => {
      try {
        if (!(await this.ensureMessageChannel(shell, tab.webviewLabel))) return false;
        const host = hostOf(tab.url);
        if (host !== null && isAccountSignInHost(host)) return true;
        if (!(await this.executeScript(tabId, getAutoLoginDetectionScript()))) return false;
        this.newTabs.announceAutoLogin(tabId, { type: DETECTOR_READY });
        return true;
      } catch (error) {
        this.state.log.error(`${TAG} Failed to inject auto login detector:`, error);
        return false;
      }
    });
  }

  injectActionRecorder = (tabId: string) => this.runWithChannel(tabId, getV2ActionRecorderScript());
  stopActionRecording = (tabId: string) => this.executeScript(tabId, STOP_RECORDER);
  stopActionReplayer = (tabId: string) => this.executeScript(tabId, STOP_REPLAYER);

  injectActionReplayer(tabId: string, sessionJson: string, password: string, allowedDomain: string): Promise<boolean> {
    const built = getV2ActionReplayerScript(sessionJson, password, allowedDomain);
    if (!built.ok) {
      this.state.log.error(TAG, built.error);
      return Promise.resolve(false);
    }
    return this.runWithChannel(tabId, built.script);
  }
}
