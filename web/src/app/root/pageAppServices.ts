// The page's record of application services, built from the page's single instances.
import { getSessionRecoveryHelper } from '../../services/auth/sessionRecoveryHelper';
import { invoke } from '../../services/bridge/invoke';
import { getPlatformName } from '../../services/bridge/platform';
import { ClassCleanupManager } from '../../services/classroom/classCleanupManager';
import { orvelGlobal } from '../../orvel/shell';
import { monitoringLogger } from '../../services/monitoring/monitoringLogger';
import { BrowserAutoLoginService } from '../../services/vault/browserAutoLoginService';
import { NavigationService } from '../../ui/navigationService';
import { overlayWindows } from '../../services/overlays';
import { createAppRestartService } from '../../services/shell/appRestart';
import { getSystemNotifications } from '../../services/shell/systemNotifications';
import type { AppServices } from '../../ui/appServices/appServices';
import { pageShareControl } from '../../providers/pageScreenShare';
import { pageDisconnection } from '../../ui/appServices/disconnection';
import { pageConnectivity } from '../../services/network/connectivity';
import { pageDeviceSetupOverlay } from '../deviceSetup/pageDeviceSetup';
import { pageConsent, pageConsentDialogs } from '../consent/pageConsent';
import { PasswordDialog } from '../prompts/PasswordDialog';
import { PinDialog } from '../prompts/PinDialog';
import { PageQuitConfirmation } from '../quit/pageQuitConfirmation';
import { pageUpdateManager } from '../update/pageUpdateManager';

export function pageAppServices(): AppServices {
  const restart = createAppRestartService({
    platform: () => (getPlatformName() === 'orvel' ? 'orvel' : 'web'),
    cleanup: () => ClassCleanupManager.performAppRestartCleanup(),
    relaunch: () => invoke('restart_app'),
    reloadPage: () => window.location.reload(),
    clearRecoveryRecord: () => getSessionRecoveryHelper().clearSession(),
    resetNavigation: (routeName) => NavigationService.reset({ index: 0, routes: [{ name: routeName }] }),
  });
  return {
    vault: BrowserAutoLoginService,
    sessionRecovery: getSessionRecoveryHelper(),
    restartCleanup: ClassCleanupManager,
    screenShare: pageShareControl(),
    keyframeListener: { register: () => undefined },
    updateManager: pageUpdateManager(),
    overlayWindows,
    connectivity: pageConnectivity(),
    deviceSetupOverlay: pageDeviceSetupOverlay,
    disconnection: pageDisconnection,
    consent: pageConsent,
    consentDialogs: pageConsentDialogs,
    QuitConfirmation: PageQuitConfirmation,
    PinPrompt: PinDialog,
    PasswordPrompt: PasswordDialog,
    navigation: NavigationService,
    restart,
    notifications: getSystemNotifications(),
    reportComponentError: (error, componentStack, navigationState) =>
      void monitoringLogger
        .captureComponentError(error, 'ErrorBoundary', {
          componentStack,
          platform: getPlatformName() === 'orvel' ? 'orvel-renderer' : 'web',
          navigationState,
        })
        .catch((failure: unknown) => console.warn('[ErrorBoundary] Failed to report the error:', failure)),
    emitShellEvent: async (name, payload) => {
      await orvelGlobal()?.event.emit(name, payload);
    },
  };
}
