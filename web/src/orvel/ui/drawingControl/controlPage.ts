// The drawing tool bar: cursor, pen, highlighter, eraser and picture, then exit. Exactly one tool is highlighted.
// The page only tells the manager what was chosen, in the order the manager acts on: a drawing tool is switched to
// before its settings open, and the settings close before the cursor takes over.
import type { PageBridge, PageClock } from '../pageBridge';

const TAG = '[Drawing Control]';
const IMAGE_DIALOG_AFTER_MS = 100;

type Tool = 'cursor' | 'pen' | 'highlighter' | 'eraser' | 'image';

const TOOLS: { tool: Tool; fallback: string; icon: string }[] = [
  { tool: 'cursor', fallback: 'Cursor Mode', icon: '<path d="M5 3l14 8-6 1.5L10 19z"/>' },
  { tool: 'pen', fallback: 'Pen', icon: '<path d="M4 20l4-1 11-11-3-3L5 16l-1 4z"/>' },
  { tool: 'highlighter', fallback: 'Highlighter', icon: '<path d="M9 15l-4 5h6l2-2M9 15l7-11 4 3-7 11z"/>' },
  { tool: 'eraser', fallback: 'Eraser', icon: '<path d="M4 17l9-11 7 6-7 8H8zM10 20h10"/>' },
  {
    tool: 'image',
    fallback: 'Add Image',
    icon: '<rect x="3" y="5" width="18" height="14" rx="2"/><circle cx="9" cy="10" r="2"/><path d="M21 16l-5-5-9 8"/>',
  },
];

const svg = (body: string) =>
  `<svg viewBox="0 0 24 24" width="22" height="22" fill="none" stroke="currentColor" stroke-width="2"` +
  ` stroke-linecap="round" stroke-linejoin="round">${body}</svg>`;

const escapeText = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

export interface ControlPage {
  selected(): Tool;
}

export function mountDrawingControl(
  doc: Document,
  bridge: PageBridge | null,
  clock: PageClock,
  view: Window = window,
): ControlPage {
  const query = new URLSearchParams(view.location.search);
  const label = (key: string, fallback: string) => query.get(key) || fallback;
  const root = doc.getElementById('root')!;
  root.innerHTML =
    '<div class="bar">' +
    TOOLS.map(({ tool, fallback, icon }) => {
      const text = escapeText(label(tool, fallback));
      return `<button type="button" class="tool" data-tool="${tool}" title="${text}" aria-label="${text}">${svg(icon)}</button>`;
    }).join('') +
    '<div class="separator"></div>' +
    `<button type="button" class="exit" title="${escapeText(label('exit', 'Exit'))}"` +
    ` aria-label="${escapeText(label('exit', 'Exit'))}">${svg('<path d="M6 6l12 12M18 6L6 18"/>')}</button></div>`;
  const bar = root.querySelector<HTMLElement>('.bar')!;
  const buttons = [...root.querySelectorAll<HTMLButtonElement>('.tool')];

  let selected: Tool = 'cursor';
  let imageDialogTimer: number | null = null;

  const command = (name: string, data: unknown = null) =>
    bridge?.emit('drawing:command', { command: name, data }).catch((error: unknown) => console.warn(`${TAG}`, error));

  function highlight(tool: Tool): void {
    selected = tool;
    for (const button of buttons) button.classList.toggle('active', button.dataset.tool === tool);
  }

  async function choose(tool: Tool): Promise<void> {
    if (tool === 'image' && selected === 'image') {
      // The manager knows whether the menu is open and toggles it.
      await command('drawing-open-image-dialog');
      return;
    }
    highlight(tool);
    if (imageDialogTimer !== null) clock.clearTimeout(imageDialogTimer);
    imageDialogTimer = null;
    if (tool === 'cursor') {
      await command('drawing-close-settings');
      await command('drawing-switch-tool', 'cursor');
    } else if (tool === 'image') {
      await command('drawing-switch-tool', 'image');
      await command('drawing-close-settings');
      imageDialogTimer = clock.setTimeout(() => {
        imageDialogTimer = null;
        void command('drawing-open-image-dialog');
      }, IMAGE_DIALOG_AFTER_MS);
    } else {
      await command('drawing-switch-tool', tool);
      await command('drawing-open-settings', tool);
    }
  }

  for (const button of buttons) button.addEventListener('click', () => void choose(button.dataset.tool as Tool));
  root.querySelector('.exit')!.addEventListener('click', () => void command('drawing-save-and-exit'));

  highlight('cursor');
  if (bridge) {
    void bridge.listen<unknown>('drawing:toolChanged', (tool) => {
      if (TOOLS.some((t) => t.tool === tool)) highlight(tool as Tool);
    });
    void bridge.listen<{ enabled?: boolean } | null>('drawing:bidirectionalMode', (payload) => {
      bar.classList.toggle('two-way', payload?.enabled === true);
    });
    void bridge.emit('drawing:requestBidirectionalMode').catch(() => undefined);
  }
  return { selected: () => selected };
}
