// Navigation that waits for the target screen: one at a time, refused before the navigator is ready; it shows the
// route's loading texts, navigates, waits up to 3 s for the screen's "screen-ready", and keeps the loading screen
// up for at least the minimum time. Page thread only; timers injected.
import type { Timers } from '../../services/http/timers';
import type { TransitionKind } from '../../ui/transitions';
import { loadingTextsOf } from './routes';

const READY_POLL_MS = 50;
const READY_WAIT_MS = 3_000;
const MIN_LOADING_MS = 150;

export interface GuardedNavigateOptions {
  mode?: TransitionKind;
  minLoadingTime?: number;
  waitForExternalSignal?: boolean;
}

export interface GuardedNavigationDeps {
  timers: Timers;
  isReady(): boolean;
  navigate(route: string, params?: unknown): void;
  transition: {
    startTransition(target: string, message: string, subMessage: string, kind: TransitionKind): void;
    endTransition(): void;
  };
  applyDesktopFocusFix(): void;
  log: Pick<Console, 'warn' | 'error'>;
}

export function createGuardedNavigation(deps: GuardedNavigationDeps) {
  const readyScreens = new Set<string>();
  let busy = false;

  const sleep = (ms: number) => new Promise<void>((resolve) => deps.timers.setTimeout(resolve, ms));

  async function waitForScreen(route: string): Promise<boolean> {
    const until = deps.timers.now() + READY_WAIT_MS;
    while (!readyScreens.has(route)) {
      if (deps.timers.now() >= until) return false;
      await sleep(READY_POLL_MS);
    }
    return true;
  }

  return {
    // "screen-ready" with the name a screen reports.
    markReady(name: string): void {
      readyScreens.add(name);
    },
    isBusy: () => busy,
    async navigate(route: string, params?: unknown, options: GuardedNavigateOptions = {}): Promise<boolean> {
      if (!deps.isReady()) {
        deps.log.warn(`[DEBUG] Navigation not ready, cannot navigate to ${route}`);
        return false;
      }
      if (busy) return false;
      busy = true;
      try {
        readyScreens.delete(route);
        const texts = loadingTextsOf(route);
        const startedAt = deps.timers.now();
        deps.transition.startTransition(route, texts.message, texts.subMessage, options.mode ?? 'simple');
        deps.navigate(route, params);
        if (options.waitForExternalSignal) return true;
        await waitForScreen(route);
        deps.applyDesktopFocusFix();
        const left = (options.minLoadingTime ?? MIN_LOADING_MS) - (deps.timers.now() - startedAt);
        if (left > 0) await sleep(left);
        deps.transition.endTransition();
        return true;
      } catch (error) {
        deps.log.error('[DEBUG] NavigationBox: Navigation error:', error);
        return false;
      } finally {
        busy = false;
      }
    },
  };
}
