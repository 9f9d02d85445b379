// The drawing canvas: a transparent page over the whole monitor that draws and erases strokes. In cursor mode the
// window is click-through (the manager switches that) and the page ignores input. Strokes live here only; the
// manager asks for them to save, and hands them back after reopening.
//
// Layers, bottom up: pictures, finished strokes, and a preview layer for the highlighter stroke being drawn (redrawn
// whole on every move, so its overlapping segments do not darken each other under multiply blending).
import type { PageBridge, PageClock } from '../pageBridge';
import {
  DELETE_SIZE,
  HANDLE_SIZE,
  containsUnturned,
  cursorFor,
  deleteCentre,
  fittedSize,
  hitSelected,
  resized,
  rotateCentre,
  rotationTowards,
  type Corner,
  type Placement,
} from './pictures';

const TAG = '[DrawingCanvas]';
const HINT_MS = 2500;
const HIGHLIGHTER_OPACITY = 0.4;
const DEFAULT_HINT = 'Press ESC to return to the toolbar';
const FRAME_COLOUR = '#00C7BE';

interface Picture extends Placement {
  id: string;
  image: HTMLImageElement;
  selected: boolean;
}

type Manipulation =
  | { kind: 'move'; picture: Picture; from: { x: number; y: number }; start: Placement }
  | { kind: 'resize'; picture: Picture; corner: Corner; from: { x: number; y: number }; start: Placement }
  | { kind: 'rotate'; picture: Picture };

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
  pictures(): readonly Readonly<Omit<Picture, 'image'>>[];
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
  const pictures = new Map<string, Picture>();
  let manipulation: Manipulation | null = null;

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
    renderPictures();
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
    const pictureToolOff = settings.isImageTool && !next.isImageTool;
    settings = next;
    if (pictureToolOff) selectOnly(null);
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

  // ---- pictures

  const imageContext = imageLayer.getContext('2d');

  function drawChrome(g: CanvasRenderingContext2D, p: Picture): void {
    g.strokeStyle = FRAME_COLOUR;
    g.lineWidth = 2;
    g.setLineDash([5, 5]);
    g.strokeRect(-p.width / 2, -p.height / 2, p.width, p.height);
    g.setLineDash([]);
    g.fillStyle = '#ffffff';
    for (const [sx, sy] of [
      [-1, -1],
      [1, -1],
      [-1, 1],
      [1, 1],
    ]) {
      const cx = (sx * p.width) / 2 - HANDLE_SIZE / 2;
      const cy = (sy * p.height) / 2 - HANDLE_SIZE / 2;
      g.fillRect(cx, cy, HANDLE_SIZE, HANDLE_SIZE);
      g.strokeRect(cx, cy, HANDLE_SIZE, HANDLE_SIZE);
    }
    const r = rotateCentre(p);
    g.beginPath();
    g.moveTo(0, -p.height / 2);
    g.lineTo(r.x, r.y);
    g.stroke();
    g.beginPath();
    g.arc(r.x, r.y, 6, 0, Math.PI * 2);
    g.fill();
    g.stroke();
    const d = deleteCentre(p);
    const half = DELETE_SIZE / 2;
    g.fillStyle = '#8e8e93';
    g.beginPath();
    g.roundRect(d.x - half, d.y - half, DELETE_SIZE, DELETE_SIZE, 4);
    g.fill();
    g.strokeStyle = '#ffffff';
    g.lineWidth = 2;
    g.beginPath();
    g.moveTo(d.x - 4, d.y - 4);
    g.lineTo(d.x + 4, d.y + 4);
    g.moveTo(d.x + 4, d.y - 4);
    g.lineTo(d.x - 4, d.y + 4);
    g.stroke();
  }

  function renderPictures(): void {
    const g = imageContext;
    if (!g) return;
    g.clearRect(0, 0, width(), height());
    for (const p of pictures.values()) {
      g.save();
      g.translate(p.x + p.width / 2, p.y + p.height / 2);
      g.rotate((p.rotation * Math.PI) / 180);
      g.drawImage(p.image, -p.width / 2, -p.height / 2, p.width, p.height);
      if (p.selected) drawChrome(g, p);
      g.restore();
    }
  }

  const selected = () => [...pictures.values()].find((p) => p.selected) ?? null;

  function selectOnly(id: string | null): void {
    for (const p of pictures.values()) p.selected = p.id === id;
    renderPictures();
  }

  function placement(p: Picture) {
    const w = Math.max(1, width());
    const h = Math.max(1, height());
    return {
      id: p.id,
      imageId: p.id,
      x: p.x,
      y: p.y,
      width: p.width,
      height: p.height,
      rotation: p.rotation,
      normalizedCenterX: (p.x + p.width / 2) / w,
      normalizedCenterY: (p.y + p.height / 2) / h,
      normalizedWidth: p.width / w,
      normalizedHeight: p.height / h,
    };
  }

  // An RGBA source is painted into a scratch canvas and taken as a PNG.
  function rgbaAddress(base64: string, w: number, h: number): string | null {
    if (!(w > 0 && h > 0)) return null;
    const bytes = Uint8ClampedArray.from(atob(base64), (c) => c.charCodeAt(0));
    if (bytes.length !== w * h * 4) return null;
    const scratch = doc.createElement('canvas');
    scratch.width = w;
    scratch.height = h;
    const g = scratch.getContext('2d');
    if (!g) return null;
    g.putImageData(new ImageData(bytes, w, h), 0, 0);
    return scratch.toDataURL('image/png');
  }

  const finite = (value: unknown): number | null =>
    typeof value === 'number' && Number.isFinite(value) ? value : null;

  function addPicture(data: Record<string, unknown> | null): void {
    if (!data) return;
    const id = String(data.imageId ?? data.id ?? '');
    if (id === '') return;
    let address: string | null = null;
    try {
      if (typeof data.dataUrl === 'string' && data.dataUrl !== '') address = data.dataUrl;
      else if (typeof data.src === 'string' && data.src !== '') address = data.src;
      else if (typeof data.rgbaData === 'string') {
        const w = finite(data.originalWidth) ?? finite(data.width) ?? 0;
        const h = finite(data.originalHeight) ?? finite(data.height) ?? 0;
        address = rgbaAddress(data.rgbaData, w, h);
      }
    } catch (error) {
      console.warn(`${TAG} Picture source unreadable:`, error);
      address = null;
    }
    if (!address) {
      emit('drawing:imageLoadFailed', id);
      return;
    }
    const image = new Image();
    image.onload = () => {
      const natural = { width: image.naturalWidth || 1, height: image.naturalHeight || 1 };
      const givenWidth = finite(data.width);
      const givenHeight = finite(data.height);
      const size =
        givenWidth !== null && givenHeight !== null && givenWidth > 0 && givenHeight > 0
          ? { width: givenWidth, height: givenHeight }
          : fittedSize(natural, { width: width(), height: height() });
      const x = finite(data.x) ?? (width() - size.width) / 2;
      const y = finite(data.y) ?? (height() - size.height) / 2;
      const restored = data.restore === true;
      pictures.delete(id);
      pictures.set(id, { id, image, x, y, ...size, rotation: finite(data.rotation) ?? 0, selected: false });
      if (restored) {
        renderPictures();
        return;
      }
      settings = { ...settings, isImageTool: true, isEraser: false };
      selectOnly(id);
    };
    image.onerror = () => {
      console.warn(`${TAG} Picture failed to load:`, id);
      emit('drawing:imageLoadFailed', id);
    };
    image.src = address;
  }

  function updatePicture(data: Record<string, unknown> | null): void {
    const p = pictures.get(String(data?.imageId ?? data?.id ?? ''));
    if (!p || !data) return;
    for (const field of ['x', 'y', 'width', 'height', 'rotation'] as const) {
      const value = finite(data[field]);
      if (value !== null) p[field] = value;
    }
    renderPictures();
  }

  function removePicture(id: unknown): void {
    const key = String(id ?? '');
    if (manipulation?.picture.id === key) manipulation = null;
    if (pictures.delete(key)) renderPictures();
  }

  const pictureInput = () => drawingMode && settings.isImageTool;

  // A press with the picture tool: the delete button, a handle or a picture, from the topmost down.
  function pressPicture(point: Point): void {
    const current = selected();
    if (current) {
      const hit = hitSelected(current, point);
      if (hit?.kind === 'delete') {
        emit('drawing:imageDelete', current.id);
        return;
      }
      if (hit?.kind === 'rotate') {
        manipulation = { kind: 'rotate', picture: current };
        return;
      }
      if (hit?.kind === 'corner') {
        manipulation = { kind: 'resize', picture: current, corner: hit.corner, from: point, start: { ...current } };
        return;
      }
    }
    const topmost = [...pictures.values()].reverse().find((p) => containsUnturned(p, point)) ?? null;
    if (topmost) {
      selectOnly(topmost.id);
      manipulation = { kind: 'move', picture: topmost, from: point, start: { ...topmost } };
      root.style.cursor = 'grabbing';
      return;
    }
    if (current) {
      selectOnly(null);
      emit('drawing:imageSelect', null);
    }
  }

  function dragPicture(point: Point): void {
    if (!manipulation) return;
    const p = manipulation.picture;
    if (manipulation.kind === 'move') {
      p.x = manipulation.start.x + point.x - manipulation.from.x;
      p.y = manipulation.start.y + point.y - manipulation.from.y;
      renderPictures();
      emit('drawing:imageMove', placement(p));
    } else if (manipulation.kind === 'rotate') {
      p.rotation = rotationTowards(p, point);
      renderPictures();
      emit('drawing:imageRotate', { id: p.id, imageId: p.id, rotation: p.rotation });
    } else {
      const next = resized(manipulation.start, manipulation.corner, {
        x: point.x - manipulation.from.x,
        y: point.y - manipulation.from.y,
      });
      Object.assign(p, next);
      renderPictures();
      emit('drawing:imageResize', placement(p));
      emit('drawing:imageMove', placement(p));
    }
  }

  function hoverCursor(point: Point): void {
    const current = selected();
    const hit = current ? hitSelected(current, point) : null;
    if (hit) {
      root.style.cursor = cursorFor(hit, current!.rotation);
      return;
    }
    const over = [...pictures.values()].some((p) => containsUnturned(p, point));
    root.style.cursor = over ? 'move' : 'crosshair';
  }

  const at = (event: MouseEvent): Point => ({ x: event.clientX, y: event.clientY });
  const drawingInput = () => drawingMode && !settings.isImageTool;

  root.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !pictureInput()) return;
    event.preventDefault();
    pressPicture(at(event));
  });
  root.addEventListener('mousemove', (event) => {
    if (!pictureInput()) return;
    const point = at(event);
    if (manipulation) dragPicture(point);
    else hoverCursor(point);
  });
  view.addEventListener('mouseup', (event) => {
    if (event.button !== 0) return;
    const wasManipulating = manipulation !== null;
    manipulation = null;
    if (pictureInput() || wasManipulating || selected()) {
      if (pictureInput()) hoverCursor(at(event));
      command('drawing-image-interaction-end');
    }
  });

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
      return;
    }
    const current = selected();
    if ((event.key === 'Delete' || event.key === 'Backspace') && current) {
      event.preventDefault();
      emit('drawing:imageDelete', current.id);
      selectOnly(null);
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
    manipulation = null;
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
        pictures.clear();
        manipulation = null;
        renderPictures();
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
    ['drawing:addImage', addPicture],
    ['drawing:updateImage', updatePicture],
    ['drawing:removeImage', removePicture],
    ['drawing:imageDeleted', removePicture],
    ['drawing:selectImage', (id: unknown) => selectOnly(id === null || id === undefined ? null : String(id))],
    ['drawing:deselectAllImages', () => selectOnly(null)],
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

  return {
    strokes: () => strokes,
    drawingMode: () => drawingMode,
    pictures: () => [...pictures.values()].map(({ image: _image, ...rest }) => rest),
  };
}
