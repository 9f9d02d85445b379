// Each route's screen inside its wrapper, which reports "screen-ready" with the route's ready name 100 ms after it
// mounts (the sign-in stack at once). Screens whose areas are not built yet show their title and a way back.
// Every screen is a chunk of its own, loaded when its route is first entered (the navigator's one Suspense boundary
// keeps the current screen shown meanwhile); once "app-ready" has been sent and the page is idle, the screens a
// route most likely leads to are loaded ahead.
import { lazy, useEffect, type ReactNode } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { appEventBus } from '../../services/bridge/appEventBus';
import { realTimers, type Timers } from '../../services/http/timers';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { Icon } from '../../ui/Icon';
import { useAppServices } from '../../ui/appServices/appServices';
import { loadingTextsOf, readyNameOf, WRAPPER_NAMES, type RouteName } from './routes';
import { whenIdle, whenMarked } from './startupMarks';

const screenModules = {
  AuthStack: () => import('../../screens/auth/AuthScreen'),
  ClassSelection: () => import('../../screens/classSelection/ClassSelection'),
  JoinClass: () => import('../../screens/joinClass/JoinClass'),
  WaitingRoom: () => import('../../screens/waitingRoom/WaitingRoom'),
  Landing: () => import('../../screens/landing/LandingScreen'),
  GeneralSettings: () => import('../../screens/settings'),
  License: () => import('../../screens/settings'),
  FavoriteUrlsManagement: () => import('../../screens/favoriteUrls/FavoriteUrlsManagement'),
  FavoriteAppsManagement: () => import('../../screens/favoriteApps/FavoriteAppsManagement'),
  CollectionManager: () => import('../../screens/collections/CollectionManager'),
} satisfies Partial<Record<RouteName, () => Promise<unknown>>>;

// Where each route most likely leads next.
const NEXT_SCREENS: Partial<Record<RouteName, (keyof typeof screenModules)[]>> = {
  AuthStack: ['ClassSelection'],
  ClassSelection: ['JoinClass', 'WaitingRoom'],
  JoinClass: ['WaitingRoom'],
  WaitingRoom: ['Landing'],
};

function preloadNextScreens(route: RouteName): void {
  for (const next of NEXT_SCREENS[route] ?? []) {
    screenModules[next]().catch((error: unknown) => console.warn(`[Screens] Preloading ${next} failed:`, error));
  }
}

const AuthScreen = lazy(() => screenModules.AuthStack().then((m) => ({ default: m.AuthScreen })));
const ClassSelection = lazy(() => screenModules.ClassSelection().then((m) => ({ default: m.ClassSelection })));
const JoinClass = lazy(() => screenModules.JoinClass().then((m) => ({ default: m.JoinClass })));
const WaitingRoom = lazy(() => screenModules.WaitingRoom().then((m) => ({ default: m.WaitingRoom })));
const LandingScreen = lazy(() => screenModules.Landing().then((m) => ({ default: m.LandingScreen })));
const GeneralSettings = lazy(() => screenModules.GeneralSettings().then((m) => ({ default: m.GeneralSettings })));
const FavoriteAppsManagement = lazy(() =>
  screenModules.FavoriteAppsManagement().then((m) => ({ default: m.FavoriteAppsManagement })),
);
const LicenseScreen = lazy(() => screenModules.License().then((m) => ({ default: m.LicenseScreen })));
const FavoriteUrlsManagement = lazy(() =>
  screenModules.FavoriteUrlsManagement().then((m) => ({ default: m.FavoriteUrlsManagement })),
);

const CollectionManager = lazy(() => screenModules.CollectionManager().then((m) => ({ default: m.CollectionManager })));

const SCREEN_READY_DELAY_MS = 100;

export interface ScreenProps {
  route: RouteName;
  params?: unknown;
  canGoBack: boolean;
  goBack(): void;
}

function ScreenWrapper({
  route,
  children,
  timers = realTimers,
}: {
  route: RouteName;
  children: ReactNode;
  timers?: Timers;
}) {
  useEffect(() => {
    const name = readyNameOf(route);
    if (route === 'AuthStack') {
      appEventBus.emit('screen-ready', name);
      return;
    }
    const handle = timers.setTimeout(() => appEventBus.emit('screen-ready', name), SCREEN_READY_DELAY_MS);
    return () => timers.clearTimeout(handle);
  }, [route, timers]);
  return (
    <div
      data-wrapper={WRAPPER_NAMES[route]}
      style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 }}
    >
      {children}
    </div>
  );
}

// What a route shows until its screen exists: the route's title and, when there is somewhere to go, a way back.
function PlaceholderScreen({ route, canGoBack, goBack }: ScreenProps) {
  const theme = useHalvTheme();
  const { t } = useLocale();
  return (
    <div
      data-testid={`screen-${route}`}
      data-route={route}
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 16,
        background: route === 'Landing' ? theme.colors.monitoringBackground : theme.colors.background,
        color: theme.colors.text,
      }}
    >
      <h1 data-testid="screen-title" style={{ margin: 0, fontSize: 24 }}>
        {route}
      </h1>
      <div data-testid="screen-subtitle" style={{ color: theme.colors.textSecondary }}>
        {t(loadingTextsOf(route).message)}
      </div>
      {canGoBack && (
        <button type="button" onClick={goBack} aria-label={t('common.back')}>
          <Icon size={24} name="arrow-left" />
        </button>
      )}
    </div>
  );
}

export function RouteScreen(props: ScreenProps) {
  const { deviceSetupOverlay } = useAppServices();
  const screen =
    props.route === 'AuthStack' ? (
      <AuthScreen />
    ) : props.route === 'ClassSelection' ? (
      <ClassSelection params={props.params} />
    ) : props.route === 'Landing' ? (
      <LandingScreen params={props.params} />
    ) : props.route === 'JoinClass' ? (
      <JoinClass params={props.params} canGoBack={props.canGoBack} goBack={props.goBack} />
    ) : props.route === 'WaitingRoom' ? (
      <WaitingRoom params={props.params} />
    ) : props.route === 'GeneralSettings' ? (
      <GeneralSettings params={props.params} canGoBack={props.canGoBack} goBack={props.goBack} />
    ) : props.route === 'FavoriteAppsManagement' ? (
      <FavoriteAppsManagement canGoBack={props.canGoBack} goBack={props.goBack} />
    ) : props.route === 'License' ? (
      <LicenseScreen canGoBack={props.canGoBack} goBack={props.goBack} />
    ) : props.route === 'FavoriteUrlsManagement' ? (
      <FavoriteUrlsManagement canGoBack={props.canGoBack} goBack={props.goBack} />
    ) : props.route === 'CollectionManager' ? (
      <CollectionManager canGoBack={props.canGoBack} goBack={props.goBack} />
    ) : (
      <PlaceholderScreen {...props} />
    );
  const Overlay = deviceSetupOverlay.Overlay;
  const body =
    props.route === 'AuthStack' ? (
      <Overlay state="LOGIN_WAITING">{screen}</Overlay>
    ) : props.route === 'ClassSelection' ? (
      <Overlay state="CLASS_SELECTION_IDLE">{screen}</Overlay>
    ) : (
      screen
    );
  useEffect(() => {
    let live = true;
    void whenMarked('app-ready')
      .then(() => whenIdle())
      .then(() => live && preloadNextScreens(props.route));
    return () => {
      live = false;
    };
  }, [props.route]);
  // The wrapper mounts with its screen, so "screen-ready" follows the screen's chunk.
  return <ScreenWrapper route={props.route}>{body}</ScreenWrapper>;
}
