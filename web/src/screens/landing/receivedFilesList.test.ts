import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../../services/fileTransfer/receive';
import { translate } from '../../i18n/translate';
import { groupByDay, sizeOf, timeOf } from './receivedFilesList';
import { imageTypeOf } from './localImage';

const ko = (key: string, values?: Record<string, unknown>) => translate('ko', key, values);
const en = (key: string, values?: Record<string, unknown>) => translate('en', key, values);
const NOW = new Date(2026, 11, 15, 9, 30).getTime();

const entry = (fileId: string, at: Date): HistoryEntry => ({
  fileId,
  fileName: `${fileId}.pdf`,
  fileSize: 1,
  filePath: `/d/${fileId}.pdf`,
  roomId: 7,
  roomCode: 'c',
  receivedAt: at.toISOString(),
});

describe('received files list', () => {
  it('groups by day, newest day and newest file first, with today, yesterday and dated headers', () => {
    const groups = groupByDay(
      [
        entry('old', new Date(2026, 10, 3, 8, 0)),
        entry('today-early', new Date(2026, 11, 15, 8, 0)),
        entry('yesterday', new Date(2026, 11, 14, 23, 59)),
        entry('today-late', new Date(2026, 11, 15, 9, 0)),
      ],
      NOW,
      ko,
    );
    expect(groups.map((group) => [group.title, group.entries.map((e) => e.fileId)])).toEqual([
      ['오늘', ['today-late', 'today-early']],
      ['어제', ['yesterday']],
      ['11월 3일', ['old']],
    ]);
  });

  it.each([
    [new Date(2026, 11, 15, 0, 5), ko, '오전 12시 05분'],
    [new Date(2026, 11, 15, 12, 0), en, '12:00 PM'],
    [new Date(2026, 11, 15, 23, 41), en, '11:41 PM'],
  ])('shows %s on a 12-hour clock', (at, t, shown) => {
    expect(timeOf(at.toISOString(), t)).toBe(shown);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [1.5 * 1024 ** 3, '1.50 GB'],
  ])('sizes %i bytes as %s', (bytes, shown) => {
    expect(sizeOf(bytes)).toBe(shown);
  });

  it('shows thumbnails for pictures only', () => {
    expect(['a.JPG', 'b.webp', 'c.bmp', 'd.pdf', 'png'].map(imageTypeOf)).toEqual([
      'image/jpeg',
      'image/webp',
      'image/bmp',
      null,
      null,
    ]);
  });
});
