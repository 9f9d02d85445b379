// The services that the application root and its screens reach, gathered in one record. The root builds it from
// the page's single instances; tests hand in their own entries. Where the owning area is not built yet an entry is
// a small default with the same shape, replaced when that area arrives.
import { createContext, useContext, type ComponentType, type ReactNode } from 'react';
import { getSessionRecoveryHelper } from '../../services/auth/sessionRecoveryHelper';
import { invoke } from '../../services/bridge/invoke';
import { getPlatformName } from '../../services/bridge/platform';
import { ClassCleanupManager } from '../../services/classroom/classCleanupManager';
import { orvelGlobal } from '../../orvel/shell';
import { monitoringLogger } from '../../services/monitoring/monitoringLogger';
import { BrowserAutoLoginService } from '../../services/vault/browserAutoLoginService';
import { NavigationService, type NavigationServiceApi } from '../../ui/navigationService';
import { createAppRestartService, type AppRestartService } from '../frame/appRestart';
import { getSystemNotifications, type SystemNotifications } from '../frame/systemNotifications';
import {
  defaultConsent,
  defaultConsentDialogs,
  type ConsentDialogs,
  type ConsentManager,
} from './consent';
import { pageDisconnection, type DisconnectionPort } from './disconnection';
import {
  inertOverlayWindows,
  passThroughDeviceSetupOverlay,
  passThroughUpdateManager,
  readyConnectivity,
  type ConnectivityCheck,
  type DeviceSetupOverlay,
  type OverlayWindows,
  type UpdateManager,
} from './defaults';

export interface ScreenShareControl {
  isSharing(): boolean;
  stopScreenShare(): Promise<unknown>;
}

export interface AppServices {
  vault: { lockSession(): Promise<void> };
  sessionRecovery: { clearSession(): Promise<unknown> };
  restartCleanup: { performAppRestartCleanup(): Promise<unknown> };
  screenShare: ScreenShareControl;
  keyframeListener: { register(): void };
  updateManager: UpdateManager;
  overlayWindows: OverlayWindows;
  connectivity: ConnectivityCheck;
  deviceSetupOverlay: DeviceSetupOverlay;
  disconnection: DisconnectionPort;
  consent: ConsentManager;
  consentDialogs: ConsentDialogs;
  QuitConfirmation: ComponentType;
  navigation: NavigationServiceApi;
  restart: AppRestartService;
  notifications: SystemNotifications;
  reportComponentError(error: Error, componentStack: string, navigationState: unknown): void;
  emitShellEvent(name: string, payload?: unknown): Promise<void>;
}

// No share runs until the global screen-share manager exists.
const noScreenShare: ScreenShareControl = { isSharing: () => false, stopScreenShare: async () => undefined };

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
    screenShare: noScreenShare,
    keyframeListener: { register: () => undefined },
    updateManager: passThroughUpdateManager,
    overlayWindows: inertOverlayWindows,
    connectivity: readyConnectivity,
    deviceSetupOverlay: passThroughDeviceSetupOverlay,
    disconnection: pageDisconnection,
    consent: defaultConsent,
    consentDialogs: defaultConsentDialogs,
    QuitConfirmation: () => null,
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

const AppServicesContext = createContext<AppServices | null>(null);

export function AppServicesProvider({ services, children }: { services: AppServices; children?: ReactNode }) {
  return <AppServicesContext.Provider value={services}>{children}</AppServicesContext.Provider>;
}

export function useAppServices(): AppServices {
  const services = useContext(AppServicesContext);
  if (!services) throw new Error('useAppServices must be used inside AppServicesProvider');
  return services;
}
