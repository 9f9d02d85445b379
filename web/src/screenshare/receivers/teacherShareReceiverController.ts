// What `OrvelTeacherShareReceiver` does on a student, apart from drawing: every 200 ms it reads the teacher-share
// render source, attaches each new stream (or track) once, watches for the first frame, asks the teacher for
// recovery when nothing renders for 4 s after attaching (forcing a re-attachment on the second attempt), treats a
// track muted for 600 ms as not playing, and gives up after three failed plays. Page thread; timers injected.
import type { Timers } from '../../services/http/timers';
import type { TeacherShareRenderSource } from '../authority/renderSource';
import type { RecoveryRequestInput, RecoveryRequestResult } from './teacherShareReception';
import {
  attachmentKey,
  attachStream,
  DetachScheduler,
  firstVideoTrack,
  frameShown,
  trackPlayable,
  type StreamLike,
  type TrackLike,
  type VideoSurface,
} from './videoSurface';

const TAG = '[OrvelTeacherShareReceiver]';
export const POLL_MS = 200;
export const FRAME_STALL_MS = 4_000;
export const MUTE_GRACE_MS = 600;
export const MAX_PLAY_FAILURES = 3;
export const REPLAY_DELAY_MS = 200;
export const PLAYBACK_FAILED_TEXT = 'Teacher share playback failed';
export const FORCED_REATTACH_CODE = 'TSHARE_UI_RECEIVER_FORCED_REATTACH';

export type PlaybackState = 'waiting' | 'attached' | 'playing' | 'stalled' | 'playback_failed';

export interface TeacherShareReceiverDeps {
  clientId: string;
  timers: Timers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  readRenderSource(): TeacherShareRenderSource;
  requestRecovery(input: RecoveryRequestInput): Promise<RecoveryRequestResult>;
  detach: DetachScheduler;
  onFirstFrame?(): void;
  onPlaybackState?(state: PlaybackState): void;
  onContentRectChange?(): void;
  onError?(text: string | null): void;
}

const VIDEO_EVENTS = ['loadedmetadata', 'canplay', 'playing', 'timeupdate', 'resize'] as const;

export class TeacherShareReceiverController {
  private video: VideoSurface | null = null;
  private attachedKey: string | null = null;
  private attachedStream: StreamLike | null = null;
  private track: TrackLike | null = null;
  private waitSince: number | null = null;
  private stallAttempts = 0;
  private firstFrameShown = false;
  private playFailures = 0;
  private pollTimer: unknown = null;
  private muteTimer: unknown = null;
  private state: PlaybackState = 'waiting';
  private failed = false;
  private readonly onVideoEvent = () => {
    this.checkFrame();
    this.deps.onContentRectChange?.();
  };
  private readonly onMute = () => this.armMuteTimer();
  private readonly onUnmute = () => {
    this.clearMuteTimer();
    if (this.state === 'stalled') this.setState(this.firstFrameShown ? 'playing' : 'attached');
    void this.play();
  };

  constructor(private readonly deps: TeacherShareReceiverDeps) {}

  get detachKey(): string {
    return `teacher-share-video-element-cleanup:${this.deps.clientId}`;
  }

  mount(video: VideoSurface): void {
    this.video = video;
    // A remount within the detach delay keeps what the element shows.
    this.deps.detach.cancel(this.detachKey);
    video.style.visibility = 'visible';
    for (const type of VIDEO_EVENTS) video.addEventListener(type, this.onVideoEvent);
    const kept = video.srcObject as StreamLike | null;
    if (kept && typeof kept === 'object' && 'id' in kept) {
      this.attachedStream = kept;
      this.attachedKey = attachmentKey(kept);
      this.waitSince = this.deps.timers.now();
      this.watchTrack(firstVideoTrack(kept));
    }
    this.poll();
  }

  unmount(): void {
    const video = this.video;
    if (this.pollTimer !== null) this.deps.timers.clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.clearMuteTimer();
    this.watchTrack(null);
    if (!video) return;
    for (const type of VIDEO_EVENTS) video.removeEventListener(type, this.onVideoEvent);
    video.style.visibility = 'hidden';
    video.pause();
    const stream = video.srcObject;
    this.deps.detach.schedule(this.detachKey, () => {
      if (video.srcObject === stream) video.srcObject = null;
    });
    this.video = null;
  }

  getPlaybackState(): PlaybackState {
    return this.state;
  }

  getAttachedStream(): StreamLike | null {
    return this.attachedStream;
  }

  hasRenderedFirstFrame(): boolean {
    return this.firstFrameShown;
  }

  private setState(next: PlaybackState): void {
    if (this.state === next) return;
    this.state = next;
    this.deps.onPlaybackState?.(next);
  }

  private schedulePoll(): void {
    this.pollTimer = this.deps.timers.setTimeout(() => this.poll(), POLL_MS);
  }

  poll(): void {
    this.pollTimer = null;
    if (!this.video) return;
    try {
      this.step();
    } catch (error) {
      this.deps.log.warn(`${TAG} poll failed:`, error);
    }
    if (this.video) this.schedulePoll();
  }

