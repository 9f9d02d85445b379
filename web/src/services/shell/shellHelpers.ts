// Small helpers between the screens and the shell: the current window's buttons and desktop notifications. Each one
// logs and swallows its failure.
import { invoke } from '../bridge/invoke';
import { orvelGlobal, type OrvelWindow } from '../../orvel/shell';

const TAG = '[OrvelIntegration]';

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

// Like the shell's toast, a click on the page's own notification brings the main window back.
function pageNotification(title: string, body: string): boolean {
  if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return false;
  const notification = new Notification(title, { body });
  notification.onclick = () => void restoreWindow();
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
