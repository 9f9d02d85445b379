// Where a picture for the drawing comes from: a file, the clipboard, or nowhere. The page only says what was chosen;
// the manager reads the picture, places it and closes this window, and sends back a text to show when it cannot.
import type { PageBridge, PageClock } from '../pageBridge';

const TAG = '[Image Select Menu]';
const ERROR_SHOWN_MS = 3000;

const escapeText = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

export function mountImageSelectMenu(
  doc: Document,
  bridge: PageBridge | null,
  clock: PageClock,
  view: Window = window,
): void {
  const query = new URLSearchParams(view.location.search);
  const text = (key: string, fallback: string) => escapeText(query.get(key) || fallback);
  const root = doc.getElementById('root')!;
  root.innerHTML =
    '<div class="menu"><div class="header">' +
    `<span class="title">${text('title', 'Select Image')}</span>` +
    `<button type="button" class="close" data-option="cancel" aria-label="${text('closeText', 'Close')}">×</button></div>` +
    `<button type="button" class="option" data-option="file">${text('fromFile', 'Select from file')}</button>` +
    `<button type="button" class="option" data-option="clipboard">${text('fromClipboard', 'Paste from clipboard')}</button>` +
    '<div class="error" hidden></div></div>';
  const error = root.querySelector<HTMLElement>('.error')!;
  let errorTimer: number | null = null;

  async function choose(option: string): Promise<void> {
    await bridge?.emit('drawing:imageOption', option).catch((failure: unknown) => console.warn(TAG, failure));
    if (option === 'cancel') await bridge?.closeWindow().catch(() => undefined);
  }

  for (const button of root.querySelectorAll<HTMLButtonElement>('[data-option]')) {
    button.addEventListener('click', () => void choose(button.dataset.option!));
  }
  doc.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') void choose('cancel');
  });

  if (bridge) {
    void bridge.listen<unknown>('drawing:showError', (message) => {
      if (typeof message !== 'string' || message === '') return;
      error.textContent = message;
      error.hidden = false;
      if (errorTimer !== null) clock.clearTimeout(errorTimer);
      errorTimer = clock.setTimeout(() => {
        errorTimer = null;
        error.hidden = true;
      }, ERROR_SHOWN_MS);
    });
  }
}
