// Watches the screen navigation for loops: the same state set again and again within 100 ms.
import type { MonitoringEventInput } from '../monitoringLogger';

const LOOP_WINDOW_MS = 100;
const LOOP_REPEATS = 3;

// What the monitor needs of the navigator.
export interface NavigationStateSource {
  // Calls the listener with the new state on every change; returns the function that stops it.
  onStateChange(listener: (state: unknown) => void): () => void;
  getRootState(): unknown;
}

export interface NavigationLoopDeps {
  now(): number;
  log(severity: 'warn' | 'error', event: MonitoringEventInput): void;
}

export function installNavigationLoopMonitor(navigation: NavigationStateSource, deps: NavigationLoopDeps): () => void {
  let previous: string | null = null;
  let previousAt = 0;
  let repeats = 0;
  return navigation.onStateChange((state) => {
    try {
      const json = JSON.stringify(state) ?? 'undefined';
      const now = deps.now();
      if (previous !== null && json === previous && now - previousAt < LOOP_WINDOW_MS) {
        repeats++;
        if (repeats >= LOOP_REPEATS) {
          repeats = 0;
          deps.log('warn', {
            module: 'navigation',
            eventCode: 'NAVIGATION_LOOP_DETECTED',
            message: 'Potential navigation loop detected',
            origin: 'js-navigation',
            context: { extra: { navigation_state: state } },
          });
        }
      } else {
        repeats = 0;
      }
      previous = json;
      previousAt = now;
    } catch (error) {
      let root: unknown;
      try {
        root = navigation.getRootState();
      } catch {
        root = null;
      }
      deps.log('error', {
        module: 'navigation',
        eventCode: 'NAVIGATION_STATE_HANDLER_FAILED',
        message: error instanceof Error ? error.message : String(error),
        error: error instanceof Error ? error : undefined,
        origin: 'js-navigation',
        context: { handled: false, extra: { navigation_stack: root } },
      });
    }
  });
}
