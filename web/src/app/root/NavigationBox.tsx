// The screen navigator: a stack of routes drawn without headers, a 300 ms fade between screens, the settings
// screen as a transparent modal over a still-mounted previous screen when opened from monitoring. It hands its
// navigator and the guarded navigation to the navigation service (through which the disconnection handler
// navigates too), follows the sign-in events, and keeps an early "auth-finish" until it is ready.
// Screens are chunks loaded on first entry. One Suspense boundary holds them all and every move of the stack is a
// transition, so while the next screen's code loads the current screen stays on show: no blank frame, no second
// splash. Only the very first screen waits under the start-up splash.
import { startTransition, Suspense, useEffect, useMemo, useRef, useState } from 'react';
import { appEventBus } from '../../services/bridge/appEventBus';
import { realTimers, type Timers } from '../../services/http/timers';
import { AuthMode, type Profile } from '../../services/auth/provider/profiles';
import type { NavigationRoute, NavigationState, NavigatorRef } from '../../ui/navigationService';
import { useTransitionController } from '../../ui/transitions';
import { useAppServices } from '../../ui/appServices/appServices';
import { monitoringLogger } from '../../services/monitoring/monitoringLogger';
import {
  installNavigationLoopMonitor,
  type NavigationStateSource,
} from '../../services/monitoring/upload/navigationLoop';
import { markOnce } from './startupMarks';
import { createGuardedNavigation } from './guardedNavigation';
import { RouteScreen } from './screens';
import type { RouteName } from './routes';

const FADE_MS = 300;

export interface Identity {
  authMode: AuthMode;
  hasTeacherToken: boolean;
  profile: Profile;
}

// A signed-in teacher, or a student or browser receiver whose profile has a name.
function hasKnownIdentity({ authMode, hasTeacherToken, profile }: Identity): boolean {
  if (authMode === AuthMode.Teacher) return hasTeacherToken;
  const name = profile?.UserName;
  return typeof name === 'string' && name.trim() !== '';
}

export interface NavigationBoxProps {
  identity: Identity;
  isInitialized: boolean;
  deepLinkJoinInFlight?: () => boolean;
  timers?: Timers;
  onReadyChange?: (ready: boolean) => void;
}

const isSettingsModal = (route: NavigationRoute | undefined) =>
  route?.name === 'GeneralSettings' &&
  (route.params as { fromMonitoring?: unknown } | undefined)?.fromMonitoring === true;

