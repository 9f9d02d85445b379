// Owns the surveillance thumbnail lanes of this page, one per peer: who offers or answers at which generation,
// early remote candidates, and the delivery of the runtime's local signals through the signalling sink. Each
// (peer, generation) delivery has an epoch; a cancelled or replaced delivery never hands a signal to the sink.
// Page thread.
import { realTimers, type Timers } from '../../services/http/timers';
import type { UnlistenFn } from '../../orvel/shell';
import type { LaneAddress, LaneLocalSignal, RemoteLaneCandidate } from '../native-broadcast/commands';
import {
  LaneRuntime,
  SURVEILLANCE_LANE,
  type LaneBatchResult,
  type LaneDrainResult,
  type LaneStateSnapshot,
} from './laneRuntime';

export interface LaneDescription {
  type: string;
  sdp: string;
}

export interface LaneIceCandidate {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
  usernameFragment: string | null;
}

export interface SurveillanceSignalSink {
  sendDescription(peerId: string, generation: number, description: LaneDescription): Promise<void> | void;
  sendIceCandidate(peerId: string, generation: number, candidate: LaneIceCandidate): Promise<void> | void;
}

export interface EnsureOffererOptions {
  contractSessionId?: string | null;
  teacherShareSessionId?: string | null;
  reason?: string;
}

export type LaneOpenListener = (peerId: string, generation: number, snapshot: LaneStateSnapshot) => void;
export type LaneClosedListener = (peerId: string, generation: number, state: string) => void;

export const MAX_EARLY_CANDIDATES = 32;
export const DELAYED_DRAIN_MS = [20, 60, 120, 250, 500, 1000, 1500, 2500] as const;
export const STALE_DUPLICATE_SUFFIX = ':stale-duplicate-context';
export const STALE_DUPLICATE_GRACE_MS = 45_000;
const NEGOTIATING_STATES = new Set(['creating', 'negotiating', 'connecting']);

interface Delivery {
  epoch: number;
  active: boolean;
  pending: LaneLocalSignal[];
  draining: Promise<void> | null;
  again: boolean;
  failure: unknown;
  timer: unknown;
}

interface BufferedCandidate {
  generation: number;
  candidate: RemoteLaneCandidate;
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function checkOwnerLane(lane: string): void {
  if (lane !== SURVEILLANCE_LANE) {
    throw new Error(`Orvel surveillance libdatachannel owner only handles surveillance-thumbnail: ${lane}`);
  }
}

export class SurveillanceLaneOwner {
  private readonly offererGeneration = new Map<string, number>();
  private readonly answererGeneration = new Map<string, number>();
  private readonly appliedAnswerGeneration = new Map<string, number>();
  private readonly negotiationStart = new Map<string, { generation: number; at: number }>();
  private readonly earlyCandidates = new Map<string, BufferedCandidate[]>();
  private readonly deliveries = new Map<string, Delivery>();
  private readonly notedStates = new Map<string, { generation: number; state: string }>();
  private readonly closing = new Set<string>();
  private nextEpoch = 0;
  private openListener: LaneOpenListener | null = null;
  private closedListener: LaneClosedListener | null = null;

  constructor(
    private readonly runtime: LaneRuntime,
    private readonly sink: SurveillanceSignalSink,
    private readonly timers: Timers = realTimers,
  ) {}

  private address(peerId: string, generation: number): LaneAddress {
    return { peerId, lane: SURVEILLANCE_LANE, generation };
  }

  private currentGeneration(peerId: string): number | null {
    return this.offererGeneration.get(peerId) ?? this.answererGeneration.get(peerId) ?? null;
  }

  // ---- becoming offerer or answerer

