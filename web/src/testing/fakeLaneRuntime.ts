// The data-channel lane runtime of a fake shell: lanes keyed by (peer, lane, generation) with their local signals,
// received payloads and state. Two lanes of one fake meet when one applies the offer the other made and the first
// applies the other's answer: both are then "open", and bytes sent on one arrive at the other. Closing a lane
// closes its partner. As the shell does, a lane that received bytes or changed state tells the pages once until it
// is drained.
import type { InvokeOptions } from '../orvel/shell';
import { LANE_READY_EVENT } from '../screenshare/native-broadcast/commands';

// The fake's command handler shape, kept here so that this module and the fake do not import each other.
type LaneCommand = (args: Record<string, unknown>, fake: object, options?: InvokeOptions) => unknown;

const SUPPORTED_LANE = 'surveillance-thumbnail';

export interface FakeLane {
  peerId: string;
  lane: string;
  generation: number;
  state: string;
  localSdp: string | null;
  remoteSdp: string | null;
  partner: FakeLane | null;
  localSignals: Record<string, unknown>[];
  received: { payload: number[]; receivedAtMs: number }[];
  remoteCandidates: string[];
  told: boolean;
}

interface FakeLaneState {
  lanes: Map<string, FakeLane>;
  nextSdp: number;
}

const states = new WeakMap<object, FakeLaneState>();

export function fakeLaneState(fake: object): FakeLaneState {
  let state = states.get(fake);
  if (!state) {
    state = { lanes: new Map(), nextSdp: 1 };
    states.set(fake, state);
  }
  return state;
}

const keyOf = (args: Record<string, unknown>) =>
  `${String(args.peerId)}|${String(args.lane)}|${Number(args.generation)}`;

export function fakeLane(fake: object, peerId: string, generation: number): FakeLane | null {
  return fakeLaneState(fake).lanes.get(keyOf({ peerId, lane: SUPPORTED_LANE, generation })) ?? null;
}

function snapshotOf(lane: FakeLane) {
  return {
    peerId: lane.peerId,
    lane: lane.lane,
    generation: lane.generation,
    engine: 'libdatachannel',
    owner: 'libdatachannel',
    state: lane.state,
    pendingIceCount: 0,
    pendingRemoteIceCount: 0,
    remoteIceFailureCount: 0,
    lastRemoteIceFailureReason: null,
    pendingPayloadCount: lane.received.length,
  };
}

function laneOf(fake: object, args: Record<string, unknown>, create: boolean): FakeLane | null {
  if (args.lane !== SUPPORTED_LANE) throw `unsupported libdatachannel lane: ${String(args.lane)}`;
  const { lanes } = fakeLaneState(fake);
  const key = keyOf(args);
  let lane = lanes.get(key) ?? null;
  if (!lane && create) {
    lane = {
      peerId: String(args.peerId),
      lane: SUPPORTED_LANE,
      generation: Number(args.generation),
      state: 'creating',
      localSdp: null,
      remoteSdp: null,
      partner: null,
      localSignals: [],
      received: [],
      remoteCandidates: [],
      told: false,
    };
    lanes.set(key, lane);
  }
  return lane;
}

function describe(fake: object, lane: FakeLane, type: 'offer' | 'answer'): void {
  const sdp = `v=0\r\no=fake ${fakeLaneState(fake).nextSdp++} ${type}\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n`;
  lane.localSdp = sdp;
  const address = { peerId: lane.peerId, lane: lane.lane, generation: lane.generation };
  lane.localSignals.push({ signalType: 'description', ...address, type, sdp });
  lane.localSignals.push({
    signalType: 'ice-candidate',
    ...address,
    candidate: `candidate:1 1 udp 1 127.0.0.1 ${10000 + fakeLaneState(fake).nextSdp} typ host`,
    sdpMid: '0',
    sdpMLineIndex: 0,
    usernameFragment: null,
  });
}

const findByLocalSdp = (fake: object, sdp: string) =>
  [...fakeLaneState(fake).lanes.values()].find((lane) => lane.localSdp === sdp) ?? null;

function tell(fake: object, lane: FakeLane): void {
  if (lane.told) return;
  lane.told = true;
  const target = address(lane);
  queueMicrotask(() =>
    (fake as { fireEvent(name: string, payload: unknown): void }).fireEvent(LANE_READY_EVENT, target),
  );
}

