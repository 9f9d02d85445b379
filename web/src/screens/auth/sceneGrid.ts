// The sign-in scenes sit on a grid of window-sized cells; the visible cell moves with `paginate`.
export const GRID_COLUMNS = 4;
export const GRID_ROWS = 3;
export const PAGINATE_MS = 300;

export interface Cell {
  column: number;
  row: number;
}

export const START_CELL: Cell = { column: 0, row: 1 };

export const SCENE_CELLS = {
  teacher: { column: 0, row: 0 },
  whiteboard: { column: 1, row: 0 },
  landing: START_CELL,
  specialRoomPin: { column: 1, row: 1 },
  specialRoomName: { column: 2, row: 1 },
  schoolSearch: { column: 0, row: 2 },
  studentForm: { column: 1, row: 2 },
} as const satisfies Record<string, Cell>;

export type SceneName = keyof typeof SCENE_CELLS;

// Past the last column the grid wraps to the first; before the first it goes to column 1. Rows wrap both ways.
export function nextCell({ column, row }: Cell, dx: number, dy: number): Cell {
  let nextColumn = column + dx;
  let nextRow = row + dy;
  if (nextColumn < 0) nextColumn = 1;
  if (nextColumn > GRID_COLUMNS - 1) nextColumn = 0;
  if (nextRow < 0) nextRow = GRID_ROWS - 1;
  if (nextRow > GRID_ROWS - 1) nextRow = 0;
  return { column: nextColumn, row: nextRow };
}
