// A student's answer sheet for the live quiz, free of React: restores the local draft, fetches the pictures, keeps
// the clock on the service's time, refuses edits once locked or past the end, writes the local draft shortly after
// each edit, autosaves to the service while connected, submits once, and when the quiz is collecting answers (or
// the time is up) freezes the answers and sends "finish" until the service shows them submitted. Page thread;
// timers injected.
import type { Timers } from '../../../services/http/timers';
import {
  canRestoreDraft,
  draftKey,
  quizErrorKey,
  type Answers,
  type QuizDraft,
  type QuizPacket,
  type QuizView,
} from '../../../services/quiz';
import { INPUT_LIMITS, acceptsNumberTyping, isFiniteNumberText } from './editorModel';

export const CLOCK_TICK_MS = 500;
export const LOCAL_DRAFT_DELAY_MS = 200;
export const AUTOSAVE_MS = 800;
export const FINISH_REPEAT_MS = 500;

type Json = Record<string, unknown>;
type TimerName = 'tick' | 'end' | 'local' | 'autosave' | 'finish';

export interface AnswerSheetDeps {
  timers: Timers;
  service: {
    answer(answers: Answers, submit: boolean, expectedVersion?: number): Promise<Json>;
    finish(quizId: string, answers: Answers): Promise<Json>;
    getAsset(assetId: string): Promise<string>;
  };
  library: {
    loadDraft(key: string): Promise<QuizDraft | null>;
    saveDraft(key: string, answers: Answers, version: number, sent: boolean): Promise<unknown>;
    acknowledgeDraft(key: string, previousVersion: number, newVersion: number): Promise<void>;
  };
  connected(): boolean;
  log: Pick<Console, 'warn'>;
}

export interface AnswerSheetState {
  view: QuizView | null;
  answers: Answers;
  loaded: boolean;
  unsent: boolean;
  submitting: boolean;
  /** A catalogue key for the save state line (`quiz.autosaved`, `quiz.savedOffline`, ...), or null. */
  saveState: string | null;
  /** A catalogue key of the last failure, or null. */
  error: string | null;
  draftError: boolean;
  images: Record<string, string>;
  imagesLoaded: boolean;
  imageError: boolean;
  remainingSeconds: number | null;
}

const ownReply = (data: Json, quizId: string, studentId: string) => {
  const view = (data as Partial<QuizPacket>).view;
  return view && view.id === quizId && view.own?.studentId === studentId ? view.own : null;
};

export class AnswerSheet {
  private view: QuizView | null = null;
  private arrivedAt = 0;
  private key: string | null = null;
  private answers: Answers = {};
  private loaded = false;
  private unsent = false;
  private edits = 0;
  private submitting = false;
  private saveState: string | null = null;
  private error: string | null = null;
  private draftError = false;
  private images: Record<string, string> = {};
  private imagesLoaded = true;
  private imageError = false;
  private imageLoad: Promise<void> = Promise.resolve();
  // The autosave in flight, null when none (a submission waits for it: both carry the version they expect), and the
  // version the service answered the last one with, in the quiz it was sent in.
  private autosaveRun: Promise<void> | null = null;
  private repliedVersion: { epoch: number; version: number } | null = null;
  private frozen: { quizId: string; answers: Answers; version: number } | null = null;
  private finishInFlight = false;
  private epoch = 0;
  private timers: Record<TimerName, unknown> = {
    tick: null,
    end: null,
    local: null,
    autosave: null,
    finish: null,
  };
  private listeners = new Set<() => void>();
  private disposed = false;

