// The services that the application root and its screens reach, gathered in one record, and the context that hands
// it down. app/ builds the page's record (pageAppServices); tests hand in their own entries. Where the owning area is
// not built yet an entry is a small default with the same shape, replaced when that area arrives.
import { createContext, useContext, type ComponentType, type ReactNode } from 'react';
import type { NavigationServiceApi } from '../navigationService';
import type { AppRestartService } from '../../services/shell/appRestart';
import type { SystemNotifications } from '../../services/shell/systemNotifications';
import type { ConsentDialogs, ConsentManager } from './consent';
import type { DisconnectionPort } from './disconnection';
import type { ConnectivityCheck, DeviceSetupOverlay, OverlayWindows, UpdateManager } from './defaults';

export interface ScreenShareControl {
  isSharing(): boolean;
  stopScreenShare(): Promise<unknown>;
}

/** The application's six-digit PIN dialog, for screens below the app layer that ask for the vault PIN. */
export interface PinPromptProps {
  visible: boolean;
  mode: 'verify' | 'setup';
  error?: string | null;
  onSubmit(pin: string): void;
  onCancel(): void;
}

/** The application's account-password dialog, for screens below the app layer that confirm the teacher. */
export interface PasswordPromptProps {
  visible: boolean;
  onSubmit(password: string): void;
  onCancel(): void;
  error?: string | null;
  loading?: boolean;
  title?: string;
  subtitle?: string;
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
  PinPrompt?: ComponentType<PinPromptProps>;
  PasswordPrompt?: ComponentType<PasswordPromptProps>;
}

const AppServicesContext = createContext<AppServices | null>(null);

export function AppServicesProvider({ services, children }: { services: AppServices; children?: ReactNode }) {
  return <AppServicesContext.Provider value={services}>{children}</AppServicesContext.Provider>;
}

/** The services where a provider is present; parts that also run without one (tests, tool pages) use this. */
export function useOptionalAppServices(): AppServices | null {
  return useContext(AppServicesContext);
}

export function useAppServices(): AppServices {
  const services = useContext(AppServicesContext);
  if (!services) throw new Error('useAppServices must be used inside AppServicesProvider');
  return services;
}
