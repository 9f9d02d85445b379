// Navigation for services: moves between screens through the navigator that the application root registers. A
// reset asked for before the navigator exists waits (the newest one only) and runs when it appears, for up to 60 s.
// Page thread only; timers and the animation frame are injected.
import { appEventBus } from '../services/bridge/appEventBus';
import { registerRegistryNeighbour } from '../services/contracts/registryNeighbours';
import { realTimers, type Timers } from '../services/http/timers';

export interface NavigationRoute {
  name: string;
  params?: unknown;
}

export interface NavigationState {
  index: number;
  routes: NavigationRoute[];
}

// What the stack navigator offers.
export interface NavigatorRef {
  isReady(): boolean;
  navigate(routeName: string, params?: unknown): void;
  goBack(): void;
  canGoBack(): boolean;
  reset(state: NavigationState): void;
  getCurrentRoute(): NavigationRoute | undefined;
}

export type SafeNavigate = (routeName: string, params?: unknown) => void;

interface PendingReset {
  routeName: string;
  params?: unknown;
  expiresAt: number;
}

const PENDING_RESET_TTL_MS = 60_000;
const PENDING_RESET_RETRY_MS = 250;
const TAG = '[NavigationService]';

export interface NavigationDeps {
  timers: Timers;
  nextFrame: (fn: () => void) => void;
  doc: () => Document | null;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

const pageDeps: NavigationDeps = {
  timers: realTimers,
  nextFrame: (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => fn()) : fn()),
  doc: () => (typeof document === 'undefined' ? null : document),
  log: console,
};

export function createNavigationService(deps: NavigationDeps = pageDeps) {
  let ref: NavigatorRef | null = null;
  let safeNavigate: SafeNavigate | null = null;
  let pending: PendingReset | null = null;
  let retryTimer: unknown = null;

  const ready = () => ref !== null && ref.isReady();

  function applyDesktopFocusFix(): void {
    const doc = deps.doc();
    if (!doc) return;
    const active = doc.activeElement as HTMLElement | null;
    if (active && active !== doc.body && typeof active.blur === 'function') active.blur();
    deps.nextFrame(() => {
      const target = doc.querySelector<HTMLElement>('input, textarea, [contenteditable="true"]');
      target?.focus();
    });
  }

  function cancelRetry(): void {
    if (retryTimer !== null) deps.timers.clearTimeout(retryTimer);
    retryTimer = null;
  }

  function runReset(routeName: string, params?: unknown): void {
    ref!.reset({ index: 0, routes: [{ name: routeName, params }] });
    applyDesktopFocusFix();
  }

  // Runs the queued reset when the navigator is ready, drops it when it has expired, else tries again later.
  function tryPending(): void {
    cancelRetry();
    if (!pending) return;
    if (deps.timers.now() >= pending.expiresAt) {
      deps.log.warn(`${TAG} Pending reset expired for`, pending.routeName);
      pending = null;
      return;
    }
    if (ready()) {
      const { routeName, params } = pending;
      pending = null;
      runReset(routeName, params);
      return;
    }
    retryTimer = deps.timers.setTimeout(tryPending, PENDING_RESET_RETRY_MS);
  }

  function resetTo(routeName: string, params?: unknown): boolean {
    if (ready()) {
      pending = null;
      cancelRetry();
      runReset(routeName, params);
      return true;
    }
    deps.log.warn(`${TAG} Navigation not ready for reset to`, routeName);
    pending = { routeName, params, expiresAt: deps.timers.now() + PENDING_RESET_TTL_MS };
    if (retryTimer === null) retryTimer = deps.timers.setTimeout(tryPending, PENDING_RESET_RETRY_MS);
    return false;
  }

  function navigate(routeName: string, params?: unknown): boolean {
    if (safeNavigate) {
      safeNavigate(routeName, params);
      return true;
    }
    if (!ready()) {
      deps.log.warn(`${TAG} Navigation not ready`);
      return false;
    }
    ref!.navigate(routeName, params);
    applyDesktopFocusFix();
    return true;
  }

  return {
    setNavigationRef(next: NavigatorRef | null): void {
      ref = next;
      if (next && pending) tryPending();
    },
    setSafeNavigate(next: SafeNavigate | null): void {
      safeNavigate = next;
    },
    navigate,
    goBack(): void {
      if (ready() && ref!.canGoBack()) {
        ref!.goBack();
        applyDesktopFocusFix();
      }
    },
    getCurrentRoute: (): NavigationRoute | undefined => (ready() ? ref!.getCurrentRoute() : undefined),
    getCurrentRouteParams: (): unknown => (ready() ? ref!.getCurrentRoute()?.params : undefined),
    reset(state: NavigationState): void {
      if (!ready()) {
        deps.log.warn(`${TAG} Navigation not ready`);
        return;
      }
      ref!.reset(state);
      applyDesktopFocusFix();
    },
    resetTo,
    resetToClassSelection: () => resetTo('ClassSelection'),
    resetToLanding: (params?: unknown) => resetTo('Landing', params),
    resetToWaitingRoom: (params?: unknown) => resetTo('WaitingRoom', params),
    applyDesktopFocusFix,
    hasPendingReset: (): boolean => pending !== null,
    isReady: (): boolean => ready(),
    // The bus event "navigate" {routeName, params}; returns the function that stops listening.
    listenToBus(): () => void {
      const onNavigate = (detail: unknown) => {
        const request = (detail ?? {}) as { routeName?: unknown; params?: unknown };
        if (typeof request.routeName === 'string') navigate(request.routeName, request.params);
      };
      appEventBus.on('navigate', onNavigate);
      return () => appEventBus.off('navigate', onNavigate);
    },
  };
}

export type NavigationServiceApi = ReturnType<typeof createNavigationService>;

export const NavigationService: NavigationServiceApi = createNavigationService();
NavigationService.listenToBus();

// The disconnection handler returns to the class selection screen through the page's navigator.
registerRegistryNeighbour('navigator', {
  isReady: () => NavigationService.isReady(),
  reset: (state) => NavigationService.reset(state),
  resetToClassSelection: () => NavigationService.resetToClassSelection(),
});