  constructor(private readonly deps: AnswerSheetDeps) {
    this.scheduleTick();
    this.scheduleAutosave();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  state(): AnswerSheetState {
    return {
      view: this.view,
      answers: this.answers,
      loaded: this.loaded,
      unsent: this.unsent,
      submitting: this.submitting,
      saveState: this.saveState,
      error: this.error,
      draftError: this.draftError,
      images: this.images,
      imagesLoaded: this.imagesLoaded,
      imageError: this.imageError,
      remainingSeconds: this.remainingSeconds(),
    };
  }

  dispose(): void {
    this.disposed = true;
    this.epoch += 1;
    for (const name of Object.keys(this.timers) as TimerName[]) this.clear(name);
    this.listeners.clear();
  }

  // ---- the service's view

  /** A new view from the service (or null); `arrivedAt` is when its packet came in, on this machine's clock. */
  setView(view: QuizView | null, arrivedAt: number = this.deps.timers.now()): void {
    const key = view?.own ? draftKey(view.id, view.own.studentId) : null;
    const changed = view?.id !== this.view?.id || key !== this.key;
    this.view = view;
    this.arrivedAt = arrivedAt;
    if (changed) this.reset(view, key);
    if (view?.own?.submitted) {
      this.answers = { ...view.own.answers };
      this.unsent = false;
      this.saveState = view.own.persisted ? 'quiz.submittedSaved' : 'quiz.submittedPending';
      this.stopFinishing(true);
    }
    this.scheduleEnd();
    this.checkCollection();
    this.emit();
  }

  private reset(view: QuizView | null, key: string | null): void {
    this.epoch += 1;
    this.key = key;
    this.answers = { ...(view?.own?.answers ?? {}) };
    this.loaded = false;
    this.unsent = false;
    this.edits = 0;
    this.submitting = false;
    this.saveState = null;
    this.error = null;
    this.draftError = false;
    this.frozen = null;
    this.clear('local');
    this.clear('finish');
    this.images = {};
    if (!view) return;
    const epoch = this.epoch;
    this.loadImages();
    if (!key || !view.own) {
      this.loaded = true;
      return;
    }
    const own = view.own;
    this.deps.library
      .loadDraft(key)
      .then((draft) => {
        if (epoch !== this.epoch) return;
        const current = this.view?.own ?? own;
        if (draft && canRestoreDraft(draft, current)) {
          this.answers = { ...draft.answers };
          this.unsent = JSON.stringify(draft.answers) !== JSON.stringify(current.answers);
        } else {
          this.answers = { ...current.answers };
        }
      })
      .catch((error: unknown) => {
        if (epoch !== this.epoch) return;
        this.error = quizErrorKey(error);
        this.answers = { ...(this.view?.own ?? own).answers };
      })
      .finally(() => {
        if (epoch !== this.epoch) return;
        this.loaded = true;
        this.checkCollection();
        this.emit();
      });
  }

  // ---- pictures

  retryImages(): void {
    this.loadImages();
    this.emit();
  }

  private loadImages(): void {
    const view = this.view;
    const ids = [...new Set((view?.config.questions ?? []).flatMap((q) => (q.imageId ? [q.imageId] : [])))];
    const epoch = this.epoch;
    this.imageError = false;
    this.imagesLoaded = ids.every((id) => this.images[id] !== undefined);
    if (this.imagesLoaded) return;
    this.imageLoad = (async () => {
      try {
        for (const id of ids) {
          if (this.images[id] !== undefined) continue;
          const data = await this.deps.service.getAsset(id);
          if (epoch !== this.epoch) return;
          this.images = { ...this.images, [id]: data };
          this.emit();
        }
        this.imagesLoaded = true;
      } catch {
        if (epoch === this.epoch) this.imageError = true;
      }
      this.emit();
    })();
  }

  // ---- time

  /** The service's clock as estimated here: its time at the packet plus what passed since it arrived. */
  estimatedServerTime(): number | null {
    return this.view ? this.view.serverTime + (this.deps.timers.now() - this.arrivedAt) : null;
  }

  remainingSeconds(): number | null {
    const now = this.estimatedServerTime();
    if (now === null || this.view?.endsAt === undefined) return null;
    return Math.max(0, Math.ceil((this.view.endsAt - now) / 1000));
  }

  private timeUp(): boolean {
    const now = this.estimatedServerTime();
    return now !== null && this.view?.endsAt !== undefined && now >= this.view.endsAt;
  }

  private scheduleTick(): void {
    this.timers.tick = this.deps.timers.setTimeout(() => {
      if (this.disposed) return;
      this.checkCollection();
      this.emit();
      this.scheduleTick();
    }, CLOCK_TICK_MS);
  }

  // The clock also refreshes exactly at the end, between two ticks.
  private scheduleEnd(): void {
    this.clear('end');
    const now = this.estimatedServerTime();
    if (now === null || this.view?.endsAt === undefined || now >= this.view.endsAt) return;
    this.timers.end = this.deps.timers.setTimeout(() => {
      this.timers.end = null;
      this.checkCollection();
      this.emit();
    }, this.view.endsAt - now);
  }

  // ---- editing

  locked(): boolean {
    const own = this.view?.own;
    return (
      !this.loaded ||
      !own ||
      own.submitted ||
      this.view?.status !== 'open' ||
      this.timeUp() ||
      this.submitting ||
      this.frozen !== null
    );
  }

  /** Takes an edit of one answer; false when it is refused (locked, past the end, too long, not a number). */
  edit(questionId: string, text: string): boolean {
    const question = this.view?.config.questions.find((q) => q.id === questionId);
    if (!question || this.locked()) return false;
    if (question.kind === 'number' && (text.length > INPUT_LIMITS.numberAnswer || !acceptsNumberTyping(text))) {
      return false;
    }
    if (question.kind === 'text') {
      if (text.length > INPUT_LIMITS.textAnswer) return false;
      if (!question.multiline && /[\r\n]/.test(text)) return false;
    }
    this.answers = { ...this.answers, [questionId]: text };
    this.unsent = true;
    this.edits += 1;
    this.scheduleLocalDraft();
    this.emit();
    return true;
  }

  private scheduleLocalDraft(): void {
    this.clear('local');
    this.timers.local = this.deps.timers.setTimeout(() => {
      this.timers.local = null;
      const own = this.view?.own;
      if (!this.key || !own) return;
      this.deps.library
        .saveDraft(this.key, this.answers, own.version, false)
        .then(() => {
          this.draftError = false;
          if (!this.deps.connected()) this.saveState = 'quiz.savedOffline';
        })
        .catch(() => {
          this.draftError = true;
        })
        .finally(() => this.emit());
    }, LOCAL_DRAFT_DELAY_MS);
  }

  private scheduleAutosave(): void {
    this.timers.autosave = this.deps.timers.setTimeout(() => {
      if (this.disposed) return;
      void this.autosave().finally(() => {
        if (!this.disposed) this.scheduleAutosave();
      });
    }, AUTOSAVE_MS);
  }

  private async autosave(): Promise<void> {
    const view = this.view;
    const own = view?.own;
    if (this.autosaveRun || !this.unsent || !view || !own || !this.key || this.locked() || !this.deps.connected()) {
      return;
    }
    let done: () => void = () => undefined;
    this.autosaveRun = new Promise<void>((resolve) => (done = resolve));
    const epoch = this.epoch;
    const edits = this.edits;
    const answers = this.answers;
    const version = own.version;
    const key = this.key;
    this.saveState = 'quiz.saving';
    this.emit();
    try {
      await this.deps.library.saveDraft(key, answers, version, true).catch(() => {
        this.draftError = true;
      });
      const reply = await this.deps.service.answer(answers, false, version);
      const replied = ownReply(reply, view.id, own.studentId);
      if (replied) {
        this.repliedVersion = { epoch, version: replied.version };
        await this.deps.library.acknowledgeDraft(key, version, replied.version).catch(() => undefined);
        if (epoch === this.epoch && this.edits === edits) this.unsent = false;
        if (epoch === this.epoch) this.saveState = 'quiz.autosaved';
      }
    } catch (error) {
      // A failure is old news once the quiz, the submission or the collection moved on.
      if (epoch === this.epoch && !this.view?.own?.submitted && this.view?.status === 'open') {
        this.error = quizErrorKey(error);
        this.saveState = null;
      }
    } finally {
      this.autosaveRun = null;
      done();
      this.emit();
    }
  }

  // ---- submitting

  /** The number of unanswered questions, or a refusal key when a number answer is not a number. */
  checkSubmit(): { missing: number } | { error: string } {
    const questions = this.view?.config.questions ?? [];
    for (const question of questions) {
      const answer = (this.answers[question.id] ?? '').trim();
      if (question.kind === 'number' && answer !== '' && !isFiniteNumberText(answer)) {
        return { error: 'quiz.error.numericAnswer' };
      }
    }
    return { missing: questions.filter((q) => (this.answers[q.id] ?? '').trim() === '').length };
  }

  /** Sends the answers as the submission (after the caller's confirmation); the pictures come first. */
  async submit(): Promise<boolean> {
    const check = this.checkSubmit();
    if ('error' in check) {
      this.error = check.error;
      this.emit();
      return false;
    }
    if (this.locked()) return false;
    this.submitting = true;
    this.error = null;
    this.emit();
    try {
      const epoch = this.epoch;
      await Promise.all([this.imageLoad, this.autosaveRun]);
      const view = this.view;
      const own = view?.own;
      if (!view || !own) throw new Error('quiz.error.noQuiz');
      // An autosave that ended meanwhile moved the version on, perhaps before the view shows it.
      const learnt = this.repliedVersion?.epoch === epoch ? this.repliedVersion.version : -Infinity;
      const version = Math.max(own.version, learnt);
      if (this.key) await this.deps.library.saveDraft(this.key, this.answers, version, true).catch(() => undefined);
      const reply = await this.deps.service.answer(this.answers, true, version);
      const replied = ownReply(reply, view.id, own.studentId);
      if (replied && this.key) await this.deps.library.acknowledgeDraft(this.key, version, replied.version);
      this.unsent = false;
      return true;
    } catch (error) {
      this.error = quizErrorKey(error);
      return false;
    } finally {
      this.submitting = false;
      this.emit();
    }
  }

  // ---- the end of the quiz

  private checkCollection(): void {
    const view = this.view;
    const own = view?.own;
    if (!view || !own || own.submitted || !this.loaded || this.frozen) return;
    if (view.status !== 'closing' && !this.timeUp()) return;
    this.frozen = { quizId: view.id, answers: { ...this.answers }, version: own.version };
    if (this.key) {
      this.deps.library.saveDraft(this.key, this.frozen.answers, own.version, true).catch(() => {
        this.draftError = true;
      });
    }
    void this.sendFinish();
  }

  private async sendFinish(): Promise<void> {
    const frozen = this.frozen;
    if (!frozen || this.finishInFlight || this.disposed) return;
    if (this.deps.connected()) {
      this.finishInFlight = true;
      try {
        const reply = await this.deps.service.finish(frozen.quizId, frozen.answers);
        const own = this.view?.own;
        const replied = own ? ownReply(reply, frozen.quizId, own.studentId) : null;
        if (replied?.submitted) {
          this.stopFinishing(true, replied.version);
          this.emit();
          return;
        }
      } catch (error) {
        this.deps.log.warn('[QuizAnswer] finish failed:', error);
      } finally {
        this.finishInFlight = false;
      }
    }
    if (this.frozen !== frozen) return;
    this.clear('finish');
    this.timers.finish = this.deps.timers.setTimeout(() => {
      this.timers.finish = null;
      void this.sendFinish();
    }, FINISH_REPEAT_MS);
  }

  private stopFinishing(submitted: boolean, version?: number): void {
    const frozen = this.frozen;
    this.clear('finish');
    if (!frozen || !submitted) return;
    this.frozen = { ...frozen };
    const newVersion = version ?? this.view?.own?.version;
    if (this.key && newVersion !== undefined) {
      this.deps.library.acknowledgeDraft(this.key, frozen.version, newVersion).catch(() => undefined);
    }
  }

  private clear(name: TimerName): void {
    if (this.timers[name] !== null) this.deps.timers.clearTimeout(this.timers[name]);
    this.timers[name] = null;
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
