// The canvas's drawing is asked for, not kept here: a save waits a moment after the last change, then asks the
// canvas for a snapshot and saves whatever answers that request. This owns the waiting save and the requests still
// unanswered, so a close knows whether a save is pending and can ask once more.
import type { OverlayClock, OverlayHost, Unlisten } from './host';

const TAG = '[OrvelDrawing]';
const SAVE_AFTER_MS = 350;
const SNAPSHOT_TIMEOUT_MS = 5000;

export type SnapshotAnswer = { requestId?: string; drawingData?: unknown } | null | undefined;

export class DrawingSnapshots {
  private saveTimer: unknown = null;
  private readonly pending = new Map<string, unknown>();
  private counter = 0;

  constructor(
    private readonly clock: OverlayClock,
    private readonly host: OverlayHost,
  ) {}

  // Asks for a snapshot once changes have settled; a later change restarts the wait.
  schedule(): void {
    if (this.saveTimer !== null) this.clock.clearTimeout(this.saveTimer);
    this.saveTimer = this.clock.setTimeout(() => {
      this.saveTimer = null;
      void this.request();
    }, SAVE_AFTER_MS);
  }

  cancelScheduled(): void {
    if (this.saveTimer !== null) this.clock.clearTimeout(this.saveTimer);
    this.saveTimer = null;
  }

  // Whether an answer is to be saved: an answer to no request is; one to a request that timed out or was never
  // made is not.
  accept(requestId: string | null | undefined): boolean {
    if (requestId === undefined || requestId === null) return true;
    const timer = this.pending.get(requestId);
    if (timer === undefined) return false;
    this.clock.clearTimeout(timer);
    this.pending.delete(requestId);
    return true;
  }

  // Drops the waiting save and the unanswered requests; says whether there was any.
  dropPending(): boolean {
    // A snapshot asked for but not yet answered is as pending as a save still waiting for its timer: its answer
    // would come after the listeners are gone, so a fresh one is asked for instead.
    const pending = this.saveTimer !== null || this.pending.size > 0;
    this.cancelScheduled();
    for (const timer of this.pending.values()) this.clock.clearTimeout(timer);
    this.pending.clear();
    return pending;
  }

  // Asks the canvas for its drawing once more and waits for the answer (or the snapshot time-out).
  flush(save: (drawingData: unknown) => Promise<void>): Promise<void> {
    return new Promise<void>((done) => {
      const requestId = this.nextId();
      let off: Unlisten | null = null;
      let finished = false;
      const finish = () => {
        if (finished) return;
        finished = true;
        off?.();
        this.clock.clearTimeout(timer);
        done();
      };
      const timer = this.clock.setTimeout(() => {
        console.warn(`${TAG} Snapshot request timed out:`, requestId);
        finish();
      }, SNAPSHOT_TIMEOUT_MS);
      void this.host
        .listen<SnapshotAnswer>('drawing:data', (payload) => {
          if (payload?.requestId !== requestId || finished) return;
          void save(payload.drawingData)
            .catch(() => undefined)
            .finally(finish);
        })
        .then((unlisten) => {
          off = unlisten;
          if (finished) unlisten();
          return this.host.emit('drawing:requestData', { requestId });
        })
        .catch(finish);
    });
  }

  private request(): Promise<void> {
    const requestId = this.nextId();
    const timer = this.clock.setTimeout(() => {
      if (this.pending.delete(requestId)) console.warn(`${TAG} Snapshot request timed out:`, requestId);
    }, SNAPSHOT_TIMEOUT_MS);
    this.pending.set(requestId, timer);
    return this.host.emit('drawing:requestData', { requestId });
  }

  private nextId(): string {
    return `snapshot-${this.clock.now()}-${++this.counter}`;
  }
}
