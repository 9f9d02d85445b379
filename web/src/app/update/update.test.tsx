import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../i18n/translate';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { MemoryKeyValueStore } from '../../testing/memoryKeyValueStore';
import type { UpdateInfo, UpdateProgress, UpdateService } from '../../services/updater/orvelUpdater';
import { FakeTimers } from '../../testing/fakeTimers';
import { createUpdateManager } from './pageUpdateManager';
import { updateDialogContent } from './UpdateDialog';
import { UpdateController, type UpdateViewState } from './updateController';

afterEach(cleanup);

const INFO: UpdateInfo = { version: '0.7.1', releaseNotes: 'Fixes', mandatory: true, releaseDate: '2026-12-01' };

// An update service whose callbacks the test fires itself; each download waits until the test settles it.
function fakeService() {
  const available: ((info: UpdateInfo) => void)[] = [];
  const progress: ((p: UpdateProgress) => void)[] = [];
  const errors: ((e: Error) => void)[] = [];
  const downloads: { resolve(): void; reject(error: Error): void }[] = [];
  const service: UpdateService = {
    checkForUpdate: async () => null,
    startDownload: vi.fn(() => new Promise<void>((resolve, reject) => downloads.push({ resolve, reject }))),
    installUpdate: async () => undefined,
    autoCheckOnAppStart: vi.fn(),
    onUpdateAvailable: (cb) => void available.push(cb),
    onProgress: (cb) => void progress.push(cb),
    onError: (cb) => void errors.push(cb),
    skipUpdate: vi.fn(),
    setAutoDownload: () => undefined,
    setAutoInstall: () => undefined,
    destroy: () => undefined,
  };
  return {
    service,
    downloads,
    offer: (info = INFO) => available.forEach((cb) => cb(info)),
    report: (p: UpdateProgress) => progress.forEach((cb) => cb(p)),
    fail: (message: string) => {
      const error = new Error(message);
      errors.forEach((cb) => cb(error));
      downloads.at(-1)?.reject(error);
    },
  };
}

const at = (status: UpdateProgress['status'], percent = 0): UpdateProgress => ({
  percent,
  bytesDownloaded: percent,
  totalBytes: 100,
  status,
});

const settle = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};

describe('the update manager', () => {
  function started() {
    const fake = fakeService();
    const timers = new FakeTimers();
    const log = { error: vi.fn() };
    const controller = new UpdateController(fake.service, timers, log);
    controller.start();
    controller.start();
    return { ...fake, timers, log, controller };
  }

  it('starts the automatic check once and installs an offered update 1.2 s later, once per version', () => {
    const { service, controller, timers, offer, report } = started();
    expect(service.autoCheckOnAppStart).toHaveBeenCalledTimes(1);
    offer();
    expect(controller.state()).toMatchObject({ showDialog: true, progress: { status: 'preparing', percent: 0 } });
    offer();
    timers.advance(1_199);
    expect(service.startDownload).not.toHaveBeenCalled();
    timers.advance(1);
    expect(service.startDownload).toHaveBeenCalledTimes(1);

    // A report while the download runs is ignored, and so is a later one of the same version.
    report(at('downloading', 40));
    offer({ ...INFO, releaseNotes: 'other' });
    expect(controller.state()).toMatchObject({
      isDownloading: true,
      updateInfo: INFO,
      progress: at('downloading', 40),
    });
    timers.advance(5_000);
    expect(service.startDownload).toHaveBeenCalledTimes(1);
    report(at('installing', 100));
    expect(controller.state()).toMatchObject({ isInstalling: true });
  });

  it('clears progress and flags on an error, keeps the dialog, and the install button starts again from preparing', async () => {
    const { service, controller, timers, offer, report, fail, log } = started();
    offer();
    timers.advance(1_200);
    report(at('downloading', 10));
    fail('update signature verification failed: x');
    await settle();
    expect(controller.state()).toMatchObject({
      showDialog: true,
      progress: null,
      isDownloading: false,
      isInstalling: false,
    });
    expect(log.error.mock.calls.map((call) => call[0])).toEqual([
      '[UpdateManager] Update service error:',
      '[UpdateManager] Automatic update failed:',
    ]);

    // The same version offered again starts nothing by itself: the user retries through the button.
    offer();
    timers.advance(5_000);
    expect(service.startDownload).toHaveBeenCalledTimes(1);
    controller.installNow();
    expect(controller.state().progress).toEqual({ percent: 0, bytesDownloaded: 0, totalBytes: 0, status: 'preparing' });
    expect(service.startDownload).toHaveBeenCalledTimes(2);
    report(at('downloading', 5));
    controller.installNow();
    expect(service.startDownload).toHaveBeenCalledTimes(2);
    fail('again');
    await settle();
    expect(log.error).toHaveBeenLastCalledWith('[UpdateManager] Manual update failed:', expect.any(Error));
    expect(controller.state().progress).toBeNull();
  });
});

