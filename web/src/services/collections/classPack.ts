// Class packs: the file name an export suggests, the chooser's path as the native side wants it, and the reading of
// a pack's manifest into a new collection's items (new ids, files pointing at their extracted copies).
import type { CollectionItem } from './records';

export const PACK_EXTENSION = 'classpack';
export const INVALID_MANIFEST = 'collectionExportImport.error.invalidManifest';

// eslint-disable-next-line no-control-regex
const UNSAFE_NAME_CHARACTERS = /[\u0000-\u001f\u007f<>:"|?*/\\]/g;

/** The name an export offers: unsafe characters as "_"; a blank name gives "collection". */
export function exportFileName(collectionName: string): string {
  const base = collectionName.replace(UNSAFE_NAME_CHARACTERS, '_').trim();
  return base === '' ? 'collection' : `${base}.${PACK_EXTENSION}`.trim();
}

/** A chosen path for the native side: without "file://", without the slash before a drive letter. */
export function nativePathOf(chosen: string): string {
  let path = chosen.startsWith('file://') ? chosen.slice('file://'.length) : chosen;
  if (/^\/[a-zA-Z]:/.test(path)) path = path.slice(1);
  return path;
}

const lastSegment = (path: string): string => path.split(/[/\\]/).pop() ?? '';

/** The chosen file's name without ".classpack" (any case); null when nothing is left. */
export function importNameOf(chosen: string): string | null {
  const name = lastSegment(nativePathOf(chosen)).replace(/\.classpack$/i, '');
  return name.trim() === '' ? null : name;
}

export interface PackContents {
  name: string;
  description?: string;
  items: CollectionItem[];
}

export interface ManifestReading {
  folder: string;
  defaultName: string;
  newId: () => string;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const textOr = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);

/**
 * Reads a manifest into items with new ids. Files are found in the folder under the last segment of their archive
 * entry (the native side extracts them there); unknown kinds and files without an entry are dropped. Throws
 * `INVALID_MANIFEST` when the text is not a manifest.
 */
export function readManifest(text: string, reading: ManifestReading): PackContents {
  let manifest: unknown;
  try {
    manifest = JSON.parse(text);
  } catch {
    throw new Error(INVALID_MANIFEST);
  }
  if (!isRecord(manifest) || !Array.isArray(manifest.items)) throw new Error(INVALID_MANIFEST);
  const separator = reading.folder.includes('\\') && !reading.folder.includes('/') ? '\\' : '/';
  const folder = reading.folder.replace(/[/\\]+$/, '');
  const items: CollectionItem[] = [];
  for (const item of manifest.items) {
    if (!isRecord(item)) continue;
    if (item.kind === 'url') {
      items.push({
        kind: 'url',
        id: reading.newId(),
        url: textOr(item.url, ''),
        name: textOr(item.name, ''),
        faviconUrl: textOr(item.faviconUrl, ''),
        browserType: 'inapp',
      });
    } else if (item.kind === 'pdf' || item.kind === 'video') {
      const segment = lastSegment(textOr(item.archiveEntry, ''));
      if (segment === '') continue;
      items.push({
        kind: item.kind,
        id: reading.newId(),
        localPath: `${folder}${separator}${segment}`,
        fileName: textOr(item.fileName, '') || segment,
        size: Number(item.size) || 0,
      });
    }
  }
  const name = typeof manifest.name === 'string' && manifest.name.trim() !== '' ? manifest.name : reading.defaultName;
  const description = typeof manifest.description === 'string' ? manifest.description : undefined;
  return { name, description, items };
}
