// The teacher's watch over each student's thumbnail pictures: a student whose pictures stop becomes suspect, then
// recovering, and recovery escalates (a quality nudge, a superseding receive context, hard re-offers) until a
// picture comes back or the student is marked offline; students missing from the grid are reconciled and, after
// 30 s, reported. One round runs per call with the time and the actions handed in; no timer of its own.
import type { ReceiveSeed } from '../receive-context/envelope';

const TAG = '[MonitoringService]';
const NOMINAL_INTERVAL_MS = 1_500;
const RECOVERING_FLOOR_MS = 4_000;
const ATTEMPT_FLOOR_MS = 5_000;
const LEVEL_BACKOFF_MS = [0, 3_000, 5_000, 8_000];
const EXHAUSTED_RETRY_MS = 30_000;
const MINT_WINDOW_MS = 10_000;
const MINT_CAP = 3;
const RECONCILE_AFTER_MS = 10_000;
const RECONCILE_EVERY_MS = 30_000;
export const SCREEN_MISSING_AFTER_MS = 30_000;
const ROUND_GAP_LIMIT_MS = 60_000;
export const SHARE_TRANSITION_GRACE_MS = 30_000;

export type LivenessHealth = 'healthy' | 'suspect' | 'recovering' | 'offline';

export interface LivenessActions {
  canNudge(): boolean;
  nudge(id: string): void;
  redeliverSuperseding(id: string, seed: ReceiveSeed): void;
  hardReoffer(id: string, seed: ReceiveSeed): void;
  canReachOverDataChannel(id: string): boolean;
  shouldSuppressRecovery(id: string): boolean;
  getRoomStudentIds(): string[];
  reconcileLane(id: string): string;
  // A new thumbnail-only seed of a new epoch, committed, or null when none can be built.
  mintSupersedingSeed(reason: string): ReceiveSeed | null;
}

export interface LivenessDeps {
  // Whether the watch runs: the class runs, the teacher watches the thumbnail grid and no return is pending.
  active(): boolean;
  report(event: { cause: string; clientId: string; message?: string }): void;
  log: Pick<Console, 'info' | 'warn'>;
}

interface StudentLiveness {
  lastSampleAt: number;
  // The last picture itself: the sample time may be moved forward by a grace, the picture's time is not.
  lastFrameAt: number;
  ema: number | null;
  health: LivenessHealth;
  reason: string | null;
  sinceMs: number | null;
  level: number;
  attemptsAtLevel: number;
  lastAttemptAt: number | null;
}

interface Missing {
  accumulatedMs: number;
  open: boolean;
  kind: 'lane_absent' | 'frame_stall';
}

const isStudentId = (id: string) => /^(student-|special-room-)/.test(id);

export class ThumbnailLivenessWatchdog {
  private readonly students = new Map<string, StudentLiveness>();
  private readonly mints: { at: number; seed: ReceiveSeed }[] = [];
  private mintCapReported = false;
  private readonly laneMissingSince = new Map<string, number>();
  private readonly lastReconcileAt = new Map<string, number>();
  private readonly missing = new Map<string, Missing>();
  private lastRoundAt: number | null = null;
  private shareTransitionGrace: { startedAt: number; until: number; reason: string } | null = null;
  private wasActive = true;
  private readonly l3Reported = new Set<string>();

  constructor(private readonly deps: LivenessDeps) {}

  // ---- samples

  noteSample(clientId: string, at: number): void {
    const entry = this.students.get(clientId);
    if (!entry) {
      this.students.set(clientId, {
        lastSampleAt: at,
        lastFrameAt: at,
        ema: null,
        health: 'healthy',
        reason: 'fresh-receipt',
        sinceMs: at,
        level: 0,
        attemptsAtLevel: 0,
        lastAttemptAt: null,
      });
      return;
    }
    const interval = at - entry.lastFrameAt;
    if (interval > 0 && (entry.ema === null || interval <= Math.max(4 * NOMINAL_INTERVAL_MS, 3 * entry.ema))) {
      entry.ema = entry.ema === null ? interval : entry.ema * 0.7 + interval * 0.3;
    }
    entry.lastSampleAt = at;
    entry.lastFrameAt = at;
    if (entry.health === 'offline') this.deps.report({ cause: 'liveness_recovered', clientId });
    entry.level = 0;
    entry.attemptsAtLevel = 0;
    entry.lastAttemptAt = null;
    this.transition(clientId, entry, 'healthy', 'fresh-receipt', at);
  }

  forget(clientId: string | null): void {
    if (clientId === null) {
      this.students.clear();
      return;
    }
    this.students.delete(clientId);
  }

  getHealth(clientId: string) {
    const entry = this.students.get(clientId);
    return {
      health: entry?.health ?? 'healthy',
      reason: entry?.reason ?? null,
      recoveryLevel: entry?.level ?? 0,
      sinceMs: entry?.sinceMs ?? null,
    };
  }

