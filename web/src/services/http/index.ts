// The service HTTP layer: named instances, request helpers, the shell-aware fetch and the shared token refresh.
export { HttpClient, HttpError, isHttpError, type HttpResponse, type RequestConfig } from './client';
export { apiDelete, apiGet, apiPost, apiPut, getInstanceBaseUrl, serviceFetch } from './api';
export { refreshAuthTokens, type InstanceName } from './instances';
export { REFRESH_TEXTS, type RefreshOutcome } from './refresh';
export { setupFetchInterceptor } from './fetchInterceptor';
