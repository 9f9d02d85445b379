// A picture decoded from its bytes as they are, without a Blob (which the engine registers with the browser process
// and reads back from it, for each picture): the engine's image decoder reads the typed array off the page thread,
// told the tile's size, so that a JPEG is decoded at a fraction of its size, and the small frame becomes a bitmap.
// Without the size the frame is the whole picture, and making it a bitmap costs the page thread more than the Blob
// route does: only a student's first picture, decoded to learn its shape, goes so. Page thread.
interface FrameDecoder {
  decode(): Promise<{ image: VideoFrame }>;
  close(): void;
}

type FrameDecoderClass = new (init: {
  data: Uint8Array;
  type: string;
  desiredWidth?: number;
  desiredHeight?: number;
}) => FrameDecoder;

const decoderClass = (): FrameDecoderClass | null => {
  const found = (globalThis as { ImageDecoder?: FrameDecoderClass }).ImageDecoder;
  return typeof found === 'function' && typeof createImageBitmap === 'function' ? found : null;
};

/** Whether the engine decodes a picture's bytes without a Blob. */
export const canDecodeFrames = (): boolean => decoderClass() !== null;

/** Decodes `bytes` of `type`; with `width` (and `height`, the size the decoder is told), scaled to that width. */
export async function decodeFrame(
  bytes: Uint8Array,
  type: string,
  width?: number,
  height?: number,
): Promise<{ width: number; height: number; source: ImageBitmap; close(): void }> {
  const Decoder = decoderClass();
  if (!Decoder) throw new Error('ImageDecoder is not available');
  // The decoder may decode at a fraction of the picture's size when told the size wanted (JPEG's scaled decode).
  const desired = width !== undefined && height !== undefined ? { desiredWidth: width, desiredHeight: height } : {};
  const decoder = new Decoder({ data: bytes, type, ...desired });
  try {
    const { image } = await decoder.decode();
    try {
      const bitmap = await (width === undefined
        ? createImageBitmap(image)
        : createImageBitmap(image, { resizeWidth: width, resizeQuality: 'low' }));
      return { width: bitmap.width, height: bitmap.height, close: () => bitmap.close(), source: bitmap };
    } finally {
      image.close();
    }
  } finally {
    decoder.close();
  }
}
