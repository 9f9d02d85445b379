// Records of the local collections and favourites, as stored in local storage.

import type { SyncStatus } from '../../services/collections/records';

export type { CollectionItem, LocalCollection, SyncStatus } from '../../services/collections/records';

export type FavoriteType = 'normal' | 'auto_login' | 'pin_room' | 'smart_login';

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
