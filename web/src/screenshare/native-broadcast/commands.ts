// Typed wrappers of the native screen-share commands and events: the broadcast engine, the capture pipeline's
// helpers and the data-channel lane runtime. Each wrapper rejects with "Orvel is not available. Cannot invoke
// command: <name>" when the page runs outside the shell. Called on the page's event loop.
import { orvelGlobal, type UnlistenFn } from '../../orvel/shell';
import { invoke } from '../../services/bridge/invoke';
import { isOrvel } from '../../services/bridge/platform';
import {
  normalizeBroadcastPeerDiagnosticsResult,
  normalizeBroadcastStatsResult,
  normalizeBroadcastSummaryResult,
  withSnakeCaseCopies,
  type BroadcastPeerDiagnostics,
  type BroadcastStats,
  type BroadcastSummary,
  type QualityPreset,
} from './normalize';

// ---- records

export interface CreatePeerReply {
  session_id: string;
  peer_id: string;
  offer_sdp: string;
  queued_by_admission: boolean;
  handshake_in_flight: number;
  handshake_queue_depth: number;
  [key: string]: unknown;
}

export interface IceCandidateOptions {
  candidate: string;
  sdp_mid: string | null;
  sdp_m_line_index: number | null;
  username_fragment: string | null;
}

export interface EncodedFrameOptions {
  frame_data: number[];
  frame_type: 'key' | 'delta';
  timestamp: number;
  width: number;
  height: number;
  has_codec_config: boolean;
  codec?: string;
}

export interface BroadcastIceEvent extends IceCandidateOptions {
  session_id: string;
  peer_id: string;
}

export interface BroadcastPeerStateEvent {
  session_id: string;
  peer_id: string;
  state: string;
  first_frame_at_ms: number | null;
  native_peer_instance_id: string | null;
}

export interface EncoderIdentity {
  hardware: boolean;
  name: string;
  fallbackReason: string | null;
  effectiveFps: number;
  width: number;
  height: number;
}

export interface BackendInfo {
  backend_name: string;
  supports_real_webrtc_transport: boolean;
  supports_controlled_realtime_uplink: boolean;
  [key: string]: unknown;
}

export interface LaneAddress {
  peerId: string;
  lane: string;
  generation: number;
}

export interface LaneSnapshot extends LaneAddress {
  engine: string;
  owner: string;
  state: string;
  [key: string]: unknown;
}

export interface LaneReceivedPayload extends LaneAddress {
  payload: number[];
  receivedAtMs: number;
}

export type LaneLocalSignal =
  | (LaneAddress & { signalType: 'description'; type: string; sdp: string })
  | (LaneAddress & {
      signalType: 'ice-candidate';
      candidate: string;
      sdpMid: string | null;
      sdpMLineIndex: number | null;
      usernameFragment: string | null;
    });

export interface LaneTick {
  payloads: LaneReceivedPayload[];
  snapshot: LaneSnapshot | null;
}

export interface LaneTickBatchEntry extends LaneAddress, LaneTick {
  error: string | null;
}

export interface RemoteLaneCandidate {
  candidate: string;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
  usernameFragment?: string | null;
}

// ---- events

// The session id inside an event name: "." is not allowed there.
export const eventSessionId = (sessionId: string): string => sessionId.replace(/\./g, '_');
export const broadcastIceEventName = (sessionId: string) => `screenshare:broadcast-ice-${eventSessionId(sessionId)}`;
export const broadcastPeerStateEventName = (sessionId: string) =>
  `screenshare:broadcast-peer-state-${eventSessionId(sessionId)}`;
// A lane has payloads or a changed channel state to drain; told once until the lane is drained.
export const LANE_READY_EVENT = 'screenshare:libdatachannel-lane-ready';

