// What `OrvelScreenShareReceiver` does on the teacher for one displayed student, apart from drawing. In thumbnail
// mode it only follows the monitoring service's committed pictures and never touches the video element. In realtime
// mode it resolves the student's stream every 200 ms, accepts it only when it is the canonical realtime render
// target, attaches it once, asks the student for video recovery when the track stays muted for 600 ms, reports the
// first frame, and names the cause once when nothing renders for 10 s. Page thread; timers injected.
import type { Timers } from '../../services/http/timers';
import type { ActiveStreamRecord } from '../manager/activeStreams';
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

const TAG = '[OrvelScreenShareReceiver]';
export const POLL_MS = 200;
export const MUTE_GRACE_MS = 600;
export const MAX_PLAY_FAILURES = 3;
export const REPLAY_DELAY_MS = 200;
export const RECEIVE_FAILED_MS = 10_000;
export const DC_THUMBNAIL = 'dc-thumbnail';
export const CONNECTION_ERROR = { title: 'Connection Error', message: 'Video playback failed after multiple attempts' };

export interface ReceiverIdentity {
  clientId: string;
  authoritativeSource?: string | null;
  runtimeSessionKey?: string | null;
  contractSessionId?: string | null;
  baselineAuthorityKey?: string | null;
  activeLaneId?: string | null;
}

export interface RealtimeRenderTarget {
  kind: 'video' | string;
  streamId: string | null;
}

export interface ScreenShareReceiverDeps {
  identity: ReceiverIdentity;
  timers: Timers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  detach: DetachScheduler;
  activeStreams(): ActiveStreamRecord[];
  remoteStreamFor(clientId: string): StreamLike | null;
  canonicalRealtimeTarget(clientId: string): RealtimeRenderTarget | null;
  requestVideoRecovery(clientId: string, reason: string): void;
  reportFrameReady(clientId: string): void;
  reportUiReady(clientId: string): void;
  peerState(clientId: string): { exists: boolean; iceConnectionState: string | null };
  committedThumbnail(clientId: string): string | null;
  subscribeThumbnails(clientId: string, listener: () => void): () => void;
  diagnostic(code: string, details: Record<string, unknown>): void;
  // Whether the visibility manager has this receiver paused: an unmuted track does not start it again.
  playbackHeld?(): boolean;
  onFirstFrame?(): void;
  onContentRectChange?(): void;
  onChange?(): void;
}

export const isThumbnailMode = (identity: ReceiverIdentity) => identity.authoritativeSource === DC_THUMBNAIL;

/** The active-stream entry this receiver shows. */
export function resolveEntry(list: ActiveStreamRecord[], identity: ReceiverIdentity): ActiveStreamRecord | null {
  const thumbnail = isThumbnailMode(identity);
  const own = list.filter((entry) => entry.clientId === identity.clientId);
  const matches = own.filter(
    (entry) =>
      (!identity.runtimeSessionKey ||
        entry.sessionId === identity.runtimeSessionKey ||
        entry.runtimeSessionKey === identity.runtimeSessionKey) &&
      (!identity.contractSessionId || entry.contractSessionId === identity.contractSessionId) &&
      (!identity.baselineAuthorityKey || entry.baselineAuthorityKey === identity.baselineAuthorityKey) &&
      (!identity.activeLaneId || entry.activeLaneId === identity.activeLaneId),
  );
  if (thumbnail) return matches.find((entry) => entry.authoritativeSource === DC_THUMBNAIL) ?? null;
  const hasIdentity = Boolean(
    identity.runtimeSessionKey || identity.contractSessionId || identity.baselineAuthorityKey || identity.activeLaneId,
  );
  if (hasIdentity) return matches[0] ?? null;
  return own.find((entry) => entry.authoritativeSource !== DC_THUMBNAIL) ?? null;
}

export class ScreenShareReceiverController {
  private video: VideoSurface | null = null;
  private attachedKey: string | null = null;
  private attachedStream: StreamLike | null = null;
  private track: TrackLike | null = null;
  private pollTimer: unknown = null;
  private muteTimer: unknown = null;
  private firstFrameShown = false;
  private playFailures = 0;
  private mountedAt = 0;
  private failureReported = false;
  private successHeldFor: string | null = null;
  private offThumbnails: (() => void) | null = null;
  error: typeof CONNECTION_ERROR | null = null;
  thumbnail: string | null = null;

