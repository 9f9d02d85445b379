import { describe, expect, it } from 'vitest';
import { nextCell, SCENE_CELLS } from './sceneGrid';

describe('paginate', () => {
  it.each([
    ['landing up to the teacher sign-in', SCENE_CELLS.landing, 0, -1, SCENE_CELLS.teacher],
    ['landing down to the school search', SCENE_CELLS.landing, 0, 1, SCENE_CELLS.schoolSearch],
    ['search right to the student form', SCENE_CELLS.schoolSearch, 1, 0, SCENE_CELLS.studentForm],
    ['a column below 0 becomes 1', { column: 0, row: 1 }, -1, 0, { column: 1, row: 1 }],
    ['a column above 3 becomes 0', { column: 3, row: 1 }, 1, 0, { column: 0, row: 1 }],
    ['a row below 0 becomes 2', { column: 0, row: 0 }, 0, -1, { column: 0, row: 2 }],
    ['a row above 2 becomes 0', { column: 0, row: 2 }, 0, 1, { column: 0, row: 0 }],
  ])('%s', (_name, from, dx, dy, to) => expect(nextCell(from, dx, dy)).toEqual(to));
});
