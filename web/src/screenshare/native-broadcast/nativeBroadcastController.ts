// The page's handle on one native broadcast session: the enabled flag and the session id, and camelCase calls of
// the broadcast commands. Two instances exist: the teacher's broadcast (session id = room number) and a student's
// realtime uplink ("sr-" ids). Page thread.
import type { UnlistenFn } from '../../orvel/shell';
import { isOrvel } from '../../services/bridge/platform';
import { capturePipelineCommands, screenShareNativeCommands as native, type EncodedFrameOptions } from './commands';
import type { BroadcastPeerDiagnostics, BroadcastSummary, QualityPreset } from './normalize';

export interface CreatedPeer {
  sessionId: string;
  peerId: string;
  offerSdp: string;
  queuedByAdmission: boolean;
  handshakeInFlight: number;
  handshakeQueueDepth: number;
}

export interface NativeIceCandidate {
  candidate?: string | null;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
  usernameFragment?: string | null;
}

export interface LocalIceCandidateEvent {
  sessionId: string;
  peerId: string;
  candidate: {
    candidate: string;
    sdpMid: string | null;
    sdpMLineIndex: number | null;
    usernameFragment: string | null;
  };
}

export interface PeerStateEvent {
  sessionId: string;
  peerId: string;
  state: string;
  firstFrameAtMs: number | null;
  nativePeerInstanceId: string | null;
}

const CANDIDATE_TYPES = new Set(['host', 'srflx', 'relay', 'prflx']);
export const candidateType = (type: unknown): string =>
  typeof type === 'string' && CANDIDATE_TYPES.has(type) ? type : 'unknown';

const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);
const numberOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const list = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];

export interface CandidateLedger {
  entries: { candidate: string | null; type: string; status: string; reason: string | null }[];
  counts: Record<string, number>;
  types: string[];
  reasons: string[];
}

function ledger(items: Record<string, unknown>[], status: (item: Record<string, unknown>) => string): CandidateLedger {
  const entries = items.map((item) => ({
    candidate: textOrNull(item.candidate),
    type: candidateType(item.type ?? item.candidate_type),
    status: status(item),
    reason: textOrNull(item.reason),
  }));
  const counts: Record<string, number> = {};
  for (const entry of entries) counts[entry.status] = (counts[entry.status] ?? 0) + 1;
  return {
    entries,
    counts,
    types: [...new Set(entries.map((entry) => entry.type))],
    reasons: [...new Set(entries.map((entry) => entry.reason).filter((reason): reason is string => !!reason))],
  };
}

const localStatus = (item: Record<string, unknown>) =>
  item.forwarded_at_ms != null ? 'forwarded' : item.discarded_at_ms != null ? 'discarded' : 'gathered';

// The first set time wins, in this order.
const REMOTE_STATUS_TIMES: [string, string][] = [
  ['applied', 'applied_at_ms'],
  ['apply-error', 'apply_error_at_ms'],
  ['dropped', 'dropped_at_ms'],
  ['queued', 'queued_at_ms'],
];
const remoteStatus = (item: Record<string, unknown>) =>
  REMOTE_STATUS_TIMES.find(([, key]) => item[key] != null)?.[0] ?? 'signaled';

export interface TransportCorrelation {
  roomId: string | null;
  studentId: string;
  peerId: string;
  peerKey: string;
}

export class NativeBroadcastController {
  private enabled = false;
  private sessionId: string | null = null;

  constructor(readonly name: string) {}

  enable(sessionId: string): void {
    if (!isOrvel()) return;
    this.enabled = true;
    this.sessionId = sessionId;
  }

  disable(): void {
    this.enabled = false;
    this.sessionId = null;
  }

  getSessionId = (): string | null => (this.enabled ? this.sessionId : null);
  isEnabled = (sessionId?: string): boolean =>
    this.enabled && (sessionId === undefined || sessionId === this.sessionId);

  async createPeer(sessionId: string, peerId: string): Promise<CreatedPeer | null> {
    if (!isOrvel()) return null;
    const reply = await native.broadcast.createPeer(sessionId, peerId);
    return {
      sessionId: reply.session_id,
      peerId: reply.peer_id,
      offerSdp: reply.offer_sdp,
      queuedByAdmission: reply.queued_by_admission === true,
      handshakeInFlight: Number(reply.handshake_in_flight ?? 0),
      handshakeQueueDepth: Number(reply.handshake_queue_depth ?? 0),
    };
  }

  removePeer = (sessionId: string, peerId: string) => native.broadcast.removePeer(sessionId, peerId);
  setRemoteDescription = (sessionId: string, peerId: string, sdp: string, type: string) =>
    native.broadcast.setRemoteDescription(sessionId, peerId, sdp, type);

  addIceCandidate(sessionId: string, peerId: string, candidate: NativeIceCandidate) {
    return native.broadcast.addIceCandidate(sessionId, peerId, {
      candidate: candidate.candidate ?? '',
      sdp_mid: textOrNull(candidate.sdpMid),
      sdp_m_line_index: numberOrNull(candidate.sdpMLineIndex),
      username_fragment: textOrNull(candidate.usernameFragment),
    });
  }

