// The files of local collections: each collection's PDFs and videos in a folder named by its id under
// "collections" in the application's local data folder, and beside the folders its class-pack archive
// <id>.classpack, rebuilt by the native side from a manifest and the list of files.
import { invoke } from '../../services/bridge/invoke';
import { fileUriToPath, sanitizeFileName, toFileUri } from './fileNames';
import type { LocalCollection } from './types';

const TAG = '[CollectionFileStore]';

// What the store needs of the shell; tests give a fake.
export interface CollectionFileSystem {
  localDataDir(): Promise<string>;
  exists(path: string): Promise<boolean>;
  mkdirAll(path: string): Promise<void>;
  copyFile(from: string, to: string): Promise<void>;
  removeFile(path: string): Promise<void>;
  removeDirAll(path: string): Promise<void>;
  fileSize(path: string): Promise<number>;
  repackage(args: { sourceFiles: [string, string][]; manifestJson: string; targetPackagePath: string }): Promise<void>;
}

// The shell's file-system and path plugins, reached through the page's command bridge.
export const shellCollectionFileSystem: CollectionFileSystem = {
  localDataDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'AppLocalData' }),
  exists: async (path) => (await invoke<boolean>('plugin:fs|exists', { path })) === true,
  mkdirAll: async (path) => {
    await invoke('plugin:fs|mkdir', { path, options: { recursive: true } });
  },
  copyFile: async (fromPath, toPath) => {
    await invoke('plugin:fs|copy_file', { fromPath, toPath });
  },
  removeFile: async (path) => {
    await invoke('plugin:fs|remove', { path });
  },
  removeDirAll: async (path) => {
    await invoke('plugin:fs|remove', { path, options: { recursive: true } });
  },
  fileSize: async (path) => (await invoke<{ size: number }>('plugin:fs|stat', { path })).size,
  repackage: async (args) => {
    await invoke('class_collection_repackage', { ...args });
  },
};

const joinPath = (folder: string, name: string) => `${folder.replace(/[/\\]+$/, '')}/${name}`;

export const archiveEntryOf = (itemId: string, fileName: string) => `files/${itemId}_${fileName}`;

// The archive's "manifest.json": the collection without local paths, file items naming their archive entries.
export function buildManifest(collection: LocalCollection): string {
  const items = collection.items.map((item) =>
    item.kind === 'url'
      ? {
          kind: item.kind,
          id: item.id,
          url: item.url,
          name: item.name,
          faviconUrl: item.faviconUrl,
          browserType: item.browserType,
        }
      : {
          kind: item.kind,
          id: item.id,
          fileName: item.fileName,
          size: item.size,
          archiveEntry: archiveEntryOf(item.id, item.fileName),
        },
  );
  const manifest = {
    version: 1,
    id: collection.id,
    name: collection.name,
    description: collection.description,
    createdAt: collection.createdAt,
    updatedAt: collection.updatedAt,
    items,
  };
  return JSON.stringify(manifest, null, 2);
}

export class CollectionFileStore {
  constructor(private readonly fs: CollectionFileSystem = shellCollectionFileSystem) {}

  async getRootPath(): Promise<string> {
    return joinPath(await this.fs.localDataDir(), 'collections');
  }

  async getCollectionDir(collectionId: string): Promise<string> {
    return joinPath(await this.getRootPath(), collectionId);
  }

  async ensureDir(path: string): Promise<void> {
    if (!(await this.fs.exists(path))) await this.fs.mkdirAll(path);
  }

  // Copies a picked file into the collection's folder under a safe name; gives the new path.
  async copyFileToCollection(
    sourceUri: string,
    collectionId: string,
    itemId: string,
    fileName: string,
  ): Promise<string> {
    const folder = await this.getCollectionDir(collectionId);
    await this.ensureDir(folder);
    const target = joinPath(folder, sanitizeFileName(`${itemId}_${fileName}`));
    await this.fs.copyFile(fileUriToPath(sourceUri), target);
    return target;
  }

  async deleteCollectionFiles(collectionId: string): Promise<void> {
    const folder = await this.getCollectionDir(collectionId);
    if (await this.fs.exists(folder)) await this.fs.removeDirAll(folder);
  }

  async deleteCollectionItemFile(path: string): Promise<void> {
    try {
      if (await this.fs.exists(path)) await this.fs.removeFile(path);
    } catch (error) {
      console.warn(`${TAG} Failed to delete item file:`, path, error);
    }
  }

  // The archive's size; 0 when there is none.
  async getCollectionFileSize(collectionId: string): Promise<number> {
    try {
      const path = await this.getPackagePath(collectionId);
      if (!(await this.fs.exists(path))) return 0;
      return await this.fs.fileSize(path);
    } catch (error) {
      console.warn(`${TAG} Failed to read package size:`, error);
      return 0;
    }
  }

  toFileUri(path: string): string {
    return toFileUri(path);
  }

  async getPackagePath(collectionId: string): Promise<string> {
    return joinPath(await this.getRootPath(), `${collectionId}.classpack`);
  }

  // Rebuilds the whole archive (manifest first, then the files in the collection's order); gives its path.
  async repackageCollection(collection: LocalCollection): Promise<string> {
    const sourceFiles: [string, string][] = [];
    for (const item of collection.items) {
      if (item.kind !== 'url') sourceFiles.push([item.localPath, archiveEntryOf(item.id, item.fileName)]);
    }
    const root = await this.getRootPath();
    await this.ensureDir(root);
    const targetPackagePath = await this.getPackagePath(collection.id);
    await this.fs.repackage({ sourceFiles, manifestJson: buildManifest(collection), targetPackagePath });
    return targetPackagePath;
  }

  async deleteCollectionPackage(collectionId: string): Promise<void> {
    const path = await this.getPackagePath(collectionId);
    if (await this.fs.exists(path)) await this.fs.removeFile(path);
  }
}
