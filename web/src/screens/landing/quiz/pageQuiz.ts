// The page's own parts of the quiz screens: the picture prompt (the shell's open-file dialog, else the browser's
// file input), drawing on a canvas, and the main window's capture protection through the shell command.
import { invoke } from '../../../services/bridge/invoke';
import { isOrvel } from '../../../services/bridge/platform';
import { getFileSystemAdapter } from '../../../services/desktop/fileSystemAdapter';
import { readNativeGate } from '../../../screenshare/orvel-webrtc';
import { setDashboardCaptureProtection } from '../../../screenshare/presentation/captureProtection';
import type { CaptureGuardDeps } from './captureGuard';
import { IMAGE_ACCEPT, pickQuizImage, type ImagePickerDeps, type PickedFile } from './imagePicker';
import { pageQuizLibrary } from '../../../services/quiz';
import type { QuizScreenDeps } from './useQuizClass';

const TYPES: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg' };
const typeOf = (name: string) => TYPES[name.slice(name.lastIndexOf('.') + 1).toLowerCase()] ?? 'image/png';

async function shellPick(): Promise<PickedFile | null> {
  const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { multiple: false, directory: false, filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg'] }] },
  });
  const path = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
  if (typeof path !== 'string' || !path) return null;
  const files = getFileSystemAdapter();
  const info = await files.getFileInfo(path);
  return { name: info.name, size: info.size, read: () => files.readFile(path) };
}

function browserPick(): Promise<PickedFile | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = IMAGE_ACCEPT;
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      resolve(
        file ? { name: file.name, size: file.size, read: async () => new Uint8Array(await file.arrayBuffer()) } : null,
      );
    });
    input.addEventListener('cancel', () => resolve(null));
    input.click();
  });
}

const pageImagePicker: ImagePickerDeps<ImageBitmap> = {
  pickFile: () => (isOrvel() ? shellPick() : browserPick()),
  decode: (bytes, name) => createImageBitmap(new Blob([bytes as BlobPart], { type: typeOf(name) })),
  render: (image, width, height) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.drawImage(image, 0, 0, width, height);
    return (quality) => canvas.toDataURL('image/jpeg', quality);
  },
};

const pageCaptureProtection: Pick<CaptureGuardDeps, 'nativeCapture' | 'setProtection'> = {
  nativeCapture: () => readNativeGate(),
  setProtection: (enabled) => setDashboardCaptureProtection(enabled),
};

// The application becomes active again: its window gains focus or its page becomes visible.
function onPageActive(listener: () => void): () => void {
  const visible = () => {
    if (document.visibilityState === 'visible') listener();
  };
  window.addEventListener('focus', listener);
  document.addEventListener('visibilitychange', visible);
  return () => {
    window.removeEventListener('focus', listener);
    document.removeEventListener('visibilitychange', visible);
  };
}

export const pageQuizScreenDeps = (): QuizScreenDeps => ({
  library: pageQuizLibrary(),
  pickImage: () => pickQuizImage(pageImagePicker),
  protection: pageCaptureProtection,
  onActive: onPageActive,
});
