// A student's side of shared links: the share-URL service is looked up 100 ms after start and then every 500 ms,
// ten times at most; each shared link is announced and opened (the system browser for "default" links without
// sign-in, else the in-app browser with the link's student sign-in settings) and the result reported to the teacher.
import type { Timers } from '../../../../services/http/timers';
import type { SharedUrlEntry } from '../../../../services/featureSockets/shareUrlSocket';
import { fromRoomHost } from '../../../../services/room/hostOnly';
import { studentOpen, type OpenPlan } from './linkRules';

export const FIRST_LOOKUP_MS = 100;
export const LOOKUP_INTERVAL_MS = 500;
export const MAX_LOOKUPS = 10;
export const GIVE_UP_TEXT = '[useSharedUrlStudent] ShareUrlSocketService not found after max retries';
export const DEFAULT_TEACHER = '선생님';

export interface StudentLinkSocket {
  onUrlShared(callback: (entry: SharedUrlEntry) => void): () => void;
  sendUrlResult(
    roomId: unknown,
    sharedUrlId: unknown,
    url: unknown,
    success: boolean,
    error: unknown,
    browserType: unknown,
  ): void;
}

export interface StudentLinkDeps {
  lookup(): StudentLinkSocket | null;
  timers: Timers;
  roomId(): unknown;
  /** The room's current host: only its links are opened. */
  hostId(): string | null;
  openExternal(url: string): Promise<void>;
  openInApp(plan: Extract<OpenPlan, { kind: 'inapp' }>): void;
  /** The notice of a received link: its name and the teacher's. */
  announce(entry: SharedUrlEntry, name: string, teacher: string): void;
  log: Pick<Console, 'warn' | 'error'>;
}

const teacherOf = (entry: SharedUrlEntry): string => {
  const profile = entry.sharedByProfile as { userName?: unknown } | null | undefined;
  return typeof profile?.userName === 'string' && profile.userName ? profile.userName : DEFAULT_TEACHER;
};

/** Opens a received link as its plan says and reports how it went. */
export async function openReceived(deps: StudentLinkDeps, socket: StudentLinkSocket, entry: SharedUrlEntry) {
  const plan = studentOpen(entry);
  const browserType = entry.browserType === 'default' ? 'default' : 'inapp';
  const report = (success: boolean, error: unknown, type: string) =>
    socket.sendUrlResult(deps.roomId(), entry.sharedUrlId, entry.url, success, error, type);
  if (!plan) {
    report(false, 'Invalid URL', browserType);
    return;
  }
  if (plan.kind === 'external') {
    try {
      await deps.openExternal(plan.url);
      report(true, null, 'default');
    } catch (error) {
      deps.log.warn('[useSharedUrlStudent] System browser failed:', error);
      report(false, error instanceof Error ? error.message : String(error), 'default');
    }
    return;
  }
  try {
    deps.openInApp(plan);
    report(true, null, browserType);
  } catch (error) {
    report(false, error instanceof Error ? error.message : String(error), browserType);
  }
}

/** Opening again from the notice: the system browser first for "default" links, the in-app browser otherwise. */
export async function reopenFromNotice(deps: StudentLinkDeps, entry: SharedUrlEntry): Promise<void> {
  const plan = studentOpen({ ...entry, browserType: 'inapp' });
  if (!plan || plan.kind !== 'inapp') return;
  if (entry.browserType === 'default') {
    try {
      await deps.openExternal(plan.url);
      return;
    } catch (error) {
      deps.log.warn('[useSharedUrlStudent] System browser failed, using the in-app browser:', error);
    }
  }
  deps.openInApp(plan);
}

/** Starts listening; the returned function stops the lookups and the subscription. */
export function startStudentLinks(deps: StudentLinkDeps): () => void {
  let stopped = false;
  let timer: unknown = null;
  let off: (() => void) | null = null;
  const attempt = (tries: number) => {
    timer = null;
    if (stopped) return;
    const socket = deps.lookup();
    if (socket) {
      off = socket.onUrlShared((entry) => {
        if (!fromRoomHost(deps, 'Shared link', entry, 'sharedBy')) return;
        const name = typeof entry.name === 'string' && entry.name ? entry.name : 'URL';
        deps.announce(entry, name, teacherOf(entry));
        void openReceived(deps, socket, entry);
      });
      return;
    }
    if (tries + 1 >= MAX_LOOKUPS) {
      deps.log.warn(GIVE_UP_TEXT);
      return;
    }
    timer = deps.timers.setTimeout(() => attempt(tries + 1), LOOKUP_INTERVAL_MS);
  };
  timer = deps.timers.setTimeout(() => attempt(0), FIRST_LOOKUP_MS);
  return () => {
    stopped = true;
    if (timer !== null) deps.timers.clearTimeout(timer);
    off?.();
    off = null;
  };
}
