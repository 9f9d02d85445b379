// The timers that turn a dying path into a clean-up, a restart or a request for a fresh offer, each armed under
// the explicit clean-up gate: a timer remembers the gate generation it was armed in and does nothing if the gate
// moved since or a clean-up is running. At most one timer of each kind per key. Page thread; time injected.
import type { ExplicitCleanupGate } from '../peers/explicitCleanupGate';
import type { Timers } from '../../services/http/timers';
import {
  DISCONNECT_GRACE_PERIOD_MS,
  ICE_RESTART_DELAY_MS,
  STALE_ANSWER_THRESHOLD,
  STALE_ANSWER_WINDOW_MS,
  TEACHER_RECOVERY_REQUEST_RETRY_MS,
  TEACHER_REQUEST_OFFER_DEBOUNCE_MS,
  TRACK_ENDED_CLEANUP_DELAY_MS,
} from './timing';

export class GatedTimers {
  private readonly tables = new Map<string, Map<string, unknown>>();

  constructor(
    private readonly timers: Timers,
    private readonly gate: ExplicitCleanupGate,
  ) {}

  // Arms `table`/`key` unless already armed; returns false when it was.
  arm(table: string, key: string, ms: number, fire: () => void): boolean {
    const entries = this.table(table);
    if (entries.has(key)) return false;
    const generation = this.gate.getGeneration();
    const handle = this.timers.setTimeout(() => {
      entries.delete(key);
      if (this.gate.getGeneration() !== generation || this.gate.isActive()) return;
      fire();
    }, ms);
    entries.set(key, handle);
    return true;
  }

  cancel(table: string, key: string): void {
    const entries = this.table(table);
    if (!entries.has(key)) return;
    this.timers.clearTimeout(entries.get(key));
    entries.delete(key);
  }

  has = (table: string, key: string) => this.table(table).has(key);

  clearTable(table: string): void {
    for (const key of [...this.table(table).keys()]) this.cancel(table, key);
  }

  clearAll(): void {
    for (const table of [...this.tables.keys()]) this.clearTable(table);
  }

  // The number of armed timers, by table (empty tables left out).
  sizes(): Record<string, number> {
    return Object.fromEntries([...this.tables].filter(([, m]) => m.size > 0).map(([name, m]) => [name, m.size]));
  }

  private table(name: string): Map<string, unknown> {
    let entries = this.tables.get(name);
    if (!entries) this.tables.set(name, (entries = new Map()));
    return entries;
  }
}

export const TRACK_ENDED = 'pendingTrackEndedCleanupTimeout';
export const DISCONNECT = 'disconnectTimers';
export const ICE_RESTART = 'iceRestartTimers';
export const DEFERRED_CLEANUP = 'pendingCleanupTimeouts';
export const REQUEST_RETRY = 'teacherRequestOfferRetryTimers';

export interface PathState {
  connectionState: string;
  iceConnectionState: string;
  dataChannelState: string | null;
}

// Peer-connection recovery: the disconnect grace, the ICE restart delay and the deferred participant clean-up.
export class PathRecovery {
  private readonly deferredOnce = new Set<string>();

  constructor(
    private readonly gated: GatedTimers,
    private readonly actions: {
      pathState(peerKey: string): PathState | null;
      // True when the path rides out a disconnect without a grace timer (realtime mode or switch).
      holdsDisconnect?(peerKey: string): boolean;
      // How long recent receive evidence still holds a disconnect of the path (0: not held).
      disconnectHoldMs?(peerKey: string): number;
      cleanParticipant(participantId: string, reason: string): void;
      handleIceConnectionFailure(participantId: string, state: string, peerKey: string): void;
    },
  ) {}

  onConnectionState(participantId: string, peerKey: string, state: string): void {
    if (state === 'connected') return this.gated.cancel(DISCONNECT, peerKey);
    if (state !== 'disconnected' || this.actions.holdsDisconnect?.(peerKey)) return;
    // Evidence postpones the grace, it does not replace it: a path still down when the hold ends is looked at
    // again, or it would stay half-open and the next offer would be applied to it.
    const heldMs = this.actions.disconnectHoldMs?.(peerKey) ?? 0;
    if (heldMs > 0) {
      this.gated.arm(DISCONNECT, peerKey, heldMs, () => {
        const path = this.actions.pathState(peerKey);
        if (path) this.onConnectionState(participantId, peerKey, path.connectionState);
      });
      return;
    }
    this.gated.arm(DISCONNECT, peerKey, DISCONNECT_GRACE_PERIOD_MS, () => {
      const path = this.actions.pathState(peerKey);
      if (!path) return;
      const alive =
        path.connectionState === 'connected' ||
        path.dataChannelState === 'open' ||
        path.iceConnectionState === 'connected' ||
        path.iceConnectionState === 'completed';
      if (alive) return;
      this.actions.cleanParticipant(
        participantId,
        peerKey.startsWith('recv-') ? 'recv_grace_expired' : 'send_grace_expired',
      );
    });
  }