function close(fake: object, lane: FakeLane): void {
  lane.state = 'closed';
  const partner = lane.partner;
  lane.partner = null;
  if (partner && partner.partner === lane) {
    partner.partner = null;
    partner.state = 'closed';
    tell(fake, partner);
  }
}

function tick(fake: object, args: Record<string, unknown>) {
  const lane = laneOf(fake, args, false);
  if (lane) lane.told = false;
  const payloads = lane ? lane.received.splice(0).map((entry) => ({ ...address(lane), ...entry })) : [];
  return { payloads, snapshot: lane ? snapshotOf(lane) : null };
}

const address = (lane: FakeLane) => ({ peerId: lane.peerId, lane: lane.lane, generation: lane.generation });

function headerOf(options: InvokeOptions | undefined, name: string): string {
  const headers = options?.headers;
  const value = Array.isArray(headers) ? headers.find(([key]) => key.toLowerCase() === name)?.[1] : headers?.[name];
  return value ?? '';
}

export const fakeLaneRuntimeCommands: Record<string, LaneCommand> = {
  screenshare_libdatachannel_runtime_status: () => ({
    available: true,
    engine: 'libdatachannel',
    supported_lane: SUPPORTED_LANE,
    reason: 'fake runtime',
  }),
  screenshare_libdatachannel_runtime_ensure_lane: (args, fake) => {
    const lane = laneOf(fake, args, true)!;
    if (lane.state === 'closed') throw `lane ${lane.peerId} is closed`;
    if (lane.localSdp === null) describe(fake, lane, 'offer');
    if (lane.state === 'creating') lane.state = 'negotiating';
    return snapshotOf(lane);
  },
  screenshare_libdatachannel_runtime_apply_remote_description: (args, fake) => {
    const type = String(args.descriptionType);
    const sdp = String(args.sdp);
    const lane = laneOf(fake, args, type === 'offer');
    if (!lane) return null;
    lane.remoteSdp = sdp;
    if (type === 'offer') {
      if (lane.localSdp === null) describe(fake, lane, 'answer');
      lane.partner = findByLocalSdp(fake, sdp);
      lane.state = 'connecting';
    } else {
      const answerer = findByLocalSdp(fake, sdp);
      if (answerer && answerer.partner === lane) {
        lane.partner = answerer;
        lane.state = 'open';
        answerer.state = 'open';
        tell(fake, lane);
        tell(fake, answerer);
      } else {
        lane.state = 'connecting';
      }
    }
    return snapshotOf(lane);
  },
  screenshare_libdatachannel_runtime_add_remote_ice_candidate: (args, fake) => {
    const lane = laneOf(fake, args, true)!;
    lane.remoteCandidates.push(String(args.candidate));
    return snapshotOf(lane);
  },
  screenshare_libdatachannel_runtime_drain_local_signals: (args, fake) =>
    laneOf(fake, args, false)?.localSignals.splice(0) ?? [],
  screenshare_libdatachannel_runtime_drain_received_payloads: (args, fake) => tick(fake, args).payloads,
  screenshare_libdatachannel_runtime_drain_tick: (args, fake) => tick(fake, args),
  screenshare_libdatachannel_runtime_drain_tick_batch: ({ targets }, fake) =>
    ((targets as Record<string, unknown>[]) ?? []).map((target) => ({ ...target, ...tick(fake, target), error: null })),
  screenshare_libdatachannel_runtime_snapshot: (args, fake) => {
    const lane = laneOf(fake, args, false);
    return lane ? snapshotOf(lane) : null;
  },
  screenshare_libdatachannel_runtime_send_binary_raw: (args, fake, options) => {
    const lane = laneOf(
      fake,
      {
        peerId: decodeURIComponent(headerOf(options, 'x-hv-peer-id')),
        lane: headerOf(options, 'x-hv-lane'),
        generation: Number(headerOf(options, 'x-hv-generation')),
      },
      false,
    );
    const partner = lane?.partner;
    if (!lane || lane.state !== 'open' || !partner || partner.state !== 'open') return false;
    partner.received.push({ payload: Array.from(args as unknown as Uint8Array), receivedAtMs: Date.now() });
    tell(fake, partner);
    return true;
  },
  screenshare_libdatachannel_runtime_close_lane: (args, fake) => {
    const lane = laneOf(fake, args, false);
    if (lane) {
      close(fake, lane);
      fakeLaneState(fake).lanes.delete(keyOf(args));
    }
    return null;
  },
};
