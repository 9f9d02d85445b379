// The three client instances ("neis", "api", "license") and their steps: the bearer on the way out; on errors the
// shared token refresh, the account fallback ("license" only) and network telemetry, in that order.
import { appEventBus } from '../bridge/appEventBus';
import { getMonitoringPlatform } from '../bridge/platform';
import { currentServiceEndpoints, loadServiceEndpoints } from '../endpoints';
import { monitoringLogger, type MonitoringEventInput } from '../monitoring/monitoringLogger';
import { teacherAutoLoginSidecar } from '../storage/autoLoginSidecar';
import { StorageHelper, StorageKeys } from '../storage/storageHelper';
import {
  headerOf,
  HttpClient,
  HttpError,
  isHttpError,
  requestUrl,
  type HttpResponse,
  type RequestConfig,
  type Transport,
} from './client';
import { isBearerExempt, isNeverRefreshed, isTelemetryUrl, isWhiteboardGrantPath, recordableUrl } from './paths';
import { currentAccessToken, isRefreshRunning, REFRESH_TEXTS, refreshTokensOnce, type RefreshOutcome } from './refresh';
import { createShellTransport, DEFAULT_TIMEOUT_MS, pageTransportDeps } from './transport';

export type InstanceName = 'neis' | 'api' | 'license';

const WHITEBOARD_SESSION_KEY = 'whiteboardDeviceSessionV1';
const FALLBACK_DEFAULT_TIMEOUT_MS = 10_000;
const NOT_RECORDED_STATUS = new Set([401, 403, 404, 409]);

export interface InstanceDeps {
  transport: Transport;
  record(severity: 'error', event: MonitoringEventInput): void;
  endpoints(): { serviceUrl: string; accountUrl: string; schoolInfoUrl: string };
  // Resolves once the addresses are known.
  endpointsReady(): Promise<unknown>;
}

// ---- request step

async function whiteboardGrant(): Promise<{ token: string; deviceId: string } | null> {
  const session = await StorageHelper.getItem<Record<string, unknown>>(WHITEBOARD_SESSION_KEY);
  if (typeof session !== 'object' || session === null) return null;
  const token = session.grantToken;
  const grant = session.grant as Record<string, unknown> | undefined;
  const deviceId = typeof grant?.deviceId === 'string' ? grant.deviceId.trim() : '';
  if (typeof token !== 'string' || !token.startsWith('wbg_') || !deviceId) return null;
  return { token, deviceId };
}

async function bearerStep(config: RequestConfig): Promise<RequestConfig> {
  if (isBearerExempt(config.url) || headerOf(config.headers, 'Authorization')) return config;
  const token = await currentAccessToken();
  if (token) return { ...config, headers: { ...config.headers, Authorization: `Bearer ${token}` } };
  if (!isWhiteboardGrantPath(config.url)) return config;
  const grant = await whiteboardGrant();
  if (!grant) return config;
  return {
    ...config,
    whiteboardGrantAuthenticated: true,
    headers: { ...config.headers, Authorization: `Bearer ${grant.token}`, 'X-Device-ID': grant.deviceId },
  };
}

// ---- refresh step

// A refresh that the service itself refused ends the teacher's session; other failures keep the tokens.
async function endSessionAfterRefusedRefresh(outcome: RefreshOutcome): Promise<void> {
  if (outcome.ok || (outcome.status !== 401 && outcome.status !== 403)) return;
  await StorageHelper.removeItem(StorageKeys.accessToken);
  await StorageHelper.removeItem(StorageKeys.refreshToken);
  await StorageHelper.removeItem(StorageKeys.teacherEmail);
  await teacherAutoLoginSidecar.clear();
  appEventBus.emit('auth-logout', { reason: 'token_refresh_failed' });
}

// The current access token when it is not the one the request was sent with; null otherwise.
async function replacedSince(config: RequestConfig): Promise<string | null> {
  const current = await currentAccessToken();
  const sentWith = headerOf(config.headers, 'Authorization');
  return current && sentWith && sentWith !== `Bearer ${current}` ? current : null;
}

function refreshStep(transport: Transport) {
  return async (error: unknown, client: HttpClient): Promise<HttpResponse> => {
    if (!isHttpError(error) || error.response?.status !== 401) throw error;
    const config = error.config;
    if (config.retried || config.whiteboardGrantAuthenticated || isNeverRefreshed(config.url)) throw error;
    const resendWith = (token: string) =>
      client.request({ ...config, retried: true, headers: { ...config.headers, Authorization: `Bearer ${token}` } });
    const joining = isRefreshRunning();
    // A 401 that arrives after the shared refresh already replaced the token this request was sent with: send it
    // again with the new token instead of rotating the pair a second time.
    const newer = joining ? null : await replacedSince(config);
    if (newer && !isRefreshRunning()) return resendWith(newer);
    const outcome = await refreshTokensOnce(transport, config.baseURL ?? client.baseURL);
    if (!outcome.ok) {
      // A plain error: the queued request's own 401 was already answered, nothing new to record as network failure.
      if (joining) throw Object.assign(new Error(REFRESH_TEXTS.queuedFailed), { config });
      await endSessionAfterRefusedRefresh(outcome);
      throw error;
    }
    return resendWith(outcome.accessToken);
  };
}