  async ensureOfferer(
    peerId: string,
    generation: number,
    options: EnsureOffererOptions = {},
    lane: string = SURVEILLANCE_LANE,
  ): Promise<LaneStateSnapshot | null> {
    checkOwnerLane(lane);
    const previous = this.currentGeneration(peerId);
    if (this.offererGeneration.get(peerId) !== generation) this.appliedAnswerGeneration.delete(peerId);
    this.startNegotiation(peerId, generation);
    this.offererGeneration.set(peerId, generation);
    this.answererGeneration.delete(peerId);
    await this.retireOtherGeneration(peerId, previous, generation);
    this.activateDelivery(peerId, generation);
    const snapshot = await this.runtime.ensureLane(
      this.address(peerId, generation),
      options.contractSessionId ?? null,
      options.teacherShareSessionId ?? null,
      options.reason ?? 'ensure-offerer',
    );
    await this.applyEarlyCandidates(peerId, generation);
    this.noteState(peerId, snapshot);
    await this.drainLocalSignals(peerId, generation);
    this.scheduleDelayedDrains(peerId, generation);
    return snapshot;
  }

  async acceptOffer(
    peerId: string,
    generation: number,
    description: LaneDescription,
    lane: string = SURVEILLANCE_LANE,
  ): Promise<LaneStateSnapshot | null> {
    checkOwnerLane(lane);
    const previous = this.currentGeneration(peerId);
    this.answererGeneration.set(peerId, generation);
    this.offererGeneration.delete(peerId);
    this.appliedAnswerGeneration.delete(peerId);
    this.startNegotiation(peerId, generation);
    await this.retireOtherGeneration(peerId, previous, generation);
    this.activateDelivery(peerId, generation);
    const snapshot = await this.runtime.applyRemoteDescription(
      this.address(peerId, generation),
      description.type,
      description.sdp,
    );
    if (snapshot) await this.applyEarlyCandidates(peerId, generation);
    this.noteState(peerId, snapshot);
    await this.drainLocalSignals(peerId, generation);
    this.scheduleDelayedDrains(peerId, generation);
    return snapshot;
  }

  async applyAnswer(
    peerId: string,
    generation: number,
    description: LaneDescription,
    lane: string = SURVEILLANCE_LANE,
  ): Promise<LaneStateSnapshot | null> {
    checkOwnerLane(lane);
    if (description.type !== 'answer') {
      throw new Error(`Expected answer for surveillance-thumbnail runtime: ${description.type}`);
    }
    const offerer = this.offererGeneration.get(peerId);
    const ignored =
      offerer !== generation
        ? 'not-current-offerer-generation'
        : this.appliedAnswerGeneration.get(peerId) === generation
          ? 'duplicate-answer'
          : null;
    if (ignored) {
      console.info('[SurveillanceLane] ORVEL_SURVEILLANCE_ANSWER_IGNORED', {
        peerId,
        generation,
        offererGeneration: offerer ?? null,
        reason: ignored,
      });
      return null;
    }
    // Marked before the runtime call so that the same answer arriving meanwhile is a duplicate.
    this.appliedAnswerGeneration.set(peerId, generation);
    const unmark = () => {
      if (this.appliedAnswerGeneration.get(peerId) === generation) this.appliedAnswerGeneration.delete(peerId);
    };
    let snapshot: LaneStateSnapshot | null;
    try {
      snapshot = await this.runtime.applyRemoteDescription(this.address(peerId, generation), 'answer', description.sdp);
    } catch (error) {
      unmark();
      throw error;
    }
    if (!snapshot) {
      unmark();
      return null;
    }
    await this.drainLocalSignals(peerId, generation);
    this.scheduleDelayedDrains(peerId, generation);
    this.noteState(peerId, snapshot);
    return snapshot;
  }

  private startNegotiation(peerId: string, generation: number): void {
    const started = this.negotiationStart.get(peerId);
    const snapshot = this.runtime.getSnapshot(peerId);
    const sameNegotiating =
      started?.generation === generation &&
      snapshot?.generation === generation &&
      NEGOTIATING_STATES.has(snapshot.state);
    if (!sameNegotiating) this.negotiationStart.set(peerId, { generation, at: this.timers.now() });
  }

