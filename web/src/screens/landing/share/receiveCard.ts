// The receive notification card's state: one card for the file being received, then its saved place or its
// failure; a finished card goes by itself after a while. Free of React; time comes in.
import type { Timers } from '../../../services/http/timers';

export const DELAYED_AFTER_MS = 3_000;
export const DISMISS_AFTER_MS = 10_000;

export type CardPhase = 'receiving' | 'completed' | 'failed';

export interface CardState {
  fileId: string;
  fileName: string;
  phase: CardPhase;
  percent: number;
  lastProgressAt: number;
  savedPath: string | null;
  error: string | null;
}

export interface ReceiveCardDeps {
  timers: Timers;
  /** The receiver's last sign of life for a file. */
  lastActivityAt(fileId: string): number | undefined;
  fileNameOf(fileId: string): string;
}

export function createReceiveCard(deps: ReceiveCardDeps) {
  let state: CardState | null = null;
  let dismissTimer: unknown = null;
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((listener) => listener());

  const cancelDismiss = () => {
    if (dismissTimer !== null) deps.timers.clearTimeout(dismissTimer);
    dismissTimer = null;
  };
  const set = (next: CardState | null) => {
    state = next;
    changed();
  };
  const finish = (next: CardState) => {
    cancelDismiss();
    set(next);
    dismissTimer = deps.timers.setTimeout(() => {
      dismissTimer = null;
      if (state === next) set(null);
    }, DISMISS_AFTER_MS);
  };

  return {
    get: () => state,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    progress(fileId: string, percent: number): void {
      // A late report of a file the card already finished must not turn it back into "receiving".
      if (state?.fileId === fileId && state.phase !== 'receiving') return;
      const now = deps.timers.now();
      const same = state?.fileId === fileId && state.phase === 'receiving';
      if (!same) cancelDismiss();
      set({
        fileId,
        fileName: (same ? state?.fileName : '') || deps.fileNameOf(fileId),
        phase: 'receiving',
        percent: Math.max(same ? (state?.percent ?? 0) : 0, Math.min(100, percent)),
        lastProgressAt: now,
        savedPath: null,
        error: null,
      });
    },
    // Activity alone changes no field; the title reads it when it is asked.
    activity(fileId: string): void {
      if (state?.fileId === fileId && state.phase === 'receiving') changed();
    },
    completed(fileId: string, savedPath: string, fileName: string): void {
      finish({
        fileId,
        fileName: fileName || state?.fileName || '',
        phase: 'completed',
        percent: 100,
        lastProgressAt: deps.timers.now(),
        savedPath,
        error: null,
      });
    },
    failed(fileId: string, message: string): void {
      finish({
        fileId,
        fileName: state?.fileId === fileId ? state.fileName : deps.fileNameOf(fileId),
        phase: 'failed',
        percent: state?.fileId === fileId ? state.percent : 0,
        lastProgressAt: deps.timers.now(),
        savedPath: null,
        error: message,
      });
    },
    dismiss(): void {
      cancelDismiss();
      set(null);
    },
    /** The catalogue key of the card's title at `now`. */
    titleKey(now: number): string | null {
      if (!state) return null;
      if (state.phase === 'completed') return 'fileTransfer.notification.completed';
      if (state.phase === 'failed') return 'fileTransfer.notification.failed';
      const activity = deps.lastActivityAt(state.fileId) ?? 0;
      const fresh = now - state.lastProgressAt <= DELAYED_AFTER_MS || now - activity <= DELAYED_AFTER_MS;
      return fresh ? 'fileTransfer.notification.receiving' : 'fileTransfer.notification.receivingDelayed';
    },
    stop(): void {
      cancelDismiss();
      listeners.clear();
    },
  };
}

export type ReceiveCard = ReturnType<typeof createReceiveCard>;
