// Small helpers between the screens and the shell: what the shell is, the current window's buttons, the message box
// and desktop notifications. Each one logs and swallows its failure.
import { invoke } from '../bridge/invoke';
import { isOrvel } from '../bridge/platform';
import { getAppVersion } from '../bridge/appVersion';
import { orvelGlobal, type OrvelWindow } from '../../orvel/shell';

const TAG = '[OrvelIntegration]';

export function getOrvelInfo(): { available: boolean; version: string | null; platform: string } {
  const available = isOrvel();
  return {
    available,
    version: available ? getAppVersion() : null,
    platform: available ? 'orvel' : 'web',
  };
}

function currentWindow(): OrvelWindow | null {
  return orvelGlobal()?.window.getCurrent() ?? null;
}

async function onWindow(what: string, act: (window: OrvelWindow) => Promise<unknown>): Promise<void> {
  try {
    const window = currentWindow();
    if (window) await act(window);
  } catch (error) {
    console.error(`${TAG} Failed to ${what}:`, error);
  }
}

export const minimizeWindow = () => onWindow('minimize window', (w) => w.minimize());
export const toggleMaximizeWindow = () =>
  onWindow('toggle maximize', async (w) => ((await w.isMaximized()) ? w.unmaximize() : w.maximize()));
export const closeWindow = () => onWindow('close window', (w) => w.close());
export const restoreWindow = () =>
  onWindow('restore window', async (w) => {
    await w.unminimize();
    await w.setFocus();
  });

function pageNotification(title: string, body: string): boolean {
  if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return false;
  new Notification(title, { body });
  return true;
}

// Through the shell's notification interface with its permission; the page's own notification when the shell
// fails and the page may show one.
export async function sendDesktopNotification(title: string, body: string): Promise<void> {
  try {
    let granted = await invoke<boolean>('plugin:notification|is_permission_granted');
    if (!granted) granted = (await invoke<string>('plugin:notification|request_permission')) === 'granted';
    if (!granted) {
      console.warn(`${TAG} Notification permission denied`);
      return;
    }
    await invoke('plugin:notification|notify', { options: { title, body } });
  } catch (error) {
    try {
      if (!pageNotification(title, body)) console.warn(`${TAG} Failed to send notification:`, error);
    } catch (pageError) {
      console.warn(`${TAG} Failed to send notification:`, pageError);
    }
  }
}

export const notifySessionStarted = (count: number): Promise<void> =>
  sendDesktopNotification('세션 시작', `${count}개의 직접 경로 세션이 준비되어 세션이 시작되었습니다.`);

export async function showMessageBox(title: string, message: string, type = 'info'): Promise<void> {
  try {
    await invoke('show_message_box', { options: { title, message, type } });
  } catch (error) {
    console.warn(`${TAG} Message box failed, using an alert:`, error);
    try {
      window.alert(`${title}\n\n${message}`);
    } catch {
      // nothing more to try
    }
  }
}
