// The received-files list of a room: grouped by the day they arrived, newest day and newest file first, with the
// day headers, times and sizes as the list shows them. Pure.
import type { HistoryEntry } from '../../services/fileTransfer/receive';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface DayGroup {
  key: string;
  title: string;
  entries: HistoryEntry[];
}

const dayKey = (date: Date) => `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;

export function groupByDay(entries: HistoryEntry[], now: number, t: Translate): DayGroup[] {
  const today = new Date(now);
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  const sorted = [...entries].sort((a, b) => Date.parse(b.receivedAt) - Date.parse(a.receivedAt));
  const groups = new Map<string, DayGroup>();
  for (const entry of sorted) {
    const date = new Date(entry.receivedAt);
    const key = dayKey(date);
    let group = groups.get(key);
    if (!group) {
      const title =
        key === dayKey(today)
          ? t('fileTransfer.modal.today')
          : key === dayKey(yesterday)
            ? t('fileTransfer.modal.yesterday')
            : t('fileTransfer.modal.dateFormat', { month: date.getMonth() + 1, day: date.getDate() });
      group = { key, title, entries: [] };
      groups.set(key, group);
    }
    group.entries.push(entry);
  }
  return [...groups.values()];
}

export function timeOf(receivedAt: string, t: Translate): string {
  const date = new Date(receivedAt);
  const hours = date.getHours();
  return t('fileTransfer.modal.timeFormat', {
    hour: hours % 12 === 0 ? 12 : hours % 12,
    minute: String(date.getMinutes()).padStart(2, '0'),
    ampm: t(hours < 12 ? 'fileTransfer.modal.am' : 'fileTransfer.modal.pm'),
  });
}

export function sizeOf(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}
