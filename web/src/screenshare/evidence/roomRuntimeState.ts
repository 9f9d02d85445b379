// The host teacher's room runtime-state report (message 79): every interval, what each student's picture is doing,
// the broadcast's counts and the encoder, sent fire-and-forget while the class runs. The builder turns what the
// service collected into the report body; the staleness annotator remembers when each student last received.
// Page thread; time is injected.
import type { Timers } from '../../services/http/timers';

export const ROOM_RUNTIME_STATE_MSG_TYPE = 79;
export const ROOM_RUNTIME_STATE_INTERVAL_MS = 5_000;
export const REPORT_FAILED_TEXT = '[RoomRuntimeStateReporter] 보고 실패 (이후 동일 실패는 로그 생략)';

// Observed sources that mean the student's picture arrives.
const RECEIVING_SOURCES = new Set(['remoteStreams', 'fallback', 'dc-thumbnail']);
const THUMBNAIL_SOURCE = 'dc-thumbnail';

export interface RuntimeStateTransport {
  isConnected(): boolean;
  sendRequestAsync(msgType: number, body: unknown): Promise<unknown>;
}

export interface StudentObservation {
  clientId: string;
  source: string | null;
  staleMs?: number | null;
}

export interface BroadcastRuntimeStats {
  sharing: boolean;
  connected?: number;
  failed?: number;
  weak?: number;
  framesPushed?: number;
  qualityPreset?: unknown;
  // Already in milliseconds.
  selectedPairRttMs?: number | null;
}

export interface EncoderIdentity {
  hardware: boolean;
  name: string;
  fallbackReason: string | null;
  effectiveFps: number;
  width: number;
  height: number;
}

export interface RoomRuntimeReport {
  sharing: boolean;
  width: number | null;
  height: number | null;
  fps: number | null;
  qualityPreset: unknown;
  connectedPeers: number;
  failedPeers: number;
  weakPeers: number;
  framesPushed: number;
  selectedPairRttMs: number | null;
  encoderHardware: boolean | null;
  encoderName: string | null;
  encoderFallbackReason: string | null;
  studentsTotal: number;
  studentsReceiving: number;
  thumbnailsAlive: number;
  students: { clientId: string; source: string; receiving: boolean; staleMs: number }[];
}

const finite = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

// The largest round-trip time of the broadcast's selected candidate pairs, in milliseconds. The native summary
// carries it in milliseconds; a peer's selected pair carries the statistics' own unit, seconds.
export function selectedPairRttMsOf(stats: Record<string, unknown> | null | undefined): number | null {
  if (!stats) return null;
  const summary = finite(stats.selectedPairRttMsMax) ?? finite(stats.selected_pair_rtt_ms_max);
  const peers = Array.isArray(stats.peerDiagnostics) ? (stats.peerDiagnostics as Record<string, unknown>[]) : [];
  const perPeer = peers
    .map((peer) => finite((peer?.selectedCandidatePair as Record<string, unknown> | null)?.currentRoundTripTime))
    .filter((seconds): seconds is number => seconds !== null && seconds >= 0)
    .map((seconds) => seconds * 1_000);
  const all = [...(summary !== null ? [summary] : []), ...perPeer];
  return all.length > 0 ? Math.max(...all) : null;
}

export function buildRoomRuntimeReport(
  studentIds: string[],
  observations: StudentObservation[],
  broadcast: BroadcastRuntimeStats | null,
  encoder: EncoderIdentity | null,
): RoomRuntimeReport {
  const byClient = new Map(observations.map((observation) => [observation.clientId, observation]));
  const students = studentIds.map((clientId) => {
    const observed = byClient.get(clientId);
    const receiving = observed?.source != null && RECEIVING_SOURCES.has(observed.source);
    const stale = finite(observed?.staleMs);
    return {
      clientId,
      source: receiving ? (observed!.source as string) : 'none',
      receiving,
      staleMs: stale !== null && stale > 0 ? Math.round(stale) : 0,
    };
  });
  const sharing = broadcast?.sharing === true;
  const shownEncoder = sharing ? encoder : null;
  const rtt = finite(broadcast?.selectedPairRttMs);
  return {
    sharing,
    width: shownEncoder ? shownEncoder.width : null,
    height: shownEncoder ? shownEncoder.height : null,
    fps: shownEncoder ? shownEncoder.effectiveFps : null,
    qualityPreset: broadcast?.qualityPreset ?? null,
    connectedPeers: finite(broadcast?.connected) ?? 0,
    failedPeers: finite(broadcast?.failed) ?? 0,
    weakPeers: finite(broadcast?.weak) ?? 0,
    framesPushed: finite(broadcast?.framesPushed) ?? 0,
    selectedPairRttMs: rtt === null ? null : Math.round(rtt),
    encoderHardware: shownEncoder ? shownEncoder.hardware : null,
    encoderName: shownEncoder ? shownEncoder.name : null,
    encoderFallbackReason: shownEncoder && !shownEncoder.hardware ? shownEncoder.fallbackReason : null,
    studentsTotal: students.length,
    studentsReceiving: students.filter((s) => s.receiving).length,
    thumbnailsAlive: students.filter((s) => s.source === THUMBNAIL_SOURCE).length,
    students,
  };
}

