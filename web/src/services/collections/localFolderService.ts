// `LocalFolderService`: the folders the teacher sorts collections into, one JSON list in local storage listed by
// their sort order. Nothing here throws: failures are logged and answered with an empty list, null or false.
import { pageLocalStorage } from '../storage/localStore';

const TAG = '[LocalFolderService]';
export const FOLDERS_KEY = '@tovanta_collection_folders';

export interface CollectionFolder {
  id: string;
  name: string;
  createdAt: number;
  updatedAt: number;
  sortOrder: number;
}

export interface LocalFolderServiceDeps {
  storage: () => Storage | null;
  now: () => number;
  newId: () => string;
}

const pageDeps: LocalFolderServiceDeps = {
  storage: pageLocalStorage,
  now: () => Date.now(),
  newId: () => crypto.randomUUID(),
};

export class LocalFolderService {
  constructor(private readonly deps: LocalFolderServiceDeps = pageDeps) {}

  async getAll(): Promise<CollectionFolder[]> {
    try {
      return this.read().sort((a, b) => a.sortOrder - b.sortOrder);
    } catch (error) {
      console.error(`${TAG} getAll failed:`, error);
      return [];
    }
  }

  async create(name: string): Promise<CollectionFolder | null> {
    try {
      const folders = this.read();
      const now = this.deps.now();
      const folder: CollectionFolder = {
        id: this.deps.newId(),
        name: name.trim(),
        createdAt: now,
        updatedAt: now,
        sortOrder: folders.reduce((top, f) => Math.max(top, f.sortOrder), -1) + 1,
      };
      this.write([...folders, folder]);
      return folder;
    } catch (error) {
      console.error(`${TAG} create failed:`, error);
      return null;
    }
  }

  async rename(id: string, name: string): Promise<boolean> {
    try {
      const folders = this.read();
      const folder = folders.find((f) => f.id === id);
      if (!folder) return false;
      folder.name = name.trim();
      folder.updatedAt = this.deps.now();
      this.write(folders);
      return true;
    } catch (error) {
      console.error(`${TAG} rename failed:`, error);
      return false;
    }
  }

  async delete(id: string): Promise<boolean> {
    try {
      const folders = this.read();
      const rest = folders.filter((f) => f.id !== id);
      if (rest.length === folders.length) return false;
      this.write(rest);
      return true;
    } catch (error) {
      console.error(`${TAG} delete failed:`, error);
      return false;
    }
  }

  private storage(): Storage {
    const storage = this.deps.storage();
    if (!storage) throw new Error('local storage is not available');
    return storage;
  }

  private read(): CollectionFolder[] {
    const raw = this.storage().getItem(FOLDERS_KEY);
    const parsed: unknown = raw === null ? [] : JSON.parse(raw);
    return Array.isArray(parsed) ? (parsed as CollectionFolder[]) : [];
  }

  private write(folders: CollectionFolder[]): void {
    this.storage().setItem(FOLDERS_KEY, JSON.stringify(folders));
  }
}
