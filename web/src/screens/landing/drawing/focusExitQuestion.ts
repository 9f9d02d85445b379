// Leaving the focused view while drawing on that student: the teacher is asked first, in the full-screen exit
// window. "Don't show again" skips the question for the rest of the class; a question still open when the class
// or the room changes is withdrawn.
import type { ExitAnswer, ExitQuestion } from '../../../services/overlays/fullscreenExit';

export interface FocusExitDeps {
  isDrawingWith(clientId: string): boolean;
  stopDrawing(clientId: string): void;
  ask(question: ExitQuestion, signal: AbortSignal): Promise<ExitAnswer>;
  t(key: string): string;
  log: Pick<Console, 'warn'>;
}

export function createFocusExitQuestion(deps: FocusExitDeps) {
  let skip = false;
  let pending: AbortController | null = null;
  return {
    /** Leaves the focused view of `clientId` through `close`, asking first while drawing on the student. */
    async leave(clientId: string, close: () => void): Promise<void> {
      if (!deps.isDrawingWith(clientId)) return close();
      if (skip) {
        deps.stopDrawing(clientId);
        return close();
      }
      if (pending) return;
      const controller = new AbortController();
      pending = controller;
      let answer: ExitAnswer;
      try {
        answer = await deps.ask(
          {
            title: deps.t('drawing.fullscreenExit.title'),
            message: deps.t('drawing.fullscreenExit.message'),
            checkboxLabel: deps.t('drawing.fullscreenExit.dontShowAgain'),
            cancelText: deps.t('common.cancel'),
            confirmText: deps.t('common.leave'),
          },
          controller.signal,
        );
      } catch (error) {
        deps.log.warn('[Default] Full-screen exit question failed', error);
        answer = { confirmed: false, dontShowAgain: false };
      } finally {
        if (pending === controller) pending = null;
      }
      if (controller.signal.aborted || !answer.confirmed) return;
      if (answer.dontShowAgain) skip = true;
      deps.stopDrawing(clientId);
      close();
    },
    /** A new class or room: the open question goes, and the question is asked again. */
    reset(): void {
      pending?.abort();
      pending = null;
      skip = false;
    },
  };
}
