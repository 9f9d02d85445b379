// The teacher's publication of a student's stream into the active streams the monitoring screens show
// (`notifyScreenShareStarted`): once per student while the screen-share manager still lists it, an equivalent entry
// only marking the projection committed, and a publication counted as committed only once the manager reflects it.
// Page thread.
import type { ActiveStreamRecord, ClientProfile, StreamLike } from '../../manager/activeStreams';
import type { ShareNotification } from '../../manager/ports';

const TAG = '[OrvelWebRTCService]';
export const SKIP_LOG_INTERVAL_MS = 60_000;
// A pending attach expectation is looked at again after this long; a native keyframe request follows a re-evaluation
// this much later while the native broadcast's keyframe boost is recent.
export const EXPECTATION_REEVALUATE_MS = 150;
export const REEVALUATE_KEYFRAME_DELAY_MS = 90;
export const KEYFRAME_BOOST_RECENT_MS = 2_500;
export const THUMBNAIL_SOURCE = 'dc-thumbnail';
export const REMOTE_STREAM_SOURCE = 'remoteStreams';
export const startedNotice = (userName: string) => `${userName}님이 화면 공유를 시작했습니다`;

export const RENDER_REASONS = {
  realtimeReady: 'teacher-realtime-media-ready:notify-screen-share-started',
  realtimePending: 'teacher-realtime-media-pending:notify-screen-share-started',
  thumbnail: 'dc-thumbnail-renderable:notify-screen-share-started',
} as const;

// The global screen-share manager as the service reaches it.
export interface ShareManagerPort {
  handleNotification(notification: ShareNotification): Promise<void>;
  getActiveStreams(): ActiveStreamRecord[];
}

export interface PublishRequest {
  // "dc-thumbnail" for a data-channel thumbnail, else the video source; null when the attach expectation decides.
  source: string | null;
  runtimeSessionKey: string | null;
}

