// The first steps of the main page's script: the early log buffer that holds console records until the capture
// exists, the splash video, and the fallback block that replaces a page that failed to start.
import { prefersReducedMotion } from '../ui/motion';
import { EARLY_BUFFER_GLOBAL, EARLY_ORIGINALS_GLOBAL, type EarlyRecord } from '../app/frame/consoleCapture';

export const FALLBACK_ID = 'app-loading-fallback';
const EARLY_SOURCE = 'orvel-renderer-bootstrap';

type EarlyWindow = Window & {
  [EARLY_BUFFER_GLOBAL]?: EarlyRecord[];
  [EARLY_ORIGINALS_GLOBAL]?: Record<string, (...args: unknown[]) => void>;
};

function earlyLog(win: Window, level: string, ...args: unknown[]): void {
  const buffer = (win as EarlyWindow)[EARLY_BUFFER_GLOBAL];
  buffer?.push({ level, source: EARLY_SOURCE, args, timestamp: new Date().toISOString() });
}

export function createEarlyLogBuffer(win: Window = window): void {
  const page = win as EarlyWindow;
  page[EARLY_BUFFER_GLOBAL] ??= [];
  const quiet = () => undefined;
  page[EARLY_ORIGINALS_GLOBAL] ??= {
    log: quiet,
    debug: quiet,
    info: quiet,
    warn: console.warn.bind(console),
    error: console.error.bind(console),
  };
  earlyLog(win, 'info', '[ORVEL-LOG] New dev session started');
  earlyLog(win, 'info', `[ORVEL-LOG] Start time: ${new Date().toISOString()}`);
}

// The splash video plays unless the user asked for reduced motion: it then holds its first frame.
export function startSplashVideo(doc: Document = document, reducedMotion = prefersReducedMotion): void {
  const video = doc.getElementById('splash-video') as HTMLVideoElement | null;
  if (!video || typeof video.play !== 'function') return;
  if (reducedMotion()) {
    video.autoplay = false;
    video.pause();
    return;
  }
  try {
    void video.play()?.catch?.(() => undefined);
  } catch {
    // jsdom and muted autoplay policies: the poster stays
  }
}

const escapeLt = (text: string) => text.replace(/</g, '&lt;');

export function fallbackHtml(message: string, stack?: string): string {
  return (
    `<div id="${FALLBACK_ID}" style="position:fixed;inset:0;display:flex;flex-direction:column;align-items:center;` +
    'justify-content:center;background:#0b1426;color:#94a3b8;font:14px system-ui,-apple-system,sans-serif;padding:24px;">' +
    '<div style="color:#f87171;font-size:16px;margin-bottom:8px;">Failed to load app</div>' +
    `<div>${escapeLt(message)}</div>` +
    (stack ? `<pre style="max-height:200px;overflow:auto;white-space:pre-wrap;">${escapeLt(stack)}</pre>` : '') +
    '</div>'
  );
}

// Before the application has drawn its first child into "root", a script error replaces the page with the
// fallback; afterwards it is logged, and the fallback shows only when "root" is empty on the next tick.
export function installErrorFallback(doc: Document = document, win: Window = window): () => boolean {
  let started = false;
  const root = doc.getElementById('root');
  const markStarted = () => {
    const first = root?.firstElementChild;
    if (first && first.id !== FALLBACK_ID) started = true;
  };
  const observer = root ? new MutationObserver(markStarted) : null;
  if (root) observer!.observe(root, { childList: true });

  const show = (message: string, stack?: string) => {
    if (root) root.innerHTML = fallbackHtml(message, stack);
  };
  const onFailure = (message: string, stack?: string) => {
    markStarted();
    if (!started) {
      show(message, stack);
      return;
    }
    console.error(`[index.web] ${message} after app start`);
    win.setTimeout(() => {
      if (root && root.childElementCount === 0) show(message, stack);
    }, 0);
  };
  win.addEventListener('error', (event) => {
    const error = (event as ErrorEvent).error as Error | undefined;
    onFailure((event as ErrorEvent).message || String(error), error?.stack);
  });
  win.addEventListener('unhandledrejection', (event) => {
    const reason = (event as PromiseRejectionEvent).reason as unknown;
    const error = reason instanceof Error ? reason : null;
    onFailure(error ? error.message : String(reason), error?.stack);
  });
  return () => started;
}

// The language the page storage holds (a JSON value under "language"), read at once so that its texts load beside
// the application; undefined when there is none or it cannot be read.
export function readStoredLanguage(storage: Pick<Storage, 'getItem'> | null): unknown {
  try {
    const text = storage?.getItem('language');
    return text ? (JSON.parse(text) as unknown) : undefined;
  } catch {
    return undefined;
  }
}
