// Records of the local collections and favourites, as stored in local storage.

export type SyncStatus = 'local_only' | 'pending' | 'synced';

export interface UrlItem {
  kind: 'url';
  id: string;
  url: string;
  name: string;
  faviconUrl: string;
  browserType?: 'inapp';
}

export interface FileItem {
  kind: 'pdf' | 'video';
  id: string;
  localPath: string;
  fileName: string;
  size: number;
}

export type CollectionItem = UrlItem | FileItem;

export interface LocalCollection {
  id: string;
  name: string;
  description?: string;
  items: CollectionItem[];
  createdAt: number;
  updatedAt: number;
  syncStatus: SyncStatus;
  folderId: string | null;
}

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