// Listens at once and returns a function that stops listening, even before the shell confirmed the listener;
// `onListening` runs once the shell has.
function listenTo<T>(name: string, handler: (payload: T) => void, onListening?: () => void): UnlistenFn {
  const orvel = orvelGlobal();
  if (!orvel || !isOrvel()) return () => undefined;
  let stopped = false;
  let unlisten: UnlistenFn | null = null;
  orvel.event
    .listen<T>(name, (event) => {
      if (!stopped) handler(withSnakeCaseCopies<T>(event.payload));
    })
    .then(
      (fn) => {
        if (stopped) {
          fn();
          return;
        }
        unlisten = fn;
        onListening?.();
      },
      (error) => console.error(`[OrvelWebRTCService] Failed to listen to ${name}:`, error),
    );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

const events = {
  onBroadcastLocalIceCandidate: (sessionId: string, handler: (event: BroadcastIceEvent) => void): UnlistenFn =>
    listenTo(broadcastIceEventName(sessionId), handler),
  onBroadcastPeerState: (sessionId: string, handler: (event: BroadcastPeerStateEvent) => void): UnlistenFn =>
    listenTo(broadcastPeerStateEventName(sessionId), handler),
};

// ---- the broadcast engine

const peerOptions = (sessionId: string, peerId: string) => ({ options: { session_id: sessionId, peer_id: peerId } });

const broadcast = {
  createPeer: async (sessionId: string, peerId: string): Promise<CreatePeerReply> =>
    withSnakeCaseCopies(await invoke('screenshare_broadcast_create_peer', peerOptions(sessionId, peerId))),
  removePeer: (sessionId: string, peerId: string) =>
    invoke<null>('screenshare_broadcast_remove_peer', peerOptions(sessionId, peerId)),
  resetSession: (sessionId: string) => invoke<null>('screenshare_broadcast_reset_session', { sessionId }),
  setRemoteDescription: (sessionId: string, peerId: string, sdp: string, type: string) =>
    invoke<null>('screenshare_broadcast_set_remote_description', {
      options: { session_id: sessionId, peer_id: peerId, sdp, type },
    }),
  addIceCandidate: (sessionId: string, peerId: string, candidate: IceCandidateOptions) =>
    invoke<null>('screenshare_broadcast_add_ice_candidate', {
      options: { session_id: sessionId, peer_id: peerId, ...candidate },
    }),
  pushEncodedFrame: (sessionId: string, frame: EncodedFrameOptions) =>
    invoke<null>('screenshare_broadcast_push_encoded_frame', { options: { session_id: sessionId, ...frame } }),
  requestKeyframe: (sessionId: string) => invoke<null>('screenshare_broadcast_request_keyframe', { sessionId }),
  // True when the session exists: its viewers then keep the current picture (frozen) or get live frames again.
  setFrozen: (sessionId: string, frozen: boolean) =>
    invoke<boolean>('screenshare_broadcast_set_frozen', { sessionId, frozen }),
  setQualityPreset: (sessionId: string, preset: QualityPreset) =>
    invoke<null>('screenshare_broadcast_set_quality_preset', { options: { session_id: sessionId, preset } }),
  getStats: async (sessionId: string): Promise<BroadcastStats> =>
    normalizeBroadcastStatsResult(await invoke('screenshare_broadcast_get_stats', { sessionId })),
  getSummary: async (sessionId: string): Promise<BroadcastSummary> =>
    normalizeBroadcastSummaryResult(await invoke('screenshare_broadcast_get_summary', { sessionId })),
  getDiagnostics: async (sessionId: string): Promise<BroadcastSummary> =>
    normalizeBroadcastSummaryResult(await invoke('screenshare_broadcast_get_diagnostics', { sessionId })),
  getPeerDiagnostics: async (sessionId: string, peerId: string): Promise<BroadcastPeerDiagnostics | null> =>
    normalizeBroadcastPeerDiagnosticsResult(
      await invoke('screenshare_broadcast_get_peer_diagnostics', { sessionId, peerId }),
    ),
  getEncoderIdentity: () => invoke<EncoderIdentity | null>('screenshare_encoder_identity'),
  getBackendInfo: async (): Promise<BackendInfo> => {
    const info = withSnakeCaseCopies<Record<string, unknown>>(await invoke('screenshare_broadcast_get_backend_info'));
    return {
      ...info,
      supports_controlled_realtime_uplink: info.supports_controlled_realtime_uplink === true,
    } as BackendInfo;
  },
};

// ---- the data-channel lane runtime

const lane = ({ peerId, lane: name, generation }: LaneAddress) => ({ peerId, lane: name, generation });

const libdatachannelRuntime = {
  status: () => invoke<Record<string, unknown>>('screenshare_libdatachannel_runtime_status'),
  ensureLane: (
    address: LaneAddress,
    contractSessionId: string | null,
    teacherShareSessionId: string | null,
    reason: string,
  ) =>
    invoke<LaneSnapshot>('screenshare_libdatachannel_runtime_ensure_lane', {
      ...lane(address),
      contractSessionId: contractSessionId ?? null,
      teacherShareSessionId: teacherShareSessionId ?? null,
      reason,
    }),
  applyRemoteDescription: (address: LaneAddress, descriptionType: string, sdp: string) =>
    invoke<LaneSnapshot | null>('screenshare_libdatachannel_runtime_apply_remote_description', {
      ...lane(address),
      descriptionType,
      sdp,
    }),
  // The native command names the index "sdpMLineIndex".
  addRemoteIceCandidate: (address: LaneAddress, candidate: RemoteLaneCandidate) =>
    invoke<LaneSnapshot>('screenshare_libdatachannel_runtime_add_remote_ice_candidate', {
      ...lane(address),
      candidate: candidate.candidate,
      sdpMid: candidate.sdpMid ?? null,
      sdpMLineIndex: candidate.sdpMLineIndex ?? null,
      usernameFragment: candidate.usernameFragment ?? null,
    }),
  drainLocalSignals: (address: LaneAddress) =>
    invoke<LaneLocalSignal[]>('screenshare_libdatachannel_runtime_drain_local_signals', lane(address)),
  drainReceivedPayloads: (address: LaneAddress) =>
    invoke<LaneReceivedPayload[]>('screenshare_libdatachannel_runtime_drain_received_payloads', lane(address)),
  drainTick: (address: LaneAddress) => invoke<LaneTick>('screenshare_libdatachannel_runtime_drain_tick', lane(address)),
  drainTickBatch: (targets: LaneAddress[]) =>
    invoke<LaneTickBatchEntry[]>('screenshare_libdatachannel_runtime_drain_tick_batch', {
      targets: targets.map(lane),
    }),
  snapshot: (address: LaneAddress) =>
    invoke<LaneSnapshot | null>('screenshare_libdatachannel_runtime_snapshot', lane(address)),
  sendBinary: async (address: LaneAddress, bytes: Uint8Array): Promise<boolean> => {
    const command = 'screenshare_libdatachannel_runtime_send_binary_raw';
    const orvel = orvelGlobal();
    if (!orvel || !isOrvel()) throw new Error(`Orvel is not available. Cannot invoke command: ${command}`);
    return orvel.core.invoke<boolean>(command, bytes, {
      headers: {
        'x-hv-peer-id': encodeURIComponent(address.peerId),
        'x-hv-lane': address.lane,
        'x-hv-generation': String(address.generation),
      },
    });
  },
  closeLane: (address: LaneAddress, reason: string) =>
    invoke<null>('screenshare_libdatachannel_runtime_close_lane', { ...lane(address), reason }),
  onLaneReady: (handler: (address: LaneAddress) => void, onListening: () => void): UnlistenFn =>
    listenTo(LANE_READY_EVENT, handler, onListening),
};

export const screenShareNativeCommands = {
  events,
  cleanupAll: () => invoke<null>('screenshare_cleanup_all'),
  broadcast,
  libdatachannelRuntime,
};

// ---- capture pipeline helpers

const MAX_BITRATE = 4294967295;

export const capturePipelineCommands = {
  isRunning: (sessionId: string) => invoke<boolean>('wgc_pipeline_is_running', { sessionId }),
  // Rounded and clamped to an unsigned 32-bit value; a value that is not finite sends nothing and yields false.
  setBitrate: async (sessionId: string, bitrateBps: number): Promise<boolean> => {
    if (!Number.isFinite(bitrateBps)) return false;
    const clamped = Math.min(MAX_BITRATE, Math.max(0, Math.round(bitrateBps)));
    return invoke<boolean>('wgc_pipeline_set_bitrate', { sessionId, bitrateBps: clamped });
  },
  requestKeyframe: (sessionId: string) => invoke<boolean>('wgc_pipeline_request_keyframe', { sessionId }),
};
