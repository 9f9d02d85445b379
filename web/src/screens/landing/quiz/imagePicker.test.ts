import { describe, expect, it } from 'vitest';
import { dataUrlBytes, fittedSize, pickQuizImage, type ImagePickerDeps } from './imagePicker';

const jpeg = (bytes: number) => `data:image/jpeg;base64,${'A'.repeat(Math.ceil(bytes / 3) * 4)}`;

function deps(over: Partial<ImagePickerDeps> & { sizes?: Record<number, number> } = {}) {
  const drawn: [number, number][] = [];
  const qualities: number[] = [];
  const picker: ImagePickerDeps = {
    pickFile: async () => ({ name: 'a.png', size: 1_000, read: async () => new Uint8Array(1_000) }),
    decode: async () => ({ width: 4000, height: 1000 }),
    render: (_image, width, height) => {
      drawn.push([width, height]);
      return (quality) => {
        qualities.push(quality);
        return jpeg(over.sizes?.[quality] ?? 1_000);
      };
    },
    ...over,
  };
  return { picker, drawn, qualities };
}

describe('the quiz picture', () => {
  it.each([
    [4000, 1000, 960, 240],
    [300, 200, 300, 200],
    [100_000, 10, 960, 1],
  ])('%i × %i is drawn at %i × %i', (w, h, ew, eh) => {
    expect(fittedSize(w, h)).toEqual({ width: ew, height: eh });
  });

  it('counts the bytes of the Base64 part without padding', () => {
    expect(dataUrlBytes('data:image/jpeg;base64,AAAA')).toBe(3);
    expect(dataUrlBytes('data:image/jpeg;base64,AAA=')).toBe(2);
    expect(dataUrlBytes('data:image/jpeg;base64,AA==')).toBe(1);
  });

  it('encodes at 0.7, and again at 0.4 only when 0.7 is too big', async () => {
    const small = deps();
    expect(await pickQuizImage(small.picker)).toMatch(/^data:image\/jpeg;base64,/);
    expect(small.drawn).toEqual([[960, 240]]);
    expect(small.qualities).toEqual([0.7]);
    const big = deps({ sizes: { 0.7: 600_000, 0.4: 500_000 } });
    await pickQuizImage(big.picker);
    expect(big.qualities).toEqual([0.7, 0.4]);
  });

  it.each<[string, Partial<ImagePickerDeps> & { sizes?: Record<number, number> }, string]>([
    [
      'a file above 10 MiB',
      { pickFile: async () => ({ name: 'a.png', size: 10_485_761, read: async () => new Uint8Array() }) },
      'quiz.error.imageInputSize',
    ],
    ['an unreadable file', { decode: () => Promise.reject(new Error('bad')) }, 'quiz.error.imageRead'],
    ['no drawing surface', { render: () => null }, 'quiz.error.imageConvert'],
    ['too big even at 0.4', { sizes: { 0.7: 900_000, 0.4: 600_000 } }, 'quiz.error.imageSmaller'],
  ])('%s fails with its key', async (_name, over, key) => {
    await expect(pickQuizImage(deps(over).picker)).rejects.toThrow(key);
  });

  it('returns nothing when the prompt is cancelled', async () => {
    expect(await pickQuizImage(deps({ pickFile: async () => null }).picker)).toBeNull();
  });
});
