// The page's quit confirmation: the controller wired to the shell, the exit registry and the page's services. Areas
// not built yet enter through small seams here (the device-setup presence report, the active-login release, the
// in-app browser's tabs, the global screen-share manager), each with its harmless default.
import { orvelGlobal } from '../../orvel/shell';
import { useAuth } from '../../providers/AuthProvider';
import { OrvelAPI } from '../../services/bridge/orvelApi';
import { realTimers } from '../../services/http/timers';
import { StorageHelper } from '../../services/storage/storageHelper';
import { BrowserAutoLoginService } from '../../services/vault';
import { appExitClassLeave } from '../../services/classroom/appExitClassLeave';
import { GlobalQuitConfirmModal } from './GlobalQuitConfirmModal';
import { createQuitController, type QuitDeps } from './quitController';
import { useTeacherExitClassLeave } from './teacherClassLeave';

export const quitSeams: Pick<QuitDeps, 'reportDeviceOffline' | 'releaseActiveLogin' | 'browserTabs' | 'screenShare'> = {
  reportDeviceOffline: async () => undefined,
  releaseActiveLogin: async () => undefined,
  browserTabs: { hideAllTabs: () => undefined, showAllTabs: () => undefined },
  screenShare: {
    isSharing: () => false,
    activeStreams: () => [],
    stopScreenShare: async () => undefined,
    cleanupAll: async () => undefined,
  },
};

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
    reportDeviceOffline: () => quitSeams.reportDeviceOffline(),
    releaseActiveLogin: () => quitSeams.releaseActiveLogin(),
    lockVault: () => BrowserAutoLoginService.lockSession(),
    screenShare: {
      isSharing: () => quitSeams.screenShare.isSharing(),
      activeStreams: () => quitSeams.screenShare.activeStreams(),
      stopScreenShare: () => quitSeams.screenShare.stopScreenShare(),
      cleanupAll: () => quitSeams.screenShare.cleanupAll(),
    },
    persistSignIn: () => StorageHelper.persistTeacherAutoLoginSidecarFromLocal(),
    overlayHides: [overlayHide('timer'), overlayHide('stopwatch'), overlayHide('circleMenu')],
    browserTabs: {
      hideAllTabs: () => quitSeams.browserTabs.hideAllTabs(),
      showAllTabs: () => quitSeams.browserTabs.showAllTabs(),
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
