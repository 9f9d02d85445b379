// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TileCanvas } from './TileCanvas';
import { FakeTimers } from '../../../testing/fakeTimers';
import {
  fitInside,
  pictureBytesOf,
  PRESENT_WINDOW_MS,
  PresentationBatch,
  type DecodedPicture,
  type PicturePainter,
  type TilePicture,
} from './tilePicture';

afterEach(cleanup);

// A painter whose decodes finish when the test says, in any order.
function scriptedPainter() {
  const decodes: {
    bytes: Uint8Array;
    type: string;
    picture: DecodedPicture & { close: ReturnType<typeof vi.fn> };
    finish(): Promise<void>;
    fail(error: Error): Promise<void>;
  }[] = [];
  const draw = vi.fn();
  const painter: PicturePainter = {
    decode: (bytes, type) =>
      new Promise<DecodedPicture>((resolve, reject) => {
        const picture = { width: 854, height: 480, source: {} as CanvasImageSource, close: vi.fn() };
        decodes.push({
          bytes,
          type,
          picture,
          finish: () => act(async () => resolve(picture)),
          fail: (error) => act(async () => reject(error)),
        });
      }),
    draw,
  };
  return { painter, decodes, draw };
}

const jpeg = (bytes: number[] | null): TilePicture => ({
  url: 'data:image/jpeg;base64,/9j/AA==',
  bytes: bytes && Uint8Array.from(bytes),
});

function canvas(picture: TilePicture) {
  const script = scriptedPainter();
  const onFailure = vi.fn();
  const props = { painter: script.painter, testId: 'tile', onFailure };
  const view = render(<TileCanvas picture={picture} {...props} />);
  const drawn = () => view.getByTestId('tile').dataset.drawn;
  return { ...script, view, props, onFailure, drawn };
}

describe('the tile canvas', () => {
  it("decodes the picture's own bytes once and draws it, however often the tile renders", async () => {
    const picture = jpeg([0xff, 0xd8, 1, 2]);
    const { view, props, decodes, draw, drawn } = canvas(picture);
    expect(decodes.map((d) => [d.bytes, d.type])).toEqual([[picture.bytes, 'image/jpeg']]);
    expect(decodes[0].bytes).toBe(picture.bytes);
    expect(drawn()).toBeUndefined();
    await decodes[0].finish();
    expect(draw).toHaveBeenCalledWith(view.getByTestId('tile'), decodes[0].picture, expect.anything());
    expect(decodes[0].picture.close).toHaveBeenCalled();
    expect(drawn()).toBe('1');
    view.rerender(<TileCanvas picture={picture} {...props} />);
    expect(decodes).toHaveLength(1);
  });

  it('drops a picture superseded while it decodes, and draws the newer one', async () => {
    const { view, props, decodes, draw, drawn } = canvas(jpeg([1]));
    view.rerender(<TileCanvas picture={jpeg([2])} {...props} />);
    await decodes[1].finish();
    await decodes[0].finish();
    expect(draw.mock.calls.map(([, decoded]) => decoded)).toEqual([decodes[1].picture]);
    expect(decodes[0].picture.close).toHaveBeenCalled();
    expect(drawn()).toBe('1');
  });

  it('keeps the last picture drawn when a new one cannot be decoded', async () => {
    const { view, props, decodes, onFailure, drawn } = canvas(jpeg([1]));
    await decodes[0].finish();
    view.rerender(<TileCanvas picture={jpeg([2])} {...props} />);
    await decodes[1].fail(new Error('corrupt'));
    expect(onFailure).toHaveBeenCalledWith(new Error('corrupt'));
    expect(drawn()).toBe('1');
  });
});

