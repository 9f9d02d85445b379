// One 30 s sample of the teacher's connections: upload and download from the byte counters, available bitrates,
// round trips and connection counts, read from the peer connections or from the native broadcast's statistics.
// Single page thread.
import type { TeacherNetworkContext } from '../contracts/teacherNetworkContext';
import { pick } from './shareNetworkFeedback';

export interface NetworkSample {
  uploadMbps: number;
  downloadMbps: number;
  uploadTotalBytes: number;
  downloadTotalBytes: number;
  isActiveShare: boolean;
  availableOutgoingBitrateMbps: number;
  availableIncomingBitrateMbps: number;
  rttAverageMs: number;
  rttPeakMs: number;
  peerConnectionCount: number;
  studentCountEstimate: number;
  connectedStudentCount: number;
  selectedCandidatePairCount: number;
  sampledOutboundStreamCount: number;
  sampledInboundStreamCount: number;
}

export const num = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

const toMbps = (bitsPerSecond: unknown): number => (num(bitsPerSecond) ?? 0) / 1_000_000;

const peerIdOf = (key: string): string => key.replace(/^(send-|recv-)/, '');

// The last reading of each byte counter, to turn counters into per-sample deltas.
export class ByteSnapshots {
  private readings = new Map<string, { bytes: number; at: number }>();

  // Bytes since the previous reading of the key and their rate; the first reading, a clock that did not advance
  // and a counter that went down all count as nothing.
  delta(key: string, bytes: number, now: number): { bytes: number; mbps: number } {
    const previous = this.readings.get(key);
    this.readings.set(key, { bytes, at: now });
    if (!previous) return { bytes: 0, mbps: 0 };
    const elapsed = now - previous.at;
    const grown = bytes - previous.bytes;
    if (elapsed <= 0 || grown < 0) return { bytes: 0, mbps: 0 };
    return { bytes: grown, mbps: grown > 0 ? (grown * 8 * 1000) / elapsed / 1_000_000 : 0 };
  }

  clear(): void {
    this.readings.clear();
  }
}

export async function readNativeStats(context: TeacherNetworkContext): Promise<Record<string, unknown> | null> {
  if (!context.getNativeBroadcastStats) return null;
  try {
    const stats = await context.getNativeBroadcastStats();
    return stats && typeof stats === 'object' ? stats : null;
  } catch {
    return null;
  }
}

const reportedConnectedCount = (stats: Record<string, unknown>): number | null =>
  num(stats.connected_peer_count) ?? num(stats.peer_count) ?? num(stats.connectedPeerCount) ?? num(stats.peerCount);

export function usesNativeSample(context: TeacherNetworkContext, stats: Record<string, unknown> | null): boolean {
  if (!stats || context.platform !== 'orvel-renderer') return false;
  return context.networkMode === 'native-direct' || (reportedConnectedCount(stats) ?? 0) > 0;
}

const list = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value) ? value.filter((entry) => entry && typeof entry === 'object') : [];

export function peerDiagnostics(stats: Record<string, unknown> | null): Record<string, unknown>[] {
  return list(pick(stats, 'peerDiagnostics'));
}

function pairRoundTripMs(pair: Record<string, unknown>): number | null {
  const seconds = num(pair.currentRoundTripTime);
  return seconds !== null ? seconds * 1000 : num(pair.current_round_trip_time_ms);
}

function activeShare(sharing: boolean, uploadBytes: number, outbound: number, pairs: number): boolean {
  return sharing || uploadBytes > 0 || outbound > 0 || pairs > 0;
}

