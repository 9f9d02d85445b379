// A picture file on this machine shown in the page: its media type by extension, and an object address for its bytes
// that lives as long as the component showing it.
import { useEffect, useState } from 'react';

const IMAGE_TYPES: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
};

/** The media type of a picture file by its extension; null for anything else. */
export function imageTypeOf(name: string): string | null {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? (IMAGE_TYPES[name.slice(dot + 1).toLowerCase()] ?? null) : null;
}

/** An object address for the picture at `path` (null while reading, on failure, or for a file that is no picture). */
export function useLocalImageUrl(
  path: string,
  name: string,
  readImage: (path: string) => Promise<Uint8Array>,
): string | null {
  const [url, setUrl] = useState<string | null>(null);
  const type = imageTypeOf(name);
  useEffect(() => {
    setUrl(null);
    if (!type) return;
    let made: string | null = null;
    let live = true;
    readImage(path)
      .then((bytes) => {
        if (!live) return;
        made = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
        setUrl(made);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path, type, readImage]);
  return url;
}
