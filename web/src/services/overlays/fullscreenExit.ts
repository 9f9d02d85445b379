// The question asked before leaving full-screen drawing, in its own window over the whole monitor. Outside the
// shell the same question is asked in the page itself.
import { destroyLeftover } from './leftovers';
import { COMMON_WINDOW_OPTIONS, PAGE_BASE, orFallback, systemClock, type OverlayClock, type OverlayHost } from './host';
import { orvelOverlayHost, shellHasWindows } from './orvelHost';

const LABEL = 'fullscreenExitConfirm';

export interface ExitQuestion {
  title: string;
  message: string;
  checkboxLabel: string;
  cancelText: string;
  confirmText: string;
}

export interface ExitAnswer {
  confirmed: boolean;
  dontShowAgain: boolean;
}

export async function askFullscreenExit(
  host: OverlayHost,
  clock: OverlayClock,
  question: ExitQuestion,
  random: () => number = Math.random,
  signal?: AbortSignal,
): Promise<ExitAnswer> {
  await destroyLeftover(host, clock, LABEL);
  const monitor = orFallback(await host.currentMonitor().catch(() => null));
  const requestId = `fullscreen-exit-${clock.now()}-${random().toString(36).slice(2, 10)}`;
  const query = new URLSearchParams({ requestId, ...question }).toString();
  const unlisten: (() => void)[] = [];
  let opened = null as { close(): Promise<void> } | null;
  const answer = new Promise<ExitAnswer>((resolve) => {
    const settle = (value: ExitAnswer) => {
      unlisten.splice(0).forEach((off) => off());
      resolve(value);
    };
    void host
      .listen<{ requestId?: string; confirmed?: boolean; dontShowAgain?: boolean }>(
        'fullscreen-exit-confirm:result',
        (result) => {
          if (result?.requestId !== requestId) return;
          settle({ confirmed: result.confirmed === true, dontShowAgain: result.dontShowAgain === true });
        },
      )
      .then((off) => unlisten.push(off));
    const { window, created } = host.create(LABEL, {
      ...COMMON_WINDOW_OPTIONS,
      url: `${PAGE_BASE}${LABEL}.html?${query}`,
      title: question.title,
      width: monitor.width,
      height: monitor.height,
      x: monitor.x,
      y: monitor.y,
      visible: true,
      focus: true,
    });
    void window.onDestroyed(() => settle({ confirmed: false, dontShowAgain: false })).then((off) => unlisten.push(off));
    // A withdrawn question counts as cancelled; the window closes below.
    signal?.addEventListener('abort', () => settle({ confirmed: false, dontShowAgain: false }), { once: true });
    created.then(
      () => undefined,
      (error: unknown) => {
        unlisten.splice(0).forEach((off) => off());
        resolve(Promise.reject(error instanceof Error ? error : new Error(String(error))));
      },
    );
    opened = window;
  });
  try {
    return await answer;
  } finally {
    void opened?.close().catch(() => undefined);
  }
}

// The same question inside the page: a modal card with a check box. Escape cancels.
export function askInPage(question: ExitQuestion, doc: Document = document, signal?: AbortSignal): Promise<ExitAnswer> {
  return new Promise((resolve) => {
    const backdrop = doc.createElement('div');
    backdrop.setAttribute('role', 'alertdialog');
    backdrop.style.cssText =
      'position:fixed;inset:0;background:rgba(0,0,0,.42);display:flex;align-items:center;justify-content:center;z-index:2147483647';
    const card = doc.createElement('div');
    card.style.cssText =
      'background:#fff;border-radius:12px;padding:24px;max-width:420px;width:calc(100% - 48px);font-family:sans-serif';
    const title = doc.createElement('h2');
    title.textContent = question.title;
    const message = doc.createElement('p');
    message.style.whiteSpace = 'pre-line';
    message.textContent = question.message;
    const row = doc.createElement('label');
    const box = doc.createElement('input');
    box.type = 'checkbox';
    row.append(box, ` ${question.checkboxLabel}`);
    const cancel = doc.createElement('button');
    cancel.textContent = question.cancelText;
    const confirm = doc.createElement('button');
    confirm.textContent = question.confirmText;
    card.append(title, message, row, cancel, confirm);
    backdrop.append(card);
    let done = false;
    const answer = (confirmed: boolean) => {
      if (done) return;
      done = true;
      doc.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      resolve({ confirmed, dontShowAgain: confirmed && box.checked });
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') answer(false);
    };
    cancel.addEventListener('click', () => answer(false));
    confirm.addEventListener('click', () => answer(true));
    doc.addEventListener('keydown', onKey, true);
    signal?.addEventListener('abort', () => answer(false), { once: true });
    doc.body.append(backdrop);
    cancel.focus();
  });
}

// The question in its own window inside the shell, in the page elsewhere.
export function confirmFullscreenExit(question: ExitQuestion, signal?: AbortSignal): Promise<ExitAnswer> {
  return shellHasWindows()
    ? askFullscreenExit(orvelOverlayHost, systemClock, question, Math.random, signal)
    : askInPage(question, document, signal);
}
