// The page's quit confirmation: the controller wired to the shell, the exit registry and the page's services (the
// screen-share manager, the active-login lease, the device-setup client's offline report); the in-app browser's
// tabs hide behind the dialog.
import { orvelGlobal } from '../../orvel/shell';
import { getAuthController, useAuth } from '../../providers/AuthProvider';
import { OrvelAPI } from '../../services/bridge/orvelApi';
import { realTimers } from '../../services/http/timers';
import { StorageHelper } from '../../services/storage/storageHelper';
import { vaultSession } from '../../services/vault/vaultSession';
import { getActiveLoginService } from '../../services/auth/activeLoginService';
import { pageQuitShare } from '../../providers/pageScreenShare';
import { appExitClassLeave } from '../../services/classroom/appExitClassLeave';
import { reportDeviceOfflineBeforeQuit } from '../../services/deviceSetup/pageInitialSetup';
import { GlobalQuitConfirmModal } from './GlobalQuitConfirmModal';
import { createQuitController, type QuitDeps } from './quitController';
import { useTeacherExitClassLeave } from './teacherClassLeave';

// The lease goes back with the teacher's token, so that signing in elsewhere is not refused until it lapses.
const releaseActiveLogin = () =>
  getActiveLoginService().release({ accessToken: getAuthController().getState().token?.accessToken ?? null });

// The tab service is loaded after "app-ready"; the dialog does not bring it onto the start-up path.
const loadPageBrowser = () => import('../../browser/tabs/pageBrowser').then((module) => module.pageBrowser());

function overlayHide(name: 'timer' | 'stopwatch' | 'circleMenu') {
  return async () => {
    const overlay = (window as unknown as Record<string, { hide?: () => Promise<unknown> } | undefined>)[name];
    await overlay?.hide?.();
  };
}

export function pageQuitDeps(): QuitDeps {
  return {
    watchdog: OrvelAPI.system,
    listen: async (event, handler) => {
      const orvel = orvelGlobal();
      if (!orvel) throw new Error('Orvel is not available');
      return orvel.event.listen(event, () => handler());
    },
    exitClassLeave: appExitClassLeave,
    reportDeviceOffline: reportDeviceOfflineBeforeQuit,
    releaseActiveLogin,
    lockVault: () => vaultSession.lockSession(),
    screenShare: pageQuitShare(),
    persistSignIn: () => StorageHelper.persistTeacherAutoLoginSidecarFromLocal(),
    overlayHides: [overlayHide('timer'), overlayHide('stopwatch'), overlayHide('circleMenu')],
    browserTabs: {
      hideAllTabs: () => loadPageBrowser().then((browser) => browser.hideAllTabs()),
      showAllTabs: () => loadPageBrowser().then((browser) => browser.showAllTabs()),
    },
    timers: realTimers,
  };
}

let pageController: ReturnType<typeof createQuitController> | null = null;

export function PageQuitConfirmation() {
  useTeacherExitClassLeave(useAuth());
  const deps = pageQuitDeps();
  pageController ??= createQuitController(deps);
  return <GlobalQuitConfirmModal controller={pageController} browserTabs={deps.browserTabs} timers={deps.timers} />;
}
