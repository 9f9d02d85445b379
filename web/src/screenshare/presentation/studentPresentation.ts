// Presenting one student's live screen to the class in place of the teacher's own: the teacher receives the
// student's realtime video, checks that frames flow, tells the service, releases the student's input locks and
// broadcasts that stream. Calls run one after another; a newer call cancels an older one at its next check. Every
// step leaves an undo step; a failure runs them in reverse and raises the first undo failure, else its own.
// Page thread; timers injected.
import type { Timers } from '../../services/http/timers';
import {
  clearPresentationSource,
  getPresentationSource,
  presentationSourceId,
  setPresentationSource,
  type PresentationSource,
} from './currentSource';
import { watchFrames, type FrameElement } from './frameWatch';
import type { InputLockRegistry } from './inputLocks';
import { PresentationError, type PresentationErrorCode } from './presentationErrors';
import type { PresentationRequests } from './presentationRequest';

export const RECEPTION_ACK_TIMEOUT_MS = 12_000;
export const STREAM_WAIT_MS = 15_000;
export const VIDEO_READY_TIMEOUT_MS = 10_000;
export const STREAM_RETRY_MS = 100;

export interface PresentationRoom {
  roomId: number | string | null;
  classStarted: boolean;
  isHost: boolean;
}

/** A prepared realtime receive seed; `video` when it asks for the student's video baseline. */
export interface ReceptionSeed {
  video: boolean;
}

export interface ReceptionPort {
  isMonitored(studentId: string): boolean;
  /** The student's monitored stream session, which names the presentation to the service. */
  sessionIdOf(studentId: string): string | null;
  prepareSeed(studentId: string): ReceptionSeed | null;
  showLastThumbnail(studentId: string): void;
  /** Dispatches the receive context with forced redelivery; true once the student acknowledged it in time. */
  dispatch(studentId: string, seed: ReceptionSeed, timeoutMs: number): Promise<boolean>;
  realtimeReady(studentId: string): boolean;
  /** Back to the monitoring mode the student had before. */
  restore(studentId: string): Promise<void> | void;
}

/** A hidden video element playing a stream. */
export interface VideoProbe {
  element: FrameElement;
  /** Ready state 2 or more with a width. */
  isReady(): boolean;
  close(): void;
}

export interface PresentationDeps {
  timers: Timers;
  room(): PresentationRoom | null;
  networkMode(): string;
  /** Starts the student's realtime quality request; the returned call ends it. */
  beginRealtimeQuality(studentId: string): () => void;
  reception: ReceptionPort;
  /** The teacher's receive stream of the student's realtime projection. */
  receiveStream(studentId: string): MediaStream | null;
  openVideo(stream: MediaStream): VideoProbe;
  share: { isSharing(): boolean; start(): Promise<boolean>; stop(): Promise<boolean> };
  requests: PresentationRequests;
  locks: InputLockRegistry;
  log: Pick<Console, 'info' | 'warn'>;
}

export type PresentationPhase = 'idle' | 'preparing' | 'presenting';

export interface PresentationSnapshot {
  phase: PresentationPhase;
  studentId: string | null;
  sessionId: string | null;
}

interface Run {
  cancelled: boolean;
  aborted: Promise<never>;
  abort(): void;
}

interface ActivePresentation {
  studentId: string;
  sessionId: string;
  roomId: number | string;
  end(sendStop: boolean): Promise<void>;
}

type Undo = () => unknown;

const IDLE: PresentationSnapshot = { phase: 'idle', studentId: null, sessionId: null };
const TAG = '[StudentPresentation]';

