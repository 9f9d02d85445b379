// Fatal reports kept in local storage, so that an error that took the page down is reported at the next start.
// Kept only while consent is granted; at most the last 5.
import { pageLocalStorage } from '../../storage/localStore';

export const PENDING_FATALS_KEY = 'orvel_monitoring_pending_fatals_v1';
const MAX_REPORTS = 5;

export interface PendingFatal {
  id: string;
  eventCode: string;
  message: string;
  timestamp: string;
  extra: Record<string, unknown>;
}

export interface PendingFatalDeps {
  now(): number;
  random(): number;
  consentGranted(): boolean;
}

const base36 = (random: () => number, count: number) =>
  Array.from({ length: count }, () => Math.floor(random() * 36).toString(36)).join('');

function read(): PendingFatal[] {
  try {
    const parsed = JSON.parse(pageLocalStorage()?.getItem(PENDING_FATALS_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((item) => item && typeof item.id === 'string') : [];
  } catch {
    return [];
  }
}

function write(reports: PendingFatal[]): void {
  try {
    const storage = pageLocalStorage();
    if (!storage) return;
    if (reports.length === 0) storage.removeItem(PENDING_FATALS_KEY);
    else storage.setItem(PENDING_FATALS_KEY, JSON.stringify(reports));
  } catch {
    // a full or missing storage loses the report; the live event was still sent
  }
}

export function createPendingFatals(deps: PendingFatalDeps) {
  return {
    storePendingFatal(report: Omit<PendingFatal, 'id'>): string | null {
      if (!deps.consentGranted()) return null;
      const id = `${deps.now().toString(36)}-${base36(deps.random, 8)}`;
      write([...read(), { id, ...report }].slice(-MAX_REPORTS));
      return id;
    },
    list: read,
    removePendingFatal(id: string): void {
      write(read().filter((report) => report.id !== id));
    },
    clearPendingFatals(): void {
      write([]);
    },
  };
}

export type PendingFatals = ReturnType<typeof createPendingFatals>;
