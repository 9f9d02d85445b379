// The school's link catalogue and the signed-in teacher's favourite links on the license base. The service's snake
// case keys become camel case through plain objects and lists. Reads answer an empty list (or null) on failure and
// log; writes raise, so that the screens can say what went wrong.
import { isHttpError } from '../http/client';

export type SharedUrlType = 'normal' | 'auto_login' | 'smart_login' | 'pin_room';

export interface SignInConfig {
  enabled?: boolean;
  loginPageUrl?: string;
  username?: string;
  password?: string;
  homePageUrl?: string;
  timing?: unknown;
  formSelectors?: unknown;
}

export interface LoginConfigPair {
  teacherConfig?: SignInConfig;
  studentConfig?: SignInConfig;
}

export interface SharedUrl {
  id: number;
  url: string;
  name: string;
  description?: string;
  faviconUrl?: string | null;
  categoryId?: number | null;
  type: SharedUrlType;
  isActive?: boolean;
  createdAt?: string;
  updatedAt?: string;
  autoLoginConfig?: LoginConfigPair;
  smartLoginConfig?: LoginConfigPair;
  pinRoomConfig?: unknown;
}

export interface FavoriteUrl {
  id: number;
  sharedUrlId?: number | null;
  url: string;
  name: string;
  description?: string;
  faviconUrl?: string | null;
  sortOrder?: number;
  createdAt?: string;
  updatedAt?: string;
}

export interface UrlCategory {
  id: number;
  name: string;
  sortOrder?: number;
}

export interface FavoriteInput {
  url: string;
  name: string;
  description?: string;
  faviconUrl?: string | null;
}

export interface SharedUrlHttp {
  get(path: string, params?: Record<string, unknown>): Promise<unknown>;
  post(path: string, body?: unknown): Promise<unknown>;
  put(path: string, body?: unknown): Promise<unknown>;
  delete(path: string): Promise<unknown>;
}

export const TAG = '[SharedUrlService]';
export const FAVORITE_URL_ALREADY_EXISTS = 'FAVORITE_URL_ALREADY_EXISTS';

const camel = (key: string) => key.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());

const isPlain = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && Object.getPrototypeOf(value) === Object.prototype;

/** Snake case keys to camel case, through plain objects and lists; everything else as it is. */
export function camelize(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(camelize);
  if (!isPlain(value)) return value;
  return Object.fromEntries(Object.entries(value).map(([key, inner]) => [camel(key), camelize(inner)]));
}

// A reply counts only with `success` true and a `data` member.
function dataOf(reply: unknown): unknown {
  if (!isPlain(reply) || reply.success !== true || !('data' in reply) || reply.data === undefined) return undefined;
  return camelize(reply.data);
}

function favoritesOf(reply: unknown): FavoriteUrl[] {
  if (Array.isArray(reply)) return camelize(reply) as FavoriteUrl[];
  if (!isPlain(reply)) return [];
  const data = reply.data;
  if (isPlain(data) && Array.isArray(data.favorites)) return camelize(data.favorites) as FavoriteUrl[];
  if (Array.isArray(data)) return camelize(data) as FavoriteUrl[];
  if (Array.isArray(reply.favorites)) return camelize(reply.favorites) as FavoriteUrl[];
  return [];
}

const favoriteBody = (input: Partial<FavoriteInput>) => ({
  url: input.url,
  name: input.name,
  description: input.description,
  favicon_url: input.faviconUrl,
});

