// The periodic network check of the shell: at mount, every 15 s and when the application becomes active. A lost
// connection after a good (or no) state raises one alert, unless another alert shows; reconnecting hides this
// check's own alert. Checks never overlap. Page thread only; timers injected.
import type { Timers } from '../../services/http/timers';
import type { ConnectivityCheck } from '../../ui/appServices/defaults';

const NETWORK_CHECK_MS = 15_000;
const NETWORK_ALERT_TITLE = '네트워크 연결 확인';

export interface NetworkStatusDeps {
  connectivity: ConnectivityCheck;
  timers: Timers;
  alert: { isVisible(): boolean; show(title: string, message: string): void; hide(): void };
}

export function createNetworkStatusCheck(deps: NetworkStatusDeps) {
  let remembered: string | null = null;
  let running = false;
  let ownAlert = false;
  let timer: unknown = null;

  async function check(): Promise<void> {
    if (running) return;
    running = true;
    try {
      const result = await deps.connectivity.checkConnectivityChecked();
      if (!result.isConnected) {
        if ((remembered === null || remembered === 'service_ready') && !deps.alert.isVisible()) {
          deps.alert.show(NETWORK_ALERT_TITLE, result.message);
          ownAlert = true;
        }
      } else if (ownAlert) {
        if (deps.alert.isVisible()) deps.alert.hide();
        ownAlert = false;
      }
      remembered = result.status;
    } catch (error) {
      console.warn('[NetworkStatusBanner] Check failed:', error);
    } finally {
      running = false;
    }
  }

  const schedule = () => {
    timer = deps.timers.setTimeout(() => {
      void check();
      schedule();
    }, NETWORK_CHECK_MS);
  };

  return {
    check,
    start(): void {
      void check();
      schedule();
    },
    stop(): void {
      if (timer !== null) deps.timers.clearTimeout(timer);
      timer = null;
    },
  };
}