  private readonly onVideoEvent = () => {
    this.checkFrame();
    this.deps.onContentRectChange?.();
  };
  private readonly onMute = () => this.armMuteTimer('receiver_track_muted_timeout');
  private readonly onUnmute = () => {
    this.clearMuteTimer();
    void this.play();
  };

  constructor(private readonly deps: ScreenShareReceiverDeps) {}

  get detachKey(): string {
    return `screen-share-video-element-cleanup:${this.deps.identity.clientId}`;
  }

  isThumbnailMode(): boolean {
    return isThumbnailMode(this.deps.identity);
  }

  mount(video: VideoSurface): void {
    this.video = video;
    this.mountedAt = this.deps.timers.now();
    const { clientId } = this.deps.identity;
    if (this.isThumbnailMode()) {
      this.thumbnail = this.deps.committedThumbnail(clientId);
      this.offThumbnails = this.deps.subscribeThumbnails(clientId, () => {
        this.thumbnail = this.deps.committedThumbnail(clientId);
        if (this.thumbnail && !this.firstFrameShown) {
          this.firstFrameShown = true;
          this.deps.onFirstFrame?.();
        }
        this.deps.onChange?.();
        this.deps.onContentRectChange?.();
      });
      this.deps.onChange?.();
      return;
    }
    this.deps.detach.cancel(this.detachKey);
    video.style.visibility = 'visible';
    for (const type of ['loadedmetadata', 'canplay', 'playing', 'resize'])
      video.addEventListener(type, this.onVideoEvent);
    const kept = video.srcObject as StreamLike | null;
    if (kept && typeof kept === 'object' && 'id' in kept) {
      this.attachedStream = kept;
      this.attachedKey = attachmentKey(kept);
    }
    this.poll();
  }

  unmount(): void {
    this.offThumbnails?.();
    this.offThumbnails = null;
    if (this.pollTimer !== null) this.deps.timers.clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.clearMuteTimer();
    this.watchTrack(null);
    const video = this.video;
    this.video = null;
    if (!video || this.isThumbnailMode()) return;
    for (const type of ['loadedmetadata', 'canplay', 'playing', 'resize'])
      video.removeEventListener(type, this.onVideoEvent);
    video.style.visibility = 'hidden';
    video.pause();
    const stream = video.srcObject;
    this.deps.detach.schedule(this.detachKey, () => {
      if (video.srcObject === stream) video.srcObject = null;
    });
  }

  hasRenderedFirstFrame(): boolean {
    return this.firstFrameShown;
  }

  private poll(): void {
    this.pollTimer = null;
    if (!this.video) return;
    try {
      this.step();
    } catch (error) {
      this.deps.log.warn(`${TAG} poll failed:`, error);
    }
    if (this.video) this.pollTimer = this.deps.timers.setTimeout(() => this.poll(), POLL_MS);
  }

  private acceptedStream(): StreamLike | null {
    const { clientId } = this.deps.identity;
    const entry = resolveEntry(this.deps.activeStreams(), this.deps.identity);
    const stream = (entry?.stream as StreamLike | null | undefined) ?? this.deps.remoteStreamFor(clientId);
    if (!stream) return null;
    const target = this.deps.canonicalRealtimeTarget(clientId);
    if (!target || target.kind !== 'video' || (target.streamId && target.streamId !== stream.id)) return null;
    return stream;
  }

  private step(): void {
    if (this.error) return;
    const stream = this.acceptedStream();
    if (stream && attachmentKey(stream) !== this.attachedKey) this.attach(stream);
    this.checkFrame();
    this.checkReceiveFailure();
  }

  private attach(stream: StreamLike): void {
    attachStream(this.video!, stream);
    this.attachedStream = stream;
    this.attachedKey = attachmentKey(stream);
    this.watchTrack(firstVideoTrack(stream));
    if (this.track?.readyState === 'live' && this.track.muted) this.armMuteTimer('receiver_initial_track_muted');
    this.deps.onContentRectChange?.();
    void this.play();
  }

