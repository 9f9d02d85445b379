// The update service of the page: asks the shell's updater plugin for a newer release, downloads and installs it
// with progress reports, and restarts the application. Updates are mandatory: whoever reacts to an offered update
// installs it without asking. Outside the shell the page gets a service that never finds an update.
import type { DownloadEvent } from '../../orvel/api/plugins/updater';
import { orvelGlobal } from '../../orvel/shell';
import { invoke } from '../bridge/invoke';
import { isOrvel } from '../bridge/platform';
import { realTimers, type Timers } from '../http/timers';

export interface UpdateInfo {
  version: string;
  releaseNotes: string;
  mandatory: boolean;
  releaseDate: string;
  fileSize?: number; // bytes
}

export type UpdateStatus = 'preparing' | 'downloading' | 'installing' | 'restarting';

export interface UpdateProgress {
  percent: number;
  bytesDownloaded: number;
  totalBytes: number;
  status: UpdateStatus;
}

export interface UpdateService {
  checkForUpdate(): Promise<UpdateInfo | null>;
  startDownload(): Promise<void>;
  installUpdate(): Promise<void>;
  autoCheckOnAppStart(): void;
  onUpdateAvailable(callback: (info: UpdateInfo) => void): void;
  onProgress(callback: (progress: UpdateProgress) => void): void;
  onError(callback: (error: Error) => void): void;
  skipUpdate(version: string): void;
  setAutoDownload(enabled: boolean): void;
  setAutoInstall(enabled: boolean): void;
  destroy(): void;
}

// What the shell's updater plugin offers: the found update and its one-step download and install.
export interface UpdateHandle {
  version: string;
  body?: string;
  date?: string;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export interface UpdaterPlugin {
  check(): Promise<UpdateHandle | null>;
}

type Log = Pick<Console, 'info' | 'warn' | 'error'>;

export interface UpdaterDeps {
  loadPlugin(): Promise<UpdaterPlugin>;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  timers: Timers;
  // Whether the document has loaded, and a way to hear when it does.
  page: { isLoaded(): boolean; onLoad(callback: () => void): void };
  startRelaunchWatcher(): Promise<unknown>;
  restartApp(): Promise<unknown>;
  log?: Log;
}

export const SKIPPED_VERSIONS_KEY = 'orvel_skipped_versions';
export const AUTO_DOWNLOAD_KEY = 'orvel_auto_download';
export const AUTO_INSTALL_KEY = 'orvel_auto_install';
export const RESTART_DELAY_MS = 800;
export const AUTO_CHECK_DELAY_MS = 500;
const DEFAULT_RELEASE_NOTES = 'New update available';

const asError = (error: unknown): Error => (error instanceof Error ? error : new Error(String(error)));

export class OrvelUpdaterWrapper implements UpdateService {
  private handle: UpdateHandle | null = null;
  private autoCheckStarted = false;
  private downloaded = 0;
  private total = 0;
  private availableCallbacks: ((info: UpdateInfo) => void)[] = [];
  private progressCallbacks: ((progress: UpdateProgress) => void)[] = [];
  private errorCallbacks: ((error: Error) => void)[] = [];
  private readonly log: Log;

  constructor(private readonly deps: UpdaterDeps) {
    this.log = deps.log ?? console;
  }

  async checkForUpdate(): Promise<UpdateInfo | null> {
    let plugin: UpdaterPlugin;
    try {
      plugin = await this.deps.loadPlugin();
    } catch (error) {
      this.log.warn('[OrvelUpdater] Plugin not available:', error);
      return null;
    }
    try {
      const update = await plugin.check();
      if (!update) return null;
      if (this.skippedVersions().includes(update.version)) return null;
      this.handle = update;
      return {
        version: update.version,
        releaseNotes: update.body || DEFAULT_RELEASE_NOTES,
        mandatory: true,
        releaseDate: update.date ?? '',
      };
    } catch (error) {
      this.log.error('[OrvelUpdater] Check failed:', error);
      this.reportError(asError(error));
      return null;
    }
  }