  // A new generation replaces the peer's lane of another one: its delivery stops and the runtime lets it go.
  private async retireOtherGeneration(peerId: string, previous: number | null, generation: number): Promise<void> {
    for (const [key, delivery] of this.deliveries) {
      if (key.startsWith(`${peerId}\n`) && key !== this.deliveryKey(peerId, generation)) this.cancel(key, delivery);
    }
    if (previous === null || previous === generation) return;
    this.notedStates.delete(peerId);
    try {
      await this.runtime.closeLane(this.address(peerId, previous), 'generation-replaced');
    } catch (error) {
      console.warn('[SurveillanceLane] Closing the replaced lane failed', {
        peerId,
        previous,
        error: errorText(error),
      });
    }
  }

  // ---- remote candidates

  async addIceCandidate(
    peerId: string,
    generation: number,
    candidate: RemoteLaneCandidate,
    lane: string = SURVEILLANCE_LANE,
  ): Promise<LaneStateSnapshot | null> {
    checkOwnerLane(lane);
    const snapshot = this.runtime.getSnapshot(peerId);
    if (!snapshot || snapshot.generation !== generation) {
      const buffered = this.earlyCandidates.get(peerId) ?? [];
      buffered.push({ generation, candidate });
      while (buffered.length > MAX_EARLY_CANDIDATES) buffered.shift();
      this.earlyCandidates.set(peerId, buffered);
      return null;
    }
    return this.runtime.addRemoteIceCandidate(this.address(peerId, generation), candidate);
  }

  private async applyEarlyCandidates(peerId: string, generation: number): Promise<void> {
    const buffered = this.earlyCandidates.get(peerId);
    if (!buffered) return;
    this.earlyCandidates.delete(peerId);
    for (const entry of buffered) {
      if (entry.generation !== generation) continue;
      try {
        await this.runtime.addRemoteIceCandidate(this.address(peerId, generation), entry.candidate);
      } catch (error) {
        console.warn('[SurveillanceLane] Early candidate failed', { peerId, generation, error: errorText(error) });
      }
    }
  }

  // ---- local signal delivery

  private deliveryKey(peerId: string, generation: number): string {
    return `${peerId}\n${generation}`;
  }

  // The current epoch of the key, or a new one when the key is new or was closed.
  private activateDelivery(peerId: string, generation: number): number {
    const key = this.deliveryKey(peerId, generation);
    const known = this.deliveries.get(key);
    if (known?.active) return known.epoch;
    const delivery: Delivery = {
      epoch: ++this.nextEpoch,
      active: true,
      pending: [],
      draining: null,
      again: false,
      failure: null,
      timer: null,
    };
    this.deliveries.set(key, delivery);
    return delivery.epoch;
  }

  private cancel(key: string, delivery: Delivery): void {
    delivery.active = false;
    delivery.pending = [];
    if (delivery.timer !== null) this.timers.clearTimeout(delivery.timer);
    delivery.timer = null;
    if (this.deliveries.get(key) === delivery) this.deliveries.delete(key);
  }

  // One drain at a time per delivery; a call during a drain asks the running one for one more round and returns at
  // once (a sink may call back into this owner while it delivers, and must not wait for its own delivery).
  private drainLocalSignals(peerId: string, generation: number): Promise<void> {
    const delivery = this.deliveries.get(this.deliveryKey(peerId, generation));
    if (!delivery?.active) return Promise.resolve();
    if (delivery.draining) {
      delivery.again = true;
      return Promise.resolve();
    }
    const run = async () => {
      try {
        do {
          delivery.again = false;
          await this.drainOnce(peerId, generation, delivery);
        } while (delivery.again && delivery.active);
      } finally {
        delivery.draining = null;
      }
    };
    delivery.draining = run();
    return delivery.draining;
  }