export class StudentPresentation {
  private queue: Promise<unknown> = Promise.resolve();
  private latest: Run | null = null;
  private active: ActivePresentation | null = null;
  private snapshot: PresentationSnapshot = IDLE;
  private endingByCall = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: PresentationDeps) {}

  getSnapshot(): PresentationSnapshot {
    return this.snapshot;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  isPresenting(): boolean {
    return this.active !== null;
  }

  startStudentPresentation(roomId: number | string, studentId: string): Promise<void> {
    return this.enqueue((run) => this.start(run, roomId, studentId));
  }

  stopStudentPresentation(): Promise<void> {
    return this.enqueue(() => this.stop());
  }

  private enqueue(work: (run: Run) => Promise<void>): Promise<void> {
    this.latest?.abort();
    const run = newRun();
    this.latest = run;
    const result = this.queue.then(() => work(run));
    this.queue = result.catch(() => undefined);
    return result;
  }

  private setSnapshot(next: PresentationSnapshot): void {
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener();
  }

  private async start(run: Run, roomId: number | string, studentId: string): Promise<void> {
    const { deps } = this;
    const undo: Undo[] = [];
    const check = () => {
      if (run.cancelled) throw new PresentationError('cancelled');
    };
    const guard = <T>(promise: Promise<T>) => Promise.race([promise, run.aborted]);
    try {
      check();
      // 1. Busy, with the student's realtime quality for the duration.
      this.setSnapshot({ phase: 'preparing', studentId, sessionId: null });
      undo.push(() => this.setSnapshot(this.active ? this.presentingSnapshot(this.active) : IDLE));
      const endQuality = deps.beginRealtimeQuality(studentId);
      let qualityEnded = false;
      const endQualityOnce = () => {
        if (qualityEnded) return;
        qualityEnded = true;
        endQuality();
      };
      undo.push(endQualityOnce);

      // 2. Only the host of this room's running class, on the direct network mode.
      const room = deps.room();
      if (!room || String(room.roomId) !== String(roomId) || !room.classStarted || !room.isHost)
        throw new PresentationError('teacherRequired');
      if (deps.networkMode() !== 'webrtc_p2p') throw new PresentationError('p2pRequired');

      // 3. A running presentation ends first.
      if (this.active) {
        const previous = this.active;
        await this.stopShareQuietly();
        await previous.end(true);
      }
      check();

      // 4. Reception of the student's realtime video.
      await this.prepareReception(studentId, undo, guard);
      check();

      // 5. The student's stream, playing.
      const { stream, probe } = await this.awaitStream(run, studentId);
      undo.push(() => probe.close());
      check();

      // 6. The own share and any earlier source make way.
      await this.stopOwnShare();
      const stale = getPresentationSource();
      if (stale) clearPresentationSource(stale);
      check();

      // 7. The service is told; a sent "start" is always taken back on failure.
      const sessionId = deps.reception.sessionIdOf(studentId) ?? presentationSourceId(deps.timers.now());
      undo.push(() => deps.requests.send('stop', roomId, sessionId, studentId).catch(() => undefined));
      await guard(deps.requests.send('start', roomId, sessionId, studentId));
      check();

      // 8. The source is published and its frames watched.
      let ended = false;
      const source: PresentationSource = {
        id: presentationSourceId(deps.timers.now()),
        studentId,
        stream,
        lastFrameAt: 0,
        // The share stopped under the presentation; a stop call ends it itself.
        onStopped: () => {
          if (this.active?.sessionId !== sessionId || this.endingByCall) return;
          void this.active.end(true).catch((error) => deps.log.warn(`${TAG} ending failed:`, error));
        },
      };
      const stopFrames = watchFrames(probe.element, deps.timers, (at) => (source.lastFrameAt = at));
      undo.push(stopFrames);
      setPresentationSource(source);
      undo.push(async () => {
        clearPresentationSource(source);
        await this.stopShareQuietly();
      });

      // 9. The student's input locks are released meanwhile.
      const restoreLocks = await guard(deps.locks.release(roomId, studentId));
      undo.push(restoreLocks);
      check();

      // 10. The broadcast, with the student's stream as its source.
      if (!(await guard(deps.share.start()))) throw new PresentationError('broadcastFailed');
      check();

      const presentation: ActivePresentation = {
        studentId,
        sessionId,
        roomId,
        end: async (sendStop) => {
          if (ended) return;
          ended = true;
          if (this.active === presentation) this.active = null;
          clearPresentationSource(source);
          stopFrames();
          probe.close();
          endQualityOnce();
          this.setSnapshot(this.active ? this.presentingSnapshot(this.active) : IDLE);
          let failure: unknown = null;
          try {
            await restoreLocks();
          } catch (error) {
            failure = error;
          }
          if (sendStop) await deps.requests.send('stop', roomId, sessionId, studentId).catch(() => undefined);
          // The student goes back from realtime to the mode it had. The quality request alone leaves the teacher's
          // reception on video, and the thumbnails would only come back once their liveness check gives up on it.
          try {
            await deps.reception.restore(studentId);
          } catch (error) {
            failure ??= error;
          }
          if (failure) throw failure;
        },
      };
      this.active = presentation;
      this.setSnapshot(this.presentingSnapshot(presentation));
    } catch (error) {
      const failures: unknown[] = [];
      for (const step of undo.reverse()) {
        try {
          await step();
        } catch (undoError) {
          failures.push(undoError);
        }
      }
      throw failures.length > 0 ? failures[0] : error;
    }
  }

  private presentingSnapshot(active: ActivePresentation): PresentationSnapshot {
    return { phase: 'presenting', studentId: active.studentId, sessionId: active.sessionId };
  }

  private async prepareReception(studentId: string, undo: Undo[], guard: <T>(p: Promise<T>) => Promise<T>) {
    const { reception } = this.deps;
    if (!reception.isMonitored(studentId)) throw new PresentationError('studentNotFound');
    const seed = reception.prepareSeed(studentId);
    if (!seed) throw new PresentationError('receptionSetupFailed');
    reception.showLastThumbnail(studentId);
    undo.push(() => reception.restore(studentId));
    if (!(await guard(reception.dispatch(studentId, seed, RECEPTION_ACK_TIMEOUT_MS))))
      throw new PresentationError('receptionTimeout');
    if (seed.video && !reception.realtimeReady(studentId)) throw new PresentationError('receptionNotReady');
  }

  /** Up to 15 s for a live video track; its element must play within 10 s. */
  private async awaitStream(run: Run, studentId: string): Promise<{ stream: MediaStream; probe: VideoProbe }> {
    const { timers } = this.deps;
    const deadline = timers.now() + STREAM_WAIT_MS;
    for (;;) {
      if (run.cancelled) throw new PresentationError('cancelled');
      const stream = this.deps.receiveStream(studentId);
      if (stream && stream.getVideoTracks().some((track) => track.readyState === 'live')) {
        const probe = this.deps.openVideo(stream);
        const readyBy = timers.now() + VIDEO_READY_TIMEOUT_MS;
        let code: PresentationErrorCode | null = null;
        while (!probe.isReady()) {
          if (run.cancelled || timers.now() >= deadline) code = 'preparationInterrupted';
          else if (timers.now() >= readyBy) code = 'preparationTimeout';
          if (code) break;
          await this.sleep(run, STREAM_RETRY_MS);
        }
        if (!code) return { stream, probe };
        probe.close();
        throw new PresentationError(code);
      }
      if (timers.now() >= deadline) throw new PresentationError('streamUnavailable');
      await this.sleep(run, STREAM_RETRY_MS);
    }
  }

  private sleep(run: Run, ms: number): Promise<void> {
    return new Promise<void>((resolve) => {
      this.deps.timers.setTimeout(resolve, ms);
      run.aborted.catch(() => resolve());
    });
  }

  private async stopOwnShare(): Promise<void> {
    if (!this.deps.share.isSharing()) return;
    let stopped = false;
    try {
      stopped = await this.deps.share.stop();
    } catch (error) {
      this.deps.log.warn(`${TAG} stopping the share failed:`, error);
    }
    if (!stopped) throw new PresentationError('stopShareFailed');
  }

  private async stopShareQuietly(): Promise<void> {
    if (!this.deps.share.isSharing()) return;
    await this.deps.share.stop().catch((error) => this.deps.log.warn(`${TAG} stopping the share failed:`, error));
  }

  private async stop(): Promise<void> {
    const active = this.active;
    if (!active) {
      if (this.snapshot.phase !== 'idle') this.setSnapshot(IDLE);
      return;
    }
    this.endingByCall = true;
    try {
      await this.stopShareQuietly();
      const room = this.deps.room();
      const host = !!room && room.isHost && String(room.roomId) === String(active.roomId);
      await active.end(host);
    } finally {
      this.endingByCall = false;
    }
  }
}

function newRun(): Run {
  let abort: () => void = () => undefined;
  const aborted = new Promise<never>((_, reject) => {
    abort = () => reject(new PresentationError('cancelled'));
  });
  aborted.catch(() => undefined);
  const run: Run = {
    cancelled: false,
    aborted,
    abort: () => {
      run.cancelled = true;
      abort();
    },
  };
  return run;
}
