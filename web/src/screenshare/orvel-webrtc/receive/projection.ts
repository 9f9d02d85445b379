// The teacher's publication of a student's stream into the active streams the monitoring screens show
// (`notifyScreenShareStarted`): once per student while the screen-share manager still lists it, an equivalent entry
// only marking the projection committed, and a publication counted as committed only once the manager reflects it.
// Page thread.
import type { ActiveStreamRecord, ClientProfile, StreamLike } from '../../manager/activeStreams';
import type { ShareNotification } from '../../manager/ports';

const TAG = '[OrvelWebRTCService]';
export const SKIP_LOG_INTERVAL_MS = 60_000;
export const THUMBNAIL_SOURCE = 'dc-thumbnail';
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
  // "dc-thumbnail" for a data-channel thumbnail, else the video source.
  source: string;
  runtimeSessionKey: string | null;
}

export interface ProjectionHost {
  now(): number;
  log: Pick<Console, 'info' | 'warn'>;
  roomId(): number | null;
  clientProfile(studentId: string): ClientProfile | null;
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
  // The attach expectation is still pending: its re-evaluation publishes later.
  expectationPending(studentId: string): boolean;
  // The service's own list of participants whose stream the screens show.
  activeStreams: Set<string>;
  manager(): ShareManagerPort | null;
}

export class StreamProjection {
  private readonly committed = new Set<string>();
  private readonly inFlight = new Set<string>();
  private readonly lastSkipLogAt = new Map<string, number>();
  private notifications = 0;

  constructor(private readonly host: ProjectionHost) {}

  isCommitted(studentId: string): boolean {
    return this.committed.has(studentId);
  }

  // The student's entry is gone from the screens (a stop, a leave): the next receipt publishes it again.
  forget(studentId: string): void {
    this.committed.delete(studentId);
    this.lastSkipLogAt.delete(studentId);
  }

  clear(): void {
    this.committed.clear();
    this.lastSkipLogAt.clear();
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
    if (this.committed.has(studentId) && this.listed(studentId)) {
      const now = host.now();
      const last = this.lastSkipLogAt.get(studentId);
      if (last === undefined || now - last >= SKIP_LOG_INTERVAL_MS) {
        this.lastSkipLogAt.set(studentId, now);
        host.log.info(`${TAG} Projection already committed; not published again`, { studentId });
      }
      return Promise.resolve(false);
    }
    this.committed.delete(studentId);
    if (host.expectationPending(studentId)) return Promise.resolve(false);

    const entry = this.buildEntry(studentId, request);
    const existing = this.listed(studentId);
    if (
      existing &&
      existing.authoritativeSource === entry.authoritativeSource &&
      existing.sessionId === entry.sessionId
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
        host.log.warn(`${TAG} PROJECTION_COMMIT_MISSING_AFTER_NOTIFICATION`, { studentId, source: request.source });
        return false;
      })
      .catch((error: unknown) => {
        host.log.warn(`${TAG} Projection notification failed`, { studentId, error: String(error) });
        return false;
      })
      .finally(() => this.inFlight.delete(studentId));
  }

  private buildEntry(studentId: string, request: PublishRequest): ActiveStreamRecord {
    const { host } = this;
    const thumbnail = request.source === THUMBNAIL_SOURCE;
    const realtimeReady = host.realtimeReady(studentId);
    const existing = this.listed(studentId);
    const stream =
      host.videoExpected(studentId) || realtimeReady ? host.remoteStream(studentId) : (existing?.stream ?? null);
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
      sessionId: thumbnail ? request.runtimeSessionKey : host.realtimeSessionKey(studentId),
      h264ReceiverSessionId: realtimeReady ? host.receiverSessionId(studentId) : null,
      contractSessionId: authority?.contractSessionId ?? null,
      activeLaneId: authority?.activeLaneId ?? null,
      baselineAuthorityKey: authority?.baselineAuthorityKey ?? null,
      networkMode: 'webrtc_p2p',
      authoritativeSource: request.source,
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