  setQualityPreset = (sessionId: string, preset: QualityPreset) => native.broadcast.setQualityPreset(sessionId, preset);
  pushEncodedFrame = (sessionId: string, frame: EncodedFrameOptions) =>
    native.broadcast.pushEncodedFrame(sessionId, frame);
  resetSession = (sessionId: string) => native.broadcast.resetSession(sessionId);
  setFrozen = (sessionId: string, frozen: boolean) => native.broadcast.setFrozen(sessionId, frozen);
  getBackendInfo = () => native.broadcast.getBackendInfo();
  getSummary = (sessionId: string): Promise<BroadcastSummary> => native.broadcast.getSummary(sessionId);

  // The broadcast's keyframe, then the capture pipeline's; the pipeline may not exist (pushed frames).
  async requestKeyframe(sessionId: string): Promise<void> {
    await native.broadcast.requestKeyframe(sessionId);
    try {
      await capturePipelineCommands.requestKeyframe(sessionId);
    } catch (error) {
      console.debug('[OrvelWebRTCService] Native WGC keyframe request skipped', { sessionId, error });
    }
  }

  onLocalIceCandidate(sessionId: string, handler: (event: LocalIceCandidateEvent) => void): UnlistenFn {
    return native.events.onBroadcastLocalIceCandidate(sessionId, (event) =>
      handler({
        sessionId: event.session_id,
        peerId: event.peer_id,
        candidate: {
          candidate: event.candidate,
          sdpMid: textOrNull(event.sdp_mid),
          sdpMLineIndex: numberOrNull(event.sdp_m_line_index),
          usernameFragment: textOrNull(event.username_fragment),
        },
      }),
    );
  }

  onPeerState(sessionId: string, handler: (event: PeerStateEvent) => void): UnlistenFn {
    return native.events.onBroadcastPeerState(sessionId, (event) =>
      handler({
        sessionId: event.session_id,
        peerId: event.peer_id,
        state: event.state,
        firstFrameAtMs: numberOrNull(event.first_frame_at_ms),
        nativePeerInstanceId: textOrNull(event.native_peer_instance_id),
      }),
    );
  }

  async getCandidateTelemetry(sessionId: string, peerId: string) {
    const diagnostics = await native.broadcast.getPeerDiagnostics(sessionId, peerId);
    if (!diagnostics) return null;
    return {
      peerId,
      local: ledger(list(diagnostics.local_candidates), localStatus),
      remote: ledger(list(diagnostics.remote_candidates), remoteStatus),
    };
  }

  async getTransportDiagnosis(sessionId: string, peerId: string, correlation?: Partial<TransportCorrelation>) {
    const diagnostics: BroadcastPeerDiagnostics | null = await native.broadcast.getPeerDiagnostics(sessionId, peerId);
    if (!diagnostics) return null;
    const d = diagnostics as Record<string, unknown>;
    const explanation = (d.connectivity_explanation ?? {}) as Record<string, unknown>;
    const pair = (d.selected_candidate_pair ?? null) as Record<string, unknown> | null;
    const reasons = [textOrNull(explanation.reason), textOrNull(d.native_diagnosis_reason)].filter(Boolean);
    return {
      correlation: {
        roomId: correlation?.roomId ?? sessionId,
        studentId: correlation?.studentId ?? peerId,
        peerId,
        peerKey: correlation?.peerKey ?? `send-${peerId}`,
      },
      local: ledger(list(d.local_candidates), localStatus),
      remote: ledger(list(d.remote_candidates), remoteStatus),
      selectedCandidatePair: pair && {
        state: textOrNull(pair.state),
        nominated: pair.nominated === true,
        packetsSent: numberOrNull(pair.packets_sent),
        packetsReceived: numberOrNull(pair.packets_received),
        bytesSent: numberOrNull(pair.bytes_sent),
        bytesReceived: numberOrNull(pair.bytes_received),
        currentRoundTripTime: numberOrNull(pair.current_round_trip_time),
        availableOutgoingBitrate: numberOrNull(pair.available_outgoing_bitrate),
        availableIncomingBitrate: numberOrNull(pair.available_incoming_bitrate),
      },
      remoteDescriptionSet: diagnostics.remote_description_set,
      pendingRemoteIceCount: diagnostics.pending_remote_ice_count,
      transportBytesSent: diagnostics.transport_bytes_sent,
      transportBytesReceived: diagnostics.transport_bytes_received,
      outboundRtpBytesSent: diagnostics.outbound_rtp_bytes_sent,
      outboundRtpPacketsSent: diagnostics.outbound_rtp_packets_sent,
      answerAppliedAtMs: numberOrNull(d.answer_applied_at_ms),
      iceDrainAtMs: numberOrNull(d.ice_drain_at_ms),
      pairObservedAtMs: numberOrNull(d.pair_observed_at_ms),
      stateChangedAtMs: numberOrNull(d.state_changed_at_ms),
      lastSendBlockReason: textOrNull(d.last_send_block_reason),
      verdict: textOrNull(explanation.verdict) ?? textOrNull(d.native_verdict) ?? 'answer_not_applied',
      reason: reasons.join('; '),
    };
  }
}

export const nativeTeacherBroadcastController = new NativeBroadcastController('teacher-broadcast');
export const nativeRealtimeUplinkController = new NativeBroadcastController('student-realtime-uplink');
