// Moving a live tab between the main window's browser and the browser window: the view is handed to the other window
// (it keeps running, with its history, sign-in and zoom), the other window is told to adopt it, and the tab leaves
// this side. When the live move to the browser window fails, the window opens the same address instead.
import type { ReparentPayload } from '../tabs/tabHandover';
import { BrowserWindowEvents, type BrowserWindowService } from './browserWindowService';

const WINDOW_TAG = '[BrowserWindow]';

export interface MovingCore {
  handOverTab(tabId: string, targetWindowLabel: string): Promise<ReparentPayload | null>;
  closeTab(tabId: string): void;
}

export interface MovingTab {
  id: string;
  url: string;
  title?: string;
}

type Log = Pick<Console, 'error'>;

/** Main window to browser window; true when the page moved live, false when the address was opened instead. */
export async function moveTabToBrowserWindow(
  core: MovingCore,
  windows: Pick<
    BrowserWindowService,
    'ensureBrowserWindow' | 'sendAdoptTabEvent' | 'focusBrowserWindow' | 'openBrowserWindow'
  >,
  tab: MovingTab,
  log: Log = console,
): Promise<boolean> {
  let handedOver = false;
  try {
    const label = await windows.ensureBrowserWindow();
    const payload = label ? await core.handOverTab(tab.id, label) : null;
    if (payload) {
      handedOver = true;
      await windows.sendAdoptTabEvent(payload);
      await windows.focusBrowserWindow();
      return true;
    }
  } catch (error) {
    log.error('[OrvelBrowserView] Failed to move tab to browser window:', error);
  }
  if (!handedOver) {
    await windows.openBrowserWindow(tab.url, tab.title).catch(() => false);
    core.closeTab(tab.id);
  }
  return false;
}

export interface MainWindowPort {
  emit(event: string, payload?: unknown): Promise<void>;
  showMain(): Promise<void>;
}

/** Browser window back to the main window; true when the tab left. */
export async function moveTabToMainWindow(
  core: MovingCore,
  main: MainWindowPort,
  tab: MovingTab,
  log: Log = console,
): Promise<boolean> {
  let payload: ReparentPayload | null;
  try {
    payload = await core.handOverTab(tab.id, 'main');
  } catch (error) {
    log.error(`${WINDOW_TAG} Reattach failed:`, error);
    return false;
  }
  if (!payload) {
    log.error(`${WINDOW_TAG} reparentTab to main failed`);
    return false;
  }
  try {
    await main.emit(BrowserWindowEvents.mainAdoptTab, payload);
    await main.showMain();
  } catch (error) {
    log.error(`${WINDOW_TAG} Reattach failed:`, error);
  }
  return true;
}