  onIceState(participantId: string, peerKey: string, state: string): void {
    if (state === 'connected' || state === 'completed') return this.gated.cancel(ICE_RESTART, peerKey);
    if (state === 'failed') {
      this.gated.cancel(ICE_RESTART, peerKey);
      return this.actions.handleIceConnectionFailure(participantId, state, peerKey);
    }
    if (state !== 'disconnected') return;
    this.gated.arm(ICE_RESTART, peerKey, ICE_RESTART_DELAY_MS, () => {
      const ice = this.actions.pathState(peerKey)?.iceConnectionState;
      if (ice === 'connected' || ice === 'completed') return;
      this.actions.handleIceConnectionFailure(participantId, ice ?? state, peerKey);
    });
  }

  // Runs the participant's clean-up again later with ":recovery-deferred"; a clean-up is deferred once only.
  deferCleanup(participantId: string, reason: string, delayMs: number): boolean {
    if (reason.endsWith(':recovery-deferred') || this.deferredOnce.has(participantId)) return false;
    this.deferredOnce.add(participantId);
    return this.gated.arm(DEFERRED_CLEANUP, participantId, delayMs, () => {
      this.deferredOnce.delete(participantId);
      this.actions.cleanParticipant(participantId, `${reason}:recovery-deferred`);
    });
  }

  forget(participantId: string): void {
    this.deferredOnce.delete(participantId);
  }
}

// A student's offer requests to its teacher: debounced per channel, retried once with "_retry".
export class TeacherRecoveryRequests {
  private readonly lastRequestedAt = new Map<string, number>();

  constructor(
    private readonly timers: Timers,
    private readonly gated: GatedTimers,
    private readonly actions: {
      send(teacherId: string, reason: string, channel: string): void;
      // True when the path came up by itself and the retry is not needed.
      pathRecovered(teacherId: string, channel: string): boolean;
      log(message: string, details: Record<string, unknown>): void;
    },
  ) {}

  request(
    teacherId: string,
    reason: string,
    channel: 'send' | 'recvVideo',
  ): 'dispatched' | 'debounced' | 'max-retries' {
    const key = `${teacherId}:${channel}`;
    if (reason.includes('_retry_retry')) {
      this.actions.log('Stopping teacher recovery offer retry loop after max retries', { teacherId, reason, channel });
      return 'max-retries';
    }
    const last = this.lastRequestedAt.get(key);
    const now = this.timers.now();
    if (last !== undefined && now - last < TEACHER_REQUEST_OFFER_DEBOUNCE_MS) {
      this.actions.log('Debouncing teacher recovery REQUEST_OFFER to avoid loop amplification', { teacherId, channel });
      return 'debounced';
    }
    this.lastRequestedAt.set(key, now);
    this.actions.send(teacherId, reason, channel);
    if (!reason.endsWith('_retry')) {
      this.gated.cancel(REQUEST_RETRY, key);
      this.gated.arm(REQUEST_RETRY, key, TEACHER_RECOVERY_REQUEST_RETRY_MS, () => {
        if (this.actions.pathRecovered(teacherId, channel)) return;
        this.request(teacherId, `${reason}_retry`, channel);
      });
    }
    return 'dispatched';
  }

  clear(): void {
    this.lastRequestedAt.clear();
  }
}

// Answers that arrive for an offer no longer current; enough of them in the window make the path stormed.
export class StaleAnswerTracker {
  private readonly byKey = new Map<string, number[]>();

  constructor(private readonly now: () => number) {}

  record(peerKey: string): boolean {
    const now = this.now();
    const recent = (this.byKey.get(peerKey) ?? []).filter((at) => now - at < STALE_ANSWER_WINDOW_MS);
    recent.push(now);
    this.byKey.set(peerKey, recent);
    return recent.length >= STALE_ANSWER_THRESHOLD;
  }

  clear(): void {
    this.byKey.clear();
  }

  size = () => this.byKey.size;
}

export { TRACK_ENDED_CLEANUP_DELAY_MS };