  private async drainOnce(peerId: string, generation: number, delivery: Delivery): Promise<void> {
    const signals = await this.runtime.drainLocalSignals(this.address(peerId, generation));
    if (!delivery.active) {
      if (signals.length > 0) {
        console.warn('[SurveillanceLane] ORVEL_SURVEILLANCE_LOCAL_SIGNALS_DISCARDED_INACTIVE_DELIVERY', {
          peerId,
          generation,
          epoch: delivery.epoch,
          discarded: signals.length,
        });
      }
      return;
    }
    delivery.pending.push(...signals);
    while (delivery.active && delivery.pending.length > 0) {
      const signal = delivery.pending[0];
      try {
        if (signal.signalType === 'description') {
          await this.sink.sendDescription(peerId, generation, { type: signal.type, sdp: signal.sdp });
        } else {
          await this.sink.sendIceCandidate(peerId, generation, {
            candidate: signal.candidate,
            sdpMid: signal.sdpMid ?? null,
            sdpMLineIndex: signal.sdpMLineIndex ?? null,
            usernameFragment: signal.usernameFragment ?? null,
          });
        }
      } catch (error) {
        delivery.failure = error;
        throw error;
      }
      if (delivery.pending[0] === signal) delivery.pending.shift();
    }
  }

  // One chain per key: scheduling again restarts it; each step schedules the next while the delivery is active.
  private scheduleDelayedDrains(peerId: string, generation: number): void {
    const delivery = this.deliveries.get(this.deliveryKey(peerId, generation));
    if (!delivery?.active) return;
    if (delivery.timer !== null) this.timers.clearTimeout(delivery.timer);
    const step = (index: number) => {
      const wait = DELAYED_DRAIN_MS[index] - (index === 0 ? 0 : DELAYED_DRAIN_MS[index - 1]);
      delivery.timer = this.timers.setTimeout(() => {
        delivery.timer = null;
        if (!delivery.active) return;
        void this.drainLocalSignals(peerId, generation)
          .then(() => this.refreshState(peerId, generation))
          .catch((error) =>
            console.warn('[SurveillanceLane] Delayed drain failed', { peerId, generation, error: errorText(error) }),
          );
        if (index + 1 < DELAYED_DRAIN_MS.length) step(index + 1);
      }, wait);
    };
    step(0);
  }

  private async refreshState(peerId: string, generation: number): Promise<void> {
    if (this.currentGeneration(peerId) !== generation) return;
    this.noteState(peerId, await this.runtime.refreshSnapshot(this.address(peerId, generation)));
  }

  // ---- lane states

  private noteState(peerId: string, snapshot: LaneStateSnapshot | null): void {
    if (!snapshot || this.closing.has(peerId)) return;
    if (snapshot.generation !== this.currentGeneration(peerId)) return;
    const previous = this.notedStates.get(peerId);
    if (previous?.generation === snapshot.generation && previous.state === snapshot.state) return;
    this.notedStates.set(peerId, { generation: snapshot.generation, state: snapshot.state });
    if (snapshot.state === 'open') {
      this.openListener?.(peerId, snapshot.generation, snapshot);
    } else if (
      (snapshot.state === 'closed' || snapshot.state === 'failed') &&
      this.offererGeneration.get(peerId) === snapshot.generation
    ) {
      this.closedListener?.(peerId, snapshot.generation, snapshot.state);
    }
  }

  setLaneOpenListener(listener: LaneOpenListener | null): void {
    this.openListener = listener;
  }

  setLaneClosedListener(listener: LaneClosedListener | null): void {
    this.closedListener = listener;
  }

  // ---- payloads

  async sendBinary(peerId: string, bytes: Uint8Array, lane: string = SURVEILLANCE_LANE): Promise<boolean> {
    checkOwnerLane(lane);
    const generation = this.currentGeneration(peerId);
    if (generation === null) return false;
    return this.runtime.sendBinary(this.address(peerId, generation), bytes);
  }

