// The in-class screen's hold on the live quiz: synchronised when the class screen starts, every 4 s and when the
// application becomes active, with every action of the screen (sync, deploy, end, persist) run one at a time; for
// the host, the result archiver follows every view the service accepts. Page thread; timers injected.
import type { Timers } from '../../../services/http/timers';
import { QuizResultArchiver, type QuizDocument, type QuizPacket, type QuizView } from '../../../services/quiz';

export const QUIZ_SYNC_MS = 4_000;

type Json = Record<string, unknown>;

export interface SyncedQuizService {
  sync(): Promise<Json>;
  start(document: QuizDocument, targets: string[]): Promise<Json>;
  close(): Promise<Json>;
  getState(): QuizPacket | null;
  getAssets(): Promise<Record<string, string>>;
  persisted(quizId: string, revision: number): Promise<unknown>;
  subscribe(listener: (packet: QuizPacket | null) => void): () => void;
}

export interface QuizSyncDeps {
  service: SyncedQuizService;
  library: {
    save(document: QuizDocument): Promise<QuizDocument>;
    saveResult(view: QuizView, assets: Record<string, string>): Promise<void>;
  };
  timers: Timers;
  isHost: boolean;
  /** Calls back whenever the application becomes active again; returns the unsubscribe. */
  onActive(listener: () => void): () => void;
  onArchiveError?(key: string | null): void;
  log: Pick<Console, 'warn'>;
}

export class QuizSync {
  private chain: Promise<unknown> = Promise.resolve();
  private syncQueued = false;
  private timer: unknown = null;
  private archiver: QuizResultArchiver | null = null;
  private offs: (() => void)[] = [];
  private stopped = false;

  constructor(private readonly deps: QuizSyncDeps) {
    if (deps.isHost) {
      const archiver = new QuizResultArchiver({
        service: deps.service,
        library: deps.library,
        timers: deps.timers,
        onError: deps.onArchiveError,
      });
      this.archiver = archiver;
      this.offs.push(
        deps.service.subscribe((packet) => {
          if (packet?.view) archiver.push(packet.view);
        }),
      );
    }
    this.offs.push(deps.onActive(() => void this.sync()));
    void this.sync();
    this.schedule();
  }

  /** A sync, unless one already waits its turn. */
  sync(): Promise<unknown> {
    if (this.syncQueued || this.stopped) return Promise.resolve();
    this.syncQueued = true;
    return this.run(() => {
      this.syncQueued = false;
      return this.deps.service.sync();
    }).catch((error: unknown) => this.deps.log.warn('[QuizSync] sync failed:', error));
  }

  /** Saves the paper once more and starts it for the targets (none: every student). */
  deploy(document: QuizDocument, targets: string[]): Promise<Json> {
    return this.run(async () => {
      const saved = await this.deps.library.save(document);
      return this.deps.service.start(saved, targets);
    });
  }

  end(): Promise<Json> {
    return this.run(() => this.deps.service.close());
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
    for (const off of this.offs.splice(0)) off();
    this.archiver?.dispose();
  }

  private schedule(): void {
    this.timer = this.deps.timers.setTimeout(() => {
      if (this.stopped) return;
      void this.sync();
      this.schedule();
    }, QUIZ_SYNC_MS);
  }

  private run<T>(action: () => Promise<T>): Promise<T> {
    const next = this.chain.then(action, action);
    this.chain = next.catch(() => undefined);
    return next;
  }
}
