// `NativeBroadcastStatsMonitor`: samples the teacher's native broadcast every 10 s, reports its performance through a
// breach gate, reads diagnostics when peers look missing or unhealthy and recovers those students one by one.
// Page thread; time injected.
import type { Timers } from '../../services/http/timers';
import type { EventLog } from '../../services/network/networkLog';
import { pick } from '../../services/network/shareNetworkFeedback';
import type { BroadcastStats, BroadcastSummary } from './normalize';

const TAG = '[OrvelWebRTCService]';
const MODULE = 'OrvelWebRTCService';

export const STATS_SAMPLE_INTERVAL_MS = 10_000;
export const PERF_BREACH_REPEAT_MS = 300_000;
export const STARVED_RTT_MS = 220;
export const STARVED_BITRATE_BPS = 3_500_000;
export const VERBOSE_SNAPSHOT_INTERVAL_MS = 60_000;
export const DIAGNOSTICS_SHORT_INTERVAL_MS = 10_000;
export const DIAGNOSTICS_LONG_INTERVAL_MS = 60_000;
export const NETWORK_SAMPLE_STALE_MS = 45_000;
export const UNHEALTHY_OBSERVATION_MS = 30_000;
export const STALLED_FEEDBACK_MS = 30_000;
export const STALLED_DIAGNOSTICS_FRESH_MS = 25_000;
export const RECOVERY_COOLDOWN_MS = 15_000;
export const RECOVERY_CLAIM_FRESH_MS = 30_000;
export const RECOVERY_AWAIT_MS = 10_000;
export const REJOIN_CANCEL_WAIT_MS = 10_000;
export const AUTO_MODE_FRESH_MS = 20_000;

type Record_ = Record<string, unknown>;
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const round = (value: number, digits: number) => Math.round(value * 10 ** digits) / 10 ** digits;

// "breached" on the first degraded sample and every 300 s while degraded; "recovered" with the duration at the end.
export class PerfBreachGate {
  private degradedSince: number | null = null;
  private lastBreachAt: number | null = null;

  observe(degraded: boolean, now: number): { kind: 'breached' } | { kind: 'recovered'; durationMs: number } | null {
    if (!degraded) {
      if (this.degradedSince === null) return null;
      const durationMs = now - this.degradedSince;
      this.degradedSince = null;
      this.lastBreachAt = null;
      return { kind: 'recovered', durationMs };
    }
    this.degradedSince ??= now;
    if (this.lastBreachAt === null || now - this.lastBreachAt >= PERF_BREACH_REPEAT_MS) {
      this.lastBreachAt = now;
      return { kind: 'breached' };
    }
    return null;
  }

  reset(): void {
    this.degradedSince = null;
    this.lastBreachAt = null;
  }
}

// Who is recovering which student right now; shared by every road that recovers peers.
export class PeerRecoveryClaims {
  private readonly claims = new Map<string, { owner: string; startedAt: number }>();
  constructor(private readonly now: () => number) {}
  get = (id: string) => this.claims.get(id) ?? null;
  claim = (id: string, owner: string) => this.claims.set(id, { owner, startedAt: this.now() });
  release(id: string, owner: string): void {
    if (this.claims.get(id)?.owner === owner) this.claims.delete(id);
  }
  clear = () => this.claims.clear();
}

export interface StatsMonitorDeps {
  timers: Timers;
  log: EventLog;
  sessionId(): string | null;
  directTargets(): string[];
  getSummary(sessionId: string): Promise<BroadcastSummary>;
  getDiagnostics(sessionId: string): Promise<BroadcastSummary>;
  getStats(sessionId: string): Promise<BroadcastStats | null>;
  // The WebRTC service's missing-peer recovery: removes what is left of the peer and sets it up again.
  recoverMissingPeer(id: string, source: string): Promise<boolean>;
  isAutoQuality(): boolean;
  scheduleQualityRefresh(reason: string): void;
  feedback: {
    startSession(): void;
    reset(): void;
    suppressFailureForTeacherRejoin(): void;
    observe(stats: unknown, expectation?: { expectedStudentIds: string[]; stalledStudentIds?: string[] }): void;
  };
  noteRoomPerfBreach(): void;
  producerDroppedFrames(): number;
  claims: PeerRecoveryClaims;
}

