import { describe, expect, it } from 'vitest';
import { clampZoom, cropRect, renderAvatar, type CanvasLike } from './avatarCrop';

describe('avatar crop', () => {
  it.each([
    [0.4, 1],
    [1.26, 1.3],
    [3.5, 3],
  ])('zoom %d stays on the slider as %d', (zoom, expected) => {
    expect(clampZoom(zoom)).toBe(expected);
  });

  it('covers the frame and keeps a moved picture covering it', () => {
    // A 400 × 200 picture in a 100 px frame: height 100, width 200, so it may move 50 px either way, not up or down.
    expect(cropRect(400, 200, 1, { x: 0, y: 0 }, 100)).toMatchObject({ x: -50, y: 0, width: 200, height: 100 });
    expect(cropRect(400, 200, 1, { x: 80, y: -30 }, 100)).toMatchObject({ x: 0, y: 0, offset: { x: 50, y: 0 } });
    expect(cropRect(400, 200, 2, { x: 0, y: 0 }, 100)).toMatchObject({ x: -150, y: -50, width: 400, height: 200 });
  });

  it('draws a 512 × 512 PNG: white first, then the picture clipped to the centred circle', () => {
    const calls: unknown[][] = [];
    const context = new Proxy({} as Record<string, unknown>, {
      get: (target, name: string) =>
        name in target ? target[name] : (...args: unknown[]) => void calls.push([name, ...args]),
      set: (target, name: string, value) => {
        target[name] = value;
        calls.push([`${name}=`, value]);
        return true;
      },
    });
    const canvas: CanvasLike = {
      width: 0,
      height: 0,
      getContext: () => context as never,
      toDataURL: (type) => `data:${type};base64,AAAA`,
    };
    const image = { width: 300, height: 600 } as unknown as CanvasImageSource & { width: number; height: number };
    expect(renderAvatar(image, 1, { x: 0, y: 0 }, 256, canvas)).toBe('data:image/png;base64,AAAA');
    expect([canvas.width, canvas.height]).toEqual([512, 512]);
    expect(calls).toEqual([
      ['fillStyle=', '#ffffff'],
      ['fillRect', 0, 0, 512, 512],
      ['save'],
      ['beginPath'],
      ['arc', 256, 256, 256, 0, Math.PI * 2],
      ['clip'],
      ['drawImage', image, 0, -256, 512, 1024],
      ['restore'],
    ]);
  });
});
