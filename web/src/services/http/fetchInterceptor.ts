// Wraps the page's own fetch once: slow calls, server errors and failures become network telemetry. Telemetry
// uploads pass untouched, so that their failures cannot feed themselves.
import { monitoringLogger, type MonitoringEventInput } from '../monitoring/monitoringLogger';
import { isTelemetryUrl, recordableUrl } from './paths';

const SLOW_MS = 5_000;

export interface FetchInterceptorDeps {
  target: { fetch: typeof fetch };
  now(): number;
  record(severity: 'info' | 'error', event: MonitoringEventInput): void;
}

const urlOf = (input: RequestInfo | URL): string =>
  typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;

const installed = new WeakSet<object>();

export function setupFetchInterceptor(
  deps: FetchInterceptorDeps = {
    target: globalThis,
    now: () => Date.now(),
    record: (severity, event) => void monitoringLogger.log(severity, event),
  },
): void {
  if (installed.has(deps.target)) return;
  installed.add(deps.target);
  const original = deps.target.fetch.bind(deps.target);
  deps.target.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const rawUrl = urlOf(input);
    if (isTelemetryUrl(rawUrl)) return original(input, init);
    const url = recordableUrl(rawUrl);
    const method = init?.method ?? (typeof input === 'object' && 'method' in input ? input.method : 'GET');
    const started = deps.now();
    try {
      const response = await original(input, init);
      const duration = deps.now() - started;
      const context = { extra: { url, method, duration, status: response.status } };
      if (duration > SLOW_MS) {
        deps.record('info', {
          module: 'network',
          eventCode: 'NETWORK_SLOW_REQUEST',
          message: `Slow request detected: ${url}`,
          origin: 'js-network',
          context,
        });
      }
      if (response.status >= 500) {
        deps.record('error', {
          module: 'network',
          eventCode: 'NETWORK_FETCH_5XX',
          message: `Server error: ${response.status} ${response.statusText}`,
          origin: 'js-network',
          context,
        });
      }
      return response;
    } catch (error) {
      deps.record('error', {
        module: 'network',
        eventCode: 'NETWORK_FETCH_FAILED',
        message: `Fetch failed: ${url}`,
        error: error instanceof Error ? error : undefined,
        origin: 'js-network',
        context: { extra: { url, method, duration: deps.now() - started } },
      });
      throw error;
    }
  };
}
