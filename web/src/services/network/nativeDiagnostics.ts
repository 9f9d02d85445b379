// The native broadcast's per-peer diagnostics, summarised for the five-minute report: how many peers lack a
// selected candidate pair, where their candidates stopped, and the first eight peers in detail.
import { pick } from './shareNetworkFeedback';
import { num, peerDiagnostics } from './networkSample';

const DETAILED_PEERS = 8;

export interface NativeDiagnosticsSummary {
  peerCount: number;
  peers: Record<string, unknown>[];
  noSelectedPairPeerCount: number;
  candidatePresentNoSelectedPairPeerCount: number;
  remoteIceNotAppliedPeerCount: number;
  answerNotAppliedPeerCount: number;
  selectedPairPeerCount: number;
  localCandidatesForwarded: number;
  localCandidatesDiscarded: number;
  remoteCandidatesReceived: number;
  remoteCandidatesApplied: number;
  remoteCandidateApplyErrors: number;
  pendingRemoteIceCount: number;
  transportBytesSent: number;
  transportBytesReceived: number;
  transportDiagnosisVerdicts: string[];
  connectivityVerdicts: string[];
  connectivityStages: string[];
}

const count = (entry: unknown, key: string) => num(pick(entry, key)) ?? 0;
const rtpSum = (entry: unknown, key: string) =>
  (Array.isArray(pick(entry, 'outboundRtp')) ? (pick(entry, 'outboundRtp') as unknown[]) : []).reduce<number>(
    (sum, rtp) => sum + count(rtp, key),
    0,
  );

export function summariseNativeDiagnostics(stats: Record<string, unknown> | null): NativeDiagnosticsSummary | null {
  const entries = peerDiagnostics(stats);
  if (entries.length === 0) return null;
  const distinct = (key: string) =>
    [...new Set(entries.map((entry) => pick(entry, key)).filter((v) => typeof v === 'string' && v))] as string[];
  const summary: NativeDiagnosticsSummary = {
    peerCount: entries.length,
    peers: [],
    noSelectedPairPeerCount: 0,
    candidatePresentNoSelectedPairPeerCount: 0,
    remoteIceNotAppliedPeerCount: 0,
    answerNotAppliedPeerCount: 0,
    selectedPairPeerCount: 0,
    localCandidatesForwarded: 0,
    localCandidatesDiscarded: 0,
    remoteCandidatesReceived: 0,
    remoteCandidatesApplied: 0,
    remoteCandidateApplyErrors: 0,
    pendingRemoteIceCount: 0,
    transportBytesSent: 0,
    transportBytesReceived: 0,
    transportDiagnosisVerdicts: distinct('transportDiagnosisVerdict'),
    connectivityVerdicts: distinct('connectivityVerdict'),
    connectivityStages: distinct('connectivityStage'),
  };
  for (const entry of entries) {
    const pair = pick(entry, 'selectedCandidatePair');
    const hasPair = !!pair && typeof pair === 'object';
    const forwarded = count(entry, 'localCandidatesForwarded');
    const received = count(entry, 'remoteCandidatesReceived');
    const applied = count(entry, 'remoteCandidatesApplied');
    if (hasPair) summary.selectedPairPeerCount++;
    else {
      summary.noSelectedPairPeerCount++;
      if (forwarded > 0 && received > 0) summary.candidatePresentNoSelectedPairPeerCount++;
    }
    if (received > 0 && applied === 0) summary.remoteIceNotAppliedPeerCount++;
    if (pick(entry, 'remoteDescriptionSet') !== true) summary.answerNotAppliedPeerCount++;
    summary.localCandidatesForwarded += forwarded;
    summary.localCandidatesDiscarded += count(entry, 'localCandidatesDiscarded');
    summary.remoteCandidatesReceived += received;
    summary.remoteCandidatesApplied += applied;
    summary.remoteCandidateApplyErrors += count(entry, 'remoteCandidateApplyErrors');
    summary.pendingRemoteIceCount += count(entry, 'pendingRemoteIceCount');
    summary.transportBytesSent += count(entry, 'transportBytesSent');
    summary.transportBytesReceived += count(entry, 'transportBytesReceived');
    if (summary.peers.length < DETAILED_PEERS) {
      summary.peers.push({
        peerId: pick(entry, 'peerId') ?? null,
        pcState: pick(entry, 'pcState') ?? null,
        iceState: pick(entry, 'iceState') ?? null,
        signalingState: pick(entry, 'signalingState') ?? null,
        remoteDescriptionSet: pick(entry, 'remoteDescriptionSet') === true,
        transportDiagnosisVerdict: pick(entry, 'transportDiagnosisVerdict') ?? null,
        connectivityVerdict: pick(entry, 'connectivityVerdict') ?? null,
        connectivityStage: pick(entry, 'connectivityStage') ?? null,
        localCandidatesForwarded: forwarded,
        localCandidatesDiscarded: count(entry, 'localCandidatesDiscarded'),
        remoteCandidatesReceived: received,
        remoteCandidatesApplied: applied,
        pendingRemoteIceCount: count(entry, 'pendingRemoteIceCount'),
        selectedPairPresent: hasPair,
        selectedPairNominated: hasPair && (pair as Record<string, unknown>).nominated === true,
        transportBytesSent: count(entry, 'transportBytesSent'),
        transportBytesReceived: count(entry, 'transportBytesReceived'),
        outboundRtpBytesSent: rtpSum(entry, 'bytesSent'),
        outboundRtpPacketsSent: rtpSum(entry, 'packetsSent'),
      });
    }
  }
  return summary;
}

export function nativeFields(summary: NativeDiagnosticsSummary | null): Record<string, unknown> {
  if (!summary) return { native_broadcast_diagnostics_available: false };
  return {
    native_broadcast_diagnostics_available: true,
    native_broadcast_peer_diagnosis_count: summary.peerCount,
    native_broadcast_no_selected_pair_peer_count: summary.noSelectedPairPeerCount,
    native_broadcast_candidate_present_no_selected_pair_peer_count: summary.candidatePresentNoSelectedPairPeerCount,
    native_broadcast_remote_ice_not_applied_peer_count: summary.remoteIceNotAppliedPeerCount,
    native_broadcast_answer_not_applied_peer_count: summary.answerNotAppliedPeerCount,
    native_broadcast_selected_pair_peer_count: summary.selectedPairPeerCount,
    native_broadcast_local_candidates_forwarded: summary.localCandidatesForwarded,
    native_broadcast_local_candidates_discarded: summary.localCandidatesDiscarded,
    native_broadcast_remote_candidates_received: summary.remoteCandidatesReceived,
    native_broadcast_remote_candidates_applied: summary.remoteCandidatesApplied,
    native_broadcast_remote_candidate_apply_errors: summary.remoteCandidateApplyErrors,
    native_broadcast_pending_remote_ice_count: summary.pendingRemoteIceCount,
    native_broadcast_transport_bytes_sent: summary.transportBytesSent,
    native_broadcast_transport_bytes_received: summary.transportBytesReceived,
    native_broadcast_transport_diagnosis_verdicts: summary.transportDiagnosisVerdicts,
    native_broadcast_connectivity_verdicts: summary.connectivityVerdicts,
    native_broadcast_connectivity_stages: summary.connectivityStages,
    native_broadcast_peer_summaries: summary.peers,
  };
}
