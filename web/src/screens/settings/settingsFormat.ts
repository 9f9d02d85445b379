// The settings screen's small rules: the storage usage estimate and its units, the open-source notices text and its
// chunks, the build date, the browser-access failure texts and the download folder's own name.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${Number(value.toFixed(2))} ${UNITS[unit]}`;
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** Bytes held by a key-value storage: every key and value in UTF-8. */
export function storageBytes(storage: Pick<Storage, 'length' | 'key' | 'getItem'> | null | undefined): number {
  if (!storage) return 0;
  let total = 0;
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key === null) continue;
    total += utf8Length(key) + utf8Length(storage.getItem(key) ?? '');
  }
  return total;
}

export interface UsageSources {
  local: Pick<Storage, 'length' | 'key' | 'getItem'> | null;
  session: Pick<Storage, 'length' | 'key' | 'getItem'> | null;
  /** Bytes of the cache storage; rejects or is absent where the page has none. */
  cacheBytes?(): Promise<number>;
}

export async function estimateUsage(sources: UsageSources): Promise<number> {
  let cache: number;
  try {
    cache = (await sources.cacheBytes?.()) ?? 0;
  } catch {
    cache = 0;
  }
  return storageBytes(sources.local) + storageBytes(sources.session) + cache;
}

// ---- open-source notices

export const NOTICES_FIRST_LINES = 500;
export const NOTICES_MORE_LINES = 500;
export const NOTICES_CHUNK_LINES = 100;
const HTML_MARKERS = ['<!doctype html', '<html', '<head>', '<body', '/@vite/client'];

/** An empty text or a page served in place of the file is no notices text. */
export function isUsableNotices(text: string): boolean {
  if (text.trim() === '') return false;
  const head = text.slice(0, 2000).toLowerCase();
  return !HTML_MARKERS.some((marker) => head.includes(marker));
}

/** The shown lines in chunks of 100. */
export function noticeChunks(lines: readonly string[], shown: number): string[][] {
  const chunks: string[][] = [];
  const end = Math.min(shown, lines.length);
  for (let start = 0; start < end; start += NOTICES_CHUNK_LINES) {
    chunks.push(lines.slice(start, Math.min(start + NOTICES_CHUNK_LINES, end)));
  }
  return chunks;
}

export const moreNotices = (shown: number, total: number) => Math.min(total, shown + NOTICES_MORE_LINES);

// ---- about

/** "YYYY.MM.DD" of the build's stamp ("YYYY-MM-DD" or an ISO time); null when the build stamped none. */
export function buildDateText(stamp: string | undefined | null): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(stamp ?? '');
  return match ? `${match[1]}.${match[2]}.${match[3]}` : null;
}

// ---- room settings

export const BROWSER_ACCESS_FAILURE_TITLE = '브라우저 접속 설정 실패';

export function browserAccessFailureText(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error ?? '');
  return message.includes('browser_access_setting_unsupported')
    ? '현재 서버가 이 설정을 지원하지 않습니다. 서버 업데이트 후 다시 시도해 주세요.'
    : '브라우저 접속 설정을 변경하지 못했습니다. 잠시 후 다시 시도해 주세요.';
}

// ---- download folder

/** The chosen folder with the application's own folder below it, in the folder's own separator. */
export function withAppFolder(folder: string): string {
  const separator = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  const trimmed = folder.replace(/[/\\]+$/, '');
  return `${trimmed || separator}${trimmed ? separator : ''}Tovanta`;
}
