// `teacherNetworkDebugReporter`: while this client teaches a room, samples its connections every 30 s, feeds the
// real-time student streams' receive figures to the classroom network budget, and writes a five-minute summary
// that goes to the service only when the native broadcast shows a connectivity problem. Single page thread; the
// ticks never overlap.
import { currentTeacherNetworkContext, type TeacherNetworkContext } from '../contracts/teacherNetworkContext';
import { realTimers, type Timers } from '../http/timers';
import { classroomNetworkBudget, type ClassroomNetworkBudget } from './classroomNetworkBudget';
import { nativeFields, summariseNativeDiagnostics } from './nativeDiagnostics';
import { pageEventLog, type EventLog } from './networkLog';
import {
  ByteSnapshots,
  nativeSample,
  num,
  peerSample,
  readNativeStats,
  usesNativeSample,
  type NetworkSample,
} from './networkSample';
import { receiveDelta, type InboundVideoSample } from './receiveFailure';

export const SAMPLE_INTERVAL_MS = 30_000;
const REPORT_INTERVAL_MS = 300_000;
const REALTIME_KEY_PREFIX = 'recv-rt-';

export interface ReporterDeps {
  timers: Timers;
  context(): TeacherNetworkContext | null;
  budget: ClassroomNetworkBudget;
  log: EventLog;
}

interface Window {
  startedAt: number;
  samples: NetworkSample[];
}

const round = (value: number, decimals: number) => Math.round(value * 10 ** decimals) / 10 ** decimals;
const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);
const peak = (values: number[]) => (values.length ? Math.max(...values) : 0);