  private async play(): Promise<void> {
    const video = this.video;
    if (!video || !this.attachedStream || this.deps.playbackHeld?.()) return;
    try {
      await video.play();
    } catch (error) {
      if ((error as { name?: string })?.name === 'AbortError') return;
      this.playFailures += 1;
      if (this.playFailures >= MAX_PLAY_FAILURES) {
        this.error = CONNECTION_ERROR;
        this.deps.diagnostic('ORVEL_VIDEO_PLAYBACK_RETRY_EXHAUSTED', { clientId: this.deps.identity.clientId });
        this.deps.onChange?.();
        return;
      }
      this.deps.timers.setTimeout(() => {
        this.attachedKey = null;
      }, REPLAY_DELAY_MS);
    }
  }

  private checkFrame(): void {
    const video = this.video;
    if (!video || !this.attachedStream) return;
    const { clientId } = this.deps.identity;
    if (!this.firstFrameShown && frameShown(video)) {
      this.firstFrameShown = true;
      this.deps.reportFrameReady(clientId);
      this.deps.reportUiReady(clientId);
      this.deps.onFirstFrame?.();
      this.deps.onChange?.();
    }
    if (this.firstFrameShown) this.holdSuccessUnlessCanonical();
  }

  // A realtime success counts only when the canonical target, the stream, the track and a frame all agree.
  private holdSuccessUnlessCanonical(): void {
    const { clientId } = this.deps.identity;
    const target = this.deps.canonicalRealtimeTarget(clientId);
    const condition =
      !target || target.kind !== 'video'
        ? 'target_not_video'
        : target.streamId && target.streamId !== this.attachedStream?.id
          ? 'stream_mismatch'
          : !trackPlayable(this.track)
            ? 'track_not_live_unmuted'
            : null;
    if (condition && condition !== this.successHeldFor) {
      this.deps.log.log('REALTIME_FULLSCREEN_SUCCESS_REPORT_HELD', { clientId, condition });
    }
    this.successHeldFor = condition;
  }

  private checkReceiveFailure(): void {
    if (this.failureReported || this.firstFrameShown) return;
    if (this.deps.timers.now() - this.mountedAt < RECEIVE_FAILED_MS) return;
    this.failureReported = true;
    this.deps.diagnostic('ORVEL_RECEIVE_FAILED_OVER_10S', {
      clientId: this.deps.identity.clientId,
      cause: this.failureCause(),
    });
  }

  private failureCause(): string {
    const { clientId } = this.deps.identity;
    if (this.video?.error) return 'video_element_error';
    const entry = resolveEntry(this.deps.activeStreams(), this.deps.identity);
    if (!entry) return 'active_stream_missing';
    const stream =
      this.attachedStream ?? (entry.stream as StreamLike | null | undefined) ?? this.deps.remoteStreamFor(clientId);
    if (!stream) return 'remote_stream_missing';
    const peer = this.deps.peerState(clientId);
    if (!peer.exists) return 'peer_connection_missing';
    const track = this.track ?? firstVideoTrack(stream);
    if (!track || track.readyState !== 'live') return 'video_track_not_live';
    if (track.muted) return 'video_track_muted';
    if (peer.iceConnectionState && !['connected', 'completed'].includes(peer.iceConnectionState)) {
      return `ice_connection_${peer.iceConnectionState}`;
    }
    return 'video_playback_not_started';
  }

  private watchTrack(track: TrackLike | null): void {
    if (this.track === track) return;
    this.track?.removeEventListener?.('mute', this.onMute);
    this.track?.removeEventListener?.('unmute', this.onUnmute);
    this.clearMuteTimer();
    this.track = track;
    track?.addEventListener?.('mute', this.onMute);
    track?.addEventListener?.('unmute', this.onUnmute);
  }

  private armMuteTimer(reason: string): void {
    this.clearMuteTimer();
    this.muteTimer = this.deps.timers.setTimeout(() => {
      this.muteTimer = null;
      if (this.track?.readyState === 'live' && this.track.muted)
        this.deps.requestVideoRecovery(this.deps.identity.clientId, reason);
    }, MUTE_GRACE_MS);
  }

  private clearMuteTimer(): void {
    if (this.muteTimer !== null) this.deps.timers.clearTimeout(this.muteTimer);
    this.muteTimer = null;
  }
}
