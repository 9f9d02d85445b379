// Where a received picture is drawn inside its element: fit-contain placement, the element's rectangle in window
// coordinates, aspect correction and the aspect of a size. Pure functions; any thread.

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ContentRect extends Box {
  viewportWidth: number;
  viewportHeight: number;
}

export interface Size {
  width: number;
  height: number;
}

const positive = (...values: number[]) => values.every((v) => Number.isFinite(v) && v > 0);

/** The picture scaled to fit the box and centred in it; none for any non-positive input. */
export function fitContain(box: Box, picture: Size, viewport: Size): ContentRect | null {
  if (!positive(box.width, box.height, picture.width, picture.height, viewport.width, viewport.height)) return null;
  const scale = Math.min(box.width / picture.width, box.height / picture.height);
  const width = picture.width * scale;
  const height = picture.height * scale;
  return {
    x: box.x + (box.width - width) / 2,
    y: box.y + (box.height - height) / 2,
    width,
    height,
    viewportWidth: viewport.width,
    viewportHeight: viewport.height,
  };
}

/** The drawn picture of an element (its client rectangle, the window as viewport); none without a window. */
export function elementContentRect(
  element: { getBoundingClientRect(): { left: number; top: number; width: number; height: number } },
  picture: Size,
  win: { innerWidth: number; innerHeight: number } | null = typeof window === 'undefined' ? null : window,
): ContentRect | null {
  if (!win) return null;
  const r = element.getBoundingClientRect();
  return fitContain({ x: r.left, y: r.top, width: r.width, height: r.height }, picture, {
    width: win.innerWidth,
    height: win.innerHeight,
  });
}

export const ASPECT_TOLERANCE = 0.001;

/** The rectangle narrowed (or flattened) around its centre to the target aspect, when it differs by 0.001 or more. */
export function correctAspect<T extends Box>(rect: T, targetAspect: number): T {
  if (!positive(rect.width, rect.height, targetAspect)) return rect;
  const aspect = rect.width / rect.height;
  if (Math.abs(aspect - targetAspect) < ASPECT_TOLERANCE) return rect;
  if (aspect > targetAspect) {
    const width = rect.height * targetAspect;
    return { ...rect, x: rect.x + (rect.width - width) / 2, width };
  }
  const height = rect.width / targetAspect;
  return { ...rect, y: rect.y + (rect.height - height) / 2, height };
}

export const DEFAULT_ASPECT = 16 / 9;

export function aspectOf(size: Partial<Size> | null | undefined): number | null {
  if (!size || !positive(size.width ?? 0, size.height ?? 0)) return null;
  return size.width! / size.height!;
}

/** The aspect of the first size that has one, else 16:9. */
export function firstAspect(first: Partial<Size> | null | undefined, second: Partial<Size> | null | undefined): number {
  return aspectOf(first) ?? aspectOf(second) ?? DEFAULT_ASPECT;
}
