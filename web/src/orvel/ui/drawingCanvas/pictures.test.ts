import { describe, expect, it } from 'vitest';
import {
  centreOf,
  cursorFor,
  fittedSize,
  hitSelected,
  resized,
  rotationTowards,
  turn,
  type Placement,
} from './pictures';

const picture = (rotation = 0): Placement => ({ x: 100, y: 100, width: 200, height: 100, rotation });
const close = (a: number, b: number) => expect(a).toBeCloseTo(b, 6);

describe('picture geometry', () => {
  it.each([0, 90, 37])('a resize towards 10×10 stops at 50 on the smaller side, ratio kept, turned %i°', (rotation) => {
    const start = picture(rotation);
    const shrink = turn({ x: -1000, y: -1000 }, rotation);
    const result = resized(start, 'se', shrink);
    close(result.height, 50);
    close(result.width, 100);
    // The opposite corner stays where it was on screen.
    const corner = (p: Placement) => {
      const c = centreOf(p);
      const offset = turn({ x: -p.width / 2, y: -p.height / 2 }, p.rotation);
      return { x: c.x + offset.x, y: c.y + offset.y };
    };
    close(corner(result).x, corner(start).x);
    close(corner(result).y, corner(start).y);
  });

  it('grows by the larger component of the movement in the picture’s frame, signed by the corner', () => {
    const grown = resized(picture(), 'nw', { x: -40, y: -10 });
    close(grown.width, 240);
    close(grown.height, 120);
    close(grown.x + grown.width, 300);
    close(grown.y + grown.height, 200);
    // Turned by 90°, a move down on screen is a move right in the picture's frame.
    close(resized(picture(90), 'se', { x: 0, y: 40 }).width, 240);
  });

  it('finds the delete button within 10 px of its centre, turning with the picture', () => {
    const p = picture();
    // The button's centre lies 10 px right of and above the top-right corner (300, 100).
    expect(hitSelected(p, { x: 310, y: 90 })).toEqual({ kind: 'delete' });
    expect(hitSelected(p, { x: 317, y: 83 })).toEqual({ kind: 'delete' });
    expect(hitSelected(p, { x: 318, y: 80 })).toBeNull();
    const turned = picture(90);
    const c = centreOf(turned);
    const offset = turn({ x: 110, y: -60 }, 90);
    expect(hitSelected(turned, { x: c.x + offset.x, y: c.y + offset.y })).toEqual({ kind: 'delete' });
  });

  it('finds the rotation handle, the corners and the body', () => {
    const p = picture();
    expect(hitSelected(p, { x: 200, y: 80 })).toEqual({ kind: 'rotate' });
    expect(hitSelected(p, { x: 106, y: 195 })).toEqual({ kind: 'corner', corner: 'sw' });
    expect(hitSelected(p, { x: 200, y: 150 })).toEqual({ kind: 'body' });
    expect(hitSelected(p, { x: 50, y: 50 })).toBeNull();
    expect(cursorFor({ kind: 'corner', corner: 'se' }, 0)).toBe('nwse-resize');
    expect(cursorFor({ kind: 'corner', corner: 'se' }, 90)).toBe('nesw-resize');
  });

  it('points the rotation handle at the pointer and fits new pictures into half the window', () => {
    close(rotationTowards(picture(), { x: 200, y: 0 }), 0);
    close(rotationTowards(picture(), { x: 400, y: 150 }), 90);
    expect(fittedSize({ width: 2000, height: 500 }, { width: 1920, height: 1080 })).toEqual({
      width: 960,
      height: 240,
    });
    expect(fittedSize({ width: 300, height: 200 }, { width: 1920, height: 1080 })).toEqual({ width: 300, height: 200 });
  });
});