export interface ProjectionHost {
  now(): number;
  log: Pick<Console, 'info' | 'warn'>;
  roomId(): number | null;
  clientProfile(studentId: string): ClientProfile | null;
  // Whether the room still lists the student (a room whose roster is not known yet lists everyone).
  inRoom(studentId: string): boolean;
  // Video expected on the receive path, whether its media is ready, its stream and its session keys.
  videoExpected(studentId: string): boolean;
  realtimeReady(studentId: string): boolean;
  remoteStream(studentId: string): StreamLike | null;
  realtimeSessionKey(studentId: string): string | null;
  receiverSessionId(studentId: string): string | null;
  authority(studentId: string): {
    contractSessionId: string | null;
    activeLaneId: string | null;
    baselineAuthorityKey: string | null;
  } | null;
  // The source the attach expectation names ("dc-thumbnail" or a video source), or null while it is pending: its
  // re-evaluation publishes later.
  expectedSource(studentId: string): string | null;
  timers: { setTimeout(fn: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
  // The explicit clean-up gate: a re-evaluation armed under one generation, or while a clean-up runs, does nothing.
  gateGeneration(): number;
  explicitCleanupRunning(): boolean;
  // When the native broadcast's keyframe boost started, while the native broadcast is on; else null.
  nativeKeyframeBoostAt(): number | null;
  requestNativeKeyframe(reason: string): void;
  // The service's own list of participants whose stream the screens show.
  activeStreams: Set<string>;
  manager(): ShareManagerPort | null;
}

export class StreamProjection {
  private readonly committed = new Set<string>();
  private readonly inFlight = new Set<string>();
  private readonly lastSkipLogAt = new Map<string, number>();
  // Closed by the first publication that real evidence (a received thumbnail) carried: the startup re-evaluation
  // has nothing left to do.
  private readonly startupLatchClosed = new Set<string>();
  private readonly reevaluations = new Map<string, unknown>();
  private notifications = 0;

  constructor(private readonly host: ProjectionHost) {}

  isCommitted(studentId: string): boolean {
    return this.committed.has(studentId);
  }

  // The student's entry is gone from the screens (a stop, a leave): the next receipt publishes it again.
  forget(studentId: string): void {
    this.committed.delete(studentId);
    this.lastSkipLogAt.delete(studentId);
    this.startupLatchClosed.delete(studentId);
    this.cancelReevaluation(studentId);
  }

  clear(): void {
    for (const id of [...this.reevaluations.keys()]) this.cancelReevaluation(id);
    this.committed.clear();
    this.lastSkipLogAt.clear();
    this.startupLatchClosed.clear();
  }

  private cancelReevaluation(studentId: string): void {
    const timer = this.reevaluations.get(studentId);
    if (timer !== undefined) this.host.timers.clearTimeout(timer);
    this.reevaluations.delete(studentId);
  }

  // One re-evaluation per student: after 150 ms the publication is tried again, unless real evidence published
  // meanwhile, the clean-up gate moved on or a clean-up runs.
  private scheduleReevaluation(studentId: string, request: PublishRequest): void {
    const { host } = this;
    if (this.reevaluations.has(studentId)) return;
    const generation = host.gateGeneration();
    this.reevaluations.set(
      studentId,
      host.timers.setTimeout(() => {
        this.reevaluations.delete(studentId);
        if (this.startupLatchClosed.has(studentId)) return;
        if (host.gateGeneration() !== generation || host.explicitCleanupRunning()) {
          host.log.info(`${TAG} Attach expectation re-evaluation skipped by clean-up`, { studentId });
          return;
        }
        const boostAt = host.nativeKeyframeBoostAt();
        if (boostAt !== null && host.now() - boostAt <= KEYFRAME_BOOST_RECENT_MS)
          host.timers.setTimeout(
            () => host.requestNativeKeyframe('attach-expectation-reevaluated'),
            REEVALUATE_KEYFRAME_DELAY_MS,
          );
        void this.notifyScreenShareStarted(studentId, request);
      }, EXPECTATION_REEVALUATE_MS),
    );
  }

  // A skipped publication is logged once a minute per student: pictures come every second.
  private logSkip(studentId: string, message: string): void {
    const now = this.host.now();
    const last = this.lastSkipLogAt.get(studentId);
    if (last !== undefined && now - last < SKIP_LOG_INTERVAL_MS) return;
    this.lastSkipLogAt.set(studentId, now);
    this.host.log.info(`${TAG} ${message}`, { studentId });
  }

  private listed(studentId: string): ActiveStreamRecord | null {
    return (
      this.host
        .manager()
        ?.getActiveStreams()
        .find((entry) => entry.clientId === studentId) ?? null
    );
  }

  notifyScreenShareStarted(studentId: string, request: PublishRequest): Promise<boolean> {
    const { host } = this;
    const manager = host.manager();
    if (!manager) {
      host.log.info(`${TAG} No screen-share manager to publish to`, { studentId });
      return Promise.resolve(false);
    }
    if (this.inFlight.has(studentId)) return Promise.resolve(false);
    // A picture that arrives after the room dropped its student publishes nothing: the service's stop has taken the
    // student off the screens, and nothing would take it off again.
    if (!host.inRoom(studentId)) {
      this.logSkip(studentId, 'Student no longer in the room; not published');
      return Promise.resolve(false);
    }
    const listed = this.listed(studentId);
    const source = request.source ?? host.expectedSource(studentId);
    // A receipt of another source (thumbnails back after the realtime view) or of a new thumbnail session refreshes
    // the entry.
    const refreshes =
      source !== null &&
      (listed?.authoritativeSource !== source ||
        (request.runtimeSessionKey !== null && listed.sessionId !== request.runtimeSessionKey));
    if (this.committed.has(studentId) && listed && !refreshes) {
      this.logSkip(studentId, 'Projection already committed; not published again');
      return Promise.resolve(false);
    }
    this.committed.delete(studentId);
    if (source === null) {
      this.scheduleReevaluation(studentId, request);
      return Promise.resolve(false);
    }
    if (request.source === THUMBNAIL_SOURCE) {
      this.startupLatchClosed.add(studentId);
      this.cancelReevaluation(studentId);
    }

    const entry = this.buildEntry(studentId, source, request.runtimeSessionKey);
    const existing = this.listed(studentId);
    if (
      existing &&
      existing.authoritativeSource === entry.authoritativeSource &&
      existing.sessionId === entry.sessionId &&
      existing.stream === entry.stream
    ) {
      this.committed.add(studentId);
      host.activeStreams.add(studentId);
      return Promise.resolve(true);
    }
    host.activeStreams.add(studentId);
    this.inFlight.add(studentId);
    this.notifications += 1;
    const userName = entry.clientProfile?.userName ?? studentId;
    const notification: ShareNotification = {
      roomId: host.roomId(),
      eventType: 'start',
      clientId: studentId,
      multicastIp: '',
      multicastPort: 0,
      timestamp: entry.startedAt,
      // The list is the whole of the active streams: the manager takes it in place of its own.
      activeStreams: [...manager.getActiveStreams().filter((other) => other.clientId !== studentId), entry],
      clientProfile: entry.clientProfile,
      message: startedNotice(userName),
    };
    return manager
      .handleNotification(notification)
      .then(() => {
        if (this.listed(studentId)) {
          this.committed.add(studentId);
          return true;
        }
        host.log.warn(`${TAG} PROJECTION_COMMIT_MISSING_AFTER_NOTIFICATION`, { studentId, source });
        return false;
      })
      .catch((error: unknown) => {
        host.log.warn(`${TAG} Projection notification failed`, { studentId, error: String(error) });
        return false;
      })
      .finally(() => this.inFlight.delete(studentId));
  }

  private buildEntry(studentId: string, source: string, runtimeSessionKey: string | null): ActiveStreamRecord {
    const { host } = this;
    const thumbnail = source === THUMBNAIL_SOURCE;
    const realtimeReady = host.realtimeReady(studentId);
    const existing = this.listed(studentId);
    // An earlier entry's stream is kept only while it still plays: a stream whose tracks ended belonged to a session
    // that is gone.
    const stream =
      host.videoExpected(studentId) || realtimeReady
        ? host.remoteStream(studentId)
        : existing?.stream && hasLiveVideo(existing.stream)
          ? existing.stream
          : null;
    const authority = host.authority(studentId);
    // The manager keeps only entries whose sender has a type: a room profile without one is a student's.
    const known = host.clientProfile(studentId);
    const profile: ClientProfile = known
      ? { ...known, type: known.type ?? 'student', userName: known.userName ?? studentId }
      : { type: 'student', userName: studentId, schoolName: '', avatarSource: '' };
    const renderState =
      thumbnail || realtimeReady ? 'ready' : stream ? 'pending' : (existing?.renderState ?? 'pending');
    return {
      clientId: studentId,
      multicastIp: '',
      multicastPort: 0,
      srtpKey: '',
      clientProfile: profile,
      startedAt: host.now(),
      startTime: new Date(host.now()).toISOString(),
      stream,
      sessionId: thumbnail ? runtimeSessionKey : host.realtimeSessionKey(studentId),
      h264ReceiverSessionId: realtimeReady ? host.receiverSessionId(studentId) : null,
      contractSessionId: authority?.contractSessionId ?? null,
      activeLaneId: authority?.activeLaneId ?? null,
      baselineAuthorityKey: authority?.baselineAuthorityKey ?? null,
      networkMode: 'webrtc_p2p',
      authoritativeSource: source,
      renderState,
      renderReason: thumbnail
        ? RENDER_REASONS.thumbnail
        : realtimeReady
          ? RENDER_REASONS.realtimeReady
          : RENDER_REASONS.realtimePending,
    };
  }

  view() {
    return { committed: [...this.committed], notifications: this.notifications };
  }
}

function hasLiveVideo(stream: StreamLike): boolean {
  const tracks = stream.getTracks?.() ?? [];
  return tracks.some((track) => track.kind === 'video' && track.readyState === 'live');
}