interface Sample {
  at: number;
  framesPushed: number;
  bytesPushed: number;
}

export interface PeerHealth {
  missing: string[];
  unhealthy: string[];
  stalled: string[];
}

const isConnected = (state: unknown) => state === 'connected' || state === 'completed';

// Which targets have no peer, which have a peer that does not carry video, and which connected peers send nothing.
export function classifyPeers(targets: string[], peers: Record_[]): PeerHealth {
  const byId = new Map(peers.map((peer) => [text(pick(peer, 'peerId')) ?? '', peer]));
  const health: PeerHealth = { missing: [], unhealthy: [], stalled: [] };
  for (const id of targets) {
    const peer = byId.get(id);
    if (!peer) {
      health.missing.push(id);
      continue;
    }
    const pair = pick(peer, 'selectedCandidatePair') as Record_ | null | undefined;
    const bytesSent = (num(pick(peer, 'transportBytesSent')) ?? 0) + (num(pick(peer, 'outboundRtpBytesSent')) ?? 0);
    const firstFrame = num(pick(peer, 'firstFrameAtMs'));
    const connected = isConnected(pick(peer, 'connectionState')) && isConnected(pick(peer, 'iceConnectionState'));
    if (
      !connected ||
      pick(peer, 'remoteDescriptionSet') !== true ||
      !pair ||
      pick(pair, 'state') !== 'succeeded' ||
      bytesSent <= 0 ||
      firstFrame === null
    ) {
      health.unhealthy.push(id);
    }
    if (connected && (bytesSent <= 0 || firstFrame === null)) health.stalled.push(id);
  }
  return health;
}

export class NativeBroadcastStatsMonitor {
  private epoch = 0;
  private timer: unknown = null;
  private startedAt = 0;
  private previous: Sample | null = null;
  private lastStats: BroadcastStats | null = null;
  private lastStatsAt = 0;
  private readonly gate = new PerfBreachGate();
  private shareBreachCounted = false;
  private zeroFrameRun = 0;
  private starvedRun = 0;
  private noFramesLogged = false;
  private starvedLogged = false;
  private lastVerboseAt: number | null = null;
  private lastDiagnosticsAt: number | null = null;
  private lastStalledAt: number | null = null;
  private stalledIds: string[] = [];
  private readonly unhealthySince = new Map<string, number>();
  private readonly stalledSince = new Map<string, number>();
  private readonly lastRecoveryAt = new Map<string, number>();
  private pass: Promise<string[]> | null = null;
  private passCancelled = false;

  constructor(private readonly deps: StatsMonitorDeps) {}

  private now = () => this.deps.timers.now();

  startLogging(): void {
    this.stopTimer();
    this.resetCounters();
    this.deps.feedback.startSession();
    this.startedAt = this.now();
    const epoch = this.epoch;
    const tick = () => {
      if (epoch !== this.epoch) return;
      this.timer = this.deps.timers.setTimeout(tick, STATS_SAMPLE_INTERVAL_MS);
      void this.sample(epoch);
    };
    this.timer = this.deps.timers.setTimeout(tick, STATS_SAMPLE_INTERVAL_MS);
  }

  stopLogging(): void {
    this.epoch += 1;
    this.stopTimer();
    this.resetCounters();
    this.lastStats = null;
    this.lastRecoveryAt.clear();
    this.passCancelled = true;
    this.pass = null;
  }

  // The host's name for ending the monitor with the broadcast.
  stop = (reason: string) => {
    void reason;
    this.stopLogging();
  };

  isLogging = () => this.timer !== null;
  getLastStats = () => this.lastStats;

  async getStats(): Promise<BroadcastStats | null> {
    const sessionId = this.deps.sessionId();
    return sessionId ? this.deps.getStats(sessionId) : null;
  }

  async getDiagnostics(): Promise<BroadcastSummary | null> {
    const sessionId = this.deps.sessionId();
    if (!sessionId) return null;
    try {
      return await this.deps.getDiagnostics(sessionId);
    } catch (error) {
      console.error(`${TAG} Failed to get native teacher broadcast diagnostics:`, error);
      return null;
    }
  }

