// Remote candidates of students whose native peer is not ready for them yet, one list per student, fenced by the
// authority under which they arrived; flushed once the offer went out. Page thread.
import type {
  NativeAuthorityResync,
  NativeBroadcastPeerExecutionSnapshotReader,
  ExecutionSnapshot,
} from './authorityResync';
import { sameFence, TAG, type AuthorityFence, type TeacherSendContext } from './context';
import type { NativeIceCandidate } from './nativeBroadcastController';

export interface RouteDescriptor {
  teacherShareSessionId?: string | null;
  authorityOwnerId?: string | null;
}

export interface PendingIceEntry {
  candidate: NativeIceCandidate;
  queuedAt: number;
  source: string;
  queueReason: string;
  fence: AuthorityFence | null;
  routeDescriptor: RouteDescriptor | null;
  teacherShareSessionId: string | null;
}

export class NativeBroadcastIceQueue {
  private readonly queues = new Map<string, PendingIceEntry[]>();

  constructor(
    private readonly ctx: TeacherSendContext,
    private readonly reader: NativeBroadcastPeerExecutionSnapshotReader,
    private readonly resync: NativeAuthorityResync,
  ) {}

  queuePendingIceCandidate(
    id: string,
    candidate: NativeIceCandidate,
    options: {
      snapshot?: ExecutionSnapshot | null;
      source?: string;
      reason?: string;
      routeDescriptor?: RouteDescriptor | null;
    } = {},
  ): void {
    const fence = options.snapshot?.fence ?? this.ctx.buildFence(id);
    const entry: PendingIceEntry = {
      candidate,
      queuedAt: this.ctx.timers.now(),
      source: options.source ?? 'unknown',
      queueReason: options.reason ?? 'retry',
      fence,
      routeDescriptor: options.routeDescriptor ?? null,
      teacherShareSessionId: fence?.teacherShareSessionId ?? options.routeDescriptor?.teacherShareSessionId ?? null,
    };
    const queue = this.queues.get(id) ?? [];
    queue.push(entry);
    this.queues.set(id, queue);
  }

  // Entries that arrived before any fence existed take this one; entries of another fence keep theirs.
  bindQueueToFence(id: string, fence: AuthorityFence | null): void {
    for (const entry of this.queues.get(id) ?? []) entry.fence ??= fence;
  }

  getPendingIceCount = (id: string) => this.queues.get(id)?.length ?? 0;
  hasPendingIce = (id: string) => this.getPendingIceCount(id) > 0;
  deletePeerQueue = (id: string) => this.queues.delete(id);
  studentIds = () => [...this.queues.keys()];
  clear = () => this.queues.clear();

  // Applies what may be applied now; keeps what must wait; discards what belongs to an authority that is gone.
  async flushPendingIceCandidates(id: string): Promise<number> {
    const queue = this.queues.get(id);
    if (!queue || queue.length === 0) return 0;
    const fence = this.ctx.buildFence(id);
    if (fence) this.bindQueueToFence(id, fence);
    const kept: PendingIceEntry[] = [];
    let applied = 0;
    this.queues.set(id, kept);
    for (const entry of queue) {
      if (!this.routeMatches(id, entry)) {
        kept.push(entry);
        continue;
      }
      if (entry.fence && fence && !sameFence(entry.fence, fence)) {
        console.debug(`${TAG} Discarding queued native broadcast ICE for superseded authority fence:`, { id });
        continue;
      }
      const snapshot = this.reader.readExecutionSnapshot(id);
      if (snapshot.decision === 'queue-native') {
        kept.push(entry);
        if (snapshot.pendingGraceExpired) {
          this.fault(id, 'flushPendingNativeBroadcastIceCandidates:admission-timeout', 'true-unknown', snapshot);
        }
        continue;
      }
      if (snapshot.decision === 'drop-recently-removed') continue;
      if (snapshot.decision === 'deny-not-authoritative') {
        const reasonClass = snapshot.isCurrentTarget ? 'authority-missing' : 'authority-denied';
        this.fault(id, 'flushPendingNativeBroadcastIceCandidates:authority-denied', reasonClass, snapshot);
        continue;
      }
      if (await this.apply(id, entry, kept)) applied += 1;
    }
    if (kept.length === 0) this.queues.delete(id);
    return applied;
  }

  private async apply(id: string, entry: PendingIceEntry, kept: PendingIceEntry[]): Promise<boolean> {
    const sessionId = this.ctx.controller.getSessionId() ?? this.ctx.sessionId() ?? '';
    try {
      await this.ctx.controller.addIceCandidate(sessionId, id, entry.candidate);
      return true;
    } catch (error) {
      if (String(error instanceof Error ? error.message : error) !== `Broadcast peer ${id} not found`) throw error;
      // The peer went away between the decision and the call: judge again.
      const again = this.reader.readExecutionSnapshot(id);
      if (again.recentlyRemoved) return false;
      if (again.decision === 'deny-not-authoritative') {
        this.fault(id, 'flushPendingNativeBroadcastIceCandidates:not-found-after-authority-loss', undefined, again);
        return false;
      }
      kept.push(entry);
      this.fault(id, 'flushPendingNativeBroadcastIceCandidates:not-found-after-accept', 'true-unknown', again);
      return false;
    }
  }

  private routeMatches(id: string, entry: PendingIceEntry): boolean {
    const route = entry.routeDescriptor;
    if (!route) return true;
    const tuple = this.ctx.tuple(id);
    if (!tuple) return false;
    if (route.teacherShareSessionId && route.teacherShareSessionId !== tuple.teacherShareSessionId) return false;
    return !route.authorityOwnerId || route.authorityOwnerId === tuple.authorityOwnerId;
  }

  private fault(
    id: string,
    source: string,
    reasonClass: Parameters<NativeAuthorityResync['notifyFault']>[0]['reasonClass'],
    snapshot: ExecutionSnapshot,
  ): void {
    this.resync.notifyFault({ studentId: id, source, reasonClass, snapshot, fallbackPossible: true });
  }
}
