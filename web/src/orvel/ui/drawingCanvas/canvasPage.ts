// The drawing canvas: a transparent page over the whole monitor that draws and erases strokes. In cursor mode the
// window is click-through (the manager switches that) and the page ignores input. Strokes live here only; the
// manager asks for them to save, and hands them back after reopening.
//
// Layers, bottom up: pictures, finished strokes, and a preview layer for the highlighter stroke being drawn (redrawn
// whole on every move, so its overlapping segments do not darken each other under multiply blending).
import type { PageBridge, PageClock } from '../pageBridge';

const TAG = '[DrawingCanvas]';
const HINT_MS = 2500;
const HIGHLIGHTER_OPACITY = 0.4;
const DEFAULT_HINT = 'Press ESC to return to the toolbar';

interface Point {
  x: number;
  y: number;
}

export interface Stroke {
  type: 'pen' | 'highlighter';
  color: string;
  thickness: number;
  points: Point[];
  timestamp: number;
  remote?: boolean;
  // The id a partner gave its stroke, when it differs from the timestamp's text.
  remoteId?: string;
}

interface Settings {
  color: string;
  thickness: number;
  isHighlighter: boolean;
  isEraser: boolean;
  isImageTool: boolean;
}

const strokeId = (stroke: Stroke) => stroke.remoteId ?? String(stroke.timestamp);

// Distance from `p` to the segment a–b.
export function segmentDistance(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const length = dx * dx + dy * dy;
  const t = length === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / length));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The newest stroke within reach of the eraser at `p`, by index, or -1.
export function strokeToErase(strokes: readonly Stroke[], p: Point, radius: number): number {
  for (let i = strokes.length - 1; i >= 0; i -= 1) {
    const { points, thickness } = strokes[i];
    const reach = radius + thickness / 2;
    for (let k = 1; k < points.length; k += 1) {
      if (segmentDistance(p, points[k - 1], points[k]) <= reach) return i;
    }
  }
  return -1;
}

export interface CanvasPage {
  strokes(): readonly Stroke[];
  drawingMode(): boolean;
}

