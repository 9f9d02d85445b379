// How many cells of which size: the grid's largest 16:9 cells that fit the area (at most 30 a page), the filmstrip's
// one row, the page count and the name tag's scale. Sizes in CSS pixels, floored.
export const MAX_CELLS_PER_PAGE = 30;
export const EMPTY_GRID_CELLS = 4;
export const HEADER_UNITS = 48;
export const FOOTER_UNITS = 50;
export const RESIZE_DEBOUNCE_MS = 150;
const ASPECT = 16 / 9;
const GAP_UNITS = 4;
const FILMSTRIP_MIN_WIDTH_UNITS = 240;
const FIT_TOLERANCE = 0.5;

export interface CellLayout {
  columns: number;
  rows: number;
  cellWidth: number;
  cellHeight: number;
  cellsPerPage: number;
  gap: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The grid's cells for `count` tiles in a `width` × `height` area at a UI scale. */
export function gridLayout(count: number, width: number, height: number, scale = 1): CellLayout {
  const gap = GAP_UNITS * scale;
  const maxWidth = clamp(640 * scale, 320, 1280);
  const maxHeight = clamp(360 * scale, 180, 720);
  const minHeight = clamp(90 * scale, 45, 180);
  const target = count > 0 ? Math.min(count, MAX_CELLS_PER_PAGE) : EMPTY_GRID_CELLS;
  let best: { columns: number; rows: number; w: number; h: number } | null = null;
  for (let columns = 1; columns <= target; columns++) {
    const rows = Math.ceil(target / columns);
    const boxW = (width - (columns - 1) * gap) / columns;
    const boxH = (height - (rows - 1) * gap) / rows;
    let w = Math.min(boxW, boxH * ASPECT);
    let h = w / ASPECT;
    if (w > maxWidth) {
      w = maxWidth;
      h = maxHeight;
    }
    if (h < minHeight) continue;
    const fits =
      columns * w + (columns - 1) * gap <= width + FIT_TOLERANCE &&
      rows * h + (rows - 1) * gap <= height + FIT_TOLERANCE;
    if (fits && columns * rows >= target && (!best || w * h > best.w * best.h)) best = { columns, rows, w, h };
  }
  if (!best) {
    const h = minHeight;
    const w = h * ASPECT;
    best = {
      columns: Math.max(1, Math.floor((width + gap) / (w + gap))),
      rows: Math.max(1, Math.floor((height + gap) / (h + gap))),
      w,
      h,
    };
  }
  return {
    columns: best.columns,
    rows: best.rows,
    cellWidth: Math.floor(best.w),
    cellHeight: Math.floor(best.h),
    cellsPerPage: Math.min(best.columns * best.rows, MAX_CELLS_PER_PAGE),
    gap,
  };
}

/** The filmstrip's one row during a presentation. */
export function filmstripLayout(count: number, width: number, height: number, scale = 1): CellLayout {
  const gap = GAP_UNITS * scale;
  const fit = Math.max(1, Math.floor((width + gap) / (FILMSTRIP_MIN_WIDTH_UNITS * scale + gap)));
  const columns = clamp(count, 1, fit);
  const reserve = count > columns ? 50 : 8;
  const cellHeight = Math.max(1, Math.min(height - reserve, (width - gap * (columns - 1)) / columns / ASPECT));
  return {
    columns,
    rows: 1,
    cellWidth: Math.floor(cellHeight * ASPECT),
    cellHeight: Math.floor(cellHeight),
    cellsPerPage: columns,
    gap,
  };
}

/** The area before the grid has measured itself: the window less the header and the footer. */
export const unmeasuredArea = (windowWidth: number, windowHeight: number, scale = 1) => ({
  width: windowWidth,
  height: Math.max(0, windowHeight - (HEADER_UNITS + FOOTER_UNITS) * scale),
});

export const pageCountOf = (tiles: number, cellsPerPage: number) =>
  Math.max(1, Math.ceil(tiles / Math.max(1, cellsPerPage)));

/** The name tag's scale and font size for a cell (the filmstrip keeps scale 1). */
export function nameTagScale(cellHeight: number, baseFont: number, filmstrip: boolean, scale = 1) {
  const tagScale = filmstrip ? 1 : clamp((0.08 * cellHeight) / (22 * scale), 0.5, 1.6);
  return { scale: tagScale, fontSize: Math.round(Math.max(Math.min(baseFont, 8), baseFont * tagScale)) };
}
