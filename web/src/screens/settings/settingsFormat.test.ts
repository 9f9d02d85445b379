// The usage estimate and its units, the notices text's fallback and chunks, the build date, the browser-access
// failure texts and the download folder's own name.
import { describe, expect, it } from 'vitest';
import {
  browserAccessFailureText,
  buildDateText,
  estimateUsage,
  formatBytes,
  isUsableNotices,
  moreNotices,
  noticeChunks,
  withAppFolder,
} from './settingsFormat';

const storageOf = (entries: Record<string, string>) => {
  const keys = Object.keys(entries);
  return { length: keys.length, key: (i: number) => keys[i] ?? null, getItem: (key: string) => entries[key] ?? null };
};

describe('usage estimate', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 * 5.257, '5.26 MB'],
    [1024 ** 3, '1 GB'],
    [1024 ** 4 * 3, '3 TB'],
    [1024 ** 5, '1024 TB'],
  ])('%d bytes read "%s"', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('adds keys and values in UTF-8 bytes, the session storage and the cache; a failing cache counts nothing', async () => {
    const local = storageOf({ ab: '한' }); // 2 + 3
    const session = storageOf({ k: 'vv' }); // 1 + 2
    expect(await estimateUsage({ local, session, cacheBytes: async () => 100 })).toBe(108);
    expect(await estimateUsage({ local, session: null, cacheBytes: () => Promise.reject(new Error('no')) })).toBe(5);
  });
});

describe('open-source notices', () => {
  it.each([
    ['', false],
    ['  \n ', false],
    ['<!DOCTYPE html><html><body>app</body></html>', false],
    ['\n\n<html lang="en">', false],
    ['<script type="module" src="/@vite/client"></script>', false],
    ['react 19.0.0\nMIT License\n<body> in a licence text further down'.padStart(2500, ' '), true],
    ['react 19.0.0\nMIT License', true],
  ])('%j usable: %s', (text, usable) => {
    expect(isUsableNotices(text)).toBe(usable);
  });

  it('shows 500 lines in chunks of 100 first and 500 more each time, never past the end', () => {
    const lines = Array.from({ length: 1234 }, (_, i) => `line ${i}`);
    const first = noticeChunks(lines, 500);
    expect(first.map((chunk) => chunk.length)).toEqual([100, 100, 100, 100, 100]);
    expect(first[4][99]).toBe('line 499');
    const second = moreNotices(500, lines.length);
    expect(second).toBe(1000);
    const third = moreNotices(second, lines.length);
    expect(third).toBe(1234);
    const all = noticeChunks(lines, third);
    expect(all).toHaveLength(13);
    expect(all[12]).toEqual(lines.slice(1200));
  });
});

describe('small texts', () => {
  it('formats the stamped build date, or none', () => {
    expect(buildDateText('2026-03-07')).toBe('2026.03.07');
    expect(buildDateText('2026-03-07T23:59:00Z')).toBe('2026.03.07');
    expect(buildDateText(undefined)).toBeNull();
    expect(buildDateText('yesterday')).toBeNull();
  });

  it('names an unsupported browser-access setting apart from other failures', () => {
    expect(browserAccessFailureText(new Error('browser_access_setting_unsupported'))).toBe(
      '현재 서버가 이 설정을 지원하지 않습니다. 서버 업데이트 후 다시 시도해 주세요.',
    );
    expect(browserAccessFailureText(new Error('timeout'))).toBe(
      '브라우저 접속 설정을 변경하지 못했습니다. 잠시 후 다시 시도해 주세요.',
    );
  });

  it.each([
    ['/home/kim/Downloads', '/home/kim/Downloads/Tovanta'],
    ['/home/kim/Downloads/', '/home/kim/Downloads/Tovanta'],
    ['C:\\Users\\kim\\Desktop', 'C:\\Users\\kim\\Desktop\\Tovanta'],
    ['/', '/Tovanta'],
  ])('folder %s becomes %s', (chosen, stored) => {
    expect(withAppFolder(chosen)).toBe(stored);
  });
});