// New pictures of many tiles reach the screen in one frame: each waits at most the window after the first of them.
describe('tiles presented together', () => {
  function grid() {
    const timers = new FakeTimers();
    const script = scriptedPainter();
    const painter: PicturePainter = { ...script.painter, presenter: new PresentationBatch(timers) };
    const props = { painter, onFailure: vi.fn() };
    const first = { a: jpeg([1]), b: jpeg([2]) };
    const view = render(
      <>
        <TileCanvas picture={first.a} testId="a" {...props} />
        <TileCanvas picture={first.b} testId="b" {...props} />
      </>,
    );
    const rerender = (a: TilePicture, b: TilePicture | null) =>
      view.rerender(
        <>
          <TileCanvas picture={a} testId="a" {...props} />
          {b && <TileCanvas picture={b} testId="b" {...props} />}
        </>,
      );
    const drawnOf = (id: string) => view.queryByTestId(id)?.dataset.drawn;
    const advance = (ms: number) => act(() => timers.advance(ms));
    return { ...script, first, timers, view, rerender, drawnOf, advance };
  }

  it('draws the pictures decoded within the window in one task, then starts a new window', async () => {
    const { decodes, draw, first, timers, rerender, drawnOf, advance } = grid();
    await decodes[0].finish();
    advance(PRESENT_WINDOW_MS - 10);
    await decodes[1].finish();
    expect(draw).not.toHaveBeenCalled();
    expect(drawnOf('a')).toBeUndefined();
    advance(10);
    expect(draw.mock.calls.map(([canvas]) => (canvas as HTMLElement).dataset.testid)).toEqual(['a', 'b']);
    expect([drawnOf('a'), drawnOf('b')]).toEqual(['1', '1']);
    expect(decodes.map((d) => d.picture.close.mock.calls.length)).toEqual([1, 1]);
    expect(timers.count()).toBe(0);

    rerender(jpeg([3]), first.b);
    await decodes[2].finish();
    advance(PRESENT_WINDOW_MS - 1);
    expect(draw).toHaveBeenCalledTimes(2);
    advance(1);
    expect(drawnOf('a')).toBe('2');
  });

  it("draws only a tile's newest picture of the window, and nothing for a tile that went", async () => {
    const { decodes, draw, first, timers, rerender, advance } = grid();
    const a = jpeg([3]);
    await decodes[0].finish();
    await decodes[1].finish();
    rerender(a, first.b);
    await decodes[2].finish();
    expect(decodes[0].picture.close).toHaveBeenCalledTimes(1);
    rerender(a, null);
    expect(decodes[1].picture.close).toHaveBeenCalledTimes(1);
    expect(timers.count()).toBe(1);
    advance(PRESENT_WINDOW_MS);
    expect(draw.mock.calls.map(([, decoded]) => decoded)).toEqual([decodes[2].picture]);
    expect(decodes.map((d) => d.picture.close.mock.calls.length)).toEqual([1, 1, 1]);
  });

  it('lets the window end early for nobody: a withdrawn last picture leaves no timer behind', () => {
    const timers = new FakeTimers();
    const batch = new PresentationBatch(timers);
    const canvas = {};
    const show = vi.fn();
    const drop = vi.fn();
    batch.present(canvas, show, drop);
    batch.withdraw(canvas);
    batch.withdraw(canvas);
    expect([timers.count(), show.mock.calls.length, drop.mock.calls.length]).toEqual([0, 0, 1]);
  });
});

// Scaling as it decodes keeps the scaling off the page thread; the tile learns the student's picture shape from a
// first decode at full size and decodes at full size again once that shape changes.
it('decodes at the size the tile shows once it knows the picture, and at full size after a change of shape', async () => {
  const box = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(444);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(246);
  try {
    let full = { width: 854, height: 480 };
    const widths: (number | undefined)[] = [];
    const heights: (number | undefined)[] = [];
    const painter: PicturePainter = {
      decode: (_bytes, _type, width, height) => {
        widths.push(width);
        heights.push(height);
        const size = width === undefined ? full : { width, height: Math.round((width * full.height) / full.width) };
        return Promise.resolve({ ...size, source: {} as CanvasImageSource, close: () => undefined });
      },
      draw: vi.fn(),
    };
    const props = { painter, testId: 'tile', onFailure: vi.fn() };
    const view = render(<TileCanvas picture={jpeg([1])} {...props} />);
    await act(async () => undefined);
    for (const n of [2, 3]) {
      view.rerender(<TileCanvas picture={jpeg([n])} {...props} />);
      await act(async () => undefined);
    }
    full = { width: 480, height: 480 };
    for (const n of [4, 5, 6]) {
      view.rerender(<TileCanvas picture={jpeg([n])} {...props} />);
      await act(async () => undefined);
    }
    expect(widths).toEqual([undefined, 438, 438, 438, undefined, 246]);
    expect(heights).toEqual([undefined, 246, 246, 246, undefined, 246]);
  } finally {
    box.mockRestore();
    vi.restoreAllMocks();
  }
});

describe('picture bytes', () => {
  it.each<[string, TilePicture, { type: string; bytes: number[] } | null]>([
    [
      'the bytes it came with',
      { url: 'data:image/webp;base64,AAAA', bytes: Uint8Array.of(7) },
      { type: 'image/webp', bytes: [7] },
    ],
    [
      'a data URL without bytes',
      { url: 'data:image/jpeg;base64,/9g=', bytes: null },
      { type: 'image/jpeg', bytes: [0xff, 0xd8] },
    ],
    ['an address that is no data URL', { url: 'blob:x', bytes: Uint8Array.of(7) }, null],
    ['Base64 that does not decode', { url: 'data:image/jpeg;base64,*', bytes: null }, null],
  ])('%s', (_, picture, expected) => {
    const read = pictureBytesOf(picture);
    expect(read && { type: read.type, bytes: [...read.bytes] }).toEqual(expected);
  });

  it.each([
    ['a wide picture in a wide tile', [854, 480], [444, 246], [438, 246]],
    ['a tall picture', [480, 854], [444, 246], [138, 246]],
    ['a tile larger than the picture', [320, 180], [1000, 1000], [320, 180]],
    ['a tile not laid out yet', [854, 480], [0, 0], [854, 480]],
    ['a sliver', [2000, 1], [100, 100], [100, 1]],
  ])('%s fits as drawn', (_, [pw, ph], [bw, bh], [w, h]) => {
    expect(fitInside({ width: pw, height: ph }, { width: bw, height: bh })).toEqual({ width: w, height: h });
  });
});
