// `QuizCaptureGuard`: the quiz editor shows the solutions, so it is shown only once the main window is protected from
// screen capture, and the protection is lifted when it closes. Where the shell has no native capture there is
// nothing to protect against and the editor shows at once. Switching on and off runs on one promise chain, so a
// quick close-and-open never lifts the protection of the editor that is open. Page thread.

export interface CaptureGuardDeps {
  /** Whether the shell captures windows natively (and so honours the protection). */
  nativeCapture(): Promise<boolean>;
  /** Asks for the protection; true when the protection in force equals the request. */
  setProtection(enabled: boolean): Promise<boolean>;
  /** The failure notice (`common.error` / `quiz.error.captureProtection`). */
  notifyFailure(): void;
  log: Pick<Console, 'error' | 'warn'>;
}

export class QuizCaptureGuard {
  private chain: Promise<unknown> = Promise.resolve();
  private holding = false;

  constructor(private readonly deps: CaptureGuardDeps) {}

  /** Protects the window, then shows the editor; on failure releases again, closes the editor and says so. */
  open(show: () => void, close: () => void): Promise<boolean> {
    return this.enqueue(async () => {
      if (!(await this.deps.nativeCapture().catch(() => false))) {
        show();
        return true;
      }
      let protectedNow = false;
      try {
        protectedNow = await this.deps.setProtection(true);
      } catch (error) {
        this.deps.log.error('[QuizCaptureGuard] Failed to protect quiz editor:', error);
      }
      if (protectedNow) {
        this.holding = true;
        show();
        return true;
      }
      await this.unprotect();
      close();
      this.deps.notifyFailure();
      return false;
    });
  }

  /** Lifts the protection when this guard holds it. */
  release(): Promise<void> {
    return this.enqueue(async () => {
      if (!this.holding) return;
      this.holding = false;
      await this.unprotect();
    });
  }

  private async unprotect(): Promise<void> {
    try {
      if (!(await this.deps.setProtection(false))) {
        this.deps.log.warn('[QuizCaptureGuard] Failed to release capture protection');
      }
    } catch (error) {
      this.deps.log.warn('[QuizCaptureGuard] Failed to release capture protection', error);
    }
  }

  private enqueue<T>(step: () => Promise<T>): Promise<T> {
    const next = this.chain.then(step, step);
    this.chain = next.catch(() => undefined);
    return next;
  }
}
