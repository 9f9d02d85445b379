import { describe, expect, it } from 'vitest';
import { filmstripLayout, gridLayout, nameTagScale, pageCountOf } from './layout';
import { studentTiles, withSkeletons } from './tiles';

describe('grid cells', () => {
  it.each([
    // count, width, height, columns, rows, cell width, cell height, cells per page
    [8, 1600, 900, 3, 3, 528, 297, 9],
    [0, 1600, 900, 2, 2, 640, 360, 4],
    [1, 1600, 900, 1, 1, 640, 360, 1],
    [30, 1600, 900, 6, 5, 263, 148, 30],
    [31, 1600, 900, 6, 5, 263, 148, 30],
  ])('%i tiles in %i×%i take %i×%i cells of %i×%i (%i a page)', (count, w, h, cols, rows, cw, ch, per) => {
    expect(gridLayout(count, w, h)).toMatchObject({
      columns: cols,
      rows,
      cellWidth: cw,
      cellHeight: ch,
      cellsPerPage: per,
    });
  });

  it('falls back to the smallest cells when nothing fits the area', () => {
    const layout = gridLayout(30, 400, 200);
    expect(layout.cellHeight).toBe(90);
    expect(layout.cellWidth).toBe(160);
    expect(layout).toMatchObject({ columns: 2, rows: 2, cellsPerPage: 4 });
  });

  it('keeps within the scaled largest cell', () => {
    expect(gridLayout(1, 4000, 3000, 2)).toMatchObject({ cellWidth: 1280, cellHeight: 720 });
  });
});

describe('filmstrip', () => {
  it.each([
    // count, width, height, columns, cell width, cell height
    [3, 1600, 300, 3, 519, 292], // all fit: the row's height less 8 bounds the cells
    [10, 1000, 300, 4, 247, 138], // more tiles than columns: width-bound cells
    [10, 1000, 150, 4, 177, 100], // more tiles than columns: the row less 50 for the pager bounds them
    [0, 800, 200, 1, 341, 192],
  ])('%i tiles in %i×%i: %i columns of %i×%i', (count, w, h, cols, cw, ch) => {
    expect(filmstripLayout(count, w, h)).toMatchObject({
      columns: cols,
      rows: 1,
      cellsPerPage: cols,
      cellWidth: cw,
      cellHeight: ch,
    });
  });
});

describe('pages', () => {
  it('31 students give two pages, skeletons filling the second', () => {
    const layout = gridLayout(31, 1600, 900);
    const streams = Array.from({ length: 31 }, (_, n) => ({
      clientId: `s${n}`,
      clientProfile: { type: 'student', studentNumber: n + 1 },
    }));
    const tiles = studentTiles({
      currentClientId: null,
      streams,
      connectedClients: {},
      disconnected: new Map(),
      cache: new Map(),
      projectedVisible: [],
      surveillanceReturnActive: false,
      testTiles: 0,
      now: 0,
    });
    expect(pageCountOf(tiles.length, layout.cellsPerPage)).toBe(2);
    const padded = withSkeletons(tiles, layout.cellsPerPage, 0);
    expect(padded).toHaveLength(60);
    const second = padded.slice(30);
    expect(second[0].entry.clientId).toBe('s30');
    expect(second.slice(1).map((tile) => tile.entry.clientId)).toEqual(
      Array.from({ length: 29 }, (_, n) => `skeleton-${n}`),
    );
  });

  it('an empty grid still has one page', () => {
    expect(pageCountOf(0, 4)).toBe(1);
  });
});

describe('name tag', () => {
  it.each([
    [297, false, 1.08, 15],
    [90, false, 0.5, 8],
    [720, false, 1.6, 22],
    [720, true, 1, 14],
  ])('cell height %i (filmstrip %s): scale %f, font %i', (height, film, scale, font) => {
    const tag = nameTagScale(height, 14, film);
    expect(tag.scale).toBeCloseTo(scale, 2);
    expect(tag.fontSize).toBe(font);
  });
});
