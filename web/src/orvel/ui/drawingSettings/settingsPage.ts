// Colour and thickness of the current drawing tool. The address sets the first view; "drawing:initSettings" may
// change it later. Every change sends the whole record to the manager, which owns the settings; this page keeps only
// each tool's own custom colour, in the local storage the pages share.
import type { PageBridge } from '../pageBridge';

const TAG = '[Drawing Settings]';

export type SettingsTool = 'pen' | 'highlighter' | 'eraser';

export interface SettingsRecord {
  tool: SettingsTool;
  color: string;
  thickness: number;
  isHighlighter: boolean;
  isEraser: boolean;
  isImageTool: boolean;
}

interface ToolLook {
  titleKey: string;
  titleFallback: string;
  colors: string[];
  min: number;
  max: number;
  color: string;
  thickness: number;
}

const LOOKS: Record<SettingsTool, ToolLook> = {
  pen: {
    titleKey: 'penTitle',
    titleFallback: 'Pen Settings',
    colors: ['#000000', '#FF0000', '#00FF00', '#0000FF', '#FFFF00', '#FF00FF', '#00FFFF', '#808080', '#8B4513'],
    min: 1,
    max: 20,
    color: '#000000',
    thickness: 3,
  },
  highlighter: {
    titleKey: 'highlighterTitle',
    titleFallback: 'Highlighter Settings',
    colors: ['#FFFF00', '#00FF00', '#00FFFF', '#FF00FF', '#FFA500', '#FF69B4', '#87CEEB', '#98FB98', '#FFB6C1'],
    min: 10,
    max: 40,
    color: '#FFFF00',
    thickness: 20,
  },
  eraser: {
    titleKey: 'eraserTitle',
    titleFallback: 'Eraser Settings',
    colors: [],
    min: 5,
    max: 200,
    color: '#000000',
    thickness: 20,
  },
};

export const ERASER_MIN = 5;
export const ERASER_MAX = 200;
const ERASER_FALLBACK = 20;
const PREVIEW_WIDTH = 156;
const PREVIEW_HEIGHT = 56;

// The eraser's slider runs 0 to 100; its halves are not even, so that small sizes get most of the travel.
const ERASER_STEPS: [number, number][] = [
  [0, 5],
  [50, 50],
  [75, 100],
  [100, 200],
];

function between(points: [number, number][], value: number, from: 0 | 1): number {
  const to = from === 0 ? 1 : 0;
  const first = points[0]!;
  const last = points[points.length - 1]!;
  if (value <= first[from]) return first[to];
  for (let i = 1; i < points.length; i += 1) {
    const [a, b] = [points[i - 1]!, points[i]!];
    if (value <= b[from]) return a[to] + ((value - a[from]) / (b[from] - a[from])) * (b[to] - a[to]);
  }
  return last[to];
}

export const eraserSizeAt = (position: number) => Math.round(between(ERASER_STEPS, position, 0));
export const eraserPositionOf = (size: number) => Math.round(between(ERASER_STEPS, size, 1));

// What the eraser's number field makes of its text: a number kept within the sizes, anything else the default size.
export function eraserSizeFromText(text: string): number {
  const value = Number.parseFloat(text);
  if (!Number.isFinite(value)) return ERASER_FALLBACK;
  return Math.min(ERASER_MAX, Math.max(ERASER_MIN, Math.round(value)));
}

const isTool = (value: unknown): value is SettingsTool =>
  value === 'pen' || value === 'highlighter' || value === 'eraser';

const escapeText = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

const sameColour = (a: string | null, b: string | null) => !!a && !!b && a.toLowerCase() === b.toLowerCase();

export interface SettingsPage {
  record(): SettingsRecord;
}

