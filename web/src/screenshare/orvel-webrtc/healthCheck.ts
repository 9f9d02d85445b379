// The teacher's connection health check: every ten seconds, participants whose paths failed or closed and students
// shown without a receive path or stream are cleaned up; a path that only just connected, or whose video is live,
// is left alone. With the native broadcast only stale shown streams go. Page thread; time injected.
import type { Timers } from '../../services/http/timers';
import { participantOfKey } from '../peers/peerKeys';
import type { PathTables } from './pathTables';
import { CONNECTION_HEALTH_CHECK_INTERVAL_MS } from './timing';

export const HEALTH_CHECK_CONNECT_GRACE_MS = 5_000;
const DEAD = ['failed', 'closed'];
const isStudentLike = (id: string) => /^(student-|special-room-)/.test(id);

export interface HealthCheckHost {
  tables: PathTables;
  timers: Timers;
  nativeOn(): boolean;
  explicitCleanupActive(): boolean;
  roomClientIds(): string[];
  connectedSince(peerKey: string): number | null;
  cleanParticipant(participantId: string, reason: string): void;
}

export class ConnectionHealthCheck {
  private handle: unknown = null;

  constructor(private readonly host: HealthCheckHost) {}

  start(): void {
    if (this.handle !== null) return;
    const tick = () => {
      this.handle = this.host.timers.setTimeout(tick, CONNECTION_HEALTH_CHECK_INTERVAL_MS);
      this.check();
    };
    this.handle = this.host.timers.setTimeout(tick, CONNECTION_HEALTH_CHECK_INTERVAL_MS);
  }

  stop(): void {
    if (this.handle !== null) this.host.timers.clearTimeout(this.handle);
    this.handle = null;
  }

  isRunning = () => this.handle !== null;

  check(): string[] {
    const { tables } = this.host;
    if (this.host.nativeOn()) {
      const present = new Set(this.host.roomClientIds());
      for (const id of [...tables.activeStreams])
        if (isStudentLike(id) && !present.has(id)) tables.activeStreams.delete(id);
      return [];
    }
    const suspects = new Set<string>();
    for (const [key, pc] of tables.peerConnections) {
      if (DEAD.includes(pc.connectionState) || DEAD.includes(pc.iceConnectionState))
        suspects.add(participantOfKey(key));
    }
    for (const id of tables.activeStreams) {
      if (!isStudentLike(id)) continue;
      const current = tables.receiveKeys(id)[0];
      if (!tables.peerConnections.has(current) || !tables.remoteStreams.has(id)) suspects.add(id);
    }
    const cleaned: string[] = [];
    for (const id of suspects) {
      if (!id || this.host.explicitCleanupActive() || (isStudentLike(id) && this.spared(id))) continue;
      this.host.cleanParticipant(id, 'health_check_failed');
      cleaned.push(id);
    }
    return cleaned;
  }

  // A student whose receive path only just connected, or whose video is live, is given time.
  private spared(id: string): boolean {
    const { tables } = this.host;
    const key = tables.receiveKeys(id)[0];
    const pc = tables.peerConnections.get(key);
    const since = this.host.connectedSince(key);
    const connected =
      pc?.connectionState === 'connected' || ['connected', 'completed'].includes(pc?.iceConnectionState ?? '');
    if (connected && since !== null && this.host.timers.now() - since < HEALTH_CHECK_CONNECT_GRACE_MS) return true;
    const video = tables.remoteStreams
      .get(id)
      ?.getTracks()
      .find((track) => track.kind === 'video');
    return video?.readyState === 'live' && !video.muted;
  }
}
