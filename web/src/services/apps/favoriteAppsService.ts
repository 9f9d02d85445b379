// The favourite-apps calls on the "api" instance: the catalogue, its categories, and the signed-in teacher's ordered
// favourites. A reply counts only with status "success" (and its data where data is expected); 401 and, on adding,
// 409 become errors with their own codes. Every failure is logged under the service's tag and thrown.
import { apiDelete, apiGet, apiPost, apiPut } from '../http/api';
import { localizedName, type AppCategory, type CatalogApp, type FavoriteApp } from './appInfo';

const TAG = '[FavoriteAppsService]';

export interface AppsHttp {
  get<T = unknown>(path: string, params?: Record<string, unknown>): Promise<T>;
  post<T = unknown>(path: string, body?: unknown): Promise<T>;
  put<T = unknown>(path: string, body?: unknown): Promise<T>;
  delete<T = unknown>(path: string): Promise<T>;
}

const pageHttp: AppsHttp = {
  get: (path, params) => apiGet('api', path, params),
  post: (path, body) => apiPost('api', path, body),
  put: (path, body) => apiPut('api', path, body),
  delete: (path) => apiDelete('api', path),
};

export class FavoriteAppsError extends Error {
  constructor(
    message: string,
    readonly code: 'AUTH_REQUIRED' | 'ALREADY_EXISTS',
    readonly status: number,
  ) {
    super(message);
    this.name = 'FavoriteAppsError';
  }
}

export const AUTH_REQUIRED = 'FAVORITE_APPS_AUTH_REQUIRED';
export const ALREADY_EXISTS = 'FAVORITE_APPS_ALREADY_EXISTS';

type Reply = { status?: unknown; data?: Record<string, unknown> | null };

const statusOf = (error: unknown): number | null => {
  const status = (error as { response?: { status?: unknown } } | null)?.response?.status;
  return typeof status === 'number' ? status : null;
};

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

function categoryOf(raw: Record<string, unknown>): AppCategory {
  const id = String(raw.category_id ?? '');
  return {
    category: id,
    count: Number(raw.app_count) || 0,
    categoryName: localizedName(raw.name_i18n, id),
    icon: typeof raw.icon === 'string' ? raw.icon : '',
  };
}

export function createFavoriteAppsService(http: AppsHttp = pageHttp, log: Pick<Console, 'error'> = console) {
  // Runs one call; `favorite` calls map a 401 (and `conflict` a 409) to their own errors.
  async function call<T>(
    failure: string,
    request: () => Promise<Reply>,
    pick: ((data: Record<string, unknown>) => T) | null,
    mapping: { favorite?: boolean; conflict?: boolean } = {},
  ): Promise<T> {
    let reply: Reply;
    try {
      reply = (await request()) ?? {};
    } catch (error) {
      log.error(`${TAG} ${failure}:`, error);
      const status = statusOf(error);
      if (mapping.favorite && status === 401) throw new FavoriteAppsError(AUTH_REQUIRED, 'AUTH_REQUIRED', 401);
      if (mapping.conflict && status === 409) throw new FavoriteAppsError(ALREADY_EXISTS, 'ALREADY_EXISTS', 409);
      throw error instanceof Error ? error : new Error(failure);
    }
    const data = reply.data;
    if (reply.status !== 'success' || (pick && (typeof data !== 'object' || data === null))) {
      log.error(`${TAG} ${failure}:`, reply);
      throw new Error(failure);
    }
    return pick ? pick(data as Record<string, unknown>) : (undefined as T);
  }

  return {
    getAllApps: (category?: string) =>
      call(
        'Failed to fetch apps',
        () => http.get<Reply>('/admin/apps/catalog', category ? { category } : undefined),
        (data) => list<CatalogApp>(data.apps),
      ),
    getCategories: () =>
      call(
        'Failed to fetch categories',
        () => http.get<Reply>('/admin/apps/categories'),
        (data) => list<Record<string, unknown>>(data.categories).map(categoryOf),
      ),
    getTeacherFavorites: () =>
      call(
        'Failed to fetch favorites',
        () => http.get<Reply>('/admin/apps/teacher/favorites'),
        (data) => list<FavoriteApp>(data.favorites),
        { favorite: true },
      ),
    addFavoriteApp: (appId: string) =>
      call(
        'Failed to add favorite',
        () => http.post<Reply>('/admin/apps/teacher/favorites', { app_id: appId }),
        (data) => data.favorite as FavoriteApp,
        { favorite: true, conflict: true },
      ),
    removeFavoriteApp: (favoriteId: string) =>
      call<void>(
        'Failed to remove favorite',
        () => http.delete<Reply>(`/admin/apps/teacher/favorites/${favoriteId}`),
        null,
        { favorite: true },
      ),
    reorderFavorites: (appIds: string[]) =>
      call<void>(
        'Failed to reorder favorites',
        () => http.put<Reply>('/admin/apps/teacher/favorites/reorder', { app_ids: appIds }),
        null,
        { favorite: true },
      ),
  };
}

export type FavoriteAppsService = ReturnType<typeof createFavoriteAppsService>;
