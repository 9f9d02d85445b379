// Local files for the browser and the file screens: read, write, pick and checksum through the shell's commands.
// Only the desktop shell has an adapter; a plain browser has none and says so.
import { invoke, toBytes, type ByteValues } from '../bridge/invoke';
import { isOrvel } from '../bridge/platform';

/** An opened file: reading goes by path, so there is nothing to release. */
export interface FileHandle {
  path: string;
  size: number;
  name: string;
}

export interface FileInfo {
  /** 0 when the shell does not know it. */
  size: number;
  name: string;
  /** The text after the name's last ".", empty without one. */
  extension: string;
}

export interface PickFileOptions {
  filterName?: string;
  extensions?: string[];
}

export interface FileSystemAdapter {
  readFile(path: string): Promise<Uint8Array>;
  readFileChunk(path: string, offset: number, length: number): Promise<Uint8Array>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  pickFile(options?: PickFileOptions): Promise<string | null>;
  getDownloadPath(): Promise<string>;
  fileExists(path: string): Promise<boolean>;
  getFileInfo(path: string): Promise<FileInfo>;
  openFile(path: string): Promise<FileHandle>;
  readFileChunkWithHandle(handle: FileHandle, offset: number, length: number): Promise<Uint8Array>;
  closeFile(handle: FileHandle): Promise<void>;
  readFileChunkBatch(handle: FileHandle, offset: number, chunkSize: number, count: number): Promise<Uint8Array[]>;
  calculateFileChecksum(handle: FileHandle, chunkSize: number): Promise<string>;
}

const TAG = '[OrvelFileSystemAdapter]';
const NO_SHELL = 'Orvel API not available. Make sure you are running in Orvel environment.';
const WEB_PLATFORM = '[FileSystemAdapter] Web platform requires Orvel environment';

// Windows paths reach this code too, so both separators count.
const lastSeparator = (path: string) => Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));

function fileNameOf(path: string): string {
  const segments = path.replace(/\\/g, '/').split('/');
  return segments[segments.length - 1] ?? '';
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1);
}

interface ShellFileInfo {
  exists?: boolean;
  size?: number | null;
}

function requireShell(): void {
  if (!isOrvel()) throw new Error(NO_SHELL);
}

export class OrvelFileSystemAdapter implements FileSystemAdapter {
  private downloadPath: Promise<string> | null = null;

  // Every operation: the shell first, then the work; a failure is logged under the operation's name and passed on.
  private async run<T>(operation: string, work: () => Promise<T>): Promise<T> {
    try {
      requireShell();
      return await work();
    } catch (error) {
      console.error(`${TAG} ${operation} failed:`, error);
      throw error;
    }
  }

  readFile(path: string): Promise<Uint8Array> {
    return this.run('readFile', async () => toBytes(await invoke<ByteValues>('read_binary_file', { path })));
  }

  readFileChunk(path: string, offset: number, length: number): Promise<Uint8Array> {
    return this.run('readFileChunk', async () =>
      toBytes(await invoke<ByteValues>('ft_read_file_chunk', { path, offset, length })),
    );
  }

  writeFile(path: string, bytes: Uint8Array): Promise<void> {
    return this.run('writeFile', async () => {
      const cut = lastSeparator(path);
      if (cut > 0) await invoke('create_dir', { path: path.slice(0, cut), recursive: true });
      await invoke('write_binary_file', { path, content: bytes });
    });
  }

  // One file or null: a dismissed dialog and a failed one alike.
  async pickFile(options: PickFileOptions = {}): Promise<string | null> {
    try {
      requireShell();
      const extensions = options.extensions && options.extensions.length > 0 ? options.extensions : ['*'];
      const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
        options: {
          multiple: false,
          directory: false,
          filters: [{ name: options.filterName ?? 'All Files', extensions }],
        },
      });
      if (Array.isArray(chosen)) return chosen[0] ?? null;
      return typeof chosen === 'string' ? chosen : null;
    } catch (error) {
      console.error(`${TAG} pickFile failed:`, error);
      return null;
    }
  }

  // Asked once; later calls share the first answer.
  getDownloadPath(): Promise<string> {
    if (!this.downloadPath) {
      const asked = this.run('getDownloadPath', () => this.askDownloadPath());
      this.downloadPath = asked;
      asked.catch(() => {
        if (this.downloadPath === asked) this.downloadPath = null;
      });
    }
    return this.downloadPath;
  }

  // When the system's folder cannot be read, the home folder's Downloads.
  private async askDownloadPath(): Promise<string> {
    try {
      return await invoke<string>('get_path', { name: 'download' });
    } catch (error) {
      const home = (await invoke<string>('get_path', { name: 'home' })).replace(/[/\\]+$/, '');
      const fallback = `${home}/Downloads`;
      console.warn(`${TAG} Using fallback path:`, fallback, error);
      return fallback;
    }
  }

  async fileExists(path: string): Promise<boolean> {
    try {
      requireShell();
      return (await invoke<boolean>('file_exists', { path })) === true;
    } catch (error) {
      console.error(`${TAG} fileExists failed:`, error);
      return false;
    }
  }

  getFileInfo(path: string): Promise<FileInfo> {
    return this.run('getFileInfo', async () => {
      const info = await invoke<ShellFileInfo | null>('get_file_info', { path });
      const name = fileNameOf(path);
      return { size: typeof info?.size === 'number' ? info.size : 0, name, extension: extensionOf(name) };
    });
  }

  openFile(path: string): Promise<FileHandle> {
    return this.run('openFile', async () => {
      const info = await invoke<ShellFileInfo | null>('get_file_info', { path });
      if (!info?.exists) throw new Error(`File not found: ${path}`);
      return { path, size: typeof info.size === 'number' ? info.size : 0, name: fileNameOf(path) };
    });
  }

  readFileChunkWithHandle(handle: FileHandle, offset: number, length: number): Promise<Uint8Array> {
    return this.readFileChunk(handle.path, offset, length);
  }

  async closeFile(): Promise<void> {
    requireShell();
  }

  // One read after the other, never several in flight at once.
  readFileChunkBatch(handle: FileHandle, offset: number, chunkSize: number, count: number): Promise<Uint8Array[]> {
    return this.run('readFileChunkBatch', async () => {
      const chunks: Uint8Array[] = [];
      for (let i = 0; i < count; i += 1) {
        chunks.push(await this.readFileChunk(handle.path, offset + i * chunkSize, chunkSize));
      }
      return chunks;
    });
  }

  calculateFileChecksum(handle: FileHandle, chunkSize: number): Promise<string> {
    return this.run('calculateFileChecksum', () =>
      invoke<string>('calculate_file_checksum', { filePath: handle.path, chunkSize }),
    );
  }
}

let shared: FileSystemAdapter | null = null;

/** The page's adapter; outside the desktop shell there is none and the call fails. */
export function getFileSystemAdapter(): FileSystemAdapter {
  if (!isOrvel()) throw new Error(WEB_PLATFORM);
  shared ??= new OrvelFileSystemAdapter();
  return shared;
}

export function isFileSystemAvailable(): boolean {
  return isOrvel();
}

/** @internal For tests: forget the page's adapter and what it remembered. */
export function resetFileSystemAdapterForTests(): void {
  shared = null;
}