  resolveAutoModeFromStats<T extends string>(fallback: T): T | 'low' | 'medium' | 'high' {
    if (!this.lastStats || this.now() - this.lastStatsAt > AUTO_MODE_FRESH_MS) return fallback;
    const preset = pick(pick(this.lastStats, 'runtimeSummary'), 'effectiveQualityPreset');
    return preset === 'low' || preset === 'medium' || preset === 'high' ? preset : fallback;
  }

  private stopTimer(): void {
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private resetCounters(): void {
    this.previous = null;
    this.gate.reset();
    this.shareBreachCounted = false;
    this.zeroFrameRun = 0;
    this.starvedRun = 0;
    this.noFramesLogged = false;
    this.starvedLogged = false;
    this.lastVerboseAt = null;
    this.lastDiagnosticsAt = null;
    this.lastStalledAt = null;
    this.stalledIds = [];
    this.unhealthySince.clear();
    this.stalledSince.clear();
  }

  // ---- one sample

  private async sample(epoch: number): Promise<void> {
    const sessionId = this.deps.sessionId();
    if (!sessionId) return;
    let summary: BroadcastSummary;
    try {
      summary = await this.deps.getSummary(sessionId);
    } catch (error) {
      console.warn(`${TAG} Native teacher broadcast stats sample failed`, error);
      return;
    }
    if (epoch !== this.epoch) return;
    const stats = summary.stats;
    const now = this.now();
    const framesPushed = num(pick(stats, 'framesPushed')) ?? 0;
    const bytesPushed = num(pick(stats, 'bytesPushed')) ?? 0;
    const previous = this.previous;
    const framesDelta = previous ? framesPushed - previous.framesPushed : framesPushed;
    const elapsed = previous ? now - previous.at : 0;
    const approxFps = elapsed > 0 ? round((1000 * framesDelta) / elapsed, 2) : 0;
    const approxMbps = elapsed > 0 ? round((8 * (bytesPushed - previous!.bytesPushed)) / elapsed / 1000, 2) : 0;
    this.previous = { at: now, framesPushed, bytesPushed };

    const runtime = pick(stats, 'runtimeSummary');
    const rttMax = num(pick(runtime, 'rttMsMaxRecent'));
    const availableMin = num(pick(runtime, 'availableOutgoingBitrateMinRecent'));
    const starved =
      (rttMax !== null && rttMax >= STARVED_RTT_MS) || (availableMin !== null && availableMin < STARVED_BITRATE_BPS);
    const noFrames = framesDelta <= 0;
    const degraded = noFrames || starved;
    const verdict = this.gate.observe(degraded, now);
    const perf = this.perfSummary(stats, summary, { approxFps, approxMbps, rttMax, availableMin });
    this.deps.log('warn', {
      module: MODULE,
      eventCode: 'TEACHER_SHARE_PERF_SAMPLE',
      message: JSON.stringify(perf),
      sinks: { backend: verdict?.kind === 'breached' ? 'log' : 'none' },
    });
    if (verdict?.kind === 'breached' && !this.shareBreachCounted) {
      this.shareBreachCounted = true;
      this.deps.noteRoomPerfBreach();
    }
    if (verdict?.kind === 'recovered') {
      this.deps.log('info', {
        module: MODULE,
        eventCode: 'TEACHER_SHARE_PERF_RECOVERED',
        message: `teacher share perf back to normal after ${Math.round(verdict.durationMs / 1000)}s`,
      });
    }
    this.startupFailures(noFrames, starved, now);
    this.verboseSnapshot(stats, now);

    this.lastStats = stats;
    this.lastStatsAt = now;
    if (this.deps.isAutoQuality()) this.deps.scheduleQualityRefresh('stats-sample');
    const targets = this.deps.directTargets();
    const stalledKnown = this.lastStalledAt !== null && now - this.lastStalledAt <= STALLED_DIAGNOSTICS_FRESH_MS;
    this.deps.feedback.observe(stats, {
      expectedStudentIds: targets,
      ...(stalledKnown ? { stalledStudentIds: this.stalledIds } : {}),
    });
    if (this.diagnosticsDue(stats, targets.length, { rttMax, availableMin }, now)) {
      await this.collectDiagnostics(epoch, targets);
    }
  }

  private perfSummary(
    stats: BroadcastStats,
    summary: BroadcastSummary,
    derived: { approxFps: number; approxMbps: number; rttMax: number | null; availableMin: number | null },
  ) {
    const runtime = pick(stats, 'runtimeSummary');
    const network = pick(stats, 'peerNetworkSummary');
    const worst = Array.isArray(pick(network, 'worstPeers')) ? (pick(network, 'worstPeers') as Record_[]) : [];
    const dash = (value: unknown) => (num(value) === null ? '-' : String(value));
    const rtts = (Array.isArray(pick(stats, 'peerDiagnostics')) ? (pick(stats, 'peerDiagnostics') as Record_[]) : [])
      .map((peer) => num(pick(pick(peer, 'selectedCandidatePair'), 'currentRoundTripTime')))
      .filter((value): value is number => value !== null)
      .map((seconds) => seconds * 1000)
      .sort((a, b) => a - b);
    return {
      droppedDeltaFrames: num(pick(stats, 'droppedDeltaFrames')) ?? 0,
      framesDroppedBeforeSendReady: num(pick(stats, 'framesDroppedBeforeSendReady')) ?? 0,
      producerDroppedFrames: this.deps.producerDroppedFrames(),
      lockWaitCount: num(pick(stats, 'lockWaitCount')) ?? 0,
      lockWaitMsSum: num(pick(stats, 'lockWaitMsSum')) ?? 0,
      lockWaitMsMax: num(pick(stats, 'lockWaitMsMax')) ?? 0,
      approxFps: derived.approxFps,
      approxMbps: derived.approxMbps,
      qualityPreset: pick(stats, 'qualityPreset') ?? null,
      connectedPeers: num(pick(stats, 'connectedPeerCount')) ?? 0,
      rttMsMaxRecent: derived.rttMax,
      availableOutgoingBitrateMinRecent: derived.availableMin,
      recentPliCount: num(pick(runtime, 'recentPliCount')) ?? 0,
      recentNackCount: num(pick(runtime, 'recentNackCount')) ?? 0,
      totalSendMbps: round(num(pick(network, 'totalSendMbps')) ?? 0, 2),
      lossPctMax: round(num(pick(network, 'lossPctMax')) ?? 0, 1),
      peerRttMsMedian: rtts.length > 0 ? rtts[Math.floor(rtts.length / 2)] : null,
      peerRttMsMax: rtts.length > 0 ? rtts[rtts.length - 1] : null,
      worstPeers: worst
        .map((peer) =>
          [
            pick(peer, 'peerId'),
            dash(pick(peer, 'sendKbps')),
            dash(pick(peer, 'lossPct')),
            dash(pick(peer, 'rttMs')),
          ].join(','),
        )
        .join(' '),
      framesPushed: num(pick(stats, 'framesPushed')) ?? 0,
      trackMode: summary.track_mode,
    };
  }

  private startupFailures(noFrames: boolean, starved: boolean, now: number): void {
    this.zeroFrameRun = noFrames ? this.zeroFrameRun + 1 : 0;
    this.starvedRun = !noFrames && starved ? this.starvedRun + 1 : 0;
    if (this.zeroFrameRun >= 2 && !this.noFramesLogged) {
      this.noFramesLogged = true;
      const seconds = Math.round((now - this.startedAt) / 1000);
      this.deps.log('warn', {
        module: MODULE,
        eventCode: 'TEACHER_BROADCAST_SEND_STARTUP_FAIL_NO_FRAMES_ENCODED',
        message: `Teacher broadcast active ${seconds}s but 0 frames encoded/pushed; nothing to deliver to students`,
      });
    }
    if (this.starvedRun >= 2 && !this.starvedLogged) {
      this.starvedLogged = true;
      this.deps.log('warn', {
        module: MODULE,
        eventCode: 'TEACHER_BROADCAST_SEND_DECODE_FAIL_BANDWIDTH_STARVED',
        message: "Teacher broadcast pushes frames but the students' links look starved",
      });
    }
  }

  private verboseSnapshot(stats: BroadcastStats, now: number): void {
    const runtime = pick(stats, 'runtimeSummary');
    const troubled =
      (num(pick(stats, 'failedPeerCount')) ?? 0) > 0 ||
      (num(pick(stats, 'disconnectedPeerCount')) ?? 0) > 0 ||
      (num(pick(stats, 'weakPeerCount')) ?? 0) > 0 ||
      (num(pick(runtime, 'recentFirCount')) ?? 0) > 0 ||
      (num(pick(runtime, 'recentPliCount')) ?? 0) > 0 ||
      (num(pick(runtime, 'recentNackCount')) ?? 0) > 0;
    if (!troubled && this.lastVerboseAt !== null && now - this.lastVerboseAt < VERBOSE_SNAPSHOT_INTERVAL_MS) return;
    this.lastVerboseAt = now;
    console.info(`${TAG} Native teacher broadcast stats JSON:`, JSON.stringify(stats));
  }

  // ---- diagnostics and recovery

  private diagnosticsDue(
    stats: BroadcastStats,
    targets: number,
    link: { rttMax: number | null; availableMin: number | null },
    now: number,
  ): boolean {
    const peers = num(pick(stats, 'peerCount')) ?? 0;
    const connected = num(pick(stats, 'connectedPeerCount')) ?? 0;
    const short = peers < targets || connected < targets;
    const interval = short ? DIAGNOSTICS_SHORT_INTERVAL_MS : DIAGNOSTICS_LONG_INTERVAL_MS;
    if (this.lastDiagnosticsAt !== null && now - this.lastDiagnosticsAt < interval) return false;
    const runtime = pick(stats, 'runtimeSummary');
    const networkSampleAt = num(pick(stats, 'lastNetworkSampleAtMs'));
    return (
      short ||
      (num(pick(stats, 'failedPeerCount')) ?? 0) > 0 ||
      (num(pick(stats, 'disconnectedPeerCount')) ?? 0) > 0 ||
      (num(pick(stats, 'weakPeerCount')) ?? 0) > 0 ||
      (num(pick(runtime, 'recentFirCount')) ?? 0) > 0 ||
      (num(pick(runtime, 'recentPliCount')) ?? 0) >= 3 ||
      (num(pick(runtime, 'recentNackCount')) ?? 0) >= 30 ||
      (link.rttMax !== null && link.rttMax >= STARVED_RTT_MS) ||
      (link.availableMin !== null && link.availableMin < STARVED_BITRATE_BPS) ||
      (networkSampleAt !== null && networkSampleAt > 0 && now - networkSampleAt > NETWORK_SAMPLE_STALE_MS)
    );
  }

  private async readHealth(epoch: number, targets: string[]): Promise<PeerHealth | null> {
    const diagnostics = await this.getDiagnostics();
    if (!diagnostics || epoch !== this.epoch) return null;
    const stats = diagnostics.stats;
    const peers = pick(stats, 'peerDiagnostics');
    if (!Array.isArray(peers) || peers.length !== (num(pick(stats, 'peerCount')) ?? -1)) return null;
    const health = classifyPeers(targets, peers as Record_[]);
    const now = this.now();
    for (const id of [...this.unhealthySince.keys()])
      if (!health.unhealthy.includes(id)) this.unhealthySince.delete(id);
    for (const id of health.unhealthy) if (!this.unhealthySince.has(id)) this.unhealthySince.set(id, now);
    for (const id of [...this.stalledSince.keys()]) if (!health.stalled.includes(id)) this.stalledSince.delete(id);
    for (const id of health.stalled) if (!this.stalledSince.has(id)) this.stalledSince.set(id, now);
    this.stalledIds = health.stalled.filter((id) => now - this.stalledSince.get(id)! >= STALLED_FEEDBACK_MS);
    this.lastStalledAt = now;
    return health;
  }

  private async collectDiagnostics(epoch: number, targets: string[]): Promise<void> {
    this.lastDiagnosticsAt = this.now();
    if (this.pass) return;
    const health = await this.readHealth(epoch, targets);
    if (!health || epoch !== this.epoch || this.pass) return;
    const now = this.now();
    const eligible = (id: string) => {
      const last = this.lastRecoveryAt.get(id);
      const claim = this.deps.claims.get(id);
      return (
        (last === undefined || now - last >= RECOVERY_COOLDOWN_MS) &&
        !(claim && now - claim.startedAt < RECOVERY_CLAIM_FRESH_MS)
      );
    };
    const missing = health.missing.filter(eligible);
    let plan: { ids: string[]; source: string; event: string };
    if (missing.length > 0) {
      plan = {
        ids: missing,
        source: 'native-broadcast-diagnostics-cardinality',
        event: 'NATIVE_BROADCAST_MISSING_PEER_RECOVERY',
      };
    } else {
      const unhealthy = health.unhealthy.find(
        (id) => now - (this.unhealthySince.get(id) ?? now) >= UNHEALTHY_OBSERVATION_MS && eligible(id),
      );
      if (!unhealthy) return;
      plan = {
        ids: [unhealthy],
        source: 'native-broadcast-diagnostics-unhealthy',
        event: 'NATIVE_BROADCAST_UNHEALTHY_PEER_RECOVERY',
      };
    }
    await this.runPass(epoch, plan.ids, plan.source, plan.event);
  }

  private runPass(epoch: number, ids: string[], source: string, event: string): Promise<string[]> {
    this.passCancelled = false;
    const listedAt = this.now();
    const owner = `stats-monitor:${epoch}:${listedAt}`;
    const pass = (async () => {
      const recovered: string[] = [];
      for (const id of ids) {
        if (this.passCancelled || epoch !== this.epoch) break;
        const claim = this.deps.claims.get(id);
        if (claim && claim.owner !== owner) {
          if (claim.startedAt >= listedAt) {
            this.deps.log('info', {
              module: MODULE,
              eventCode: 'NATIVE_BROADCAST_PEER_RECOVERY_SKIPPED',
              message: `${id} startedSinceListed`,
            });
            continue;
          }
          this.deps.log('info', {
            module: MODULE,
            eventCode: 'NATIVE_BROADCAST_PEER_RECOVERY_STALE_TAKEN_OVER',
            message: id,
          });
        }
        this.deps.claims.claim(id, owner);
        this.lastRecoveryAt.set(id, this.now());
        this.deps.log('warn', { module: MODULE, eventCode: event, message: `${id} (${source})` });
        const ok = await this.withTimeout(
          this.deps.recoverMissingPeer(id, source).catch(() => false),
          RECOVERY_AWAIT_MS,
        );
        this.deps.claims.release(id, owner);
        if (ok) recovered.push(id);
        else this.lastRecoveryAt.delete(id); // may be retried at once
      }
      return recovered;
    })();
    this.pass = pass;
    void pass.finally(() => {
      if (this.pass === pass) this.pass = null;
    });
    return pass;
  }

  private withTimeout<T>(promise: Promise<T>, ms: number): Promise<T | false> {
    return new Promise((resolve) => {
      const handle = this.deps.timers.setTimeout(() => resolve(false), ms);
      void promise.then((value) => {
        this.deps.timers.clearTimeout(handle);
        resolve(value);
      });
    });
  }

  // After the teacher rejoined: recover every missing or unhealthy target not already being recovered.
  async recoverPeersAfterTeacherRejoin(source: string): Promise<string[]> {
    this.deps.feedback.suppressFailureForTeacherRejoin();
    if (this.pass) {
      this.passCancelled = true;
      await this.withTimeout(this.pass, REJOIN_CANCEL_WAIT_MS);
    }
    const epoch = this.epoch;
    const targets = this.deps.directTargets();
    const health = await this.readHealth(epoch, targets);
    if (!health) return [];
    const now = this.now();
    const ids = [...new Set([...health.missing, ...health.unhealthy])].filter((id) => {
      const claim = this.deps.claims.get(id);
      return !(claim && now - claim.startedAt < RECOVERY_CLAIM_FRESH_MS);
    });
    return this.runPass(epoch, ids, source, 'NATIVE_BROADCAST_TEACHER_REJOIN_RECOVERY');
  }

  // A student asked for its teacher video again: the same recovery, within the same cooldown.
  async runReceiverRequestedPeerRecovery(id: string, action: string): Promise<boolean> {
    const now = this.now();
    const last = this.lastRecoveryAt.get(id);
    if (last !== undefined && now - last < RECOVERY_COOLDOWN_MS) return false;
    const recovered = await this.runPass(
      this.epoch,
      [id],
      `receiver-requested:${action}`,
      'NATIVE_BROADCAST_MISSING_PEER_RECOVERY',
    );
    return recovered.includes(id);
  }
}
