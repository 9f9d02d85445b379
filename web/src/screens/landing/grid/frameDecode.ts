// A picture decoded from its bytes as they are, without a Blob (which the engine registers with the browser process
// and reads back from it, for each picture): the engine's image decoder reads the typed array off the page thread,
// told the tile's size, so that a JPEG is decoded at a fraction of its size, and the small frame becomes a bitmap.
// A frame of the whole picture would cost the page thread more in becoming a bitmap than the Blob route costs in all:
// pictures wanted at full size do not come here. Page thread.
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

/** Decodes `bytes` of `type` at `width` x `height` (the picture's shape fitted into the tile). */
export async function decodeFrame(
  bytes: Uint8Array,
  type: string,
  width: number,
  height: number,
): Promise<{ width: number; height: number; source: ImageBitmap; close(): void }> {
  const Decoder = decoderClass();
  if (!Decoder) throw new Error('ImageDecoder is not available');
  const decoder = new Decoder({ data: bytes, type, desiredWidth: width, desiredHeight: height });
  try {
    const { image } = await decoder.decode();
    try {
      // The decoder keeps the picture's shape and may not hit the size exactly.
      const bitmap = await createImageBitmap(image, { resizeWidth: width, resizeQuality: 'low' });
      return { width: bitmap.width, height: bitmap.height, close: () => bitmap.close(), source: bitmap };
    } finally {
      image.close();
    }
  } finally {
    decoder.close();
  }
}
