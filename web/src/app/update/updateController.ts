// What the update manager decides, apart from React: an offered update is shown and installed at once (updates are
// mandatory), once per version; progress drives the dialog; a failure returns to the offered update with its
// install button.
import type { Timers } from '../../services/http/timers';
import type { UpdateInfo, UpdateProgress, UpdateService } from '../../services/updater/orvelUpdater';

export const AUTO_INSTALL_DELAY_MS = 1_200;

export interface UpdateViewState {
  updateInfo: UpdateInfo | null;
  progress: UpdateProgress | null;
  showDialog: boolean;
  isDownloading: boolean;
  isInstalling: boolean;
}

const PREPARING: UpdateProgress = { percent: 0, bytesDownloaded: 0, totalBytes: 0, status: 'preparing' };

type Log = Pick<Console, 'error'>;

export class UpdateController {
  private view: UpdateViewState = {
    updateInfo: null,
    progress: null,
    showDialog: false,
    isDownloading: false,
    isInstalling: false,
  };
  private readonly listeners = new Set<() => void>();
  private readonly startedVersions = new Set<string>();
  private started = false;

  constructor(
    private readonly service: UpdateService,
    private readonly timers: Timers,
    private readonly log: Log = console,
  ) {}

  state = (): UpdateViewState => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Registers the handlers and starts the automatic check; the service's handlers stay for the page's lifetime,
  // so this runs once however often the manager mounts.
  start(): void {
    if (this.started) return;
    this.started = true;
    this.service.onUpdateAvailable((info) => this.onUpdateAvailable(info));
    this.service.onProgress((progress) => this.onProgress(progress));
    this.service.onError((error) => {
      this.log.error('[UpdateManager] Update service error:', error);
      this.clear();
    });
    this.service.autoCheckOnAppStart();
  }

  // The install button: only while no download runs.
  installNow(): void {
    if (this.view.isDownloading) return;
    this.update({ progress: PREPARING });
    this.service.startDownload().catch((error: unknown) => {
      this.log.error('[UpdateManager] Manual update failed:', error);
      this.clear();
    });
  }

  // Offered only for updates that are not mandatory.
  later(): void {
    this.update({ showDialog: false });
  }

  skipVersion(): void {
    if (this.view.updateInfo) this.service.skipUpdate(this.view.updateInfo.version);
    this.update({ showDialog: false, updateInfo: null });
  }

  private onUpdateAvailable(info: UpdateInfo): void {
    if (this.view.isDownloading || this.view.isInstalling || this.view.progress) return;
    this.update({ updateInfo: { ...info, mandatory: true }, showDialog: true });
    if (this.startedVersions.has(info.version)) return;
    this.startedVersions.add(info.version);
    this.update({ progress: PREPARING });
    this.timers.setTimeout(() => {
      this.service.startDownload().catch((error: unknown) => {
        this.log.error('[UpdateManager] Automatic update failed:', error);
        this.clear();
      });
    }, AUTO_INSTALL_DELAY_MS);
  }

  private onProgress(progress: UpdateProgress): void {
    const patch: Partial<UpdateViewState> = { progress, showDialog: true };
    if (progress.status === 'downloading') patch.isDownloading = true;
    if (progress.status === 'installing' || progress.status === 'restarting') patch.isInstalling = true;
    this.update(patch);
  }

  private clear(): void {
    this.update({ progress: null, isDownloading: false, isInstalling: false });
  }

  private update(patch: Partial<UpdateViewState>): void {
    this.view = { ...this.view, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}
