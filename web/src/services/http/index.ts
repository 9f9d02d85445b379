// The service HTTP layer: named instances, request helpers, the shell-aware fetch and the shared token refresh.
export { apiGet, apiPost } from './api';
export { setupFetchInterceptor } from './fetchInterceptor';
