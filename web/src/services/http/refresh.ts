// The one token refresh of the page. Whoever needs new tokens (the response step after a 401, the sign-in
// service's ensureFreshAuthToken) joins the refresh that is running, or starts it. Single page thread.
import { authTokenSource } from '../contracts/authTokenSource';
import { StorageHelper, StorageKeys } from '../storage/storageHelper';
import { isHttpError, type Transport } from './client';

const REFRESH_TIMEOUT_MS = 10_000;
export const REFRESH_TEXTS = {
  noRefreshToken: '리프레시 토큰이 없습니다.',
  badReply: '서버 응답 형식이 올바르지 않습니다.',
  noPair: '토큰 갱신 응답에서 유효한 토큰을 찾을 수 없습니다.',
  queuedFailed: '토큰 갱신에 실패했습니다.',
} as const;

export type RefreshOutcome =
  | { ok: true; accessToken: string; refreshToken: string }
  // `status`: the service's answer to the refresh call, when it answered with an error status.
  | { ok: false; reason: string; status?: number };

const text = (value: unknown): string | null => (typeof value === 'string' && value ? value : null);

// The pair from a refresh reply, in the shapes the service has used.
function pairOfReply(data: unknown): { accessToken: string; refreshToken: string } | string {
  let reply = data;
  if (typeof reply === 'string') {
    try {
      reply = JSON.parse(reply);
    } catch {
      return REFRESH_TEXTS.badReply;
    }
  }
  if (typeof reply !== 'object' || reply === null || Array.isArray(reply)) return REFRESH_TEXTS.badReply;
  const body = reply as Record<string, unknown>;
  let access = text(body.accessToken);
  let refresh = text(body.refreshToken);
  if (!(access && refresh)) {
    access = text(body.access_token);
    refresh = text(body.refresh_token);
  }
  if (!(access && refresh) && typeof body.access_token === 'object' && body.access_token !== null) {
    const nested = body.access_token as Record<string, unknown>;
    access = text(nested.accessToken) ?? text(body.accessToken);
    refresh = text(nested.refreshToken) ?? text(body.refreshToken);
  }
  return access && refresh ? { accessToken: access, refreshToken: refresh } : REFRESH_TEXTS.noPair;
}

async function currentRefreshToken(): Promise<string | null> {
  const pair = await authTokenSource.currentPair().catch(() => null);
  return pair?.refreshToken || (await StorageHelper.getItem<string>(StorageKeys.refreshToken)) || null;
}

export async function currentAccessToken(): Promise<string | null> {
  const pair = await authTokenSource.currentPair().catch(() => null);
  return pair?.accessToken || (await StorageHelper.getItem<string>(StorageKeys.accessToken)) || null;
}

// The refresh address for a request's base URL: "/license" and trailing "/" removed, then "/license/token/refresh".
const refreshUrlFor = (baseURL: string): string =>
  `${baseURL.replace(/\/+$/, '').replace(/\/license$/, '')}/license/token/refresh`;

async function runRefresh(transport: Transport, baseURL: string): Promise<RefreshOutcome> {
  const refreshToken = await currentRefreshToken();
  if (!refreshToken) return { ok: false, reason: REFRESH_TEXTS.noRefreshToken };
  let outcome: RefreshOutcome;
  try {
    const response = await transport({
      url: refreshUrlFor(baseURL),
      method: 'GET',
      headers: { 'X-Refresh-Token': `Bearer ${refreshToken}` },
      timeout: REFRESH_TIMEOUT_MS,
    });
    const pair = pairOfReply(response.data);
    outcome = typeof pair === 'string' ? { ok: false, reason: pair } : { ok: true, ...pair };
  } catch (error) {
    const status = isHttpError(error) ? error.response?.status : undefined;
    outcome = { ok: false, reason: error instanceof Error ? error.message : String(error), status };
  }
  if (!outcome.ok) {
    console.warn('[HttpClient] Token refresh failed:', outcome.reason);
    return outcome;
  }
  authTokenSource.putRefreshedPair(outcome.accessToken, outcome.refreshToken);
  // A teacher who did not choose to stay signed in must not be signed in by the next start.
  if (authTokenSource.storesRotatedPair?.()) {
    await StorageHelper.persistRotatedTeacherAuth(outcome.accessToken, outcome.refreshToken);
  } else {
    await StorageHelper.replaceTeacherSessionRecoveryAuthIfStored(outcome.accessToken, outcome.refreshToken);
  }
  return outcome;
}

let running: Promise<RefreshOutcome> | null = null;

export const isRefreshRunning = (): boolean => running !== null;

// Starts the refresh, or joins the one that is running; every caller gets the same outcome.
export function refreshTokensOnce(transport: Transport, baseURL: string): Promise<RefreshOutcome> {
  running ??= runRefresh(transport, baseURL).finally(() => {
    running = null;
  });
  return running;
}