export function mountDrawingSettings(
  doc: Document,
  bridge: PageBridge | null,
  view: Window = window,
  storage: Storage = view.localStorage,
): SettingsPage {
  const query = new URLSearchParams(view.location.search);
  const text = (key: string, fallback: string) => query.get(key) || fallback;
  const root = doc.getElementById('root')!;

  const firstTool = query.get('tool');
  let tool: SettingsTool = isTool(firstTool) ? firstTool : 'pen';
  let color = query.get('color') || LOOKS[tool].color;
  const givenThickness = Number.parseFloat(query.get('thickness') ?? '');
  let thickness = Number.isFinite(givenThickness) ? givenThickness : LOOKS[tool].thickness;

  const record = (): SettingsRecord => ({
    tool,
    color,
    thickness,
    isHighlighter: tool === 'highlighter',
    isEraser: tool === 'eraser',
    isImageTool: false,
  });

  const customKey = () => `customColor_${tool}`;
  const customColour = (): string | null => {
    try {
      return storage.getItem(customKey());
    } catch {
      return null;
    }
  };

  const send = () =>
    bridge?.emit('drawing:settingsUpdate', record()).catch((error: unknown) => console.warn(TAG, error));

  let closing = false;
  async function close(): Promise<void> {
    if (closing) return;
    closing = true;
    await bridge?.emit('drawing:settingsClosed').catch(() => undefined);
    await bridge?.closeWindow().catch(() => undefined);
  }

  function drawPreview(): void {
    const canvas = root.querySelector<HTMLCanvasElement>('.preview canvas');
    const g = canvas?.getContext('2d');
    if (!canvas || !g) return;
    g.clearRect(0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT);
    if (tool === 'eraser') {
      g.fillStyle = '#9e9e9e';
      g.beginPath();
      g.arc(PREVIEW_WIDTH / 2, PREVIEW_HEIGHT / 2, thickness / 2, 0, Math.PI * 2);
      g.fill();
      return;
    }
    g.save();
    g.globalAlpha = tool === 'highlighter' ? 0.5 : 1;
    g.strokeStyle = color;
    g.lineWidth = thickness;
    g.lineCap = 'round';
    g.lineJoin = 'round';
    g.beginPath();
    g.moveTo(20, PREVIEW_HEIGHT / 2 + 8);
    g.bezierCurveTo(55, 4, 100, PREVIEW_HEIGHT - 4, 136, PREVIEW_HEIGHT / 2 - 8);
    g.stroke();
    g.restore();
  }

  function highlightColour(): void {
    const custom = customColour();
    for (const swatch of root.querySelectorAll<HTMLElement>('.swatch')) {
      swatch.classList.toggle('active', sameColour(swatch.dataset.color ?? null, color));
    }
    const slot = root.querySelector<HTMLElement>('.custom');
    if (!slot) return;
    const presetChosen = LOOKS[tool].colors.some((c) => sameColour(c, color));
    slot.classList.toggle('active', !presetChosen && sameColour(custom, color));
  }

  function changed(): void {
    drawPreview();
    highlightColour();
    void send();
  }

  function setEraserSize(size: number): void {
    thickness = size;
    const slider = root.querySelector<HTMLInputElement>('.thickness input[type="range"]');
    const field = root.querySelector<HTMLInputElement>('.thickness input[type="number"]');
    if (slider) slider.value = String(eraserPositionOf(size));
    if (field) field.value = String(size);
    changed();
  }

  function render(): void {
    const look = LOOKS[tool];
    const custom = customColour();
    const colours =
      tool === 'eraser'
        ? ''
        : `<div class="label">${escapeText(text('colorText', 'Color'))}</div><div class="colors">` +
          look.colors
            .map(
              (c) =>
                `<button type="button" class="swatch" data-color="${c}" style="background:${c}" title="${c}"></button>`,
            )
            .join('') +
          `<button type="button" class="custom${custom ? ' filled' : ''}"` +
          ` title="${escapeText(text('customColorTooltip', 'Right-click to change'))}"` +
          `${custom ? ` style="background:${escapeText(custom)}"` : ''}></button>` +
          '<input type="color" class="picker" tabindex="-1" /></div>';
    const slider =
      tool === 'eraser'
        ? `<input type="range" min="0" max="100" step="1" value="${eraserPositionOf(thickness)}" />` +
          `<input type="number" min="${ERASER_MIN}" max="${ERASER_MAX}" value="${thickness}" />`
        : `<input type="range" min="${look.min}" max="${look.max}" step="1" value="${thickness}" />` +
          `<span class="value">${thickness}</span>`;
    const clearAll =
      tool === 'eraser'
        ? `<button type="button" class="clear-all">${escapeText(text('clearAllText', 'Clear All'))}</button>`
        : '';
    root.innerHTML =
      `<div class="panel" data-tool="${tool}"><div class="header">` +
      `<span class="title">${escapeText(text(look.titleKey, look.titleFallback))}</span>` +
      `<button type="button" class="close" aria-label="${escapeText(text('closeText', 'Close'))}">×</button></div>` +
      colours +
      `<div class="label">${escapeText(text('thicknessText', 'Thickness'))}</div><div class="thickness">${slider}</div>` +
      `<div class="label">${escapeText(text('previewText', 'Preview'))}</div>` +
      `<div class="preview"><canvas width="${PREVIEW_WIDTH}" height="${PREVIEW_HEIGHT}"></canvas></div>` +
      clearAll +
      '</div>';
    wire();
    drawPreview();
    highlightColour();
  }

  function pickCustom(): void {
    const picker = root.querySelector<HTMLInputElement>('.picker');
    if (!picker) return;
    const custom = customColour();
    if (custom && /^#[0-9a-f]{6}$/i.test(custom)) picker.value = custom;
    picker.click();
  }

  function wire(): void {
    root.querySelector('.close')!.addEventListener('click', () => void close());
    for (const swatch of root.querySelectorAll<HTMLElement>('.swatch')) {
      swatch.addEventListener('click', () => {
        color = swatch.dataset.color!;
        changed();
      });
    }
    const slot = root.querySelector<HTMLElement>('.custom');
    slot?.addEventListener('click', () => {
      const custom = customColour();
      if (!custom) {
        pickCustom();
        return;
      }
      color = custom;
      changed();
    });
    slot?.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      pickCustom();
    });
    const picker = root.querySelector<HTMLInputElement>('.picker');
    picker?.addEventListener('change', () => {
      const picked = picker.value;
      try {
        storage.setItem(customKey(), picked);
      } catch (error) {
        console.warn(TAG, 'The custom colour could not be kept:', error);
      }
      if (slot) {
        slot.style.background = picked;
        slot.classList.add('filled');
      }
      color = picked;
      changed();
    });

    const slider = root.querySelector<HTMLInputElement>('.thickness input[type="range"]')!;
    if (tool === 'eraser') {
      const field = root.querySelector<HTMLInputElement>('.thickness input[type="number"]')!;
      slider.addEventListener('input', () => setEraserSize(eraserSizeAt(Number(slider.value))));
      field.addEventListener('change', () => setEraserSize(eraserSizeFromText(field.value)));
      field.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') field.blur();
      });
      root.querySelector('.clear-all')!.addEventListener('click', () => {
        void bridge?.emit('drawing:clear').catch(() => undefined);
        void close();
      });
    } else {
      slider.addEventListener('input', () => {
        thickness = Number(slider.value);
        root.querySelector('.thickness .value')!.textContent = String(thickness);
        changed();
      });
    }
  }

  doc.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') void close();
  });

  render();
  if (bridge) {
    void bridge.listen<Partial<SettingsRecord> | null>('drawing:initSettings', (update) => {
      if (!update || typeof update !== 'object') return;
      const toolChanged = isTool(update.tool) && update.tool !== tool;
      if (isTool(update.tool)) tool = update.tool;
      if (typeof update.color === 'string' && update.color !== '') color = update.color;
      if (typeof update.thickness === 'number' && Number.isFinite(update.thickness)) thickness = update.thickness;
      else if (toolChanged) thickness = LOOKS[tool].thickness;
      render();
    });
  }
  return { record };
}