// How long each student has not been receiving, from the last time it was seen receiving.
export class StalenessAnnotator {
  private readonly lastReceiving = new Map<string, number>();

  annotate(studentIds: string[], observations: StudentObservation[], now: number): StudentObservation[] {
    const listed = new Set(studentIds);
    for (const id of [...this.lastReceiving.keys()]) if (!listed.has(id)) this.lastReceiving.delete(id);
    return observations.map((observation) => {
      if (observation.source != null && RECEIVING_SOURCES.has(observation.source)) {
        this.lastReceiving.set(observation.clientId, now);
        return { ...observation, staleMs: 0 };
      }
      const last = this.lastReceiving.get(observation.clientId);
      return { ...observation, staleMs: last === undefined ? null : now - last };
    });
  }

  reset(): void {
    this.lastReceiving.clear();
  }
}

export interface RuntimeStateSource {
  isReportable(): boolean;
  roomId(): number | null;
  collect(): Promise<RoomRuntimeReport>;
}

export interface RoomRuntimeStateReporterDeps {
  timers: Timers;
  signaling(): RuntimeStateTransport | null;
  source: RuntimeStateSource;
  intervalMs?: number;
  warn(text: string, detail?: unknown): void;
}

// One warning per process for a failed report: the service refusing every report must not flood the log.
let failureWarned = false;

export class RoomRuntimeStateReporter {
  private timer: unknown = null;
  private ticking = false;

  constructor(private readonly deps: RoomRuntimeStateReporterDeps) {}

  start(): void {
    if (this.timer !== null) return;
    this.schedule();
  }

  stop(): void {
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  isRunning(): boolean {
    return this.timer !== null;
  }

  // One report, unless one is still being collected or nothing may be sent; true when it went out.
  async tick(): Promise<boolean> {
    if (this.ticking) return false;
    const { source } = this.deps;
    const transport = this.deps.signaling();
    if (!transport?.isConnected() || !source.isReportable()) return false;
    const roomId = source.roomId();
    if (typeof roomId !== 'number' || !(roomId > 0)) return false;
    this.ticking = true;
    try {
      const report = await source.collect();
      // The class may have ended, or the host left, while the report was being collected.
      if (!source.isReportable() || source.roomId() !== roomId) return false;
      const body = { ...report, roomId, timestamp: this.deps.timers.now() };
      try {
        void transport.sendRequestAsync(ROOM_RUNTIME_STATE_MSG_TYPE, body).catch((error) => this.failed(error));
      } catch (error) {
        this.failed(error);
      }
      return true;
    } catch (error) {
      this.failed(error);
      return false;
    } finally {
      this.ticking = false;
    }
  }

  private schedule(): void {
    this.timer = this.deps.timers.setTimeout(() => {
      this.schedule();
      void this.tick();
    }, this.deps.intervalMs ?? ROOM_RUNTIME_STATE_INTERVAL_MS);
  }

  private failed(error: unknown): void {
    if (failureWarned) return;
    failureWarned = true;
    this.deps.warn(REPORT_FAILED_TEXT, error instanceof Error ? error.message : error);
  }
}

/** @internal For tests: a fresh process as far as the once-only warning goes. */
export function resetRuntimeStateWarningForTests(): void {
  failureWarned = false;
}
