// The page's link catalogue and favourite links, on the license base.
import { apiDelete, apiGet, apiPost, apiPut } from '../http/api';
import { createSharedUrlService } from './sharedUrlService';

export const SharedUrlService = createSharedUrlService({
  get: (path, params) => apiGet('license', path, params),
  post: (path, body) => apiPost('license', path, body),
  put: (path, body) => apiPut('license', path, body),
  delete: (path) => apiDelete('license', path),
});