  async drainReceivedPayloads(peerId: string, lane: string = SURVEILLANCE_LANE): Promise<LaneDrainResult> {
    checkOwnerLane(lane);
    const generation = this.currentGeneration(peerId);
    if (generation === null) return { payloads: [], snapshot: null };
    const result = await this.runtime.drainReceivedPayloads(this.address(peerId, generation));
    this.noteState(peerId, result.snapshot);
    return result;
  }

  // Drains the current lane of the given peers (every peer by default) in one runtime call.
  async drainReceivedPayloadsBatch(peerIds?: string[], lane: string = SURVEILLANCE_LANE): Promise<LaneBatchResult[]> {
    checkOwnerLane(lane);
    const peers = peerIds ?? [...new Set([...this.offererGeneration.keys(), ...this.answererGeneration.keys()])];
    const targets = peers.flatMap((peerId) => {
      const generation = this.currentGeneration(peerId);
      return generation === null ? [] : [this.address(peerId, generation)];
    });
    const results = await this.runtime.drainReceivedPayloadsBatch(targets);
    for (const result of results) this.noteState(result.peerId, result.snapshot);
    return results;
  }

  getSnapshot(peerId: string, lane: string = SURVEILLANCE_LANE): LaneStateSnapshot | null {
    checkOwnerLane(lane);
    return this.runtime.getSnapshot(peerId);
  }

  // Hears which lane has payloads or a changed state waiting; `onListening` once the notices reach the page.
  listenLaneReady(handler: (address: LaneAddress) => void, onListening: () => void): UnlistenFn {
    return this.runtime.listenLaneReady(handler, onListening);
  }

  listOffererPeers(lane: string = SURVEILLANCE_LANE): { peerId: string; generation: number }[] {
    checkOwnerLane(lane);
    return [...this.offererGeneration].map(([peerId, generation]) => ({ peerId, generation }));
  }

  // ---- closing

  // A stale duplicate context does not tear down a lane that is still coming up inside its grace.
  async closeLane(peerId: string, reason: string, lane: string = SURVEILLANCE_LANE): Promise<boolean> {
    checkOwnerLane(lane);
    const snapshot = this.runtime.getSnapshot(peerId);
    const started = this.negotiationStart.get(peerId);
    if (
      reason.endsWith(STALE_DUPLICATE_SUFFIX) &&
      snapshot &&
      NEGOTIATING_STATES.has(snapshot.state) &&
      started &&
      this.timers.now() - started.at < STALE_DUPLICATE_GRACE_MS
    ) {
      console.info('[SurveillanceLane] Stale duplicate close absorbed', {
        peerId,
        reason,
        state: snapshot.state,
        negotiatingForMs: this.timers.now() - started.at,
      });
      return false;
    }
    const generations = new Set<number>();
    const current = this.currentGeneration(peerId);
    if (current !== null) generations.add(current);
    else if (snapshot) generations.add(snapshot.generation);
    for (const [key, delivery] of [...this.deliveries]) {
      if (!key.startsWith(`${peerId}\n`)) continue;
      generations.add(Number(key.slice(peerId.length + 1)));
      this.cancel(key, delivery);
    }
    this.offererGeneration.delete(peerId);
    this.answererGeneration.delete(peerId);
    this.appliedAnswerGeneration.delete(peerId);
    this.negotiationStart.delete(peerId);
    this.earlyCandidates.delete(peerId);
    this.notedStates.delete(peerId);
    this.runtime.clearWatchdog(peerId);
    this.closing.add(peerId);
    try {
      for (const generation of generations) await this.runtime.closeLane(this.address(peerId, generation), reason);
    } finally {
      this.closing.delete(peerId);
    }
    return true;
  }

  async closeAllLanes(reason: string): Promise<void> {
    const peers = new Set([...this.offererGeneration.keys(), ...this.answererGeneration.keys()]);
    for (const peerId of peers) {
      try {
        await this.closeLane(peerId, reason);
      } catch (error) {
        console.warn('[SurveillanceLane] Closing a lane failed', { peerId, reason, error: errorText(error) });
      }
    }
  }
}
