import { describe, expect, it } from 'vitest';
import { correctAspect, elementContentRect, firstAspect, fitContain } from './layout';

const viewport = { width: 1920, height: 1080 };

describe('layout helpers', () => {
  it.each([
    // box, picture, expected x, y, width, height
    [{ x: 0, y: 0, width: 800, height: 600 }, { width: 1366, height: 768 }, [0, 75.11, 800, 449.78]],
    [{ x: 10, y: 20, width: 400, height: 400 }, { width: 400, height: 800 }, [110, 20, 200, 400]],
    [{ x: 0, y: 0, width: 1600, height: 900 }, { width: 1600, height: 900 }, [0, 0, 1600, 900]],
  ])('fit-contain of %o around %o', (box, picture, [x, y, width, height]) => {
    const rect = fitContain(box, picture, viewport)!;
    expect(rect.x).toBeCloseTo(x, 1);
    expect(rect.y).toBeCloseTo(y, 1);
    expect(rect.width).toBeCloseTo(width, 1);
    expect(rect.height).toBeCloseTo(height, 1);
    expect([rect.viewportWidth, rect.viewportHeight]).toEqual([1920, 1080]);
  });

  it.each([
    [{ x: 0, y: 0, width: 0, height: 10 }, { width: 10, height: 10 }, viewport],
    [{ x: 0, y: 0, width: 10, height: 10 }, { width: -1, height: 10 }, viewport],
    [
      { x: 0, y: 0, width: 10, height: 10 },
      { width: 10, height: 10 },
      { width: 0, height: 10 },
    ],
  ])('any non-positive input yields none', (box, picture, view) => {
    expect(fitContain(box, picture, view)).toBeNull();
  });

  it('places the picture in window coordinates, none without a window', () => {
    const element = { getBoundingClientRect: () => ({ left: 100, top: 50, width: 800, height: 600 }) };
    expect(
      elementContentRect(element, { width: 1366, height: 768 }, { innerWidth: 1024, innerHeight: 768 }),
    ).toMatchObject({
      x: 100,
      width: 800,
      viewportWidth: 1024,
    });
    expect(elementContentRect(element, { width: 1366, height: 768 }, null)).toBeNull();
  });

  it.each([
    [{ x: 0, y: 0, width: 200, height: 100 }, 1, { x: 50, y: 0, width: 100, height: 100 }],
    [{ x: 0, y: 0, width: 100, height: 200 }, 1, { x: 0, y: 50, width: 100, height: 100 }],
    [{ x: 0, y: 0, width: 1000, height: 1000 }, 1.0009, { x: 0, y: 0, width: 1000, height: 1000 }],
  ])('aspect correction of %o to %d', (rect, aspect, expected) => {
    expect(correctAspect(rect, aspect)).toEqual(expected);
  });

  it('takes the first known aspect, else 16:9', () => {
    expect(firstAspect({ width: 4, height: 3 }, { width: 1, height: 1 })).toBeCloseTo(4 / 3);
    expect(firstAspect({ width: 0, height: 3 }, { width: 1, height: 1 })).toBe(1);
    expect(firstAspect(null, undefined)).toBeCloseTo(16 / 9);
  });
});
