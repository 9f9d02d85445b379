// The page's own tab service. The main window's one also serves the class clean-up (its tabs close when the class
// ends) and the quit dialog (its tabs hide while the dialog covers them).
import { registerClassroomService } from '../../services/contracts/classroomServices';
import { registerE2EHooks } from '../../services/e2e/e2eHooks';
import { pageBrowserWindowService } from '../window/pageBrowserWindow';
import { OrvelBrowser } from './orvelBrowser';

let instance: OrvelBrowser | null = null;

export function pageBrowser(): OrvelBrowser {
  instance ??= new OrvelBrowser();
  return instance;
}

export function registerPageBrowser(): void {
  const browser = pageBrowser();
  registerClassroomService('inAppBrowser', {
    stopUrlChangeListener: () => browser.stopUrlChangeListener(),
    isSeparateWindowOpen: () => pageBrowserWindowService().isWindowOpen(),
    closeAllTabs: () => browser.closeAllTabs(),
  });
  registerE2EHooks({ browserTabs: browser });
}
