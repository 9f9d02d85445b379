// Records of the local collections and favourites, as stored in local storage.

import type { SyncStatus } from '../../services/collections/records';

export type { CollectionItem, LocalCollection, SyncStatus } from '../../services/collections/records';

export type FavoriteType = 'normal' | 'auto_login' | 'pin_room' | 'smart_login';

export const FAVORITE_TYPE_NAMES: Record<FavoriteType, string> = {
  normal: '일반',
  auto_login: '자동 로그인',
  pin_room: 'PIN 방',
  smart_login: '스마트 로그인',
};

export interface LocalFavorite {
  id: string;
  url: string;
  name: string;
  description?: string;
  faviconUrl: string;
  type: FavoriteType;
  autoLoginConfig?: unknown;
  pinRoomConfig?: unknown;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
  syncStatus: SyncStatus;
  serverId?: string;
  lastSyncedAt?: number;
}
