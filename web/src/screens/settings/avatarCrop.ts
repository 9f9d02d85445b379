// The profile picture's crop: the picture covers a square frame, scaled further by the zoom (1 to 3) and moved by the
// user within the frame; the result is a 512 × 512 PNG with the picture clipped to the circle of radius 256 around
// the centre, on white.

export const AVATAR_OUTPUT_SIZE = 512;
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 3;
export const ZOOM_STEP = 0.1;

/** A zoom on the slider's grid, within its range. */
export function clampZoom(zoom: number): number {
  const stepped = Math.round(zoom / ZOOM_STEP) * ZOOM_STEP;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Number(stepped.toFixed(1))));
}

export interface Offset {
  x: number;
  y: number;
}

/**
 * Where the picture lands in a square frame of `frame` pixels: scaled to cover it, times the zoom, centred and
 * moved by `offset` (in frame pixels), the move limited so the picture always covers the frame.
 */
export function cropRect(width: number, height: number, zoom: number, offset: Offset, frame: number) {
  const scale = (frame / Math.min(width, height)) * zoom;
  const w = width * scale;
  const h = height * scale;
  const limitX = (w - frame) / 2;
  const limitY = (h - frame) / 2;
  const x = Math.min(limitX, Math.max(-limitX, offset.x)) + 0; // never -0
  const y = Math.min(limitY, Math.max(-limitY, offset.y)) + 0;
  return { x: (frame - w) / 2 + x, y: (frame - h) / 2 + y, width: w, height: h, offset: { x, y } };
}

interface Canvas2D {
  fillStyle: string | CanvasGradient | CanvasPattern;
  fillRect(x: number, y: number, w: number, h: number): void;
  save(): void;
  restore(): void;
  beginPath(): void;
  arc(x: number, y: number, r: number, start: number, end: number): void;
  clip(): void;
  drawImage(image: CanvasImageSource, x: number, y: number, w: number, h: number): void;
}

export interface CanvasLike {
  width: number;
  height: number;
  getContext(kind: '2d'): Canvas2D | null;
  toDataURL(type: string): string;
}

/** The cropped picture as a PNG data URL; `offset` is in pixels of a frame of `frame` pixels. */
export function renderAvatar(
  image: CanvasImageSource & { width: number; height: number },
  zoom: number,
  offset: Offset,
  frame: number,
  canvas: CanvasLike,
): string {
  const size = AVATAR_OUTPUT_SIZE;
  canvas.width = size;
  canvas.height = size;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2d canvas');
  const ratio = size / frame;
  const rect = cropRect(image.width, image.height, zoom, offset, frame);
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, size, size);
  context.save();
  context.beginPath();
  context.arc(size / 2, size / 2, size / 2, 0, Math.PI * 2);
  context.clip();
  context.drawImage(image, rect.x * ratio, rect.y * ratio, rect.width * ratio, rect.height * ratio);
  context.restore();
  return canvas.toDataURL('image/png');
}
