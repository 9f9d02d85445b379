import { describe, expect, it, vi } from 'vitest';
import type { DownloadEvent } from '../../orvel/api/plugins/updater';
import { FakeTimers } from '../../testing/fakeTimers';
import { OrvelUpdaterWrapper, type UpdateHandle, type UpdateProgress, type UpdaterDeps } from './orvelUpdater';

// A fake updater plugin whose download replays scripted events and then settles as the test says.
function harness(
  options: {
    update?: Partial<UpdateHandle> | null;
    events?: DownloadEvent[];
    download?: () => Promise<void>;
    watcher?: () => Promise<unknown>;
    stored?: Record<string, string>;
    loaded?: boolean;
    plugin?: 'missing' | 'failing';
  } = {},
) {
  const timers = new FakeTimers();
  const store = new Map(Object.entries(options.stored ?? {}));
  const log = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const loadListeners: (() => void)[] = [];
  const calls: string[] = [];
  const handle: UpdateHandle | null =
    options.update === null
      ? null
      : {
          version: '0.7.1',
          body: 'Fixes',
          date: '2026-12-01',
          downloadAndInstall: async (onEvent) => {
            calls.push('download');
            for (const event of options.events ?? []) onEvent(event);
            await (options.download ?? (async () => undefined))();
          },
          ...options.update,
        };
  const check = vi.fn(async () => {
    if (options.plugin === 'failing') throw 'the update manifest is invalid: x';
    return handle;
  });
  const deps: UpdaterDeps = {
    loadPlugin: async () => {
      if (options.plugin === 'missing') throw new Error('the updater plugin is not installed');
      return { check };
    },
    storage: { getItem: (key) => store.get(key) ?? null, setItem: (key, value) => void store.set(key, value) },
    timers,
    page: { isLoaded: () => options.loaded ?? true, onLoad: (callback) => void loadListeners.push(callback) },
    startRelaunchWatcher: options.watcher ?? (async () => void calls.push('watcher')),
    restartApp: async () => void calls.push('restart'),
    log,
  };
  const service = new OrvelUpdaterWrapper(deps);
  const progress: UpdateProgress[] = [];
  const errors: string[] = [];
  service.onProgress((p) => progress.push(p));
  service.onError((e) => errors.push(e.message));
  const settle = async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  };
  return { service, timers, store, log, loadListeners, calls, check, progress, errors, settle };
}

describe('checking for an update', () => {
  it('offers the found update as mandatory, with the default notes when it has none', async () => {
    const { service } = harness({ update: { body: '' } });
    expect(await service.checkForUpdate()).toEqual({
      version: '0.7.1',
      releaseNotes: 'New update available',
      mandatory: true,
      releaseDate: '2026-12-01',
    });
  });

  it.each([
    ['a skipped version', { stored: { orvel_skipped_versions: '["0.7.0","0.7.1"]' } }, null],
    ['no update', { update: null }, null],
    ['an unreadable skip list', { stored: { orvel_skipped_versions: '{' } }, '0.7.1'],
  ] as const)('answers %s', async (_name, options, version) => {
    const { service } = harness(options);
    expect((await service.checkForUpdate())?.version ?? null).toBe(version);
  });

  it('never offers a version once it was skipped, and forgets the kept update', async () => {
    const { service, store, errors } = harness();
    await service.checkForUpdate();
    service.skipUpdate('0.7.1');
    service.skipUpdate('0.7.1');
    expect(store.get('orvel_skipped_versions')).toBe('["0.7.1"]');
    await expect(service.startDownload()).rejects.toThrow('No update available');
    expect(errors).toEqual(['No update available']);
    expect(await service.checkForUpdate()).toBeNull();
  });

  it('reports a failing check and answers none; a missing plugin only warns', async () => {
    const failing = harness({ plugin: 'failing' });
    expect(await failing.service.checkForUpdate()).toBeNull();
    expect(failing.log.error).toHaveBeenCalledWith('[OrvelUpdater] Check failed:', 'the update manifest is invalid: x');
    expect(failing.errors).toEqual(['the update manifest is invalid: x']);

    const missing = harness({ plugin: 'missing' });
    expect(await missing.service.checkForUpdate()).toBeNull();
    expect(missing.log.warn).toHaveBeenCalledWith('[OrvelUpdater] Plugin not available:', expect.any(Error));
    expect(missing.errors).toEqual([]);
  });

  it('writes the automatic download and install switches', () => {
    const { service, store } = harness();
    service.setAutoDownload(false);
    service.setAutoInstall(true);
    expect([store.get('orvel_auto_download'), store.get('orvel_auto_install')]).toEqual(['false', 'true']);
  });
});

