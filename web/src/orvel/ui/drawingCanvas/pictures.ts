// Geometry of the pictures on the drawing canvas. A picture is kept by its unrotated top-left corner and size and
// turns about its centre; its handles are placed in the picture's own turned frame, so they turn with it.

export interface Point {
  x: number;
  y: number;
}

export interface Placement {
  x: number;
  y: number;
  width: number;
  height: number;
  rotation: number; // degrees, clockwise on screen
}

export const MIN_SIDE = 50;
export const HANDLE_SIZE = 8;
export const ROTATE_HANDLE_OFFSET = 20;
export const DELETE_OFFSET = 10;
export const DELETE_SIZE = 16;
const DELETE_REACH = 10;
const ROTATE_REACH = 10;

const radians = (degrees: number) => (degrees * Math.PI) / 180;

export function turn(p: Point, degrees: number): Point {
  const a = radians(degrees);
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  return { x: p.x * cos - p.y * sin, y: p.x * sin + p.y * cos };
}

export const centreOf = (p: Placement): Point => ({ x: p.x + p.width / 2, y: p.y + p.height / 2 });

// `point` in the picture's own frame: relative to its centre, its turn undone.
export function local(p: Placement, point: Point): Point {
  const c = centreOf(p);
  return turn({ x: point.x - c.x, y: point.y - c.y }, -p.rotation);
}

export type Corner = 'nw' | 'ne' | 'sw' | 'se';
const CORNERS: Record<Corner, Point> = {
  nw: { x: -1, y: -1 },
  ne: { x: 1, y: -1 },
  sw: { x: -1, y: 1 },
  se: { x: 1, y: 1 },
};

// Handle centres in the picture's own frame.
export const deleteCentre = (p: Placement): Point => ({
  x: p.width / 2 + DELETE_OFFSET,
  y: -p.height / 2 - DELETE_OFFSET,
});
export const rotateCentre = (p: Placement): Point => ({ x: 0, y: -p.height / 2 - ROTATE_HANDLE_OFFSET });

export type Hit = { kind: 'delete' } | { kind: 'rotate' } | { kind: 'corner'; corner: Corner } | { kind: 'body' };

// What a press at `point` meets on a selected picture, handles first.
export function hitSelected(p: Placement, point: Point): Hit | null {
  const q = local(p, point);
  const d = deleteCentre(p);
  if (Math.hypot(q.x - d.x, q.y - d.y) <= DELETE_REACH) return { kind: 'delete' };
  const r = rotateCentre(p);
  if (Math.hypot(q.x - r.x, q.y - r.y) <= ROTATE_REACH) return { kind: 'rotate' };
  for (const [corner, sign] of Object.entries(CORNERS) as [Corner, Point][]) {
    const cx = (sign.x * p.width) / 2;
    const cy = (sign.y * p.height) / 2;
    if (Math.abs(q.x - cx) <= HANDLE_SIZE && Math.abs(q.y - cy) <= HANDLE_SIZE) return { kind: 'corner', corner };
  }
  return containsUnturned(p, point) ? { kind: 'body' } : null;
}

// Pictures are found by their unturned rectangles.
export const containsUnturned = (p: Placement, point: Point) =>
  point.x >= p.x && point.x <= p.x + p.width && point.y >= p.y && point.y <= p.y + p.height;

// The size a picture of natural size takes: shrunk, ratio kept, to at most half the window each way.
export function fittedSize(natural: { width: number; height: number }, view: { width: number; height: number }) {
  const scale = Math.min(1, view.width / 2 / natural.width, view.height / 2 / natural.height);
  return { width: natural.width * scale, height: natural.height * scale };
}

// One resize step from `start` by the pointer's movement `delta` on screen, dragging `corner`. The movement is
// turned back into the picture's frame; its larger component, signed by the corner, is added to the width, the height
// follows the ratio, no side drops below MIN_SIDE, and the opposite corner stays where it is.
export function resized(start: Placement, corner: Corner, delta: Point): Placement {
  const sign = CORNERS[corner];
  const d = turn(delta, -start.rotation);
  const along = { x: sign.x * d.x, y: sign.y * d.y };
  const growth = Math.abs(along.x) >= Math.abs(along.y) ? along.x : along.y;
  const ratio = start.width / start.height;
  let width = start.width + growth;
  let height = width / ratio;
  if (!(Math.min(width, height) >= MIN_SIDE)) {
    if (ratio >= 1) {
      height = MIN_SIDE;
      width = MIN_SIDE * ratio;
    } else {
      width = MIN_SIDE;
      height = MIN_SIDE / ratio;
    }
  }
  const c = centreOf(start);
  const oppositeOffset = turn({ x: (-sign.x * start.width) / 2, y: (-sign.y * start.height) / 2 }, start.rotation);
  const fixed = { x: c.x + oppositeOffset.x, y: c.y + oppositeOffset.y };
  const toCentre = turn({ x: (sign.x * width) / 2, y: (sign.y * height) / 2 }, start.rotation);
  const centre = { x: fixed.x + toCentre.x, y: fixed.y + toCentre.y };
  return { x: centre.x - width / 2, y: centre.y - height / 2, width, height, rotation: start.rotation };
}

// The turn that points the rotation handle (above the top edge) at `point`.
export function rotationTowards(p: Placement, point: Point): number {
  const c = centreOf(p);
  return (Math.atan2(point.y - c.y, point.x - c.x) * 180) / Math.PI + 90;
}

// The cursor of a hit, as a diagonal resize cursor for the corner as it is turned on screen.
export function cursorFor(hit: Hit | null, rotation: number): string {
  if (!hit) return 'crosshair';
  if (hit.kind === 'delete' || hit.kind === 'rotate') return 'pointer';
  if (hit.kind === 'body') return 'move';
  const sign = CORNERS[hit.corner];
  const onScreen = turn(sign, rotation);
  return onScreen.x * onScreen.y > 0 ? 'nwse-resize' : 'nesw-resize';
}
