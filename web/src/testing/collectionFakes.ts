// Windows sharing one local storage, as the main window and the browser window do: a write in one window reaches
// the others as a "storage" event, never the writer itself.
import type { ListStoreDeps } from '../browser/collections/jsonListStore';

class SharedStorage implements Storage {
  constructor(
    readonly values: Map<string, string>,
    private readonly changed: (key: string | null, writer: SharedStorage) => void,
  ) {}
  get length() {
    return this.values.size;
  }
  clear() {
    this.values.clear();
    this.changed(null, this);
  }
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  key(index: number) {
    return [...this.values.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.values.delete(key);
    this.changed(key, this);
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
    this.changed(key, this);
  }
}

export interface TestWindow {
  deps: ListStoreDeps;
  storage: SharedStorage;
}

export function sharedStorageWindows(count: number, now: () => number): TestWindow[] {
  const values = new Map<string, string>();
  const windows: { deps: ListStoreDeps; storage: SharedStorage; listeners: Set<(key: string | null) => void> }[] = [];
  const changed = (key: string | null, writer: SharedStorage) => {
    for (const other of windows) if (other.storage !== writer) for (const listener of other.listeners) listener(key);
  };
  for (let index = 0; index < count; index += 1) {
    // One set of values behind every window's storage object.
    const storage = new SharedStorage(values, changed);
    const listeners = new Set<(key: string | null) => void>();
    windows.push({
      storage,
      listeners,
      deps: {
        storage: () => storage,
        now,
        watchOtherWindows: (listener) => {
          listeners.add(listener);
          return () => listeners.delete(listener);
        },
      },
    });
  }
  return windows;
}

// The shell's files in memory: folders and files by path, and every archive the native side was asked to write.
export class FakeCollectionFiles {
  readonly files = new Map<string, number>();
  readonly folders = new Set<string>();
  readonly packages: { sourceFiles: [string, string][]; manifestJson: string; targetPackagePath: string }[] = [];
  failRepackage: string | null = null;
  failRemove: string | null = null;

  readonly fs = {
    localDataDir: async () => '/home/teacher/.local/share/tovanta',
    exists: async (path: string) => this.files.has(path) || this.folders.has(path),
    mkdirAll: async (path: string) => {
      this.folders.add(path);
    },
    copyFile: async (from: string, to: string) => {
      const size = this.files.get(from);
      if (size === undefined) throw new Error(`No such file or directory: ${from}`);
      this.files.set(to, size);
    },
    removeFile: async (path: string) => {
      if (this.failRemove) throw new Error(this.failRemove);
      this.files.delete(path);
    },
    removeDirAll: async (path: string) => {
      if (this.failRemove) throw new Error(this.failRemove);
      this.folders.delete(path);
      for (const file of [...this.files.keys()]) if (file.startsWith(`${path}/`)) this.files.delete(file);
    },
    fileSize: async (path: string) => this.files.get(path) ?? 0,
    repackage: async (args: { sourceFiles: [string, string][]; manifestJson: string; targetPackagePath: string }) => {
      if (this.failRepackage) throw this.failRepackage;
      this.packages.push(args);
      this.files.set(args.targetPackagePath, args.manifestJson.length);
    },
  };
}
