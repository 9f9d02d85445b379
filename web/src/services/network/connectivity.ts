// Whether the classroom service can be reached: its health path answers (any status below 500 means the service
// answered), the service fails or stays silent, or the machine is offline altogether. The checked variant looks
// once more after 3 s before it reports a doubtful answer. Single page thread; time injected.
import { pageInstances } from '../http/instances';
import { realTimers, type Timers } from '../http/timers';

export const CONNECTIVITY_TIMEOUT_MS = 3_000;
const RECHECK_DELAY_MS = 3_000;
// The product's Korean name, as the service-unreachable message names it.
const PRODUCT_NAME_KO = 'Tovanta';

export type ConnectivityStatus = 'service_ready' | 'service_unreachable' | 'link_only' | 'offline';

export const CONNECTIVITY_MESSAGES: Record<ConnectivityStatus, string> = {
  service_ready: '',
  link_only: 'Wi-Fi는 연결되어 있지만 인터넷을 사용할 수 없습니다.',
  service_unreachable: `인터넷 연결 또는 ${PRODUCT_NAME_KO} 서버 상태를 확인해 주세요.`,
  offline: '네트워크에 연결되어 있지 않습니다.',
};

export interface ConnectivityResult {
  isConnected: boolean;
  status: ConnectivityStatus;
  message: string;
}

export interface ConnectivityDeps {
  // GET on the service; resolves with the HTTP status, or null when no answer came within the time-out.
  getStatus(
    path: string,
    params: Record<string, unknown>,
    headers: Record<string, string>,
    timeoutMs: number,
  ): Promise<number | null>;
  // The browser's own view of the link (navigator.onLine).
  isOnline(): boolean;
  timers: Timers;
}

const resultOf = (status: ConnectivityStatus): ConnectivityResult => ({
  isConnected: status === 'service_ready',
  status,
  message: CONNECTIVITY_MESSAGES[status],
});

export function createConnectivityCheck(deps: ConnectivityDeps) {
  async function checkConnectivity(): Promise<ConnectivityResult> {
    if (!deps.isOnline()) return resultOf('offline');
    let status: number | null;
    try {
      status = await deps.getStatus(
        '/proxy/health',
        { _connectivityCheck: deps.timers.now() },
        { 'Cache-Control': 'no-cache', Pragma: 'no-cache' },
        CONNECTIVITY_TIMEOUT_MS,
      );
    } catch {
      status = null;
    }
    if (status !== null) return resultOf(status < 500 ? 'service_ready' : 'service_unreachable');
    return resultOf(deps.isOnline() ? 'service_unreachable' : 'link_only');
  }

  async function checkConnectivityChecked(): Promise<ConnectivityResult> {
    const first = await checkConnectivity();
    if (first.isConnected || first.status === 'offline') return first;
    await new Promise<void>((resolve) => deps.timers.setTimeout(resolve, RECHECK_DELAY_MS));
    return checkConnectivity();
  }

  // Before a join: fails with the offline message when the browser reports itself offline.
  function assertOnlineBeforeJoin(): void {
    if (!deps.isOnline()) throw new Error(CONNECTIVITY_MESSAGES.offline);
  }

  return { checkConnectivity, checkConnectivityChecked, assertOnlineBeforeJoin };
}

let page: ReturnType<typeof createConnectivityCheck> | null = null;

// The page's check, against the service's own address.
export function pageConnectivity() {
  page ??= createConnectivityCheck({
    getStatus: async (path, params, headers, timeoutMs) => {
      try {
        return (await pageInstances().api.request({ url: path, method: 'GET', params, headers, timeout: timeoutMs }))
          .status;
      } catch (error) {
        const status = (error as { response?: { status?: unknown } }).response?.status;
        return typeof status === 'number' ? status : null;
      }
    },
    isOnline: () => typeof navigator === 'undefined' || navigator.onLine !== false,
    timers: realTimers,
  });
  return page;
}
