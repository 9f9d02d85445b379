// Names and addresses of local files kept in collections and shown in document tabs. Windows paths reach this code
// as well (collections travel between machines), so drive letters and backslashes are handled here too.

export type DocumentKind = 'pdf' | 'video';

const VIDEO_EXTENSIONS = new Set(['mp4', 'mov', 'm4v', 'webm']);

export const UNSUPPORTED_FORMAT_REASON = '지원되지 않는 파일 형식 (PDF / mp4 / mov / m4v / webm 만 가능)';

export function extensionOf(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot < 0 ? '' : fileName.slice(dot + 1).toLowerCase();
}

// Kind by the last extension; null when a tab cannot show it.
export function documentKindOf(fileName: string): DocumentKind | null {
  const extension = extensionOf(fileName);
  if (extension === 'pdf') return 'pdf';
  return VIDEO_EXTENSIONS.has(extension) ? 'video' : null;
}

export function videoMimeType(fileName: string): string {
  const extension = extensionOf(fileName);
  if (extension === 'mov') return 'video/quicktime';
  if (extension === 'webm') return 'video/webm';
  return 'video/mp4';
}

// A name that is safe as one file in the collection's folder: no climbing, no separators, nothing a file system
// refuses.
export function sanitizeFileName(name: string): string {
  const cleaned = name
    .replace(/\.\./g, '')
    .replace(/[/\\]/g, '_')
    .replace(/^[a-zA-Z]:/, '')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f<>:"|?*]/g, '_')
    .trim();
  return cleaned === '' ? 'unnamed_file' : cleaned;
}

export function toFileUri(path: string): string {
  if (path.startsWith('file://')) return path;
  if (/^[a-zA-Z]:/.test(path)) return `file:///${path.replace(/\\/g, '/')}`;
  return `file://${path}`;
}

// The local path behind a file address: without "file://", without the slash before a drive letter, decoded.
export function fileUriToPath(uri: string): string {
  let path = uri.startsWith('file://') ? uri.slice('file://'.length) : uri;
  if (/^\/[a-zA-Z]:/.test(path)) path = path.slice(1);
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}
