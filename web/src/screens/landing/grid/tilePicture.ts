// A tile's picture and how it reaches the screen: decoded off the page thread from its own bytes (the lane's bytes
// when it came off a lane; a data URL's body is read back only for a picture that came without them), then drawn
// once, at the tile's size, into the tile's own canvas, together with the other tiles' new pictures of the same
// short span. The tile's layer is then all that repaints. Page thread.
import { realTimers, type Timers } from '../../../services/http/timers';
import { canDecodeFrames, decodeFrame } from './frameDecode';

/** The data URL the monitoring service keeps and, when the picture came off a lane, its bytes as they came. */
export interface TilePicture {
  url: string;
  bytes: Uint8Array | null;
}

/** A decoded picture, ready to draw; closed once drawn or superseded. */
export interface DecodedPicture {
  readonly width: number;
  readonly height: number;
  /** What the canvas draws. */
  readonly source: CanvasImageSource;
  close(): void;
}

export interface PictureSize {
  width: number;
  height: number;
}

export interface PicturePainter {
  /** Decodes the picture; with `width`, scaled to that width (its shape kept) as it is decoded; `height` is the
   * height that goes with it, for decoders that decode at a fraction of the picture's size. */
  decode(bytes: Uint8Array, type: string, width?: number, height?: number): Promise<DecodedPicture>;
  /** Draws the picture into the canvas, whose pixel size it sets. */
  draw(canvas: HTMLCanvasElement, picture: DecodedPicture, size: PictureSize): void;
  /** When present: the canvas's new picture waits to be drawn with the other tiles' (see `PresentationBatch`). */
  presenter?: TilePresenter;
}

export interface TilePresenter {
  /** `show` runs when the canvas's new picture may be drawn; a newer one for the same canvas before then replaces it
   * (and its `drop` runs instead). */
  present(canvas: object, show: () => void, drop: () => void): void;
  /** The canvas is going: its waiting picture is dropped. */
  withdraw(canvas: object): void;
}

/** How long the first new picture waits for others to be drawn in the same frame. */
export const PRESENT_WINDOW_MS = 150;

// Each frame the engine draws costs the page, its compositor and the window a repaint of their own, nearly as much
// for one changed tile as for ten: new pictures that arrive within a short window are drawn in one task, and so in
// one frame, and a tile that got two in that window draws only the newer.
export class PresentationBatch implements TilePresenter {
  private readonly waiting = new Map<object, { show: () => void; drop: () => void }>();
  private timer: unknown = null;

  constructor(
    private readonly timers: Pick<Timers, 'setTimeout' | 'clearTimeout'>,
    private readonly windowMs = PRESENT_WINDOW_MS,
  ) {}

  present(canvas: object, show: () => void, drop: () => void): void {
    this.waiting.get(canvas)?.drop();
    this.waiting.set(canvas, { show, drop });
    this.timer ??= this.timers.setTimeout(() => this.flush(), this.windowMs);
  }