describe('the automatic check', () => {
  it.each([
    ['loaded', true],
    ['still loading', false],
  ])('runs once, 500 ms after the document is %s, although asked twice', async (_state, loaded) => {
    const { service, timers, check, loadListeners, settle } = harness({ loaded });
    const offered: string[] = [];
    service.onUpdateAvailable((info) => offered.push(info.version));
    service.autoCheckOnAppStart();
    service.autoCheckOnAppStart();
    if (!loaded) {
      timers.advance(1_000);
      expect(check).not.toHaveBeenCalled();
      expect(loadListeners).toHaveLength(1);
      loadListeners[0]();
    }
    timers.advance(499);
    await settle();
    expect(check).not.toHaveBeenCalled();
    timers.advance(1);
    await settle();
    expect(check).toHaveBeenCalledTimes(1);
    expect(offered).toEqual(['0.7.1']);
    timers.advance(5_000);
    await settle();
    expect(check).toHaveBeenCalledTimes(1);
  });
});

describe('downloading and installing', () => {
  const sizes = (progress: UpdateProgress[]) =>
    progress.map((p) => [p.percent, p.bytesDownloaded, p.totalBytes, p.status]);

  it('reports rounded percentages, then installing and restarting, and restarts 800 ms after the install', async () => {
    const { service, timers, progress, calls, settle } = harness({
      events: [
        { event: 'Started', data: { contentLength: 3 } },
        { event: 'Progress', data: { chunkLength: 1 } },
        { event: 'Progress', data: { chunkLength: 1 } },
        { event: 'Progress', data: { chunkLength: 1 } },
        { event: 'Finished' },
      ],
    });
    await service.checkForUpdate();
    const done = service.startDownload();
    await settle();
    expect(sizes(progress)).toEqual([
      [0, 0, 0, 'downloading'],
      [33, 1, 3, 'downloading'],
      [67, 2, 3, 'downloading'],
      [100, 3, 3, 'downloading'],
      [100, 3, 3, 'installing'],
      [100, 3, 3, 'restarting'],
    ]);
    expect(calls).toEqual(['watcher', 'download']);
    timers.advance(799);
    await settle();
    expect(calls).not.toContain('restart');
    timers.advance(1);
    await done;
    expect(calls).toEqual(['watcher', 'download', 'restart']);
  });

  it('shows 0 % without a content length until the download has finished', async () => {
    const { service, timers, progress, settle } = harness({
      events: [
        { event: 'Started', data: {} },
        { event: 'Progress', data: { chunkLength: 500 } },
        { event: 'Progress', data: { chunkLength: 700 } },
        { event: 'Finished' },
      ],
    });
    await service.checkForUpdate();
    const done = service.startDownload();
    await settle();
    timers.advance(800);
    await done;
    expect(sizes(progress)).toEqual([
      [0, 0, 0, 'downloading'],
      [0, 500, 0, 'downloading'],
      [0, 1200, 0, 'downloading'],
      [100, 0, 0, 'installing'],
      [100, 0, 0, 'restarting'],
    ]);
  });

  it('installs although the relaunch watcher failed to start, and only warns about it', async () => {
    const { service, timers, calls, log, errors, settle } = harness({
      watcher: async () => Promise.reject('Failed to spawn update relaunch watcher: ENOENT'),
    });
    await service.checkForUpdate();
    const done = service.startDownload();
    await settle();
    timers.advance(800);
    await done;
    expect(calls).toEqual(['download', 'restart']);
    expect(log.warn).toHaveBeenCalledWith(
      '[OrvelUpdater] Failed to start relaunch watcher:',
      'Failed to spawn update relaunch watcher: ENOENT',
    );
    expect(errors).toEqual([]);
  });

  it('reports a refused update to every error callback, fails, and can try again', async () => {
    const refused = 'update signature verification failed: the signature does not match';
    const { service, calls, log, errors, progress } = harness({ download: async () => Promise.reject(refused) });
    await service.checkForUpdate();
    await expect(service.startDownload()).rejects.toThrow(refused);
    expect(log.error).toHaveBeenCalledWith('[OrvelUpdater] Download/install failed:', refused);
    expect(errors).toEqual([refused]);
    await expect(service.installUpdate()).rejects.toThrow(refused);
    expect(calls).toEqual(['watcher', 'download', 'watcher', 'download']);
    expect(progress.map((p) => p.status)).toEqual(['downloading', 'downloading']);
  });

  it('warns instead of installing when no update is known, and forgets its callbacks when destroyed', async () => {
    const { service, log, calls, errors } = harness();
    await service.installUpdate();
    expect(log.warn).toHaveBeenCalledWith('[OrvelUpdater] No update to install');
    await service.checkForUpdate();
    service.destroy();
    await expect(service.startDownload()).rejects.toThrow('No update available');
    expect(calls).toEqual([]);
    expect(errors).toEqual([]);
  });
});