export function nativeSample(
  context: TeacherNetworkContext,
  stats: Record<string, unknown>,
  snapshots: ByteSnapshots,
  now: number,
): NetworkSample {
  const diagnostics = peerDiagnostics(stats);
  const pairs = diagnostics
    .map((entry) => pick(entry, 'selectedCandidatePair'))
    .filter((pair): pair is Record<string, unknown> => !!pair && typeof pair === 'object');
  const peerIds = new Set(
    diagnostics.map((entry) => pick(entry, 'peerId')).filter((id) => id !== undefined && id !== null),
  );
  const sentCounter =
    num(stats.transport_bytes_sent_sum) ?? num(stats.transportBytesSentSum) ?? num(stats.bytes_pushed);
  const receivedCounter = pairs.reduce((sum, pair) => sum + (num(pair.bytes_received) ?? 0), 0);
  const sent =
    sentCounter === null
      ? { bytes: 0, mbps: 0 }
      : snapshots.delta(`${context.sessionId}:native-broadcast:bytes-sent`, sentCounter, now);
  const received = snapshots.delta(`${context.sessionId}:native-broadcast:bytes-received`, receivedCounter, now);

  const runtime = (pick(stats, 'runtimeSummary') ?? {}) as Record<string, unknown>;
  const pairOutgoing = pairs.map((pair) => num(pair.available_outgoing_bitrate)).filter((v): v is number => v !== null);
  const pairIncoming = pairs.map((pair) => num(pair.available_incoming_bitrate)).filter((v): v is number => v !== null);
  const outgoing = pairOutgoing.length
    ? Math.max(...pairOutgoing)
    : (num(runtime.available_outgoing_bitrate_min_recent) ??
      num(stats.selected_pair_available_outgoing_bitrate_min) ??
      0);
  const roundTrips = pairs.map(pairRoundTripMs).filter((v): v is number => v !== null);
  const runtimeRtt = num(runtime.rtt_ms_max_recent) ?? num(stats.selected_pair_rtt_ms_max);
  if (runtimeRtt !== null) roundTrips.push(runtimeRtt);
  const rtt = roundTrips.length ? Math.max(...roundTrips) : 0;

  const connected = reportedConnectedCount(stats) ?? peerIds.size;
  const countList = (name: string) => diagnostics.reduce((sum, entry) => sum + list(pick(entry, name)).length, 0);
  const outboundLists = countList('outboundRtp');
  const outbound = outboundLists > 0 ? outboundLists : sent.bytes > 0 ? 1 : 0;
  return {
    uploadMbps: sent.mbps,
    downloadMbps: received.mbps,
    uploadTotalBytes: sent.bytes,
    downloadTotalBytes: received.bytes,
    isActiveShare: activeShare(context.isScreenSharing, sent.bytes, outbound, pairs.length),
    availableOutgoingBitrateMbps: toMbps(outgoing),
    availableIncomingBitrateMbps: toMbps(pairIncoming.length ? Math.max(...pairIncoming) : 0),
    rttAverageMs: rtt,
    rttPeakMs: rtt,
    peerConnectionCount: pairs.length > 0 ? pairs.length : context.peerKeys.length,
    studentCountEstimate: Math.max(peerIds.size, connected),
    connectedStudentCount: connected,
    selectedCandidatePairCount: pairs.length,
    sampledOutboundStreamCount: outbound,
    sampledInboundStreamCount: countList('inboundRtp'),
  };
}

const isSelectedPair = (stat: Record<string, unknown>) =>
  stat.type === 'candidate-pair' && (stat.selected === true || stat.nominated === true || stat.state === 'succeeded');

export async function peerSample(
  context: TeacherNetworkContext,
  snapshots: ByteSnapshots,
  now: number,
): Promise<NetworkSample> {
  const sample: NetworkSample = {
    uploadMbps: 0,
    downloadMbps: 0,
    uploadTotalBytes: 0,
    downloadTotalBytes: 0,
    isActiveShare: false,
    availableOutgoingBitrateMbps: 0,
    availableIncomingBitrateMbps: 0,
    rttAverageMs: 0,
    rttPeakMs: 0,
    peerConnectionCount: context.peerKeys.length,
    studentCountEstimate: new Set(context.peerKeys.map(peerIdOf)).size,
    connectedStudentCount: 0,
    selectedCandidatePairCount: 0,
    sampledOutboundStreamCount: 0,
    sampledInboundStreamCount: 0,
  };
  const roundTrips: number[] = [];
  for (const key of context.peerKeys) {
    const connection = context.getPeerConnection(key);
    if (!connection) continue;
    const ice = connection.iceConnectionState;
    if (connection.connectionState === 'connected' || ice === 'connected' || ice === 'completed') {
      sample.connectedStudentCount++;
    }
    let report;
    try {
      report = await connection.getStats();
    } catch {
      continue;
    }
    for (const stat of report.values()) {
      const id = String(stat.id ?? '');
      if (stat.type === 'outbound-rtp' && num(stat.bytesSent) !== null) {
        const delta = snapshots.delta(`${context.sessionId}:${key}:${id}:outbound`, stat.bytesSent as number, now);
        sample.uploadTotalBytes += delta.bytes;
        sample.uploadMbps += delta.mbps;
        sample.sampledOutboundStreamCount++;
      } else if (stat.type === 'inbound-rtp' && num(stat.bytesReceived) !== null) {
        const delta = snapshots.delta(`${context.sessionId}:${key}:${id}:inbound`, stat.bytesReceived as number, now);
        sample.downloadTotalBytes += delta.bytes;
        sample.downloadMbps += delta.mbps;
        sample.sampledInboundStreamCount++;
      } else if (isSelectedPair(stat)) {
        sample.selectedCandidatePairCount++;
        sample.availableOutgoingBitrateMbps += toMbps(stat.availableOutgoingBitrate);
        sample.availableIncomingBitrateMbps += toMbps(stat.availableIncomingBitrate);
        const rtt = num(stat.currentRoundTripTime);
        if (rtt !== null) roundTrips.push(rtt * 1000);
      }
    }
  }
  if (roundTrips.length) {
    sample.rttAverageMs = roundTrips.reduce((a, b) => a + b, 0) / roundTrips.length;
    sample.rttPeakMs = Math.max(...roundTrips);
  }
  sample.isActiveShare = activeShare(
    context.isScreenSharing,
    sample.uploadTotalBytes,
    sample.sampledOutboundStreamCount,
    sample.selectedCandidatePairCount,
  );
  return sample;
}