// ---- fallback step ("license" only)

const hasSuccessField = (data: unknown) =>
  typeof data === 'object' && data !== null && !Array.isArray(data) && 'success' in data;

function wantsFallback(error: HttpError): boolean {
  const response = error.response;
  if (!response) return true;
  const { status } = response;
  if (status === 429) return false;
  if (status >= 500 && status <= 599) return true;
  return (status === 403 || status === 404) && !hasSuccessField(response.data);
}

function fallbackStep(transport: Transport, fallbackBases: () => string[]) {
  return async (error: unknown, client: HttpClient): Promise<HttpResponse> => {
    if (!isHttpError(error) || error.config.fallbackTried || !wantsFallback(error)) throw error;
    const config = error.config;
    const path = config.url.startsWith('/') ? config.url : `/${config.url}`;
    for (const base of fallbackBases()) {
      try {
        return await transport({
          ...config,
          baseURL: undefined,
          url: `${base.replace(/\/$/, '')}${path}`,
          fallbackTried: true,
          timeout: config.timeout ?? client.timeout ?? FALLBACK_DEFAULT_TIMEOUT_MS,
        });
      } catch (failure) {
        console.warn(`[HttpClient] Fallback ${base} failed:`, failure instanceof Error ? failure.message : failure);
      }
    }
    config.fallbackTried = true;
    throw error;
  };
}

// ---- telemetry step

function telemetryStep(record: InstanceDeps['record']) {
  return async (error: unknown): Promise<HttpResponse> => {
    if (!isHttpError(error) || !error.request) throw error;
    const url = recordableUrl(requestUrl(error.config));
    if (isTelemetryUrl(requestUrl(error.config))) throw error;
    const method = error.request.method;
    const response = error.response;
    if (response && !NOT_RECORDED_STATUS.has(response.status)) {
      const { status, statusText } = response;
      record('error', {
        module: 'network',
        eventCode: status >= 500 ? 'NETWORK_HTTP_5XX' : 'NETWORK_HTTP_ERROR',
        message: `HTTP ${status} ${statusText} ${method} ${url}`.replace(/\s+/g, ' '),
        origin: 'js-network',
        context: { extra: { url, method, status, statusText, platform: getMonitoringPlatform() } },
      });
    } else if (!response) {
      record('error', {
        module: 'network',
        eventCode: 'NETWORK_NO_RESPONSE',
        message: 'Network request failed without response',
        origin: 'js-network',
        context: { extra: { url, method, platform: getMonitoringPlatform() } },
      });
    }
    throw error;
  };
}

// ---- the instances

function createInstances(deps: InstanceDeps): Record<InstanceName, HttpClient> {
  const limits = (baseURL: () => string) => () => ({ baseURL: baseURL(), timeout: DEFAULT_TIMEOUT_MS });
  const service = () => deps.endpoints().serviceUrl.replace(/\/+$/, '');
  const client = (name: InstanceName, baseURL: () => string) =>
    new HttpClient(name, limits(baseURL), deps.transport, deps.endpointsReady);
  const neis = client('neis', () => deps.endpoints().schoolInfoUrl);
  const api = client('api', () => `${service()}/api/v1`);
  const license = client('license', () => `${service()}/api/v1/license`);
  for (const client of [api, license]) client.requestSteps.push(bearerStep);
  api.errorSteps.push(refreshStep(deps.transport));
  license.errorSteps.push(
    refreshStep(deps.transport),
    fallbackStep(deps.transport, () => [`${deps.endpoints().accountUrl.replace(/\/+$/, '')}/api/v1`]),
  );
  for (const client of [neis, api, license]) client.errorSteps.push(telemetryStep(deps.record));
  return { neis, api, license };
}

const pageInstanceDeps = (): InstanceDeps => ({
  transport: createShellTransport(pageTransportDeps()),
  record: (severity, event) => void monitoringLogger.log(severity, event),
  endpoints: currentServiceEndpoints,
  endpointsReady: loadServiceEndpoints,
});

let instances: Record<InstanceName, HttpClient> | null = null;
let pageDeps: InstanceDeps | null = null;

export function pageInstances(): Record<InstanceName, HttpClient> {
  pageDeps ??= pageInstanceDeps();
  instances ??= createInstances(pageDeps);
  return instances;
}

// The shared refresh, for the sign-in service: joins the response step's refresh when one runs.
export async function refreshAuthTokens(): Promise<RefreshOutcome> {
  pageDeps ??= pageInstanceDeps();
  await pageDeps.endpointsReady();
  return refreshTokensOnce(pageDeps.transport, pageInstances().api.baseURL);
}

/** @internal For tests: instances over the given dependencies. */
export function setInstanceDepsForTests(deps: InstanceDeps | null): void {
  pageDeps = deps;
  instances = null;
}
