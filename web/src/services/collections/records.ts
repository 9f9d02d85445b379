// Records of the local collections, as stored in local storage and carried in class packs.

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