  async startDownload(): Promise<void> {
    try {
      const handle = this.handle;
      if (!handle) throw new Error('No update available');
      this.downloaded = 0;
      this.total = 0;
      this.reportProgress({ percent: 0, bytesDownloaded: 0, totalBytes: 0, status: 'downloading' });
      // Started first: an installer that ends this process needs it already running.
      try {
        await this.deps.startRelaunchWatcher();
      } catch (error) {
        this.log.warn('[OrvelUpdater] Failed to start relaunch watcher:', error);
      }
      await handle.downloadAndInstall((event) => this.onDownloadEvent(event));
      this.reportProgress({
        percent: 100,
        bytesDownloaded: this.total,
        totalBytes: this.total,
        status: 'restarting',
      });
      await new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, RESTART_DELAY_MS));
      await this.deps.restartApp();
    } catch (error) {
      this.log.error('[OrvelUpdater] Download/install failed:', error);
      const failure = asError(error);
      this.reportError(failure);
      throw failure;
    }
  }

  async installUpdate(): Promise<void> {
    if (!this.handle) {
      this.log.warn('[OrvelUpdater] No update to install');
      return;
    }
    await this.startDownload();
  }

  autoCheckOnAppStart(): void {
    if (this.autoCheckStarted) return;
    this.autoCheckStarted = true;
    const later = () =>
      void this.deps.timers.setTimeout(() => {
        void this.checkForUpdate().then((info) => {
          if (info) for (const callback of [...this.availableCallbacks]) callback(info);
        });
      }, AUTO_CHECK_DELAY_MS);
    if (this.deps.page.isLoaded()) later();
    else this.deps.page.onLoad(later);
  }

  onUpdateAvailable(callback: (info: UpdateInfo) => void): void {
    this.availableCallbacks.push(callback);
  }

  onProgress(callback: (progress: UpdateProgress) => void): void {
    this.progressCallbacks.push(callback);
  }

  onError(callback: (error: Error) => void): void {
    this.errorCallbacks.push(callback);
  }

  skipUpdate(version: string): void {
    const skipped = this.skippedVersions();
    if (!skipped.includes(version)) {
      skipped.push(version);
      this.deps.storage.setItem(SKIPPED_VERSIONS_KEY, JSON.stringify(skipped));
    }
    this.handle = null;
  }

  setAutoDownload(enabled: boolean): void {
    this.deps.storage.setItem(AUTO_DOWNLOAD_KEY, String(enabled));
  }

  setAutoInstall(enabled: boolean): void {
    this.deps.storage.setItem(AUTO_INSTALL_KEY, String(enabled));
  }

  destroy(): void {
    this.availableCallbacks = [];
    this.progressCallbacks = [];
    this.errorCallbacks = [];
    this.handle = null;
  }

  private onDownloadEvent(event: DownloadEvent): void {
    switch (event.event) {
      case 'Started':
        this.total = event.data.contentLength ?? 0;
        break;
      case 'Progress': {
        this.downloaded += event.data.chunkLength;
        const percent = this.total > 0 ? Math.min(100, Math.round((this.downloaded / this.total) * 100)) : 0;
        this.reportProgress({
          percent,
          bytesDownloaded: this.downloaded,
          totalBytes: this.total,
          status: 'downloading',
        });
        break;
      }
      case 'Finished':
        this.reportProgress({
          percent: 100,
          bytesDownloaded: this.total,
          totalBytes: this.total,
          status: 'installing',
        });
        break;
    }
  }

  // A stored list that is not an array of texts counts as empty.
  private skippedVersions(): string[] {
    try {
      const stored: unknown = JSON.parse(this.deps.storage.getItem(SKIPPED_VERSIONS_KEY) ?? '[]');
      return Array.isArray(stored) ? stored.filter((v): v is string => typeof v === 'string') : [];
    } catch {
      return [];
    }
  }

  private reportProgress(progress: UpdateProgress): void {
    for (const callback of [...this.progressCallbacks]) callback(progress);
  }

  private reportError(error: Error): void {
    for (const callback of [...this.errorCallbacks]) callback(error);
  }
}

// The service outside the shell: it never finds an update.
const inertUpdateService: UpdateService = {
  checkForUpdate: async () => null,
  startDownload: async () => undefined,
  installUpdate: async () => undefined,
  autoCheckOnAppStart: () => undefined,
  onUpdateAvailable: () => undefined,
  onProgress: () => undefined,
  onError: () => undefined,
  skipUpdate: () => undefined,
  setAutoDownload: () => undefined,
  setAutoInstall: () => undefined,
  destroy: () => undefined,
};

async function loadShellUpdater(): Promise<UpdaterPlugin> {
  const plugin = (orvelGlobal() as { updater?: Partial<UpdaterPlugin> } | undefined)?.updater;
  if (!plugin || typeof plugin.check !== 'function') throw new Error('the updater plugin is not installed');
  return plugin as UpdaterPlugin;
}

let pageService: UpdateService | null = null;

// The page's one update service.
export function pageUpdateService(): UpdateService {
  pageService ??= isOrvel()
    ? new OrvelUpdaterWrapper({
        loadPlugin: loadShellUpdater,
        storage: window.localStorage,
        timers: realTimers,
        page: {
          isLoaded: () => document.readyState === 'complete',
          onLoad: (callback) => window.addEventListener('load', callback, { once: true }),
        },
        startRelaunchWatcher: () => invoke('start_update_relaunch_watcher'),
        restartApp: () => invoke('restart_app'),
      })
    : inertUpdateService;
  return pageService;
}
