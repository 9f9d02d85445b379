// Shared pieces of the sign-in service tests: service failures in the HTTP layer's form and a way to let pending
// promise steps run while the fake clock stands still.
import { HttpError, type HttpResponse } from '../services/http/client';

export function serviceFailure(
  status: number,
  code?: string,
  options: { headers?: Record<string, string>; message?: string; extra?: Record<string, unknown> } = {},
): HttpError {
  const config = { url: '/test', method: 'POST' };
  const data = {
    success: false,
    message: options.message ?? code ?? `HTTP ${status}`,
    data: { ...(code ? { code } : {}), message: options.message ?? code, ...options.extra },
  };
  const response: HttpResponse = { data, status, statusText: '', headers: options.headers ?? {}, config };
  return new HttpError(`Request failed with status ${status}`, config, { response });
}

// A request that never got an answer.
export const networkFailure = () => new HttpError('Network Error', { url: '/test' }, { code: 'ERR_NETWORK' });

// Lets every already-resolved promise step run (no time passes).
export async function settle(rounds = 50): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