function median(values: number[]): number | null {
  if (!values.length) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function inboundVideo(stat: Record<string, unknown>, now: number): InboundVideoSample {
  const field = (key: string) => num(stat[key]) ?? undefined;
  return {
    sampledAtMs: now,
    bytesReceived: field('bytesReceived'),
    framesReceived: field('framesReceived'),
    framesDecoded: field('framesDecoded'),
    packetsReceived: field('packetsReceived'),
    packetsLost: field('packetsLost'),
    framesDropped: field('framesDropped'),
    frameWidth: field('frameWidth'),
    frameHeight: field('frameHeight'),
    jitter: field('jitter'),
  };
}

export function createTeacherNetworkDebugReporter(deps: ReporterDeps) {
  const { timers } = deps;
  let started = false;
  let timer: unknown = null;
  let fingerprint: string | null = null;
  const snapshots = new ByteSnapshots();
  const receiveReadings = new Map<string, InboundVideoSample>();
  let window: Window = { startedAt: timers.now(), samples: [] };
  let ticking: Promise<void> = Promise.resolve();

  function forget(): void {
    snapshots.clear();
    receiveReadings.clear();
    window = { startedAt: timers.now(), samples: [] };
  }

  async function realtimeReceiveSample(context: TeacherNetworkContext, now: number): Promise<void> {
    const seen = new Set<string>();
    const students: Record<string, unknown>[] = [];
    const stalledConnected: string[] = [];
    const losses: number[] = [];
    for (const key of context.peerKeys.filter((k) => k.startsWith(REALTIME_KEY_PREFIX)).sort()) {
      const connection = context.getPeerConnection(key);
      if (!connection) continue;
      let best: Record<string, unknown> | null = null;
      try {
        for (const stat of (await connection.getStats()).values()) {
          const video = stat.kind === 'video' || stat.mediaType === 'video';
          if (stat.type !== 'inbound-rtp' || !video || num(stat.bytesReceived) === null) continue;
          if (!best || (stat.bytesReceived as number) > (best.bytesReceived as number)) best = stat;
        }
      } catch {
        best = null;
      }
      if (!best) continue;
      const readingKey = `${context.sessionId}:${key}`;
      seen.add(readingKey);
      const current = inboundVideo(best, now);
      const previous = receiveReadings.get(readingKey);
      receiveReadings.set(readingKey, current);
      const delta = previous ? receiveDelta(previous, current) : null;
      const ice = connection.iceConnectionState;
      const connected = connection.connectionState === 'connected' || ice === 'connected' || ice === 'completed';
      const studentId = key.slice(REALTIME_KEY_PREFIX.length);
      const stalled = delta?.stalled ?? null;
      if (stalled === true && connected) stalledConnected.push(studentId);
      if (stalled !== true && delta?.lossPct !== null && delta?.lossPct !== undefined) losses.push(delta.lossPct);
      students.push({
        studentId,
        fps: delta?.fps ?? null,
        mbps: delta?.mbps ?? null,
        lossPct: delta?.lossPct ?? null,
        width: current.frameWidth ?? null,
        height: current.frameHeight ?? null,
        stalled,
        connected,
      });
    }
    for (const key of [...receiveReadings.keys()]) if (!seen.has(key)) receiveReadings.delete(key);
    if (!students.length) return;

    const lossPct = median(losses);
    const failure = deps.budget.resolveRealtimeReceiveFailure(stalledConnected);
    if (lossPct !== null || failure) deps.budget.observe({ source: 'realtime', lossPct, rttMs: null, failure });
    const details = { students, count: students.length };
    deps.log('warn', {
      module: 'TeacherNetworkDebugReporter',
      eventCode: 'REALTIME_RX_SAMPLE',
      message: JSON.stringify(details),
      origin: 'js-network',
      sinks: { backend: 'none' },
      context: { extra: details },
    });
  }

  async function report(context: TeacherNetworkContext, finished: Window, now: number): Promise<void> {
    const samples = finished.samples;
    if (!samples.length) return;
    const native = summariseNativeDiagnostics(await readNativeStats(context));
    const latest = samples[samples.length - 1];
    const active = samples.filter((sample) => sample.isActiveShare);
    const latestActive = active[active.length - 1];
    const shareSeen = latest.isActiveShare || active.length > 0;
    const noSelectedPair = !!native && native.noSelectedPairPeerCount > 0 && shareSeen;
    const problem = noSelectedPair || (!!native && native.remoteCandidateApplyErrors > 0);

    const basis = active.length ? active : samples;
    const divisor = Math.max(1, basis.length);
    const avg = (get: (s: NetworkSample) => number, decimals: number) => round(sum(basis.map(get)) / divisor, decimals);
    const top = (get: (s: NetworkSample) => number) => peak(samples.map(get));
    const rtts = samples.map((s) => s.rttAverageMs).filter((v) => v !== 0);
    const windowSeconds = Math.max(1, Math.floor((now - finished.startedAt) / 1000));
    const uploadBytes = top((s) => s.uploadTotalBytes);
    const downloadBytes = top((s) => s.downloadTotalBytes);
    const fields = nativeFields(native);

    const extra: Record<string, unknown> = {
      network_summary_version: 1,
      sample_interval_seconds: SAMPLE_INTERVAL_MS / 1000,
      report_interval_seconds: REPORT_INTERVAL_MS / 1000,
      sample_window_seconds: windowSeconds,
      stats_sample_count: samples.length,
      screen_share_active: latest.isActiveShare,
      active_share_sample_count: active.length,
      room_id: context.roomId,
      client_id: context.clientId,
      session_id: context.sessionId,
      network_mode: context.networkMode,
      upload_avg_mbps: avg((s) => s.uploadMbps, 3),
      upload_peak_mbps: round(
        top((s) => s.uploadMbps),
        3,
      ),
      download_avg_mbps: avg((s) => s.downloadMbps, 3),
      download_peak_mbps: round(
        top((s) => s.downloadMbps),
        3,
      ),
      upload_total_bytes: uploadBytes,
      download_total_bytes: downloadBytes,
      upload_total_mb: round(uploadBytes / 1_048_576, 2),
      download_total_mb: round(downloadBytes / 1_048_576, 2),
      available_outgoing_bitrate_avg_mbps: avg((s) => s.availableOutgoingBitrateMbps, 3),
      available_outgoing_bitrate_peak_mbps: round(
        top((s) => s.availableOutgoingBitrateMbps),
        3,
      ),
      available_incoming_bitrate_avg_mbps: avg((s) => s.availableIncomingBitrateMbps, 3),
      available_incoming_bitrate_peak_mbps: round(
        top((s) => s.availableIncomingBitrateMbps),
        3,
      ),
      rtt_avg_ms: rtts.length ? round(sum(rtts) / rtts.length, 1) : 0,
      rtt_peak_ms: round(
        top((s) => s.rttPeakMs),
        1,
      ),
      peer_connection_avg_count: avg((s) => s.peerConnectionCount, 2),
      peer_connection_peak_count: top((s) => s.peerConnectionCount),
      latest_peer_connection_count: latest.peerConnectionCount,
      student_count_avg: avg((s) => s.studentCountEstimate, 2),
      student_count_peak: top((s) => s.studentCountEstimate),
      latest_student_count: latestActive ? latestActive.studentCountEstimate : 0,
      connected_student_avg: avg((s) => s.connectedStudentCount, 2),
      connected_student_peak: top((s) => s.connectedStudentCount),
      latest_connected_student_count: latest.connectedStudentCount,
      participant_count_estimate: latestActive ? latestActive.studentCountEstimate + 1 : 1,
      selected_candidate_pair_avg_count: avg((s) => s.selectedCandidatePairCount, 2),
      selected_candidate_pair_peak_count: top((s) => s.selectedCandidatePairCount),
      latest_selected_candidate_pair_count: latest.selectedCandidatePairCount,
      sampled_outbound_stream_avg_count: avg((s) => s.sampledOutboundStreamCount, 2),
      sampled_inbound_stream_avg_count: avg((s) => s.sampledInboundStreamCount, 2),
      ...fields,
      peer_connection_unit: 'connections',
      student_count_unit: 'students',
      connected_student_unit: 'students',
      selected_candidate_pair_unit: 'pairs',
      sampled_outbound_stream_unit: 'streams',
      sampled_inbound_stream_unit: 'streams',
    };
    const nativeLog = context.platform === 'orvel-renderer';
    const tags = {
      monitoring_platform: context.platform,
      network_mode: context.networkMode,
      teacher_network_debug: true,
    };
    deps.log('info', {
      module: 'network-debug',
      eventCode: 'TEACHER_NETWORK_DEBUG_SUMMARY',
      message: 'Teacher 5m network debug summary',
      origin: 'js-network',
      sinks: { backend: problem ? 'log' : 'none', orvelLocal: nativeLog },
      context: { roomId: String(context.roomId), clientId: context.clientId, tags, extra },
    });
    if (noSelectedPair) {
      deps.log('warn', {
        module: 'network-debug',
        eventCode: 'TEACHER_NETWORK_DEBUG_NATIVE_NO_SELECTED_PAIR',
        message: 'Teacher native broadcast active without selected candidate pair',
        origin: 'js-network',
        sinks: { backend: 'log', orvelLocal: nativeLog },
        context: {
          roomId: String(context.roomId),
          clientId: context.clientId,
          tags: { ...tags, failure_class: 'native_no_selected_pair' },
          extra: {
            room_id: context.roomId,
            client_id: context.clientId,
            session_id: context.sessionId,
            network_mode: context.networkMode,
            sample_window_seconds: windowSeconds,
            screen_share_active: latest.isActiveShare,
            active_share_sample_count: active.length,
            ...fields,
          },
        },
      });
    }
  }

  async function tick(): Promise<void> {
    let context: TeacherNetworkContext | null;
    try {
      context = deps.context();
    } catch {
      context = null;
    }
    if (!context) {
      fingerprint = null;
      forget();
      return;
    }
    const next = [context.platform, context.sessionId, context.clientId, context.roomId].join(':');
    if (next !== fingerprint) {
      fingerprint = next;
      forget();
    }
    const now = timers.now();
    const stats = await readNativeStats(context);
    const sample = usesNativeSample(context, stats)
      ? nativeSample(context, stats!, snapshots, now)
      : await peerSample(context, snapshots, now);
    window.samples.push(sample);
    await realtimeReceiveSample(context, now);
    if (timers.now() - window.startedAt >= REPORT_INTERVAL_MS) {
      const finished = window;
      window = { startedAt: timers.now(), samples: [] };
      await report(context, finished, timers.now());
    }
  }

  function runTick(): void {
    ticking = ticking.then(() => tick().catch(() => undefined));
  }

  function schedule(): void {
    timer = timers.setTimeout(() => {
      if (!started) return;
      schedule();
      runTick();
    }, SAMPLE_INTERVAL_MS);
  }

  return {
    start(): void {
      if (started) return;
      started = true;
      runTick();
      schedule();
    },
    stop(): void {
      started = false;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
      fingerprint = null;
      forget();
    },
    // The tick in progress (for tests and for callers that stop after it).
    settled: (): Promise<void> => ticking,
  };
}

export type TeacherNetworkDebugReporter = ReturnType<typeof createTeacherNetworkDebugReporter>;

export const teacherNetworkDebugReporter: TeacherNetworkDebugReporter = createTeacherNetworkDebugReporter({
  timers: realTimers,
  context: currentTeacherNetworkContext,
  budget: classroomNetworkBudget,
  log: pageEventLog,
});