describe('the update dialog', () => {
  const t = (key: string) => translate('en', key);
  const view = (patch: Partial<UpdateViewState>): UpdateViewState => ({
    updateInfo: INFO,
    progress: null,
    showDialog: true,
    isDownloading: false,
    isInstalling: false,
    ...patch,
  });

  it.each([
    ['preparing', at('preparing'), 'update.preparing', 'update.downloadingMessage', '#2196F3'],
    ['downloading', at('downloading', 42), 'update.downloading', 'update.downloadingMessage', '#2196F3'],
    ['installing', at('installing', 100), 'update.installing', 'update.installingMessage', '#4CAF50'],
    ['restarting', at('restarting', 100), 'update.restarting', 'update.restartingMessage', '#4CAF50'],
  ] as const)('while %s shows its title, message and spinner colour', (_name, progress, title, message, colour) => {
    const content = updateDialogContent(view({ progress }), t);
    expect(content).toMatchObject({
      title: t(title),
      message: t(message),
      spinnerColour: colour,
      versionLine: 'Version 0.7.1',
      showInstall: false,
    });
    expect(content.percent).toBe(progress.status === 'downloading' ? 42 : null);
  });

  it.each([
    [
      'with its size and notes',
      view({ updateInfo: { ...INFO, fileSize: 15_938_355 } }),
      `Version: 0.7.1\nSize: 15.2 MB\n\nFixes\n\n${t('update.mandatoryMessage')}`,
    ],
    [
      'without size or notes',
      view({ updateInfo: { ...INFO, releaseNotes: '' } }),
      `Version: 0.7.1\n\n${t('update.newFeatures')}\n\n${t('update.mandatoryMessage')}`,
    ],
    ['during installation', view({ isInstalling: true }), t('update.installMessage')],
    ['during download', view({ isDownloading: true }), ''],
  ])('without progress describes the update %s', (_name, state, message) => {
    const content = updateDialogContent(state, t);
    expect(content.title).toBe(t('update.mandatory'));
    expect(content.message).toBe(message);
    expect(content.showInstall).toBe(!state.isDownloading);
    expect(content.showLaterAndSkip).toBe(false);
  });

  it('titles an update that is not mandatory as available, with later and skip', () => {
    const content = updateDialogContent(view({ updateInfo: { ...INFO, mandatory: false } }), t);
    expect(content).toMatchObject({ title: t('update.available'), showLaterAndSkip: true, showInstall: true });
  });

  it('fades in over the content, ignores back, and its install button starts from preparing', async () => {
    const fake = fakeService();
    const timers = new FakeTimers();
    const manager = createUpdateManager(fake.service, timers);
    const toasts: string[] = [];
    await manager.initialize((error) => toasts.push(error.message));
    const escapes: string[] = [];
    window.addEventListener('keydown', (event) => escapes.push(event.key));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <HalvThemeProvider store={new MemoryKeyValueStore()}>
        <manager.UpdateManager>
          <p>content</p>
        </manager.UpdateManager>
      </HalvThemeProvider>,
    );
    expect(screen.getByText('content')).toBeTruthy();
    expect(screen.queryByTestId('update-dialog')).toBeNull();

    act(() => fake.offer());
    act(() => timers.advance(1_200));
    act(() => fake.report(at('downloading', 30)));
    expect(screen.getByTestId('update-percent').textContent).toBe('30%');
    await act(async () => {
      fake.fail('update signature verification failed: bad');
      await settle();
    });
    expect(toasts).toEqual(['update signature verification failed: bad']);

    const backdrop = screen.getByTestId('update-dialog-backdrop');
    expect(backdrop.style.animation).toContain('tovanta-update-fade');
    expect(backdrop.style.position).toBe('fixed');
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(backdrop);
    expect(escapes).toEqual([]);
    expect(screen.getByTestId('update-dialog').dataset.status).toBe('offered');

    fireEvent.click(screen.getByTestId('update-now'));
    expect(screen.getByTestId('update-dialog').dataset.status).toBe('preparing');
    expect(fake.service.startDownload).toHaveBeenCalledTimes(2);
  });
});
