// The drawing manager's shell side in the main page: the path and file-system plugins, the clipboard's image read
// and a page canvas for picture work.
import { invoke } from '../bridge/invoke';
import type { ClipboardPicture, PictureCodec } from './drawingPictures';
import type { DrawingFiles } from './drawingStore';

const toBytes = (value: number[] | ArrayBuffer | Uint8Array) =>
  value instanceof Uint8Array ? value : value instanceof ArrayBuffer ? new Uint8Array(value) : Uint8Array.from(value);

export const shellDrawingFiles: DrawingFiles = {
  appDataDir: () => invoke('plugin:path|resolve_directory', { directory: 'AppData' }),
  join: (...paths) => invoke('plugin:path|join', { paths }),
  mkdir: (path) => invoke('plugin:fs|mkdir', { path, options: { recursive: true } }),
  exists: (path) => invoke('plugin:fs|exists', { path }),
  readText: (path) => invoke('plugin:fs|read_text_file', { path }),
  writeText: (path, data) => invoke('plugin:fs|write_text_file', { path, data }),
  remove: (path) => invoke('plugin:fs|remove', { path }),
  rename: (from, to) => invoke('plugin:fs|rename', { oldPath: from, newPath: to }),
  size: async (path) => {
    const info = await invoke<{ size?: number }>('plugin:fs|stat', { path });
    return Number(info?.size ?? 0);
  },
  readBytes: async (path) => toBytes(await invoke<number[] | ArrayBuffer>('plugin:fs|read_file', { path })),
};

export async function readShellClipboardImage(): Promise<ClipboardPicture | null> {
  let rid: number;
  try {
    rid = await invoke<number>('plugin:clipboard-manager|read_image', {});
  } catch {
    return null;
  }
  const size = await invoke<{ width: number; height: number }>('plugin:image|size', { rid });
  return {
    width: size.width,
    height: size.height,
    rgba: async () => toBytes(await invoke<number[] | ArrayBuffer>('plugin:image|rgba', { rid })),
  };
}

export const pageCanvasCodec: PictureCodec = {
  async encodePng(rgba, sourceWidth, sourceHeight, width, height) {
    const source = document.createElement('canvas');
    source.width = sourceWidth;
    source.height = sourceHeight;
    const pixels = new Uint8ClampedArray(sourceWidth * sourceHeight * 4);
    pixels.set(rgba.subarray(0, pixels.length));
    source.getContext('2d')!.putImageData(new ImageData(pixels, sourceWidth, sourceHeight), 0, 0);
    const target = document.createElement('canvas');
    target.width = Math.max(1, width);
    target.height = Math.max(1, height);
    target.getContext('2d')!.drawImage(source, 0, 0, target.width, target.height);
    return target.toDataURL('image/png');
  },
  naturalSize: (dataUrl) =>
    new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
      image.onerror = () => resolve(null);
      image.src = dataUrl;
    }),
};