  withdraw(canvas: object): void {
    const entry = this.waiting.get(canvas);
    if (!entry) return;
    this.waiting.delete(canvas);
    entry.drop();
    if (this.waiting.size === 0 && this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }

  private flush(): void {
    this.timer = null;
    const batch = [...this.waiting.values()];
    this.waiting.clear();
    // One tile's failure must not keep the others' pictures from the screen.
    for (const entry of batch) {
      try {
        entry.show();
      } catch (error) {
        console.warn('[TilePresentation] drawing a picture failed', String(error));
      }
    }
  }
}

/** What a tile shows when it has a data URL, its bytes or null: the same bytes object makes the same picture. */
export const tilePictureOf = (url: string | null, bytes: Uint8Array | null | undefined): TilePicture | null =>
  url === null ? null : { url, bytes: bytes ?? null };

/** The same picture: the same bytes, or for pictures without bytes the same data URL. */
export const samePicture = (a: TilePicture | null, b: TilePicture | null): boolean =>
  a === b || (a !== null && b !== null && a.bytes === b.bytes && (a.bytes !== null || a.url === b.url));

const DATA_URL = /^data:([^;,]*)(;base64)?,/;

/** The picture's type and bytes; null for a URL that is not a readable data URL. */
export function pictureBytesOf(picture: TilePicture): { type: string; bytes: Uint8Array } | null {
  const match = DATA_URL.exec(picture.url);
  if (!match) return null;
  const type = match[1] || 'application/octet-stream';
  if (picture.bytes) return { type, bytes: picture.bytes };
  try {
    const body = picture.url.slice(match[0].length);
    const text = match[2] ? atob(body) : decodeURIComponent(body);
    return { type, bytes: Uint8Array.from(text, (c) => c.charCodeAt(0)) };
  } catch {
    return null;
  }
}

/** The largest whole-pixel size of the picture's shape inside the box (at least 1 x 1); the picture's own size when
 * the box is not laid out yet. Never larger than the picture. */
export function fitInside(picture: PictureSize, box: PictureSize): PictureSize {
  if (picture.width <= 0 || picture.height <= 0) return { width: 1, height: 1 };
  if (box.width <= 0 || box.height <= 0) return { width: picture.width, height: picture.height };
  const scale = Math.min(1, box.width / picture.width, box.height / picture.height);
  return {
    width: Math.max(1, Math.round(picture.width * scale)),
    height: Math.max(1, Math.round(picture.height * scale)),
  };
}

/** Whether two sizes have the same shape, to within a pixel's rounding at thumbnail sizes. */
export const sameShape = (a: PictureSize, b: PictureSize): boolean =>
  Math.abs(a.width / a.height - b.width / b.height) < 0.02 * (a.width / a.height);

// The engine's decoder, off the page thread, scaling as it decodes, from a Blob of the bytes.
function decodeWithImageBitmap(bytes: Uint8Array, type: string, width?: number): Promise<DecodedPicture> {
  if (typeof createImageBitmap !== 'function') return Promise.reject(new Error('createImageBitmap is not available'));
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type });
  const scaled = width === undefined ? undefined : ({ resizeWidth: width, resizeQuality: 'low' } as const);
  return (scaled ? createImageBitmap(blob, scaled) : createImageBitmap(blob)).then((bitmap) => ({
    width: bitmap.width,
    height: bitmap.height,
    close: () => bitmap.close(),
    source: bitmap,
  }));
}

const isBitmap = (source: CanvasImageSource): source is ImageBitmap =>
  typeof ImageBitmap !== 'undefined' && source instanceof ImageBitmap;

/** The engine's own: decoded off the page thread, drawn once, scaled to the tile, into the tile's canvas, the grid's
 * new pictures of a short span together. */
export const enginePicturePainter: PicturePainter = {
  presenter: new PresentationBatch(realTimers),
  // At the tile's size from the bytes themselves where the engine can (see frameDecode); a student's first picture,
  // decoded at full size to learn its shape, and a picture that decoder refuses go through a Blob.
  decode: (bytes, type, width, height) =>
    width !== undefined && height !== undefined && canDecodeFrames()
      ? decodeFrame(bytes, type, width, height).catch(() => decodeWithImageBitmap(bytes, type, width))
      : decodeWithImageBitmap(bytes, type, width),
  draw(canvas, picture, size) {
    // A decoded bitmap becomes the canvas's picture as it is, without a copy on the page thread; the compositor
    // scales what the decoder did not.
    const renderer = isBitmap(picture.source) ? canvas.getContext('bitmaprenderer') : null;
    if (renderer && isBitmap(picture.source)) {
      if (canvas.width !== picture.width) canvas.width = picture.width;
      if (canvas.height !== picture.height) canvas.height = picture.height;
      renderer.transferFromImageBitmap(picture.source);
      return;
    }
    const fitted = fitInside(picture, size);
    if (canvas.width !== fitted.width) canvas.width = fitted.width;
    if (canvas.height !== fitted.height) canvas.height = fitted.height;
    const context = canvas.getContext('2d');
    if (!context) return;
    // Bilinear: a thumbnail a quarter of the picture's width looks the same, for a fraction of the cost.
    context.imageSmoothingQuality = 'low';
    context.drawImage(picture.source, 0, 0, fitted.width, fitted.height);
  },
};
