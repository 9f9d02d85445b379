// `QuizResultArchiver` (teacher): keeps the results of the running quiz on the machine before telling the service
// they are kept. Each teacher view that the service has not yet counted as saved becomes the pending one; a run
// saves it locally (with its pictures) unless this revision or a higher one is already on disk, and only then sends
// "persist", which is what lets the teacher start the next quiz. Runs one at a time: at once when something
// happened (the quiz ends, another submission), else 2 s after the first change. A failed run keeps its view pending
// and is retried. Single page thread; timers injected.
import type { Timers } from '../http/timers';
import { quizErrorKey } from './errors';
import type { QuizPacket, QuizView } from './model';

export const ARCHIVE_DELAY_MS = 2_000;

export interface QuizResultArchiverDeps {
  service: {
    getState(): QuizPacket | null;
    getAssets(): Promise<Record<string, string>>;
    persisted(quizId: string, revision: number): Promise<unknown>;
  };
  library: { saveResult(view: QuizView, assets: Record<string, string>): Promise<void> };
  timers: Timers;
  /** The archive error to show (a catalogue key), or null once a run succeeded. */
  onError?(key: string | null): void;
}

export class QuizResultArchiver {
  private pending: QuizView | null = null;
  private urgent = false;
  private running = false;
  private timer: unknown = null;
  private disposed = false;
  private error: string | null = null;
  private readonly savedLocally = new Map<string, number>();
  private readonly persisted = new Map<string, number>();
  private readonly submittedCounts = new Map<string, number>();

  constructor(private readonly deps: QuizResultArchiverDeps) {}

  getError(): string | null {
    return this.error;
  }

  push(view: QuizView): void {
    if (this.disposed || view.teacher !== true || view.savedRevision >= view.revision) return;
    if ((this.persisted.get(view.id) ?? -Infinity) >= view.revision) return;
    if (this.pending && this.pending.id === view.id && this.pending.revision > view.revision) return;
    const grew = view.submittedCount > (this.submittedCounts.get(view.id) ?? 0);
    this.submittedCounts.set(view.id, view.submittedCount);
    this.urgent = view.status !== 'open' || grew;
    this.pending = view;
    this.schedule();
  }

  dispose(): void {
    this.disposed = true;
    this.pending = null;
    this.cancelTimer();
  }

  private cancelTimer(): void {
    if (this.timer === null) return;
    this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    if (this.disposed || this.running || !this.pending) return;
    if (this.urgent) {
      this.cancelTimer();
      void this.run();
      return;
    }
    if (this.timer !== null) return;
    this.timer = this.deps.timers.setTimeout(() => {
      this.timer = null;
      void this.run();
    }, ARCHIVE_DELAY_MS);
  }

  private setError(key: string | null): void {
    this.error = key;
    this.deps.onError?.(key);
  }

  private async run(): Promise<void> {
    const view = this.pending;
    if (!view || this.running || this.disposed) return;
    if (this.deps.service.getState()?.view?.id !== view.id) {
      // Another quiz (or none) now: this one is no longer the service's to count.
      this.pending = null;
      return;
    }
    this.running = true;
    try {
      if ((this.savedLocally.get(view.id) ?? -Infinity) < view.revision) {
        const assets = await this.deps.service.getAssets();
        await this.deps.library.saveResult(view, assets);
        this.savedLocally.set(view.id, view.revision);
      }
      await this.deps.service.persisted(view.id, view.revision);
      this.persisted.set(view.id, view.revision);
      if (this.pending && this.pending.id === view.id && this.pending.revision <= view.revision) this.pending = null;
      this.setError(null);
    } catch (error) {
      this.setError(quizErrorKey(error));
      if (!this.pending || this.pending === view) {
        this.pending = view;
        this.urgent = false;
      }
    } finally {
      this.running = false;
    }
    this.schedule();
  }
}