export function mountDrawingCanvas(
  doc: Document,
  bridge: PageBridge | null,
  clock: PageClock,
  view: Window = window,
  wallClock: () => number = Date.now,
): CanvasPage {
  const query = new URLSearchParams(view.location.search);
  const hintText = query.get('escHint') || DEFAULT_HINT;
  const readyToken = query.get('readyToken') ?? '';
  const root = doc.getElementById('root')!;
  root.innerHTML =
    '<canvas class="layer" id="images"></canvas><canvas class="layer" id="strokes"></canvas>' +
    '<canvas class="layer" id="preview"></canvas><div class="toast" hidden></div>' +
    '<div class="eraser-preview" hidden></div>';
  const imageLayer = root.querySelector<HTMLCanvasElement>('#images')!;
  const strokeLayer = root.querySelector<HTMLCanvasElement>('#strokes')!;
  const previewLayer = root.querySelector<HTMLCanvasElement>('#preview')!;
  const toast = root.querySelector<HTMLElement>('.toast')!;
  const eraserPreview = root.querySelector<HTMLElement>('.eraser-preview')!;
  const strokeContext = strokeLayer.getContext('2d')!;
  const previewContext = previewLayer.getContext('2d')!;

  let strokes: Stroke[] = [];
  let settings: Settings = {
    color: '#ff0000',
    thickness: 3,
    isHighlighter: false,
    isEraser: false,
    isImageTool: false,
  };
  let drawingMode = false;
  let hintShown = false;
  let hintTimer: number | null = null;
  let current: Stroke | null = null;
  let erasing = false;
  let lastTimestamp = 0;

  const emit = (event: string, payload?: unknown) => {
    bridge?.emit(event, payload).catch((error: unknown) => console.warn(`${TAG} ${event} failed:`, error));
  };
  const command = (name: string) => emit('drawing:command', { command: name, data: null });
  const width = () => strokeLayer.width;
  const height = () => strokeLayer.height;

  function drawStroke(context: CanvasRenderingContext2D, stroke: Stroke): void {
    if (stroke.points.length < 2) return;
    context.save();
    context.lineCap = 'round';
    context.lineJoin = 'round';
    context.strokeStyle = stroke.color;
    context.lineWidth = stroke.thickness;
    if (stroke.type === 'highlighter') {
      context.globalAlpha = HIGHLIGHTER_OPACITY;
      context.globalCompositeOperation = 'multiply';
    }
    context.beginPath();
    context.moveTo(stroke.points[0].x, stroke.points[0].y);
    for (const point of stroke.points.slice(1)) context.lineTo(point.x, point.y);
    context.stroke();
    context.restore();
  }

  function redraw(): void {
    strokeContext.clearRect(0, 0, width(), height());
    for (const stroke of strokes) drawStroke(strokeContext, stroke);
  }

  function resize(): void {
    for (const layer of [imageLayer, strokeLayer, previewLayer]) {
      layer.width = view.innerWidth;
      layer.height = view.innerHeight;
    }
    redraw();
  }

  function showHint(): void {
    toast.textContent = hintText;
    toast.hidden = false;
    if (hintTimer !== null) clock.clearTimeout(hintTimer);
    hintTimer = clock.setTimeout(() => {
      toast.hidden = true;
      hintTimer = null;
    }, HINT_MS);
  }

  function applySettings(update: Partial<Settings> | null | undefined): void {
    if (!update || typeof update !== 'object') return;
    const next = { ...settings };
    if (typeof update.color === 'string') next.color = update.color;
    if (typeof update.thickness === 'number' && update.thickness > 0) next.thickness = update.thickness;
    for (const flag of ['isHighlighter', 'isEraser', 'isImageTool'] as const) {
      if (typeof update[flag] === 'boolean') next[flag] = update[flag];
    }
    settings = next;
    if (drawingMode) root.style.cursor = settings.isEraser ? 'default' : 'crosshair';
  }

  function normalised(stroke: Stroke) {
    const w = Math.max(1, width());
    const h = Math.max(1, height());
    return {
      strokeId: strokeId(stroke),
      tool: stroke.type,
      color: stroke.color,
      opacity: stroke.type === 'highlighter' ? HIGHLIGHTER_OPACITY : 1.0,
      thickness: stroke.thickness / Math.max(w, h),
      points: stroke.points.map((p) => ({ x: p.x / w, y: p.y / h })),
    };
  }

  function eraseAt(point: Point): void {
    const index = strokeToErase(strokes, point, settings.thickness / 2);
    if (index < 0) return;
    const [removed] = strokes.splice(index, 1);
    emit('drawing:localUndo', { strokeId: strokeId(removed) });
    redraw();
  }

  function moveEraserPreview(point: Point): void {
    const size = Math.max(18, settings.thickness);
    eraserPreview.style.width = `${size}px`;
    eraserPreview.style.height = `${size}px`;
    eraserPreview.style.left = `${point.x - size / 2}px`;
    eraserPreview.style.top = `${point.y - size / 2}px`;
    eraserPreview.hidden = false;
  }

  function nextTimestamp(): number {
    lastTimestamp = Math.max(wallClock(), lastTimestamp + 1);
    return lastTimestamp;
  }

  // Finishes the stroke or erasing under way; a stroke of one point is dropped.
  function finish(): void {
    if (!current && !erasing) return;
    const stroke = current;
    current = null;
    erasing = false;
    if (stroke && stroke.points.length >= 2) {
      strokes.push(stroke);
      if (stroke.type === 'highlighter') {
        previewContext.clearRect(0, 0, width(), height());
        drawStroke(strokeContext, stroke);
      }
      emit('drawing:localStrokeEnd', normalised(stroke));
    } else {
      previewContext.clearRect(0, 0, width(), height());
    }
    command('drawing-stroke-end');
  }

  const at = (event: MouseEvent): Point => ({ x: event.clientX, y: event.clientY });
  const drawingInput = () => drawingMode && !settings.isImageTool;

  root.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !drawingInput()) return;
    event.preventDefault();
    command('drawing-stroke-start');
    const point = at(event);
    if (settings.isEraser) {
      erasing = true;
      moveEraserPreview(point);
      eraseAt(point);
      return;
    }
    current = {
      type: settings.isHighlighter ? 'highlighter' : 'pen',
      color: settings.color,
      thickness: settings.thickness,
      points: [point],
      timestamp: nextTimestamp(),
    };
  });

  root.addEventListener('mousemove', (event) => {
    if (!drawingInput()) return;
    const point = at(event);
    if (settings.isEraser) {
      moveEraserPreview(point);
      if (erasing) eraseAt(point);
      return;
    }
    if (!current) return;
    const previous = current.points[current.points.length - 1];
    current.points.push(point);
    if (current.type === 'highlighter') {
      previewContext.clearRect(0, 0, width(), height());
      drawStroke(previewContext, current);
    } else {
      drawStroke(strokeContext, { ...current, points: [previous, point] });
    }
  });

  root.addEventListener('mouseup', (event) => {
    if (event.button === 0) finish();
  });
  root.addEventListener('mouseleave', () => {
    finish();
    eraserPreview.hidden = true;
  });
  doc.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    if (drawingMode) command('drawing-escape-to-cursor');
  });
  doc.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && drawingMode) {
      event.preventDefault();
      command('drawing-escape-to-cursor');
    }
  });
  view.addEventListener(
    'wheel',
    (event) => {
      if (!event.ctrlKey) return;
      event.preventDefault();
      emit('drawing:zoom', { deltaY: event.deltaY, clientX: event.clientX, clientY: event.clientY });
    },
    { passive: false },
  );
  view.addEventListener('resize', resize);
  resize();

  function setDrawingMode(payload: { enabled?: boolean; settings?: Partial<Settings> } | null): void {
    const enabled = payload?.enabled === true;
    if (enabled) {
      drawingMode = true;
      applySettings(payload?.settings);
      root.style.cursor = settings.isEraser ? 'default' : 'crosshair';
      if (!hintShown) {
        hintShown = true;
        showHint();
      }
      return;
    }
    finish();
    drawingMode = false;
    eraserPreview.hidden = true;
    root.style.cursor = 'default';
  }

  function remoteStroke(data: Record<string, unknown> | null): void {
    const points = Array.isArray(data?.points) ? (data.points as Point[]) : [];
    if (!data || points.length < 2) return;
    const w = width();
    const h = height();
    const tool = data.tool === 'highlighter' ? 'highlighter' : 'pen';
    const stroke: Stroke = {
      type: tool,
      color: typeof data.color === 'string' ? data.color : '#000000',
      thickness: Number(data.thickness ?? 0) * Math.max(w, h),
      points: points.map((p) => ({ x: Number(p.x) * w, y: Number(p.y) * h })),
      timestamp: nextTimestamp(),
      remote: true,
      ...(data.strokeId === undefined ? {} : { remoteId: String(data.strokeId) }),
    };
    strokes.push(stroke);
    drawStroke(strokeContext, stroke);
  }

  function paintPicture(address: string): void {
    const image = new Image();
    image.onload = () => strokeContext.drawImage(image, 0, 0);
    image.onerror = () => console.warn(`${TAG} Restore picture failed to load`);
    image.src = address;
  }

  function restore(data: unknown): void {
    let record: unknown = data;
    if (typeof data === 'string') {
      if (data.trimStart().startsWith('{') && data.includes('paths')) {
        try {
          record = JSON.parse(data);
        } catch {
          record = null;
        }
      } else {
        record = null;
      }
      if (record === null) {
        if (data.startsWith('data:image/')) paintPicture(data);
        return;
      }
    }
    const paths = (record as { paths?: unknown } | null)?.paths;
    if (!Array.isArray(paths)) {
      const picture = (record as { imageData?: unknown } | null)?.imageData;
      if (typeof picture === 'string' && picture.startsWith('data:image/')) paintPicture(picture);
      return;
    }
    strokes = paths
      .filter((p): p is Stroke => !!p && Array.isArray((p as Stroke).points))
      .map((p) => ({
        type: p.type === 'highlighter' ? 'highlighter' : 'pen',
        color: String(p.color ?? '#000000'),
        thickness: Number(p.thickness ?? 3),
        points: p.points.map((q) => ({ x: Number(q.x), y: Number(q.y) })),
        timestamp: Number(p.timestamp ?? nextTimestamp()),
      }));
    lastTimestamp = Math.max(lastTimestamp, ...strokes.map((s) => s.timestamp));
    redraw();
  }

  function savedDrawing(): string {
    return JSON.stringify({
      paths: strokes.map(({ type, color, thickness, points, timestamp }) => ({
        type,
        color,
        thickness,
        points,
        timestamp,
      })),
      imageData: strokeLayer.toDataURL('image/png'),
    });
  }

  const handlers: [string, (payload: never) => void][] = [
    ['drawing:setDrawingMode', setDrawingMode],
    ['drawing:updateSettings', applySettings],
    [
      'drawing:clearRender',
      () => {
        strokes = [];
        current = null;
        redraw();
        previewContext.clearRect(0, 0, width(), height());
        imageLayer.getContext('2d')?.clearRect(0, 0, width(), height());
        emit('drawing:localClear', {});
      },
    ],
    ['drawing:remoteStroke', remoteStroke],
    [
      'drawing:remoteUndo',
      (payload: { strokeId?: unknown } | null) => {
        const id = String(payload?.strokeId ?? '');
        const before = strokes.length;
        strokes = strokes.filter((s) => strokeId(s) !== id);
        if (strokes.length !== before) redraw();
      },
    ],
    [
      'drawing:remoteClear',
      () => {
        strokes = [];
        redraw();
      },
    ],
    [
      'drawing:requestData',
      (payload: { requestId?: unknown } | null) =>
        emit('drawing:data', { requestId: payload?.requestId, drawingData: savedDrawing() }),
    ],
    ['drawing:restore', restore],
    [
      'drawing:probeCanvas',
      (payload: { readyToken?: unknown } | null) => emit('drawing:canvasReady', { readyToken: payload?.readyToken }),
    ],
    ['drawing:zoomChanged', () => undefined],
  ];

  if (bridge) {
    void Promise.all(
      handlers.map(([event, handler]) =>
        bridge.listen(event, (payload) => {
          try {
            handler(payload as never);
          } catch (error) {
            console.error(`${TAG} ${event} failed:`, error);
          }
        }),
      ),
    ).then(() => emit('drawing:canvasReady', { readyToken }));
  }

  return { strokes: () => strokes, drawingMode: () => drawingMode };
}
