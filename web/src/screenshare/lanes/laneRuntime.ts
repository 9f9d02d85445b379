// The page's driver of the native data-channel lane runtime: lane commands, the newest snapshot per (lane, peer),
// payload drains and the open watchdogs. Only the surveillance thumbnail lane exists in the runtime. Page thread.
import { realTimers, type Timers } from '../../services/http/timers';
import {
  screenShareNativeCommands,
  type LaneAddress,
  type LaneLocalSignal,
  type LaneReceivedPayload,
  type LaneSnapshot,
  type LaneTick,
  type LaneTickBatchEntry,
  type RemoteLaneCandidate,
} from '../native-broadcast/commands';
import type { UnlistenFn } from '../../orvel/shell';

export const SURVEILLANCE_LANE = 'surveillance-thumbnail';

// The lane commands as the facade needs them; the combined drains are optional.
export interface LaneRuntimeBinding {
  ensureLane(
    address: LaneAddress,
    contractSessionId: string | null,
    teacherShareSessionId: string | null,
    reason: string,
  ): Promise<LaneSnapshot>;
  applyRemoteDescription(address: LaneAddress, descriptionType: string, sdp: string): Promise<LaneSnapshot | null>;
  addRemoteIceCandidate(address: LaneAddress, candidate: RemoteLaneCandidate): Promise<LaneSnapshot>;
  drainLocalSignals(address: LaneAddress): Promise<LaneLocalSignal[]>;
  drainReceivedPayloads(address: LaneAddress): Promise<LaneReceivedPayload[]>;
  drainTick?(address: LaneAddress): Promise<LaneTick>;
  drainTickBatch?(targets: LaneAddress[]): Promise<LaneTickBatchEntry[]>;
  snapshot(address: LaneAddress): Promise<LaneSnapshot | null>;
  sendBinary(address: LaneAddress, bytes: Uint8Array): Promise<boolean>;
  closeLane(address: LaneAddress, reason: string): Promise<unknown>;
  // The runtime's notices of lanes with something to drain; `onListening` once they reach the page.
  onLaneReady(handler: (address: LaneAddress) => void, onListening: () => void): UnlistenFn;
}

export interface LaneStateSnapshot {
  peerId: string;
  lane: string;
  generation: number;
  engine: 'libdatachannel';
  owner: 'libdatachannel';
  state: string;
  peerConnectionState: string | null;
  inboundDataChannelCount: number;
  outboundDataChannelOpen: boolean;
  lastDataChannelError: string | null;
  pendingIceCount: number;
  pendingRemoteIceCount: number;
  remoteIceFailureCount: number;
  lastRemoteIceFailureReason: string | null;
  pendingPayloadCount: number;
}

export interface ReceivedLanePayload {
  lane: string;
  peerId: string;
  generation: number;
  payload: Uint8Array;
  receivedAtMs: number;
}

export interface LaneDrainResult {
  payloads: ReceivedLanePayload[];
  snapshot: LaneStateSnapshot | null;
}

export interface LaneBatchResult extends LaneDrainResult {
  peerId: string;
  generation: number;
  error: string | null;
}

export type WatchAction = 'satisfied' | 'wait' | 'abandon';

export interface OpenWatch {
  peerId: string;
  generation: number;
  lane?: string;
  decide(snapshot: LaneStateSnapshot | null): WatchAction;
  timeoutMs: number;
  pollMs?: number;
  onSatisfied(snapshot: LaneStateSnapshot | null): void;
  onTimeout(snapshot: LaneStateSnapshot | null): void;
}

export const BATCH_MISMATCH = 'drain_tick_batch result does not match its target';
const WATCH_POLL_MS = 100;

export function checkRuntimeLane(lane: string): void {
  if (lane !== SURVEILLANCE_LANE)
    throw new Error(`Orvel libdatachannel runtime supports surveillance-thumbnail only: ${lane}`);
}

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function normalizeLaneSnapshot(raw: LaneSnapshot | null | undefined): LaneStateSnapshot | null {
  if (!raw || typeof raw !== 'object' || typeof raw.peerId !== 'string') return null;
  return {
    peerId: raw.peerId,
    lane: String(raw.lane),
    generation: count(raw.generation),
    engine: 'libdatachannel',
    owner: 'libdatachannel',
    state: text(raw.state) ?? 'unknown',
    peerConnectionState: text(raw.peerConnectionState),
    inboundDataChannelCount: count(raw.inboundDataChannelCount),
    outboundDataChannelOpen: raw.outboundDataChannelOpen === true,
    lastDataChannelError: text(raw.lastDataChannelError),
    pendingIceCount: count(raw.pendingIceCount),
    pendingRemoteIceCount: count(raw.pendingRemoteIceCount),
    remoteIceFailureCount: count(raw.remoteIceFailureCount),
    lastRemoteIceFailureReason: text(raw.lastRemoteIceFailureReason),
    pendingPayloadCount: count(raw.pendingPayloadCount),
  };
}

