// The transport of every instance: builds the request, sends it through the shell (the page's own fetch outside
// it), parses the reply and turns a status outside 200-299 into an HttpError.
import { isOrvel } from '../bridge/platform';
import {
  HttpError,
  requestUrl,
  withoutHeader,
  type HeaderMap,
  type HttpResponse,
  type RequestConfig,
  type Transport,
} from './client';
import { isFormData, NO_BODY_STATUS, sendNative, type Invoke, type NativeReply } from './nativeHttp';
import { realTimers, type Timers } from './timers';

export interface TransportDeps {
  invoke?: Invoke;
  isOrvel(): boolean;
  fetch(input: string, init: RequestInit): Promise<Response>;
  timers: Timers;
  warn(...args: unknown[]): void;
}

export const DEFAULT_TIMEOUT_MS = 30_000;

function bodyAndHeaders(config: RequestConfig): { body: string | FormData | undefined; headers: HeaderMap } {
  const headers: HeaderMap = { ...(config.headers ?? {}) };
  const data = config.data;
  if (data === undefined || data === null) return { body: undefined, headers };
  if (typeof data === 'string') return { body: data, headers };
  if (isFormData(data)) return { body: data, headers: withoutHeader(headers, 'content-type') };
  const hasType = Object.entries(headers).some(([name, value]) => name.toLowerCase() === 'content-type' && value);
  if (!hasType) headers['Content-Type'] = 'application/json';
  return { body: JSON.stringify(data), headers };
}

const pairsOf = (headers: HeaderMap): [string, string][] =>
  Object.entries(headers).filter((entry): entry is [string, string] => entry[1] !== null && entry[1] !== undefined);

async function replyOfFetch(response: Response): Promise<NativeReply> {
  const headers: [string, string][] = [];
  response.headers.forEach((value, name) => headers.push([name, value]));
  return {
    status: response.status,
    statusText: response.statusText,
    headers,
    url: response.url,
    body: await response.text(),
  };
}

function parsedBody(reply: NativeReply): unknown {
  if (NO_BODY_STATUS.has(reply.status)) return '';
  const type = reply.headers.find(([name]) => name.toLowerCase() === 'content-type')?.[1] ?? '';
  if (!type.includes('application/json')) return reply.body ?? '';
  try {
    return JSON.parse(reply.body);
  } catch {
    return reply.body;
  }
}

export function createShellTransport(deps: TransportDeps): Transport {
  let warnedNoShell = false;
  return async (config) => {
    const url = requestUrl(config);
    const method = (config.method ?? 'GET').toUpperCase();
    const { body, headers } = bodyAndHeaders(config);
    const limit = config.timeout ?? DEFAULT_TIMEOUT_MS;
    const abort = new AbortController();
    let timer: unknown;
    const expired = new Promise<never>((_, reject) => {
      timer = deps.timers.setTimeout(() => {
        abort.abort();
        reject(new Error(`timeout of ${limit}ms exceeded`));
      }, limit);
    });
    let reply: NativeReply;
    try {
      let sending: Promise<NativeReply>;
      if (deps.isOrvel()) {
        sending = sendNative({ method, url, headers: pairsOf(headers), body }, deps.invoke);
      } else {
        if (!warnedNoShell) {
          warnedNoShell = true;
          deps.warn('[HttpClient] Shell HTTP is not available; using the page fetch');
        }
        const init: RequestInit = { method, headers: pairsOf(headers), body, signal: abort.signal };
        sending = deps.fetch(url, init).then(replyOfFetch);
      }
      reply = await Promise.race([sending, expired]);
    } catch (failure) {
      const message =
        failure instanceof Error && failure.message
          ? failure.message
          : typeof failure === 'string' && failure
            ? failure
            : 'Network Error';
      throw new HttpError(message, config, { code: 'ERR_NETWORK' });
    } finally {
      deps.timers.clearTimeout(timer);
    }
    const response: HttpResponse = {
      data: parsedBody(reply),
      status: reply.status,
      statusText: reply.statusText ?? '',
      headers: Object.fromEntries((reply.headers ?? []).map(([name, value]) => [name.toLowerCase(), value])),
      config,
    };
    if (reply.status < 200 || reply.status > 299) {
      throw new HttpError(`Request failed with status ${reply.status}`, config, { response });
    }
    return response;
  };
}

export const pageTransportDeps = (): TransportDeps => ({
  isOrvel,
  fetch: (input, init) => globalThis.fetch(input, init),
  timers: realTimers,
  warn: (...args) => console.warn(...args),
});