export function NavigationBox({
  identity,
  isInitialized,
  deepLinkJoinInFlight = () => false,
  timers = realTimers,
  onReadyChange,
}: NavigationBoxProps) {
  const services = useAppServices();
  const transition = useTransitionController();
  const known = hasKnownIdentity(identity);
  // The stack starts once the sign-in state is known: on class selection for a known identity, else on sign-in.
  const [stack, setStack] = useState<NavigationState | null>(null);
  const stackRef = useRef<NavigationState>({ index: 0, routes: [] });
  if (stack) stackRef.current = stack;
  const started = stack !== null;
  useEffect(() => {
    if (!isInitialized || stackRef.current.routes.length > 0) return;
    const initial = { index: 0, routes: [{ name: known ? 'ClassSelection' : 'AuthStack' }] };
    stackRef.current = initial;
    setStack(initial);
  }, [isInitialized, known]);
  const [ready, setReady] = useState(false);
  const readyRef = useRef(false);
  const identityRef = useRef(identity);
  identityRef.current = identity;

  // Every state the stack is set to, for the navigation-loop monitor.
  const stateListeners = useRef(new Set<(state: unknown) => void>());
  useEffect(() => {
    const source: NavigationStateSource = {
      onStateChange: (listener) => {
        stateListeners.current.add(listener);
        return () => void stateListeners.current.delete(listener);
      },
      getRootState: () => stackRef.current,
    };
    return installNavigationLoopMonitor(source, {
      now: timers.now,
      log: (severity, event) => void monitoringLogger[severity](event),
    });
  }, [timers]);

  const ref = useMemo<NavigatorRef>(() => {
    const apply = (next: NavigationState) => {
      stackRef.current = next;
      startTransition(() => setStack(next));
      for (const listener of [...stateListeners.current]) listener(next);
    };
    return {
      isReady: () => readyRef.current,
      navigate(name, params) {
        const current = stackRef.current;
        const routes = current.routes.slice(0, current.index + 1);
        if (name === 'AuthStack') return apply({ index: 0, routes: [{ name, params }] });
        apply({ index: routes.length, routes: [...routes, { name, params }] });
      },
      goBack() {
        const current = stackRef.current;
        if (current.index > 0) apply({ index: current.index - 1, routes: current.routes.slice(0, current.index) });
      },
      canGoBack: () => stackRef.current.index > 0,
      reset: (state) => apply({ index: state.index, routes: state.routes.slice(0, state.index + 1) }),
      getCurrentRoute: () => stackRef.current.routes[stackRef.current.index],
    };
  }, []);

  const guarded = useMemo(
    () =>
      createGuardedNavigation({
        timers,
        isReady: () => readyRef.current,
        navigate: (route, params) => ref.navigate(route, params),
        transition,
        applyDesktopFocusFix: () => services.navigation.applyDesktopFocusFix(),
        log: console,
      }),
    [timers, ref, transition, services],
  );

  // Screens report readiness on the bus.
  useEffect(() => {
    const onReady = (name: unknown) => {
      if (typeof name !== 'string') return;
      guarded.markReady(name);
      markOnce('first-screen-ready');
    };
    appEventBus.on('screen-ready', onReady);
    return () => void appEventBus.off('screen-ready', onReady);
  }, [guarded]);

  // Sign-in events; an "auth-finish" before the navigator is ready waits for it.
  const pendingFinish = useRef<{ routeName: string; params?: unknown } | null>(null);
  useEffect(() => {
    const onLoginSuccess = () => {
      if (!readyRef.current) {
        console.warn('[NavigationBox] auth-login-success-internal before the navigator is ready, ignored');
        return;
      }
      if (identityRef.current.authMode === AuthMode.BrowserReceiver || deepLinkJoinInFlight()) return;
      if (ref.getCurrentRoute()?.name === 'ClassSelection') return;
      void guarded.navigate('ClassSelection');
    };
    const onLogout = () => ref.reset({ index: 0, routes: [{ name: 'AuthStack' }] });
    const onFinish = (detail: unknown) => {
      const request = (detail ?? {}) as { routeName?: unknown; params?: unknown };
      const finish = {
        routeName: typeof request.routeName === 'string' ? request.routeName : 'ClassSelection',
        params: request.params,
      };
      if (!readyRef.current) {
        pendingFinish.current = finish;
        return;
      }
      void guarded.navigate(finish.routeName, finish.params);
    };
    appEventBus.on('auth-login-success-internal', onLoginSuccess);
    appEventBus.on('auth-logout-internal', onLogout);
    appEventBus.on('auth-finish', onFinish);
    return () => {
      appEventBus.off('auth-login-success-internal', onLoginSuccess);
      appEventBus.off('auth-logout-internal', onLogout);
      appEventBus.off('auth-finish', onFinish);
    };
  }, [guarded, ref, deepLinkJoinInFlight]);

  // The navigator is ready once its stack started: hand it out, then carry out what waited for it.
  useEffect(() => {
    if (!started) return;
    readyRef.current = true;
    services.navigation.setNavigationRef(ref);
    services.navigation.setSafeNavigate((route, params) => void guarded.navigate(route, params));
    setReady(true);
    onReadyChange?.(true);
    const finish = pendingFinish.current;
    pendingFinish.current = null;
    if (finish) void guarded.navigate(finish.routeName, finish.params);
    return () => {
      readyRef.current = false;
      onReadyChange?.(false);
      services.navigation.setNavigationRef(null);
      services.navigation.setSafeNavigate(null);
    };
  }, [started, services, ref, guarded, onReadyChange]);

  // Without a known identity the navigator goes back to sign-in.
  useEffect(() => {
    if (!isInitialized || known || !ready) return;
    if (ref.getCurrentRoute()?.name !== 'AuthStack') ref.reset({ index: 0, routes: [{ name: 'AuthStack' }] });
  }, [isInitialized, known, ready, ref]);

  if (!stack) return null;
  const top = stack.routes[stack.index];
  const underneath = isSettingsModal(top) && stack.index > 0 ? stack.routes[stack.index - 1] : null;
  const goBack = () => ref.goBack();
  const screenOf = (route: NavigationRoute, key: string) => (
    <FadeIn key={key} timers={timers}>
      <RouteScreen route={route.name as RouteName} params={route.params} canGoBack={stack.index > 0} goBack={goBack} />
    </FadeIn>
  );
  return (
    <div
      data-testid="navigation-box"
      data-route={top?.name}
      style={{ flex: 1, position: 'relative', display: 'flex', minHeight: 0 }}
    >
      <Suspense fallback={null}>
        {underneath && screenOf(underneath, `${stack.index - 1}:${underneath.name}`)}
        {top && (
          <div
            style={{
              position: underneath ? 'absolute' : 'relative',
              inset: 0,
              flex: 1,
              display: 'flex',
              background: 'transparent',
            }}
          >
            {screenOf(top, `${stack.index}:${top.name}`)}
          </div>
        )}
      </Suspense>
    </div>
  );
}

// A new screen fades in over 300 ms.
function FadeIn({ children, timers }: { children: React.ReactNode; timers: Timers }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const handle = timers.setTimeout(() => setShown(true), 0);
    return () => timers.clearTimeout(handle);
  }, [timers]);
  return (
    <div
      style={{
        flex: 1,
        display: 'flex',
        minHeight: 0,
        opacity: shown ? 1 : 0,
        transition: `opacity ${FADE_MS}ms ease`,
        background: 'transparent',
      }}
    >
      {children}
    </div>
  );
}
