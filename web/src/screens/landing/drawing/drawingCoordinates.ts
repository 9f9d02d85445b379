// Strokes and pictures travel as fractions of a screen. On the overlay they are fractions of this window (W × H);
// when the partner owns the screen being drawn on, they must become fractions of the partner's screen, whose picture
// sits in the partner's video inside this window. The video's content rectangle (object-fit "contain", narrowed to
// the session's screen ratio) is the partner's screen here.
import { correctAspect, fitContain } from '../../../screenshare/receivers/layout';

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Viewport {
  width: number;
  height: number;
}

export interface ReceiverBox {
  left: number;
  top: number;
  width: number;
  height: number;
  videoWidth: number;
  videoHeight: number;
}

/** The partner's screen inside its video element, or null while any size is still 0. */
export function contentRect(box: ReceiverBox, screenAspectRatio: number | null): Rect | null {
  const frame = { x: box.left, y: box.top, width: box.width, height: box.height };
  const picture = fitContain(frame, { width: box.videoWidth, height: box.videoHeight }, frame);
  if (!picture) return null;
  // The video may carry bars of its own: keep the centred part that has the screen's ratio.
  const { x, y, width, height } = screenAspectRatio ? correctAspect(picture, screenAspectRatio) : picture;
  return { x, y, w: width, h: height };
}

type Direction = 'out' | 'in';

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

function mapPoint(p: { x: unknown; y: unknown }, view: Viewport, r: Rect, dir: Direction) {
  const x = Number(p.x);
  const y = Number(p.y);
  return dir === 'out'
    ? { x: (x * view.width - r.x) / r.w, y: (y * view.height - r.y) / r.h }
    : { x: (r.x + x * r.w) / view.width, y: (r.y + y * r.h) / view.height };
}

/** A stroke of this window as fractions of the partner's screen ('out'), or the reverse ('in'). */
export function mapStroke(
  stroke: Record<string, unknown>,
  view: Viewport,
  r: Rect,
  dir: Direction,
): Record<string, unknown> {
  const points = Array.isArray(stroke.points)
    ? (stroke.points as { x: unknown; y: unknown }[]).map((p) => mapPoint(p, view, r, dir))
    : stroke.points;
  const thickness = num(stroke.thickness);
  const here = Math.max(view.width, view.height);
  const there = Math.max(r.w, r.h);
  return {
    ...stroke,
    points,
    ...(thickness === null
      ? {}
      : { thickness: dir === 'out' ? (thickness * here) / there : (thickness * there) / here }),
  };
}

/** A picture's normalised geometry mapped the same way; other fields pass unchanged. */
export function mapImage(
  image: Record<string, unknown>,
  view: Viewport,
  r: Rect,
  dir: Direction,
): Record<string, unknown> {
  const out: Record<string, unknown> = { ...image };
  const cx = num(image.normalizedCenterX);
  const cy = num(image.normalizedCenterY);
  if (cx !== null && cy !== null) {
    const centre = mapPoint({ x: cx, y: cy }, view, r, dir);
    out.normalizedCenterX = centre.x;
    out.normalizedCenterY = centre.y;
  }
  const nw = num(image.normalizedWidth);
  const nh = num(image.normalizedHeight);
  if (nw !== null) out.normalizedWidth = dir === 'out' ? (nw * view.width) / r.w : (nw * r.w) / view.width;
  if (nh !== null) out.normalizedHeight = dir === 'out' ? (nh * view.height) / r.h : (nh * r.h) / view.height;
  return out;
}