  private transition(id: string, entry: StudentLiveness, health: LivenessHealth, reason: string, now: number): void {
    if (entry.health !== health) {
      this.deps.log.info(`${TAG} THUMBNAIL_LIVENESS_TRANSITION`, {
        clientId: id,
        from: entry.health,
        to: health,
        reason,
      });
      entry.sinceMs = now;
    }
    entry.health = health;
    entry.reason = reason;
  }

  // The teacher's share started or stopped: pictures pause while the students' uplinks follow, so for 30 s a
  // student whose last picture is older than the change is not judged on it.
  noteShareTransitionGrace(now: number, reason: string): void {
    this.shareTransitionGrace = { startedAt: now, until: now + SHARE_TRANSITION_GRACE_MS, reason };
    this.deps.log.info(`${TAG} THUMBNAIL_LIVENESS_SHARE_TRANSITION_GRACE`, {
      reason,
      until: now + SHARE_TRANSITION_GRACE_MS,
    });
  }

  private applyShareTransitionGrace(now: number): void {
    const grace = this.shareTransitionGrace;
    if (!grace) return;
    if (now >= grace.until) {
      this.shareTransitionGrace = null;
      return;
    }
    for (const entry of this.students.values()) {
      if (entry.lastFrameAt < grace.startedAt) entry.lastSampleAt = now;
    }
  }

  // ---- the round

  runRound(now: number, actions: LivenessActions): void {
    const gap = this.lastRoundAt === null ? 0 : now - this.lastRoundAt;
    this.lastRoundAt = now;
    if (!this.deps.active()) {
      this.wasActive = false;
      return;
    }
    if (!this.wasActive) {
      this.wasActive = true;
      for (const [id, entry] of this.students) {
        entry.lastSampleAt = now;
        if (entry.health !== 'recovering') this.transition(id, entry, 'healthy', 'watchdog-reactivation-grace', now);
      }
      return;
    }
    const room = actions.getRoomStudentIds().filter(isStudentId);
    const inRoom = new Set(room);
    this.reconcileRoster(now, room, actions);
    this.applyShareTransitionGrace(now);
    for (const [id, entry] of this.students) this.judge(id, entry, now, inRoom, actions);
    this.trackMissing(gap, room, inRoom);
  }

  private reconcileRoster(now: number, room: string[], actions: LivenessActions): void {
    for (const id of [...this.laneMissingSince.keys()]) {
      if (!room.includes(id) || this.students.has(id)) this.laneMissingSince.delete(id);
    }
    for (const id of room) {
      if (this.students.has(id)) continue;
      const since = this.laneMissingSince.get(id) ?? now;
      this.laneMissingSince.set(id, since);
      if (now - since < RECONCILE_AFTER_MS) continue;
      if (now - (this.lastReconcileAt.get(id) ?? -Infinity) < RECONCILE_EVERY_MS) continue;
      const result = actions.reconcileLane(id);
      if (result === 'throttled') continue;
      this.lastReconcileAt.set(id, now);
      if (result !== 'recv-alive' && result !== 'legacy-share-fallback') {
        this.deps.log.info(`${TAG} ROSTER_LANE_RECONCILE_ATTEMPTED`, { clientId: id, result });
      }
    }
  }

  private judge(id: string, entry: StudentLiveness, now: number, inRoom: Set<string>, actions: LivenessActions) {
    if (actions.shouldSuppressRecovery(id)) {
      this.transition(id, entry, 'healthy', 'adapter-receiver-health', now);
      return;
    }
    const age = now - entry.lastSampleAt;
    const expected = Math.max(NOMINAL_INTERVAL_MS, entry.ema ?? 0);
    if (age <= 2 * expected) {
      if (entry.health !== 'healthy' && entry.health !== 'offline') this.transition(id, entry, 'healthy', 'fresh', now);
      return;
    }
    if (age <= Math.max(RECOVERING_FLOOR_MS, 3.5 * expected)) {
      if (entry.health === 'healthy') this.transition(id, entry, 'suspect', 'frame-stall-suspect', now);
      return;
    }
    this.recover(id, entry, now, inRoom, actions);
  }

