import { afterEach, describe, expect, it, vi } from 'vitest';
import { enginePicturePainter } from './tilePicture';

const bytes = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]);

// The engine's pieces as the painter meets them: a decoder of typed arrays whose frames must be closed, and
// createImageBitmap, which notes what it was given.
function engine({ decoder = true, decoderFails = false } = {}) {
  const made: { data: Uint8Array; type: string; desiredWidth?: number; desiredHeight?: number; closed: boolean }[] = [];
  const frames: { closed: boolean }[] = [];
  const bitmaps: { source: unknown; options: unknown }[] = [];
  if (decoder) {
    vi.stubGlobal(
      'ImageDecoder',
      class {
        private readonly record: (typeof made)[number];
        constructor(init: { data: Uint8Array; type: string; desiredWidth?: number; desiredHeight?: number }) {
          this.record = { ...init, closed: false };
          made.push(this.record);
        }
        decode() {
          if (decoderFails) return Promise.reject(new Error('EncodingError'));
          const frame = { closed: false, close: () => (frame.closed = true) };
          frames.push(frame);
          return Promise.resolve({ image: frame });
        }
        close() {
          this.record.closed = true;
        }
      },
    );
  }
  vi.stubGlobal('createImageBitmap', (source: unknown, options?: { resizeWidth?: number }) => {
    bitmaps.push({ source, options });
    const width = options?.resizeWidth ?? 854;
    return Promise.resolve({ width, height: Math.round((width * 480) / 854), close: vi.fn() });
  });
  return { made, frames, bitmaps };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the painter's decode", () => {
  it('decodes the bytes themselves at the size asked, and closes the frame and the decoder', async () => {
    const { made, frames, bitmaps } = engine();
    const picture = await enginePicturePainter.decode(bytes, 'image/jpeg', 222, 125);
    // The decoder is told the size, so that it can decode at a fraction of the picture's.
    expect(made).toEqual([{ data: bytes, type: 'image/jpeg', desiredWidth: 222, desiredHeight: 125, closed: true }]);
    expect(frames).toEqual([expect.objectContaining({ closed: true })]);
    expect(bitmaps).toEqual([{ source: frames[0], options: { resizeWidth: 222, resizeQuality: 'low' } }]);
    expect([picture.width, picture.height]).toEqual([222, 125]);
    // A student's first picture, decoded at its own size to learn its shape, would make a frame of the whole
    // picture: it goes through a Blob.
    const full = await enginePicturePainter.decode(bytes, 'image/jpeg');
    expect(made).toHaveLength(1);
    expect(bitmaps[1]).toEqual({ source: expect.any(Blob), options: undefined });
    expect([full.width, full.height]).toEqual([854, 480]);
  });

  it.each([
    ['the engine has no such decoder', { decoder: false }],
    ['the decoder refuses the picture', { decoderFails: true }],
  ])('goes through a Blob of the bytes when %s', async (_, setup) => {
    const { made, bitmaps } = engine(setup);
    const picture = await enginePicturePainter.decode(bytes, 'image/jpeg', 222, 125);
    expect(made.every((decoder) => decoder.closed)).toBe(true);
    expect(bitmaps).toHaveLength(1);
    const blob = bitmaps[0].source as Blob;
    expect(blob).toBeInstanceOf(Blob);
    expect(blob.type).toBe('image/jpeg');
    expect(blob.size).toBe(bytes.length);
    expect(bitmaps[0].options).toEqual({ resizeWidth: 222, resizeQuality: 'low' });
    expect(picture.width).toBe(222);
  });
});
