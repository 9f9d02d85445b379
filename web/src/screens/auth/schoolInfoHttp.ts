// The requests of the sign-in screens go through two named clients: "neis" (the school-information open API) and
// "license" (the service's license base). Tests hand in their own pair; the page uses the shared instances.
import { apiGet, apiPost } from '../../services/http';
import type { HeaderMap } from '../../services/http/client';

export type ClientName = 'neis' | 'license';

export interface AuthHttp {
  get<T = unknown>(client: ClientName, path: string, params?: Record<string, unknown>): Promise<T>;
  post<T = unknown>(client: ClientName, path: string, body?: unknown, headers?: HeaderMap): Promise<T>;
}

export const pageAuthHttp: AuthHttp = {
  get: (client, path, params) => apiGet(client, path, params),
  post: (client, path, body, headers) => apiPost(client, path, body, headers),
};

// The open API's key is a build setting; it goes out only as a request parameter and is never logged.
export function schoolInfoServiceKey(): string {
  return (import.meta.env.VORDA_APP_NEIS_SERVICE_KEY ?? '').trim();
}