export function createSharedUrlService(http: SharedUrlHttp, log: Pick<Console, 'error' | 'warn'> = console) {
  async function readList<T>(what: string, path: string, params?: Record<string, unknown>): Promise<T[]> {
    try {
      const data = dataOf(await http.get(path, params));
      return Array.isArray(data) ? (data as T[]) : [];
    } catch (error) {
      log.error(`${TAG} Failed to ${what}:`, error);
      return [];
    }
  }
  async function readOne<T>(what: string, path: string): Promise<T | null> {
    try {
      const data = dataOf(await http.get(path));
      return isPlain(data) ? (data as T) : null;
    } catch (error) {
      log.error(`${TAG} Failed to ${what}:`, error);
      return null;
    }
  }
  const id = (value: number | string) => encodeURIComponent(String(value));

  return {
    getSharedUrls: () => readList<SharedUrl>('get shared URLs', '/shared-urls'),
    getSharedUrlsByCategory: (category: number | string) =>
      readList<SharedUrl>('get shared URLs by category', `/shared-urls/category/${id(category)}`),
    getSharedUrl: (urlId: number | string) => readOne<SharedUrl>('get shared URL', `/shared-urls/${id(urlId)}`),
    searchSharedUrls: (text: string) => readList<SharedUrl>('search shared URLs', '/shared-urls/search', { q: text }),
    getCategories: () => readList<UrlCategory>('get categories', '/shared-urls/categories'),
    async hideUrl(urlId: number | string): Promise<boolean> {
      return dataOf(await http.post(`/user/shared-urls/${id(urlId)}/hide`)) !== undefined;
    },
    async unhideUrl(urlId: number | string): Promise<boolean> {
      return dataOf(await http.delete(`/user/shared-urls/${id(urlId)}/hide`)) !== undefined;
    },
    getHiddenUrlIds: () => readList<number>('get hidden URL ids', '/user/hidden-urls'),
    /** Unlike the other reads, a failure is raised: the screens tell a load failure from an empty list. */
    async getUserFavorites(): Promise<FavoriteUrl[]> {
      try {
        return favoritesOf(await http.get('/user/favorites'));
      } catch (error) {
        log.error(`${TAG} Failed to get user favorites:`, error);
        throw error;
      }
    },
    getUserFavorite: (favoriteId: number | string) =>
      readOne<FavoriteUrl>('get user favorite', `/user/favorites/${id(favoriteId)}`),
    async addFavorite(input: FavoriteInput): Promise<FavoriteUrl | null> {
      try {
        const data = dataOf(await http.post('/user/favorites', favoriteBody(input)));
        return isPlain(data) ? (data as unknown as FavoriteUrl) : null;
      } catch (error) {
        log.error(`${TAG} Failed to add favorite:`, error);
        if (isHttpError(error) && error.response?.status === 409)
          throw new Error(FAVORITE_URL_ALREADY_EXISTS, { cause: error });
        throw error;
      }
    },
    async updateFavorite(favoriteId: number | string, fields: Partial<FavoriteInput>): Promise<FavoriteUrl | null> {
      const data = dataOf(await http.put(`/user/favorites/${id(favoriteId)}`, favoriteBody(fields)));
      return isPlain(data) ? (data as unknown as FavoriteUrl) : null;
    },
    async deleteFavorite(favoriteId: number | string): Promise<boolean> {
      const reply = await http.delete(`/user/favorites/${id(favoriteId)}`);
      return isPlain(reply) && typeof reply.message === 'string' && reply.message !== '';
    },
    async reorderFavorites(items: { id: number; sortOrder: number }[]): Promise<boolean> {
      const body = { items: items.map((item) => ({ id: item.id, sort_order: item.sortOrder })) };
      return dataOf(await http.post('/user/favorites/reorder', body)) !== undefined;
    },
    admin: {
      list: () => readList<SharedUrl>('get admin shared URLs', '/admin/shared-urls'),
      create: async (body: Record<string, unknown>) => dataOf(await http.post('/admin/shared-urls', body)),
      update: async (urlId: number | string, body: Record<string, unknown>) =>
        dataOf(await http.put(`/admin/shared-urls/${id(urlId)}`, body)),
      remove: async (urlId: number | string) => dataOf(await http.delete(`/admin/shared-urls/${id(urlId)}`)),
      createCategory: async (body: Record<string, unknown>) =>
        dataOf(await http.post('/admin/shared-urls/categories', body)),
      updateCategory: async (categoryId: number | string, body: Record<string, unknown>) =>
        dataOf(await http.put(`/admin/shared-urls/categories/${id(categoryId)}`, body)),
      removeCategory: async (categoryId: number | string) =>
        dataOf(await http.delete(`/admin/shared-urls/categories/${id(categoryId)}`)),
    },
  };
}

export type SharedUrlService = ReturnType<typeof createSharedUrlService>;
