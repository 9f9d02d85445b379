// Where an address opened for the teacher in class goes: the separate browser window while it is open (the main
// browser shown beside it when that holds tabs), the main browser while only that holds tabs, else as the stored
// preference says (the window by default). Free of React.
import type { UrlRoute, UrlTabRequest } from '../../browser/collections/documentHub';

export const OPEN_IN_WINDOW_KEY = 'browser_open_new_window';

export interface TeacherUrlDeps {
  windowOpen(): boolean;
  mainHasTabs(): boolean;
  /** The stored preference as saved; anything but false means the window. */
  readPreference(): Promise<unknown>;
  /** Opens (or shows) the window with the address; false when it could not. */
  openWindow(url: string, name: string): Promise<boolean>;
  /** Shows the main window's browser layer. */
  showMain(): void;
  log: Pick<Console, 'warn'>;
}

export function createTeacherUrlRoute(deps: TeacherUrlDeps): UrlRoute {
  async function preferWindow(): Promise<boolean> {
    try {
      return (await deps.readPreference()) !== false;
    } catch (error) {
      deps.log.warn(`[TeacherUrls] Failed to read ${OPEN_IN_WINDOW_KEY}:`, error);
      return true;
    }
  }

  async function route({ url, name }: UrlTabRequest, deliver: () => void): Promise<void> {
    const windowOpen = deps.windowOpen();
    const mainHasTabs = deps.mainHasTabs();
    if (!windowOpen && (mainHasTabs || !(await preferWindow()))) {
      deliver();
      return;
    }
    if (windowOpen && mainHasTabs) deps.showMain();
    const opened = await deps.openWindow(url, name).catch((error: unknown) => {
      deps.log.warn('[TeacherUrls] Browser window failed:', error);
      return false;
    });
    // The address is not lost when the window cannot be had: the main browser takes it.
    if (!opened) deliver();
  }

  // One address at a time: a second one arriving while the window is being made finds it made, where the window's
  // own creation guard would refuse it.
  let queue: Promise<void> = Promise.resolve();
  return (request, deliver) => {
    queue = queue.then(() => route(request, deliver)).catch((error: unknown) => deps.log.warn('[TeacherUrls]', error));
  };
}
