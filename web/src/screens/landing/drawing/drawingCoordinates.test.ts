import { describe, expect, it } from 'vitest';
import { contentRect, mapImage, mapStroke } from './drawingCoordinates';

describe('contentRect', () => {
  it.each([
    [
      'pillar-boxed video',
      { left: 0, top: 100, width: 1000, height: 500, videoWidth: 800, videoHeight: 800 },
      null,
      { x: 250, y: 100, w: 500, h: 500 },
    ],
    [
      'letter-boxed video',
      { left: 0, top: 0, width: 400, height: 400, videoWidth: 1600, videoHeight: 900 },
      null,
      { x: 0, y: 87.5, w: 400, h: 225 },
    ],
    // A 16:9 picture of a 4:3 screen: the screen is the centred 4:3 part.
    [
      'narrowed to the screen ratio',
      { left: 0, top: 0, width: 1600, height: 900, videoWidth: 1600, videoHeight: 900 },
      4 / 3,
      { x: 200, y: 0, w: 1200, h: 900 },
    ],
    [
      'ratio within tolerance',
      { left: 0, top: 0, width: 1600, height: 900, videoWidth: 1600, videoHeight: 900 },
      16 / 9 + 0.0005,
      { x: 0, y: 0, w: 1600, h: 900 },
    ],
    ['unknown video size', { left: 0, top: 0, width: 100, height: 100, videoWidth: 0, videoHeight: 0 }, null, null],
  ])('%s', (_name, box, ratio, expected) => {
    expect(contentRect(box, ratio)).toEqual(expected);
  });
});

describe('mapping between the two screens', () => {
  const view = { width: 1000, height: 500 };
  const rect = { x: 250, y: 100, w: 500, h: 250 };

  it('maps points and thickness out to the partner and back', () => {
    const stroke = {
      strokeId: 's',
      thickness: 0.01,
      points: [
        { x: 0.25, y: 0.2 },
        { x: 0.75, y: 0.7 },
      ],
    };
    const out = mapStroke(stroke, view, rect, 'out');
    expect(out.points).toEqual([
      { x: 0, y: 0 },
      { x: 1, y: 1 },
    ]);
    expect(out.thickness).toBeCloseTo(0.02);
    const back = mapStroke(out, view, rect, 'in');
    expect(back.points).toEqual(stroke.points);
    expect(back.thickness).toBeCloseTo(0.01);
  });

  it("maps a picture's centre and size", () => {
    const image = {
      imageId: 'i',
      normalizedCenterX: 0.5,
      normalizedCenterY: 0.45,
      normalizedWidth: 0.25,
      normalizedHeight: 0.1,
    };
    expect(mapImage(image, view, rect, 'out')).toEqual({
      imageId: 'i',
      normalizedCenterX: 0.5,
      normalizedCenterY: 0.5,
      normalizedWidth: 0.5,
      normalizedHeight: 0.2,
    });
  });
});