const toPayload = (raw: LaneReceivedPayload): ReceivedLanePayload => ({
  lane: raw.lane,
  peerId: raw.peerId,
  generation: raw.generation,
  payload: raw.payload instanceof Uint8Array ? raw.payload : Uint8Array.from(raw.payload ?? []),
  receivedAtMs: raw.receivedAtMs,
});

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export class LaneRuntime {
  private readonly snapshots = new Map<string, LaneStateSnapshot>();
  private readonly watchdogs = new Map<string, { poll: unknown; deadline: unknown }>();

  constructor(
    private readonly binding: LaneRuntimeBinding = screenShareNativeCommands.libdatachannelRuntime,
    private readonly timers: Timers = realTimers,
  ) {}

  // Keeps the newest snapshot of (lane, peer): a lower generation never replaces a higher one.
  private remember(raw: LaneSnapshot | null | undefined): LaneStateSnapshot | null {
    const snapshot = normalizeLaneSnapshot(raw);
    if (!snapshot) return null;
    const key = `${snapshot.lane}:${snapshot.peerId}`;
    const known = this.snapshots.get(key);
    if (!known || known.generation <= snapshot.generation) this.snapshots.set(key, snapshot);
    return snapshot;
  }

  listenLaneReady(handler: (address: LaneAddress) => void, onListening: () => void): UnlistenFn {
    return this.binding.onLaneReady(handler, onListening);
  }

  getSnapshot(peerId: string, lane: string = SURVEILLANCE_LANE): LaneStateSnapshot | null {
    checkRuntimeLane(lane);
    return this.snapshots.get(`${lane}:${peerId}`) ?? null;
  }

  async refreshSnapshot(address: LaneAddress): Promise<LaneStateSnapshot | null> {
    checkRuntimeLane(address.lane);
    return this.remember(await this.binding.snapshot(address));
  }

  async ensureLane(
    address: LaneAddress,
    contractSessionId: string | null,
    teacherShareSessionId: string | null,
    reason: string,
  ): Promise<LaneStateSnapshot | null> {
    checkRuntimeLane(address.lane);
    return this.remember(await this.binding.ensureLane(address, contractSessionId, teacherShareSessionId, reason));
  }

  async applyRemoteDescription(address: LaneAddress, type: string, sdp: string): Promise<LaneStateSnapshot | null> {
    checkRuntimeLane(address.lane);
    return this.remember(await this.binding.applyRemoteDescription(address, type, sdp));
  }

  async addRemoteIceCandidate(address: LaneAddress, candidate: RemoteLaneCandidate): Promise<LaneStateSnapshot | null> {
    checkRuntimeLane(address.lane);
    return this.remember(await this.binding.addRemoteIceCandidate(address, candidate));
  }

  async drainLocalSignals(address: LaneAddress): Promise<LaneLocalSignal[]> {
    checkRuntimeLane(address.lane);
    return (await this.binding.drainLocalSignals(address)) ?? [];
  }

  // One combined tick when the binding has it and the generation is real, else a drain and a fresh snapshot.
  async drainReceivedPayloads(address: LaneAddress): Promise<LaneDrainResult> {
    checkRuntimeLane(address.lane);
    if (this.binding.drainTick && address.generation > 0) {
      const tick = await this.binding.drainTick(address);
      return { payloads: (tick?.payloads ?? []).map(toPayload), snapshot: this.remember(tick?.snapshot) };
    }
    const payloads = ((await this.binding.drainReceivedPayloads(address)) ?? []).map(toPayload);
    return { payloads, snapshot: this.remember(await this.binding.snapshot(address)) };
  }

  // One batch call for every target when possible; a target's failure is its own error text.
  async drainReceivedPayloadsBatch(targets: LaneAddress[]): Promise<LaneBatchResult[]> {
    for (const target of targets) checkRuntimeLane(target.lane);
    if (targets.length === 0) return [];
    if (!this.binding.drainTickBatch || targets.some((target) => target.generation <= 0)) {
      return Promise.all(targets.map((target) => this.drainOne(target)));
    }
    const entries = (await this.binding.drainTickBatch(targets)) ?? [];
    return targets.map((target, index) => {
      const entry = entries[index];
      const base = { peerId: target.peerId, generation: target.generation };
      if (!entry || entry.peerId !== target.peerId || entry.generation !== target.generation) {
        return { ...base, payloads: [], snapshot: null, error: BATCH_MISMATCH };
      }
      return {
        ...base,
        payloads: (entry.payloads ?? []).map(toPayload),
        snapshot: this.remember(entry.snapshot),
        error: entry.error ?? null,
      };
    });
  }

  private async drainOne(target: LaneAddress): Promise<LaneBatchResult> {
    const base = { peerId: target.peerId, generation: target.generation };
    try {
      return { ...base, ...(await this.drainReceivedPayloads(target)), error: null };
    } catch (error) {
      return { ...base, payloads: [], snapshot: null, error: errorText(error) };
    }
  }

  // The closed lane's snapshot goes too: a lane that no longer exists must not read as open or as the current one.
  async closeLane(address: LaneAddress, reason: string): Promise<void> {
    checkRuntimeLane(address.lane);
    this.clearWatchdog(address.peerId, address.lane);
    const key = `${address.lane}:${address.peerId}`;
    if (this.snapshots.get(key)?.generation === address.generation) this.snapshots.delete(key);
    await this.binding.closeLane(address, reason);
  }

  sendJson(address: LaneAddress, value: unknown): Promise<boolean> {
    return this.sendBinary(address, new TextEncoder().encode(JSON.stringify(value)));
  }

  // Refreshes the snapshot unless the lane is known open at this generation; sends only when a snapshot exists.
  async sendBinary(address: LaneAddress, bytes: Uint8Array): Promise<boolean> {
    checkRuntimeLane(address.lane);
    let snapshot = this.getSnapshot(address.peerId, address.lane);
    if (!snapshot || snapshot.state !== 'open' || snapshot.generation !== address.generation) {
      snapshot = await this.refreshSnapshot(address);
    }
    if (!snapshot) return false;
    return (await this.binding.sendBinary(address, bytes)) === true;
  }

  // Polls the lane until `decide` is satisfied or abandons, or the time-out passes. One watchdog per (lane, peer).
  watchOpen(watch: OpenWatch): void {
    const lane = watch.lane ?? SURVEILLANCE_LANE;
    checkRuntimeLane(lane);
    this.clearWatchdog(watch.peerId, lane);
    const key = `${lane}:${watch.peerId}`;
    const address = { peerId: watch.peerId, lane, generation: watch.generation };
    const entry = { poll: null as unknown, deadline: null as unknown };
    const live = () => this.watchdogs.get(key) === entry;
    const poll = async () => {
      if (!live()) return;
      let snapshot: LaneStateSnapshot | null = null;
      try {
        snapshot = await this.refreshSnapshot(address);
      } catch (error) {
        console.warn('[LaneRuntime] Watchdog snapshot failed', { peerId: watch.peerId, error: errorText(error) });
      }
      if (!live()) return;
      const action = watch.decide(snapshot);
      if (action === 'wait') {
        entry.poll = this.timers.setTimeout(() => void poll(), watch.pollMs ?? WATCH_POLL_MS);
        return;
      }
      this.clearWatchdog(watch.peerId, lane);
      if (action === 'satisfied') watch.onSatisfied(snapshot);
    };
    entry.deadline = this.timers.setTimeout(() => {
      if (!live()) return;
      this.clearWatchdog(watch.peerId, lane);
      watch.onTimeout(this.getSnapshot(watch.peerId, lane));
    }, watch.timeoutMs);
    this.watchdogs.set(key, entry);
    void poll();
  }

  clearWatchdog(peerId: string, lane: string = SURVEILLANCE_LANE): void {
    const key = `${lane}:${peerId}`;
    const entry = this.watchdogs.get(key);
    if (!entry) return;
    this.watchdogs.delete(key);
    if (entry.poll !== null) this.timers.clearTimeout(entry.poll);
    this.timers.clearTimeout(entry.deadline);
  }

  clearAllWatchdogs(): void {
    for (const key of [...this.watchdogs.keys()]) {
      const [lane, ...peer] = key.split(':');
      this.clearWatchdog(peer.join(':'), lane);
    }
  }
}
