// Which teacher's share a participant's in-class screen draws, and whether it can draw it yet: the candidates, the
// target and how it was found, the wait reason with its freshness and recovery owner, and the receiver recovery
// asked for when the same wait holds for 3 s. Page thread only; timers injected.
import type { ActiveStreamRecord } from '../../screenshare/manager/activeStreams';
import type { Timers } from '../../services/http/timers';

export const RECEIVER_SURFACE = 'teacher-wgc-share';
export const RECOVERY_STABLE_MS = 3_000;
export const RECOVERY_SOURCE = 'useStudentTeacherShareRenderSurface:receiver-freshness';
const TEACHER_SHARE_PROJECTION = 'teacher-share-projection';

export type TargetResolution = 'teacher-share-public-identity' | 'room-host' | 'teacher-id-heuristic' | 'none';
export type WaitReason =
  | 'ready'
  | 'missing-target'
  | 'render-source-none'
  | 'selection-pending'
  | 'projection-pending'
  | 'stream-missing'
  | 'track-not-live';

export const WAIT_REASONS: Record<WaitReason, { freshness: string; owner: string }> = {
  ready: { freshness: 'fresh', owner: 'none' },
  'missing-target': { freshness: 'missing-target', owner: 'teacher-share-target' },
  'render-source-none': { freshness: 'missing-render-source', owner: 'teacher-share-render-source' },
  'selection-pending': { freshness: 'waiting-selection', owner: 'teacher-share-late-peer-attach' },
  'projection-pending': { freshness: 'waiting-projection', owner: 'teacher-share-late-peer-attach' },
  'stream-missing': { freshness: 'missing-stream', owner: 'teacher-share-late-peer-attach' },
  'track-not-live': { freshness: 'missing-live-track', owner: 'teacher-share-late-peer-attach' },
};

/** What the reception says publicly about a participant's share. */
export interface ProjectionIdentity {
  isTeacherShare: boolean;
  deferred: boolean;
}

