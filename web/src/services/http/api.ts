// The request helpers over the named instances, the instances' base addresses, and `serviceFetch`, the fetch of
// the page that goes through the shell.
import { isOrvel } from '../bridge/platform';
import type { HeaderMap } from './client';
import { pageInstances, type InstanceName } from './instances';
import { responseOf, sendNative, type Invoke } from './nativeHttp';

function instance(name: string) {
  const found = (pageInstances() as Record<string, ReturnType<typeof pageInstances>[InstanceName]>)[name];
  if (!found) throw new Error(`Unknown API instance: ${name}`);
  return found;
}

type Params = Record<string, unknown>;

export async function apiGet<T = unknown>(name: string, path: string, params?: Params, headers?: HeaderMap) {
  return (await instance(name).request<T>({ url: path, method: 'GET', params, headers })).data;
}

export async function apiPost<T = unknown>(
  name: string,
  path: string,
  body?: unknown,
  headers?: HeaderMap,
  params?: Params,
) {
  return (await instance(name).request<T>({ url: path, method: 'POST', data: body, headers, params })).data;
}

export async function apiPut<T = unknown>(
  name: string,
  path: string,
  body?: unknown,
  headers?: HeaderMap,
  params?: Params,
) {
  return (await instance(name).request<T>({ url: path, method: 'PUT', data: body, headers, params })).data;
}

export async function apiDelete<T = unknown>(name: string, path: string, params?: Params, headers?: HeaderMap) {
  return (await instance(name).request<T>({ url: path, method: 'DELETE', params, headers })).data;
}

export function getInstanceBaseUrl(name: string, fallback: string): string {
  const found = (pageInstances() as Record<string, { baseURL: string } | undefined>)[name];
  return found?.baseURL || fallback;
}

function headerPairs(headers: HeadersInit | undefined): [string, string][] {
  if (!headers) return [];
  const pairs: [string, string][] = [];
  new Headers(headers).forEach((value, name) => pairs.push([name, value]));
  return pairs;
}

export interface ServiceFetchDeps {
  isOrvel(): boolean;
  invoke?: Invoke;
  fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response>;
}

const pageFetchDeps: ServiceFetchDeps = { isOrvel, fetch: (input, init) => globalThis.fetch(input, init) };

// Outside the shell the page's fetch; inside it form data goes through the multipart command, every other body
// through the raw one. The native reply becomes a standard response.
export async function serviceFetch(
  url: string,
  init: RequestInit = {},
  deps: ServiceFetchDeps = pageFetchDeps,
): Promise<Response> {
  if (!deps.isOrvel()) return deps.fetch(url, init);
  const body = init.body as string | ArrayBuffer | ArrayBufferView | Blob | FormData | null | undefined;
  const binaryOrForm = body !== null && body !== undefined && typeof body !== 'string';
  const method = (init.method ?? (binaryOrForm ? 'POST' : 'GET')).toUpperCase();
  const reply = await sendNative({ method, url, headers: headerPairs(init.headers), body }, deps.invoke);
  return responseOf(reply);
}
