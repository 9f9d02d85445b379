import { afterEach, describe, expect, it, vi } from 'vitest';
import { EARLY_BUFFER_GLOBAL, EARLY_ORIGINALS_GLOBAL } from '../app/frame/consoleCapture';
import {
  createEarlyLogBuffer,
  fallbackHtml,
  FALLBACK_ID,
  installErrorFallback,
  readStoredLanguage,
  startSplashVideo,
} from './scriptStart';

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

const flushObserver = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('script start', () => {
  it('the early buffer opens with the session lines; its saved log functions are silent, warn and error print', () => {
    const page = {} as Window;
    createEarlyLogBuffer(page);
    const records = (page as unknown as Record<string, { level: string; source: string; args: unknown[] }[]>)[
      EARLY_BUFFER_GLOBAL
    ];
    expect(records.map((r) => [r.level, r.source, String(r.args[0]).split(':')[0]])).toEqual([
      ['info', 'orvel-renderer-bootstrap', '[ORVEL-LOG] New dev session started'],
      ['info', 'orvel-renderer-bootstrap', '[ORVEL-LOG] Start time'],
    ]);
    const originals = (page as unknown as Record<string, Record<string, (...a: unknown[]) => void>>)[
      EARLY_ORIGINALS_GLOBAL
    ];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    originals.log('quiet');
    expect(warn).not.toHaveBeenCalled();
    // A second start keeps what exists.
    createEarlyLogBuffer(page);
    expect((page as unknown as Record<string, unknown[]>)[EARLY_BUFFER_GLOBAL]).toHaveLength(4);
  });

  it('writes every "<" of message and stack as an entity', () => {
    const html = fallbackHtml('bad <script>', 'at <anonymous>');
    expect(html).toContain('bad &lt;script>');
    expect(html).toContain('at &lt;anonymous>');
    expect(html).not.toContain('<script>');
  });

  it('replaces the page before start; after start it only logs while the root has content', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const target = new EventTarget() as Window;
    (target as unknown as { setTimeout: typeof setTimeout }).setTimeout = setTimeout;
    const started = installErrorFallback(document, target);
    target.dispatchEvent(
      Object.assign(new Event('error'), { message: 'chunk failed', error: new Error('chunk failed') }),
    );
    expect(document.getElementById(FALLBACK_ID)?.textContent).toContain('Failed to load app');
    expect(started()).toBe(false);

    document.getElementById('root')!.innerHTML = '<main>app</main>';
    await flushObserver();
    expect(started()).toBe(true);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: new Error('late failure') }));
    await flushObserver();
    expect(error).toHaveBeenCalledWith('[index.web] late failure after app start');
    expect(document.getElementById(FALLBACK_ID)).toBeNull();
  });

  it.each([
    [false, 1, true],
    [true, 0, false],
  ])('the splash video with reduced motion %s: played %i times, autoplay %s', (reduced, plays, autoplay) => {
    document.body.innerHTML = '<video id="splash-video" autoplay muted loop></video>';
    const video = document.getElementById('splash-video') as HTMLVideoElement;
    const play = vi.spyOn(video, 'play').mockResolvedValue(undefined);
    const pause = vi.spyOn(video, 'pause').mockImplementation(() => undefined);
    startSplashVideo(document, () => reduced);
    expect(play).toHaveBeenCalledTimes(plays);
    expect(pause).toHaveBeenCalledTimes(1 - plays);
    expect(video.autoplay).toBe(autoplay);
  });
});

describe('the stored language read at start', () => {
  const throwing = {
    getItem: () => {
      throw new Error('storage disabled');
    },
  };
  it.each([
    ['a JSON text', { getItem: () => '"en"' }, 'en'],
    ['nothing stored', { getItem: () => null }, undefined],
    ['not JSON', { getItem: () => 'en' }, undefined],
    ['no storage', null, undefined],
    ['a storage that throws', throwing, undefined],
  ])('%s', (_name, storage, expected) => {
    expect(readStoredLanguage(storage)).toBe(expected);
  });
});
