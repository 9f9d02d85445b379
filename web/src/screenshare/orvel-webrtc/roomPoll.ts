// The room poll of a teacher's running share: every tick it closes the send paths of former targets and brings the
// native broadcast's quality preset up to date, and after the teacher has been alone in the room for a while it
// reports solo mode (and leaves it when someone joins). The students' receive and native polling triggers run on the
// teacher's one-second round, which also runs while nothing is shared. Page thread; timers injected.
import type { Timers } from '../../services/http/timers';
import type { RoomView } from '../native-broadcast';
import type { OrvelHost } from './collaborators';
import { sendKey } from '../peers/peerKeys';
import {
  ROOM_POLL_INTERVAL_MS,
  SEND_MAX_SETTLE_MS,
  SEND_PROGRESS_STALL_GRACE_MS,
  SOLO_MODE_TRANSITION_DELAY_MS,
} from './timing';

export interface RoomPollDeps {
  timers: Timers;
  room(): RoomView;
  reportShareState(state: { isSharing: boolean; soloMode: boolean }): void;
  // A sharing teacher's native broadcast takes the quality preset its targets and statistics call for now.
  reapplyBroadcastQuality?(): void;
  log?: Pick<Console, 'warn'>;
}

export class RoomPoll {
  private handle: unknown = null;
  private soloSince: number | null = null;
  private solo = false;
  private readonly staleLogged = new Set<string>();

  constructor(
    private readonly host: OrvelHost,
    private readonly deps: RoomPollDeps,
  ) {}

  isRunning = () => this.handle !== null;
  isSoloMode = () => this.solo;
  clearSoloMode(): void {
    this.solo = false;
  }

  start(): void {
    if (this.handle !== null) return;
    const tick = () => {
      this.handle = this.deps.timers.setTimeout(tick, ROOM_POLL_INTERVAL_MS);
      this.poll();
    };
    this.handle = this.deps.timers.setTimeout(tick, ROOM_POLL_INTERVAL_MS);
  }

  stop(): void {
    if (this.handle !== null) this.deps.timers.clearTimeout(this.handle);
    this.handle = null;
    this.soloSince = null;
  }

  private poll(): void {
    const { host } = this;
    if (!host.isTeacher()) {
      this.checkStudentSendPath();
      return;
    }
    if (!host.isSharing()) return;
    host.closeSendPathsOfFormerTargets();
    if (host.nativeOn()) this.deps.reapplyBroadcastQuality?.();
    const others = this.deps.room().clientIds.filter((id) => id !== host.clientId());
    if (this.solo && others.length > 0) {
      this.solo = false;
      this.soloSince = null;
      if (!host.nativeOn()) this.deps.reportShareState({ isSharing: true, soloMode: false });
      return;
    }
    if (others.length > 0) {
      this.soloSince = null;
      return;
    }
    const now = this.deps.timers.now();
    this.soloSince ??= now;
    if (!this.solo && now - this.soloSince >= SOLO_MODE_TRANSITION_DELAY_MS) {
      this.solo = true;
      this.deps.reportShareState({ isSharing: true, soloMode: true });
    }
  }

  // A stale send path is only logged: the teacher's offer request rebuilds it, and a rebuild from both sides would
  // race.
  private checkStudentSendPath(): void {
    const teacherId = this.deps.room().hostId;
    if (!teacherId) return;
    const key = sendKey(teacherId);
    const { tables } = this.host;
    const pc = tables.peerConnections.get(key);
    if (!pc) return;
    const rebuilt = tables.sendRecoveryWarmupAt.get(key) ?? null;
    const answered = tables.lastAnswerAppliedAt.get(key) ?? null;
    const health = sendPathHealth({
      connectionState: pc.connectionState,
      iceState: pc.iceConnectionState,
      dataChannelState: tables.dataChannels.get(key)?.readyState ?? null,
      now: this.deps.timers.now(),
      lastRebuildOrAnswerAt: rebuilt === null && answered === null ? null : Math.max(rebuilt ?? 0, answered ?? 0),
      lastTransportProgressAt: tables.lastSendTransportProgressAt.get(key) ?? null,
    });
    // The uplink's milestones for the teacher's startup ledger: up, or failed for good.
    const dataChannelOpen = tables.dataChannels.get(key)?.readyState === 'open';
    if (pc.connectionState === 'connected' || dataChannelOpen)
      this.host.reportUplinkMilestone(teacherId, 'streaming_active');
    else if (pc.connectionState === 'failed')
      this.host.reportUplinkMilestone(teacherId, 'startup_failed', 'send_path_failed');
    if (health === 'stale' && !this.staleLogged.has(key)) {
      this.staleLogged.add(key);
      this.deps.log?.warn("[OrvelWebRTCService] Stale send path; waiting for the teacher's offer request", {
        teacherId,
        connectionState: pc.connectionState,
      });
    } else if (health !== 'stale') {
      this.staleLogged.delete(key);
    }
  }
}

// A student's send path to its teacher as the room poll sees it: up, still settling after a rebuild, an answer or
// recent transport progress, or stale (then the student waits for its teacher's offer request).
export interface SendPathFacts {
  connectionState: string;
  iceState: string;
  dataChannelState: string | null;
  now: number;
  lastRebuildOrAnswerAt: number | null;
  lastTransportProgressAt: number | null;
}

export function sendPathHealth(f: SendPathFacts): 'healthy' | 'settling' | 'stale' {
  if (f.connectionState === 'connected' || f.connectionState === 'new') return 'healthy';
  if (f.iceState === 'connected' || f.iceState === 'completed') return 'healthy';
  if (f.connectionState === 'connecting') {
    if (f.dataChannelState === 'open') return 'healthy';
    if (f.lastRebuildOrAnswerAt !== null && f.now - f.lastRebuildOrAnswerAt < SEND_MAX_SETTLE_MS) return 'settling';
    if (f.lastTransportProgressAt !== null && f.now - f.lastTransportProgressAt < SEND_PROGRESS_STALL_GRACE_MS)
      return 'settling';
  }
  return 'stale';
}