  private recover(id: string, entry: StudentLiveness, now: number, inRoom: Set<string>, actions: LivenessActions) {
    const exhausted = entry.level === 3 && entry.attemptsAtLevel >= 2;
    if (exhausted) {
      if (inRoom.has(id)) {
        if (entry.reason !== 'offline-gated-present') {
          this.deps.log.info(`${TAG} THUMBNAIL_LIVENESS_OFFLINE_GATED_PRESENT`, { clientId: id });
        }
        this.transition(id, entry, 'recovering', 'offline-gated-present', now);
      } else if (entry.health !== 'offline') {
        this.transition(id, entry, 'offline', 'recovery-exhausted', now);
        this.deps.log.warn(`${TAG} THUMBNAIL_LIVENESS_OFFLINE`, { clientId: id });
        this.deps.report({ cause: 'liveness_offline', clientId: id });
      }
      if (now - (entry.lastAttemptAt ?? -Infinity) < EXHAUSTED_RETRY_MS) return;
      this.deps.log.info(`${TAG} THUMBNAIL_LIVENESS_OFFLINE_RETRY`, { clientId: id });
      this.attempt(id, entry, 3, now, actions);
      return;
    }
    if (entry.lastAttemptAt !== null) {
      const wait = Math.max(ATTEMPT_FLOOR_MS, LEVEL_BACKOFF_MS[entry.level] ?? 0);
      if (now - entry.lastAttemptAt < wait) {
        this.transition(id, entry, 'recovering', `frame-stall-l${entry.level}-backoff`, now);
        return;
      }
    }
    let level = entry.level === 0 ? (actions.canNudge() ? 1 : 2) : Math.min(3, entry.level + 1);
    if (level === 1 && !actions.canReachOverDataChannel(id)) {
      this.deps.log.info(`${TAG} THUMBNAIL_LIVENESS_L1_FALLBACK_TO_SIGNALING`, { clientId: id });
      level = 2;
    }
    this.attempt(id, entry, level, now, actions);
  }

  private attempt(id: string, entry: StudentLiveness, level: number, now: number, actions: LivenessActions) {
    let seed: ReceiveSeed | null = null;
    if (level >= 2) {
      const minted = this.seedFor(now, actions);
      if (typeof minted === 'string') {
        this.transition(id, entry, 'recovering', minted, now);
        return;
      }
      seed = minted;
    }
    if (level === entry.level) entry.attemptsAtLevel += 1;
    else entry.attemptsAtLevel = 1;
    entry.level = level;
    entry.lastAttemptAt = now;
    this.transition(id, entry, 'recovering', `frame-stall-l${level}`, now);
    if (level === 1) actions.nudge(id);
    else if (level === 2) actions.redeliverSuperseding(id, seed!);
    else {
      actions.hardReoffer(id, seed!);
      const key = `${id}:${seed!.epoch}`;
      if (!this.l3Reported.has(key)) {
        this.l3Reported.add(key);
        this.deps.report({ cause: 'recovery_l3_reoffer', clientId: id });
      }
    }
  }

  // A superseding seed within the mint cap, the last one reused at the cap, or why there is none.
  private seedFor(now: number, actions: LivenessActions): ReceiveSeed | 'l-mint-capped' | 'l-mint-unavailable' {
    while (this.mints.length > 0 && now - this.mints[0]!.at >= MINT_WINDOW_MS) this.mints.shift();
    if (this.mints.length < MINT_CAP) {
      const seed = actions.mintSupersedingSeed('liveness-recovery:frame-stall');
      if (!seed) return 'l-mint-unavailable';
      this.mints.push({ at: now, seed });
      this.lastMint = { at: now, seed };
      return seed;
    }
    if (this.lastMint && now - this.lastMint.at <= MINT_WINDOW_MS) {
      this.deps.log.info(`${TAG} THUMBNAIL_LIVENESS_CAPPED_SEED_REUSED`, { epoch: this.lastMint.seed.epoch });
      return this.lastMint.seed;
    }
    if (!this.mintCapReported) {
      this.mintCapReported = true;
      this.deps.report({ cause: 'recovery_rate_capped', clientId: '' });
    }
    return 'l-mint-capped';
  }

  private lastMint: { at: number; seed: ReceiveSeed } | null = null;

  // Forgets the minted seeds, as when the teacher's seed is invalidated.
  forgetSeeds(): void {
    this.lastMint = null;
  }

  private trackMissing(gap: number, room: string[], inRoom: Set<string>): void {
    const counted = gap > 0 && gap <= ROUND_GAP_LIMIT_MS ? gap : 0;
    for (const [id, episode] of [...this.missing]) {
      if (inRoom.has(id)) continue;
      if (episode.open) {
        this.deps.report({
          cause: 'screen_missing_resolved',
          clientId: id,
          message: 'Student left the room while the screen was missing',
        });
      }
      this.missing.delete(id);
    }
    for (const id of room) {
      const entry = this.students.get(id);
      const kind = !entry
        ? 'lane_absent'
        : entry.health === 'recovering' || entry.health === 'offline'
          ? 'frame_stall'
          : null;
      const episode = this.missing.get(id);
      if (!kind) {
        if (episode?.open) {
          this.deps.report({
            cause: 'screen_missing_resolved',
            clientId: id,
            message: 'Student screen back on teacher grid',
          });
        }
        this.missing.delete(id);
        continue;
      }
      const current = episode ?? { accumulatedMs: 0, open: false, kind };
      if (episode) current.accumulatedMs += counted;
      current.kind = kind;
      this.missing.set(id, current);
      if (!current.open && current.accumulatedMs >= SCREEN_MISSING_AFTER_MS) {
        current.open = true;
        this.deps.report({
          cause: 'screen_missing',
          clientId: id,
          message: 'Student screen missing on teacher grid beyond the self-recovery window',
        });
      }
    }
  }
}
