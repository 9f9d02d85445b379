// `FilePathManager`: where a received file is written (base folder / date / room folder), a name nobody else holds
// on disk or has been promised, the last 100 received files, and opening, revealing and deleting them.
//
// The reservations and the queue that hands them out are shared by every instance of the page, so that two
// transfers of the same name never get the same path. Single page thread.
import {
  candidateName,
  cleanFileName,
  dateFolderName,
  isWindowsPath,
  roomFolderName,
  separatorOf,
  type RoomInfo,
} from './names';

const TAG = '[FilePathManager]';
export const BASE_PATH_KEY = '@tovanta:file_base_path';
export const HISTORY_KEY = '@tovanta:file_history';
export const HISTORY_LIMIT = 100;
const APP_FOLDER = 'Tovanta';
// Only where the system names no downloads folder at all.
const WINDOWS_PUBLIC_DOWNLOADS = 'C:\\Users\\Public\\Downloads';

export interface HistoryEntry {
  fileId: string;
  fileName: string;
  fileSize: number;
  filePath: string;
  roomId: string | number;
  roomCode: string;
  receivedAt: string;
}

/** The file system as the manager reaches it. */
export interface PathFiles {
  /** The user's downloads folder; rejects when the system knows none. */
  downloadDir(): Promise<string>;
  createDir(path: string): Promise<void>;
  exists(path: string): Promise<boolean>;
  removeFile(path: string): Promise<void>;
  openWithDefaultApp(path: string): Promise<void>;
}

/** The stored settings. */
export interface SettingsStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<unknown>;
}

export interface PathManagerDeps {
  files: PathFiles;
  store: SettingsStore;
  now(): number;
  log?: Pick<Console, 'warn' | 'error'>;
}

const reserved = new Set<string>();
let queue: Promise<unknown> = Promise.resolve();

const reservationKey = (path: string) => (isWindowsPath(path) ? path.toLowerCase() : path);

function serialised<T>(work: () => Promise<T>): Promise<T> {
  const run = queue.then(work, work);
  queue = run.catch(() => undefined);
  return run;
}

const trimEnd = (path: string) => path.replace(/[/\\]+$/, '') || path;

function isEntry(value: unknown): value is HistoryEntry {
  const entry = value as HistoryEntry;
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof entry.fileId === 'string' &&
    typeof entry.filePath === 'string'
  );
}

export class FilePathManager {
  private basePath: string | null = null;
  private history: HistoryEntry[] = [];
  private readonly log: Pick<Console, 'warn' | 'error'>;

  constructor(private readonly deps: PathManagerDeps) {
    this.log = deps.log ?? console;
  }

  async initialize(): Promise<void> {
    try {
      const stored = await this.deps.store.get(BASE_PATH_KEY);
      const base = typeof stored === 'string' && stored.trim() ? stored : await this.defaultBasePath();
      await this.deps.files.createDir(base);
      this.basePath = base;
      const history = await this.deps.store.get(HISTORY_KEY);
      const list = typeof history === 'string' ? (JSON.parse(history) as unknown) : history;
      this.history = Array.isArray(list) ? list.filter(isEntry).slice(0, HISTORY_LIMIT) : [];
    } catch (error) {
      this.log.warn(`${TAG} Initialisation failed; using the downloads folder:`, error);
      this.basePath = await this.downloadFolder();
    }
  }

  getBasePath(): string {
    if (this.basePath === null) throw new Error('FilePathManager not initialized');
    return this.basePath;
  }

  async setBasePath(path: string): Promise<void> {
    if (!path || !path.trim()) throw new Error('Invalid path');
    await this.deps.files.createDir(path);
    await this.deps.store.set(BASE_PATH_KEY, path);
    this.basePath = path;
  }

  async resetToDefault(): Promise<void> {
    await this.setBasePath(await this.defaultBasePath());
  }

  private async downloadFolder(): Promise<string> {
    try {
      return trimEnd(await this.deps.files.downloadDir());
    } catch {
      return WINDOWS_PUBLIC_DOWNLOADS;
    }
  }

  private async defaultBasePath(): Promise<string> {
    const downloads = await this.downloadFolder();
    return `${downloads}${separatorOf(downloads)}${APP_FOLDER}`;
  }

  /** "date/room folder" below the base folder. */
  getRelativeReceiveDirectory(room: RoomInfo): string {
    return `${dateFolderName(new Date(this.deps.now()))}/${roomFolderName(room)}`;
  }

  /** A reserved path for `fileName` in the room's folder of today, the folder created. */
  async getFileSavePath(room: RoomInfo, fileName: string): Promise<string> {
    const base = this.getBasePath();
    const sep = separatorOf(base);
    const folder = [trimEnd(base), dateFolderName(new Date(this.deps.now())), roomFolderName(room)].join(sep);
    await this.deps.files.createDir(folder);
    return this.getAvailableFileSavePath(folder, fileName);
  }

  /** The first candidate name in `folder` that is neither on disk nor promised, now promised. */
  getAvailableFileSavePath(folder: string, fileName: string): Promise<string> {
    const sep = separatorOf(folder);
    const name = cleanFileName(fileName);
    return serialised(async () => {
      for (let n = 0; ; n += 1) {
        const path = `${trimEnd(folder)}${sep}${candidateName(name, n)}`;
        const key = reservationKey(path);
        if (reserved.has(key) || (await this.deps.files.exists(path))) continue;
        reserved.add(key);
        return path;
      }
    });
  }

  releaseFilePathReservation(path: string): void {
    reserved.delete(reservationKey(path));
  }

  async addFileToHistory(entry: HistoryEntry): Promise<void> {
    this.history = [entry, ...this.history.filter((kept) => kept.fileId !== entry.fileId)].slice(0, HISTORY_LIMIT);
    await this.persistHistory();
  }

  getFileHistoryForRoom(roomId: string | number): HistoryEntry[] {
    return this.history.filter((entry) => String(entry.roomId) === String(roomId));
  }

  getAllFileHistory(): HistoryEntry[] {
    return [...this.history];
  }

  async clearFileHistory(): Promise<void> {
    this.history = [];
    await this.persistHistory();
  }

  async deleteFile(fileId: string): Promise<void> {
    const entry = this.history.find((kept) => kept.fileId === fileId);
    if (!entry) throw new Error('File not found in history');
    if (await this.deps.files.exists(entry.filePath)) await this.deps.files.removeFile(entry.filePath);
    this.history = this.history.filter((kept) => kept !== entry);
    await this.persistHistory();
  }

  async openFile(path: string): Promise<void> {
    try {
      await this.deps.files.openWithDefaultApp(path);
    } catch (error) {
      this.log.error(`${TAG} Failed to open file:`, error);
      throw error;
    }
  }

  async showFileInFolder(path: string): Promise<void> {
    const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    const folder = cut > 0 ? path.slice(0, cut) : path;
    try {
      await this.deps.files.openWithDefaultApp(folder);
    } catch (error) {
      this.log.error(`${TAG} Failed to show file in folder:`, error);
      throw error;
    }
  }

  // A storage failure costs the history, never the file.
  private async persistHistory(): Promise<void> {
    try {
      await this.deps.store.set(HISTORY_KEY, this.history);
    } catch (error) {
      this.log.error(`${TAG} Failed to store the file history:`, error);
    }
  }
}

/** @internal For tests: forget every reservation. */
export function resetFilePathReservationsForTests(): void {
  reserved.clear();
  queue = Promise.resolve();
}