  private step(): void {
    if (this.failed) return;
    const source = this.deps.readRenderSource();
    const stream = source.renderable ? (source.projection?.stream as StreamLike | null) : null;
    if (!source.renderable && !source.projection && this.attachedStream) {
      this.release();
      return;
    }
    if (stream && attachmentKey(stream) !== this.attachedKey) this.attach(stream);
    this.checkFrame();
    this.checkStall();
  }

  private attach(stream: StreamLike): void {
    const video = this.video!;
    attachStream(video, stream);
    this.attachedStream = stream;
    this.attachedKey = attachmentKey(stream);
    this.waitSince = this.deps.timers.now();
    this.firstFrameShown = false;
    this.watchTrack(firstVideoTrack(stream));
    this.setState('attached');
    this.deps.onContentRectChange?.();
    void this.play();
  }

  // The teacher's share ended (its projection is gone): drop the stopped stream and wait for the next one, rather
  // than hold the last frame.
  private release(): void {
    const video = this.video!;
    video.pause();
    video.srcObject = null;
    this.attachedStream = null;
    this.attachedKey = null;
    this.waitSince = null;
    this.stallAttempts = 0;
    this.firstFrameShown = false;
    this.watchTrack(null);
    this.setState('waiting');
  }

  private async play(): Promise<void> {
    const video = this.video;
    if (!video || !this.attachedStream) return;
    try {
      await video.play();
    } catch (error) {
      if ((error as { name?: string })?.name === 'AbortError') return;
      this.playFailures += 1;
      if (this.playFailures >= MAX_PLAY_FAILURES) {
        this.failed = true;
        this.deps.log.warn(`${TAG} playback failed after ${MAX_PLAY_FAILURES} attempts`, error);
        this.deps.onError?.(PLAYBACK_FAILED_TEXT);
        this.setState('playback_failed');
        return;
      }
      // Forget the attachment so that the poll attaches the stream again.
      this.deps.timers.setTimeout(() => {
        this.attachedKey = null;
      }, REPLAY_DELAY_MS);
    }
  }

  private checkFrame(): void {
    const video = this.video;
    if (!video || this.firstFrameShown || !this.attachedStream) return;
    const projection = this.deps.readRenderSource().projection;
    if (!projection || projection.streamId !== this.attachedStream.id) return;
    if (!trackPlayable(firstVideoTrack(this.attachedStream)) || !frameShown(video)) return;
    this.firstFrameShown = true;
    this.stallAttempts = 0;
    this.deps.log.log('Orvel student rendered first teacher-share frame', { clientId: this.deps.clientId });
    this.setState('playing');
    this.deps.onFirstFrame?.();
    this.deps.onContentRectChange?.();
  }

  private checkStall(): void {
    if (!this.attachedKey || this.firstFrameShown || this.waitSince === null) return;
    const now = this.deps.timers.now();
    if (now - this.waitSince < FRAME_STALL_MS) return;
    this.stallAttempts += 1;
    this.waitSince = now;
    const projection = this.deps.readRenderSource().projection;
    void this.deps
      .requestRecovery({
        teacherId: this.deps.clientId,
        teacherShareSessionId: projection?.teacherShareSessionId ?? null,
        contractSessionId: projection?.contractSessionId ?? null,
        activeLaneId: projection?.activeLaneId ?? null,
        receiverSurface: 'teacher-wgc-share',
        receiverFreshness: 'missing-rendered-frame',
        recoveryOwner: 'teacher-share-late-peer-attach',
        source: `OrvelTeacherShareReceiver:frame-stall:attempt-${this.stallAttempts}`,
      })
      .then(
        (result) => {
          if (!result.requested && !result.coalesced)
            this.deps.log.log(`${TAG} recovery not requested: ${result.reason}`);
        },
        (error: unknown) => this.deps.log.warn(`${TAG} recovery request failed:`, error),
      );
    if (this.stallAttempts >= 2) {
      this.deps.log.warn(FORCED_REATTACH_CODE, { clientId: this.deps.clientId });
      this.attachedKey = null;
      this.stallAttempts = 0;
    }
  }

  private watchTrack(track: TrackLike | null): void {
    if (this.track === track) return;
    this.track?.removeEventListener?.('mute', this.onMute);
    this.track?.removeEventListener?.('unmute', this.onUnmute);
    this.clearMuteTimer();
    this.track = track;
    track?.addEventListener?.('mute', this.onMute);
    track?.addEventListener?.('unmute', this.onUnmute);
    if (track?.muted) this.armMuteTimer();
  }

  private armMuteTimer(): void {
    this.clearMuteTimer();
    this.muteTimer = this.deps.timers.setTimeout(() => {
      this.muteTimer = null;
      if (this.track?.muted) this.setState('stalled');
    }, MUTE_GRACE_MS);
  }

  private clearMuteTimer(): void {
    if (this.muteTimer !== null) this.deps.timers.clearTimeout(this.muteTimer);
    this.muteTimer = null;
  }
}
