// The pictures a teacher adds to the drawing, from the clipboard or from a file: refused when too large before
// their pixels or bytes are read, and fitted into half the screen.
import { fitHalfScreen, type ScreenSize } from './drawingGeometry';
import type { DrawingFiles } from './drawingStore';
import type { OverlayHost } from './host';

export const IMAGE_SIZE_LIMIT = 10_485_760;
const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];
const MIME_BY_EXTENSION: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
};

export interface ClipboardPicture {
  width: number;
  height: number;
  // Reads the pixels (RGBA); asked only once the size is within the limit.
  rgba(): Promise<Uint8Array>;
}

// Picture work that needs a page canvas; the page provides it, tests fake it.
export interface PictureCodec {
  // RGBA pixels scaled to width × height, as a PNG data URL.
  encodePng(
    rgba: Uint8Array,
    sourceWidth: number,
    sourceHeight: number,
    width: number,
    height: number,
  ): Promise<string>;
  // The natural size of a picture, or null when it cannot be decoded.
  naturalSize(dataUrl: string): Promise<{ width: number; height: number } | null>;
}

export interface Picture {
  dataUrl: string;
  width: number;
  height: number;
}

interface PictureDeps {
  host: OverlayHost;
  files: DrawingFiles;
  readClipboardImage(): Promise<ClipboardPicture | null>;
  codec: PictureCodec;
  // Tells the teacher why a picture was refused, by catalogue key.
  showError(key: string): Promise<void>;
}

export async function clipboardPicture(deps: PictureDeps, screen: ScreenSize): Promise<Picture | null> {
  const image = await deps.readClipboardImage().catch(() => null);
  if (!image || !(image.width > 0) || !(image.height > 0)) {
    await deps.showError('drawing.imageMenu.invalidClipboard');
    return null;
  }
  if (image.width * image.height * 4 > IMAGE_SIZE_LIMIT) {
    await deps.showError('drawing.imageMenu.imageTooLarge');
    return null;
  }
  const rgba = await image.rgba();
  if (rgba.byteLength > IMAGE_SIZE_LIMIT) {
    await deps.showError('drawing.imageMenu.imageTooLarge');
    return null;
  }
  const size = fitHalfScreen(image.width, image.height, screen);
  const dataUrl = await deps.codec.encodePng(rgba, image.width, image.height, size.width, size.height);
  return { dataUrl, ...size };
}

export async function filePicture(deps: PictureDeps, screen: ScreenSize): Promise<Picture | null> {
  const path = await deps.host.invoke<string | null>('open_file_dialog_with_owner', {
    ownerLabel: 'drawingCanvas',
    extensions: IMAGE_EXTENSIONS,
  });
  if (!path) return null;
  // The size comes from the file's information: a huge file is refused before a byte of it is read.
  const size = await deps.files.size(path);
  if (size > IMAGE_SIZE_LIMIT) {
    await deps.showError('drawing.imageMenu.imageTooLarge');
    return null;
  }
  const bytes = await deps.files.readBytes(path);
  if (bytes.byteLength > IMAGE_SIZE_LIMIT) {
    await deps.showError('drawing.imageMenu.imageTooLarge');
    return null;
  }
  const extension = path.split('.').pop()?.toLowerCase() ?? '';
  const mime = MIME_BY_EXTENSION[extension] ?? 'image/png';
  const dataUrl = `data:${mime};base64,${base64(bytes)}`;
  const natural = (await deps.codec.naturalSize(dataUrl).catch(() => null)) ?? { width: 300, height: 200 };
  return { dataUrl, ...fitHalfScreen(natural.width, natural.height, screen) };
}

function base64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}
