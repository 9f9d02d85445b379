// The root of the main window, mounted once: it moves old storage keys, installs the HTTP error interceptor, locks
// the credential vault (now, whenever the page is hidden, and with the screen), feeds the window's minimized state
// to the system notifications, and draws the title bar, the network check and the update manager around
// `AppContent`, with the connection banner and the toast and alert hosts above.
import { useEffect, useMemo, useState } from 'react';
import { orvelGlobal } from '../../orvel/shell';
import { useAuth } from '../../providers/AuthProvider';
import { setupFetchInterceptor } from '../../services/http/fetchInterceptor';
import { realTimers, type Timers } from '../../services/http/timers';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { AlertHost } from '../../ui/AlertHost';
import { appAlert } from '../../ui/appAlert';
import { ConnectionBanner } from '../../ui/ConnectionBanner';
import { ToastHost } from '../../ui/notifications';
import { ErrorBoundary } from '../frame/ErrorBoundary';
import { TransitionProvider } from '../../ui/transitions';
import { UiScaleProvider } from '../../providers/UiScaleProvider';
import { AppServicesProvider, useAppServices, type AppServices } from '../../ui/appServices/appServices';
import { AppContent } from './AppContent';
import { createNetworkStatusCheck } from './networkStatus';
import { migrateStorageKeys } from './startup';
import { TitleBar } from './TitleBar';

export interface ScreenLockPayload {
  locked?: boolean;
  source?: string;
}

// The vault locks with the screen; a running share stops too.
export async function onScreenLockChanged(services: AppServices, payload: ScreenLockPayload | null): Promise<void> {
  if (payload?.locked !== true) return;
  try {
    await services.vault.lockSession();
  } catch (error) {
    console.error('[App] Failed to lock auto-login session after native screen lock:', error);
  }
  try {
    if (services.screenShare.isSharing()) await services.screenShare.stopScreenShare();
  } catch (error) {
    console.error('[App] Failed to stop screen share after native screen lock:', error);
  }
}

function useRootListeners(services: AppServices) {
  useEffect(() => {
    migrateStorageKeys(window.localStorage);
    setupFetchInterceptor();
    void services.vault.lockSession().catch(() => undefined);
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') void services.vault.lockSession().catch(() => undefined);
    };
    document.addEventListener('visibilitychange', onVisibility);

    const orvel = orvelGlobal();
    const stops: (() => void)[] = [];
    let live = true;
    const keep = (off: () => void) => (live ? stops.push(off) : off());
    if (orvel) {
      void orvel.event
        .listen<ScreenLockPayload>(
          'system://screen-lock-changed',
          (event) => void onScreenLockChanged(services, event.payload),
        )
        .then(keep)
        .catch((error) => console.warn('[App] Failed to listen to screen lock changes:', error));
      const window = orvel.window.getCurrent();
      const followMinimized = () =>
        void window
          .isMinimized()
          .then((minimized) => services.notifications.setMinimized(minimized))
          .catch(() => undefined);
      void services.notifications.initialize();
      for (const name of ['orvel://resized', 'orvel://focus', 'orvel://blur']) {
        void window
          .listen(name, followMinimized)
          .then(keep)
          .catch(() => undefined);
      }
      document.addEventListener('visibilitychange', followMinimized);
      stops.push(() => document.removeEventListener('visibilitychange', followMinimized));
    }
    return () => {
      live = false;
      document.removeEventListener('visibilitychange', onVisibility);
      stops.forEach((stop) => stop());
    };
  }, [services]);
}

function NetworkStatusCheck({ timers }: { timers: Timers }) {
  const { connectivity } = useAppServices();
  useEffect(() => {
    if (!orvelGlobal()) return;
    const check = createNetworkStatusCheck({
      connectivity,
      timers,
      alert: {
        isVisible: () => appAlert.isVisible(),
        show: (title, message) => appAlert.alert(title, message),
        hide: () => appAlert.hide(),
      },
    });
    check.start();
    const onFocus = () => void check.check();
    window.addEventListener('focus', onFocus);
    return () => {
      check.stop();
      window.removeEventListener('focus', onFocus);
    };
  }, [connectivity, timers]);
  return null;
}

function Frame({ timers }: { timers: Timers }) {
  const services = useAppServices();
  const auth = useAuth();
  useRootListeners(services);
  const identity = useMemo(
    () => ({ authMode: auth.authMode, hasTeacherToken: !!auth.token?.accessToken, profile: auth.profile }),
    [auth.authMode, auth.token, auth.profile],
  );
  const theme = useHalvTheme();
  const { UpdateManager } = services.updateManager;
  return (
    <div
      className="app-root"
      data-testid="app-root"
      data-palette={theme.paletteId}
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        minHeight: 0,
        background: theme.colors.background,
        color: theme.colors.text,
      }}
    >
      <TitleBar />
      <NetworkStatusCheck timers={timers} />
      <ErrorBoundary
        restart={services.restart}
        report={({ error, componentStack }) =>
          services.reportComponentError(error, componentStack, services.navigation.getCurrentRoute() ?? null)
        }
      >
        <UpdateManager>
          <AppContent
            identity={identity}
            isInitialized={!auth.isInitializing}
            accessToken={auth.token?.accessToken ?? null}
            timers={timers}
          />
        </UpdateManager>
      </ErrorBoundary>
      <ConnectionBanner />
      <ToastHost />
      <AlertHost />
    </div>
  );
}

export function App({ services, timers = realTimers }: { services: AppServices; timers?: Timers }) {
  const [value] = useState(services);
  return (
    <AppServicesProvider services={value}>
      <UiScaleProvider>
        <TransitionProvider>
          <Frame timers={timers} />
        </TransitionProvider>
      </UiScaleProvider>
    </AppServicesProvider>
  );
}
