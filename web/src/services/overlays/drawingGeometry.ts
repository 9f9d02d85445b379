// Where a picture sits on the drawing, and how that travels between screens of different sizes.

export interface ScreenSize {
  width: number;
  height: number;
}

export interface Geometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Centre and size as fractions of the screen, so a partner with another screen size places a picture alike.
export function normalisedGeometry(g: Geometry, screen: ScreenSize) {
  const w = Math.max(1, screen.width);
  const h = Math.max(1, screen.height);
  return {
    normalizedCenterX: (g.x + g.width / 2) / w,
    normalizedCenterY: (g.y + g.height / 2) / h,
    normalizedWidth: g.width / w,
    normalizedHeight: g.height / h,
  };
}

// Absolute geometry back from the normalised values when they are all there, else from the absolute ones.
export function placedGeometry(data: Record<string, unknown>, screen: ScreenSize): Geometry {
  const n = (key: string) =>
    typeof data[key] === 'number' && Number.isFinite(data[key]) ? (data[key] as number) : null;
  const cx = n('normalizedCenterX');
  const cy = n('normalizedCenterY');
  const nw = n('normalizedWidth');
  const nh = n('normalizedHeight');
  if (cx !== null && cy !== null && nw !== null && nh !== null) {
    const width = nw * screen.width;
    const height = nh * screen.height;
    return { x: cx * screen.width - width / 2, y: cy * screen.height - height / 2, width, height };
  }
  return { x: n('x') ?? 0, y: n('y') ?? 0, width: n('width') ?? 0, height: n('height') ?? 0 };
}

// Fits a picture into half the screen's width and height, keeping its ratio; small pictures keep their size.
export function fitHalfScreen(width: number, height: number, screen: ScreenSize) {
  const scale = Math.min(1, screen.width / 2 / Math.max(1, width), screen.height / 2 / Math.max(1, height));
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}
