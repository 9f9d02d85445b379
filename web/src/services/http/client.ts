// A small HTTP client with request and response steps. One client per named instance; the steps of an instance run
// in order: request steps before sending, then on an error each error step in turn (a step either answers the
// request with a response or passes an error on). Single page thread.

export type HeaderMap = Record<string, string | null | undefined>;

export interface RequestConfig {
  url: string;
  method?: string;
  baseURL?: string;
  headers?: HeaderMap;
  params?: Record<string, unknown>;
  data?: unknown;
  timeout?: number;
  // Marks set by the response steps.
  retried?: boolean;
  whiteboardGrantAuthenticated?: boolean;
  fallbackTried?: boolean;
}

export interface HttpResponse<T = unknown> {
  data: T;
  status: number;
  statusText: string;
  headers: Record<string, string>;
  config: RequestConfig;
}

export class HttpError extends Error {
  readonly isHttpError = true;
  code?: string;
  config: RequestConfig;
  response?: HttpResponse;
  // Present when the request was sent (with or without an answer).
  request?: { url: string; method: string };

  constructor(message: string, config: RequestConfig, options: { code?: string; response?: HttpResponse } = {}) {
    super(message);
    this.name = 'HttpError';
    this.config = config;
    this.code = options.code;
    this.response = options.response;
    this.request = { url: requestUrl(config), method: (config.method ?? 'GET').toUpperCase() };
  }
}

export const isHttpError = (value: unknown): value is HttpError =>
  typeof value === 'object' && value !== null && (value as HttpError).isHttpError === true;

export type Transport = (config: RequestConfig) => Promise<HttpResponse>;
export type RequestStep = (config: RequestConfig) => Promise<RequestConfig>;
export type ErrorStep = (error: unknown, client: HttpClient) => Promise<HttpResponse>;

// The full address of a request: an absolute URL as it is, else base + "/" + path; non-null query values appended.
export function requestUrl(config: RequestConfig): string {
  const path = config.url ?? '';
  let url = path.startsWith('http')
    ? path
    : `${(config.baseURL ?? '').replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
  for (const [name, value] of Object.entries(config.params ?? {})) {
    if (value === null || value === undefined) continue;
    url += `${url.includes('?') ? '&' : '?'}${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`;
  }
  return url;
}

// A header's value by name, in any case.
export function headerOf(headers: HeaderMap | undefined, name: string): string | null | undefined {
  const wanted = name.toLowerCase();
  for (const [key, value] of Object.entries(headers ?? {})) if (key.toLowerCase() === wanted) return value;
  return undefined;
}

export function withoutHeader(headers: HeaderMap | undefined, name: string): HeaderMap {
  const wanted = name.toLowerCase();
  return Object.fromEntries(Object.entries(headers ?? {}).filter(([key]) => key.toLowerCase() !== wanted));
}

export class HttpClient {
  readonly requestSteps: RequestStep[] = [];
  readonly errorSteps: ErrorStep[] = [];

  constructor(
    readonly name: string,
    private readonly defaults: () => { baseURL: string; timeout: number },
    private readonly transport: Transport,
    // Awaited before each request (the page's addresses are read once, on first use).
    private readonly ready: () => Promise<unknown> = async () => undefined,
  ) {}

  get baseURL(): string {
    return this.defaults().baseURL;
  }

  get timeout(): number {
    return this.defaults().timeout;
  }

  async request<T = unknown>(input: RequestConfig): Promise<HttpResponse<T>> {
    await this.ready();
    const defaults = this.defaults();
    let config: RequestConfig = {
      ...input,
      baseURL: input.baseURL ?? defaults.baseURL,
      timeout: input.timeout ?? defaults.timeout,
      headers: { ...(input.headers ?? {}) },
    };
    for (const step of this.requestSteps) config = await step(config);
    try {
      return (await this.transport(config)) as HttpResponse<T>;
    } catch (first) {
      let error: unknown = first;
      for (const step of this.errorSteps) {
        try {
          return (await step(error, this)) as HttpResponse<T>;
        } catch (next) {
          error = next;
        }
      }
      throw error;
    }
  }
}