export interface TrackLike {
  readyState: string;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

export interface StreamLike {
  id: string;
  getVideoTracks(): TrackLike[];
}

interface ShareScope {
  teacherShareSessionId?: string | null;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
}

export interface RenderSourceSnapshot {
  source: string;
  selection:
    (ShareScope & { selected: boolean; visible: boolean; descriptorReady: boolean; renderSource?: string }) | null;
  projection: (ShareScope & { renderState: string; stream: unknown; streamId: string | null }) | null;
}

export interface ReceiverRecoveryRequest {
  teacherId: string;
  teacherShareSessionId: string;
  contractSessionId: string | null;
  activeLaneId: string | null;
  receiverSurface: string;
  receiverFreshness: string;
  recoveryOwner: string;
  source: string;
}

/** The teacher-share reception as the surface reads it. */
export interface TeacherShareReception {
  queryTeacherSharePublicProjectionIdentitySnapshot(participantId: string): ProjectionIdentity | null;
  subscribeTeacherSharePublicProjectionIdentity(participantId: string, listener: () => void): () => void;
  queryTeacherShareRenderSourceSnapshotForReceiver(participantId: string): RenderSourceSnapshot | null;
  subscribeTeacherShareRenderSourceSnapshotForReceiver(participantId: string, listener: () => void): () => void;
  requestTeacherShareReceiverRecovery(request: ReceiverRecoveryRequest): Promise<unknown>;
}

/** The screen-share manager's active streams as the surface reads them. */
export interface ActiveStreamsSource {
  getActiveStreamClientIds(): string[];
  subscribe(listener: () => void): () => void;
}

/** The screen-share manager's active streams and the own share's start and stop. */
export interface ShareManagerView extends ActiveStreamsSource {
  /** A student's active stream record, for its tile's screen receiver. */
  activeStream(clientId: string): ActiveStreamRecord | null;
  /** Clears the projected and the manager's active streams. */
  clearActiveStreams(reason: string): void;
  onShareChange(listener: (phase: 'started' | 'stopped', shareSessionId: string | null) => void): () => void;
}

export interface SurfaceRoom {
  hostId: string | null;
  clientIds: string[];
  clients: Record<string, unknown>;
}

export function teacherShareCandidates(activeStreamIds: readonly string[], room: SurfaceRoom | null): string[] {
  const all = [...activeStreamIds, room?.hostId ?? '', ...(room?.clientIds ?? []), ...Object.keys(room?.clients ?? {})];
  return [...new Set(all.filter((id) => typeof id === 'string' && id !== ''))];
}

export interface TargetChoice {
  target: string | null;
  resolution: TargetResolution;
  hostId: string | null;
  candidates: string[];
}

export function resolveTeacherShareTarget(
  candidates: readonly string[],
  hostId: string | null,
  identityOf: (id: string) => ProjectionIdentity | null,
): TargetChoice {
  const shares = candidates.filter((id) => identityOf(id)?.isTeacherShare);
  const live = shares.find((id) => !identityOf(id)?.deferred);
  const choice = (target: string | null, resolution: TargetResolution): TargetChoice => ({
    target,
    resolution,
    hostId,
    candidates: [...candidates],
  });
  if (live ?? shares[0]) return choice(live ?? shares[0], 'teacher-share-public-identity');
  if (hostId) return choice(hostId, 'room-host');
  const guessed = candidates.find((id) => id.startsWith('teacher'));
  return guessed ? choice(guessed, 'teacher-id-heuristic') : choice(null, 'none');
}

const sameChoice = (a: TargetChoice, b: TargetChoice) =>
  a.target === b.target &&
  a.resolution === b.resolution &&
  a.hostId === b.hostId &&
  a.candidates.length === b.candidates.length &&
  a.candidates.every((id, i) => id === b.candidates[i]);

const isStream = (value: unknown): value is StreamLike =>
  !!value && typeof (value as StreamLike).id === 'string' && typeof (value as StreamLike).getVideoTracks === 'function';

export const firstVideoTrack = (snapshot: RenderSourceSnapshot | null): TrackLike | null => {
  const stream = snapshot?.projection?.stream;
  return isStream(stream) ? (stream.getVideoTracks()[0] ?? null) : null;
};

export interface SurfaceState {
  target: string | null;
  resolution: TargetResolution;
  waitReason: WaitReason;
  freshness: string;
  owner: string;
  renderable: boolean;
  /** The target's stream when it has a stream id. */
  stream: StreamLike | null;
  teacherShareSessionId: string | null;
  contractSessionId: string | null;
  activeLaneId: string | null;
}

export function evaluateTeacherShareSurface(choice: TargetChoice, snapshot: RenderSourceSnapshot | null): SurfaceState {
  const selection = snapshot?.selection ?? null;
  const projection = snapshot?.projection ?? null;
  const stream = isStream(projection?.stream) ? projection.stream : null;
  const sourceRenderable =
    !!selection?.selected &&
    !!selection.visible &&
    !!selection.descriptorReady &&
    projection?.renderState === 'ready' &&
    (snapshot?.source === TEACHER_SHARE_PROJECTION || selection.renderSource === TEACHER_SHARE_PROJECTION) &&
    !!stream &&
    stream.id === projection.streamId;
  const trackLive = firstVideoTrack(snapshot)?.readyState === 'live';
  let waitReason: WaitReason;
  if (!choice.target) waitReason = 'missing-target';
  else if (stream && !trackLive) waitReason = 'track-not-live';
  else if (sourceRenderable) waitReason = 'ready';
  else if (!snapshot || snapshot.source === 'none') waitReason = 'render-source-none';
  else if (!selection?.selected || !selection.visible) waitReason = 'selection-pending';
  else if (projection?.renderState !== 'ready') waitReason = 'projection-pending';
  else waitReason = 'stream-missing';
  const pick = (field: keyof ShareScope) => projection?.[field] || selection?.[field] || null;
  return {
    target: choice.target,
    resolution: choice.resolution,
    waitReason,
    ...WAIT_REASONS[waitReason],
    renderable: !!choice.target && sourceRenderable && trackLive,
    stream: choice.target && stream && projection?.streamId ? stream : null,
    teacherShareSessionId: pick('teacherShareSessionId'),
    contractSessionId: pick('contractSessionId'),
    activeLaneId: pick('activeLaneId'),
  };
}

const sameState = (a: SurfaceState, b: SurfaceState) =>
  (Object.keys(a) as (keyof SurfaceState)[]).every((field) => a[field] === b[field]);

export interface SurfaceTrackerDeps {
  reception: TeacherShareReception;
  activeStreams: ActiveStreamsSource;
  timers: Timers;
  log: Pick<Console, 'warn'>;
}

/** Follows the candidates' identities, the target's render source and its track, and waits out recoveries. */
export class TeacherShareSurfaceTracker {
  private room: SurfaceRoom | null = null;
  private choice: TargetChoice = { target: null, resolution: 'none', hostId: null, candidates: [] };
  private readonly identitySubs = new Map<string, () => void>();
  private sourceSub: { target: string; off: () => void } | null = null;
  private trackSub: { track: TrackLike; off: () => void } | null = null;
  private state: SurfaceState = evaluateTeacherShareSurface(this.choice, null);
  private recovery: { key: string; handle: unknown } | null = null;
  private readonly offStreams: () => void;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: SurfaceTrackerDeps) {
    this.offStreams = deps.activeStreams.subscribe(() => this.resolve());
    this.resolve();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  getState = (): SurfaceState => this.state;

  setRoom(room: SurfaceRoom | null): void {
    this.room = room;
    this.resolve();
  }

  private resolve(): void {
    const { reception, activeStreams } = this.deps;
    const candidates = teacherShareCandidates(activeStreams.getActiveStreamClientIds(), this.room);
    for (const [id, off] of this.identitySubs)
      if (!candidates.includes(id)) {
        off();
        this.identitySubs.delete(id);
      }
    for (const id of candidates)
      if (!this.identitySubs.has(id))
        this.identitySubs.set(
          id,
          reception.subscribeTeacherSharePublicProjectionIdentity(id, () => this.resolve()),
        );
    const next = resolveTeacherShareTarget(candidates, this.room?.hostId ?? null, (id) =>
      reception.queryTeacherSharePublicProjectionIdentitySnapshot(id),
    );
    if (!sameChoice(next, this.choice)) this.choice = next;
    if (this.sourceSub?.target !== this.choice.target) {
      this.sourceSub?.off();
      const target = this.choice.target;
      this.sourceSub = target
        ? { target, off: reception.subscribeTeacherShareRenderSourceSnapshotForReceiver(target, () => this.evaluate()) }
        : null;
    }
    this.evaluate();
  }

  private evaluate(): void {
    const target = this.choice.target;
    const snapshot = target ? this.deps.reception.queryTeacherShareRenderSourceSnapshotForReceiver(target) : null;
    this.followTrack(firstVideoTrack(snapshot));
    const next = evaluateTeacherShareSurface(this.choice, snapshot);
    if (!sameState(next, this.state)) {
      this.state = next;
      for (const listener of [...this.listeners]) listener();
    }
    this.planRecovery();
  }

  private followTrack(track: TrackLike | null): void {
    if (this.trackSub?.track === track) return;
    this.trackSub?.off();
    this.trackSub = null;
    if (!track) return;
    const onChange = () => this.evaluate();
    for (const type of ['ended', 'mute', 'unmute']) track.addEventListener(type, onChange);
    this.trackSub = {
      track,
      off: () => {
        for (const type of ['ended', 'mute', 'unmute']) track.removeEventListener(type, onChange);
      },
    };
  }

  private planRecovery(): void {
    const s = this.state;
    const due = s.freshness !== 'fresh' && s.owner !== 'none' && !!s.target && !!s.teacherShareSessionId;
    const key = due
      ? JSON.stringify([
          s.target,
          s.teacherShareSessionId,
          s.contractSessionId,
          s.activeLaneId,
          RECEIVER_SURFACE,
          s.freshness,
          s.owner,
        ])
      : null;
    if (this.recovery?.key === key) return;
    this.cancelRecovery();
    if (!key || !due) return;
    const request: ReceiverRecoveryRequest = {
      teacherId: s.target as string,
      teacherShareSessionId: s.teacherShareSessionId as string,
      contractSessionId: s.contractSessionId,
      activeLaneId: s.activeLaneId,
      receiverSurface: RECEIVER_SURFACE,
      receiverFreshness: s.freshness,
      recoveryOwner: s.owner,
      source: RECOVERY_SOURCE,
    };
    const handle = this.deps.timers.setTimeout(() => {
      this.recovery = { key, handle: null };
      Promise.resolve()
        .then(() => this.deps.reception.requestTeacherShareReceiverRecovery(request))
        .catch((error) =>
          this.deps.log.warn('[useStudentTeacherShareRenderSurface] TSHARE_UI_RECEIVER_RECOVERY_REQUEST_FAILED', error),
        );
    }, RECOVERY_STABLE_MS);
    this.recovery = { key, handle };
  }

  private cancelRecovery(): void {
    if (this.recovery?.handle != null) this.deps.timers.clearTimeout(this.recovery.handle);
    this.recovery = null;
  }

  dispose(): void {
    this.offStreams();
    for (const off of this.identitySubs.values()) off();
    this.identitySubs.clear();
    this.sourceSub?.off();
    this.sourceSub = null;
    this.trackSub?.off();
    this.trackSub = null;
    this.cancelRecovery();
    this.listeners.clear();
  }
}
