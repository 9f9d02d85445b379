// The service's side of the thumbnail lanes: a student starts its lane to the teacher and paces its thumbnail
// packets on it (newest wins, one send in flight), resends a still screen and keeps a held lane alive; the teacher
// accepts lanes, drains them in one batch when the native side tells that they have something, and asks siblings of
// a focused student to hold; both sides restart or rebuild lanes under cool-downs. Single page thread; every timer
// goes through the injected timers.
import type { Timers } from '../../../services/http/timers';
import { LaneRuntime, type LaneStateSnapshot } from '../../lanes/laneRuntime';
import {
  SurveillanceLaneOwner,
  type EnsureOffererOptions,
  type LaneDescription,
  type LaneIceCandidate,
  type SurveillanceSignalSink,
} from '../../lanes/surveillanceLaneOwner';
import { isSurveillanceThumbnailPacket, restampSurveillancePacket } from '../../lanes/surveillancePacket';
import { ThumbnailHoldStore } from '../../lanes/thumbnailHold';
import {
  isLaneEstablished,
  LaneRebuildScheduler,
  type RebuildDecision,
  type RebuildLaneView,
} from '../../lanes/rebuildScheduler';
import { sendKey } from '../../peers/peerKeys';
import type { PathTables } from '../pathTables';
import {
  DUPLICATE_SURVEILLANCE_CONTEXT_RECOVERY_COOLDOWN_MS,
  ORVEL_REJOIN_LANE_REBUILD_DEDUPE_MS,
  ORVEL_REJOIN_LANE_REBUILD_FIRST_DELAY_MS,
  ORVEL_REJOIN_LANE_REBUILD_SECOND_DELAY_MS,
  ORVEL_SURVEILLANCE_CONNECTING_NO_FRAME_REOFFER_GRACE_MS,
  ORVEL_SURVEILLANCE_CONNECTING_NO_FRAME_RESTART_COOLDOWN_MS,
  ORVEL_SURVEILLANCE_LARGE_BINARY_SEND_INTERVAL_MS,
  ORVEL_SURVEILLANCE_OPEN_PRODUCER_HEALTH_MS,
  ORVEL_SURVEILLANCE_RECEIVER_MISSING_RESTART_COOLDOWN_MS,
} from '../timing';
import { SurveillanceLaneDrainScheduler, type DrainEntry } from './drainScheduler';
import { isSurveillanceLaneSignal, laneEnvelope, laneGenerationOf } from './envelope';
import { SurveillanceLaneAdapter } from './laneAdapter';

const TAG = '[OrvelSurveillanceLane]';
export const STATIC_RESEND_TICK_MS = Math.max(250, 1_000 / 2);
export const STILL_RESEND_AFTER_MS = 1_000;
export const HOLD_SEND_ATTEMPTS = 8;
export const HOLD_SEND_SPACING_MS = 150;
export const LANE_PUSH_DELAYS_MS = [0, 3_000, 8_000] as const;
const CLOSED_RECHECK_SLACK_MS = 50;

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));
const laneKey = (peerId: string, generation: number) => `${peerId}:${generation}`;

// What the service needs of the lane owner (the owner of the lanes module in the page).
export type LaneOwnerPort = Pick<
  SurveillanceLaneOwner,
  | 'ensureOfferer'
  | 'acceptOffer'
  | 'applyAnswer'
  | 'addIceCandidate'
  | 'sendBinary'
  | 'drainReceivedPayloadsBatch'
  | 'listenLaneReady'
  | 'getSnapshot'
  | 'closeLane'
  | 'closeAllLanes'
  | 'listOffererPeers'
  | 'setLaneOpenListener'
  | 'setLaneClosedListener'
>;

type Meta = Record<string, unknown>;

export interface LaneSignaling {
  sendOfferAsync(sessionId: string, toId: string, d: { type: 'offer'; sdp: string }, m?: Meta): Promise<boolean>;
  sendAnswerAsync(sessionId: string, toId: string, d: { type: 'answer'; sdp: string }, m?: Meta): Promise<boolean>;
  sendIceCandidate(
    sessionId: string,
    toId: string,
    candidate: { candidate?: string; sdpMid?: string | null; sdpMLineIndex?: number | null },
    metadata?: Meta | null,
  ): unknown;
  sendRealtimeUplinkBitrate?(sessionId: string, toId: string, targetBitrate: number): boolean;
}

// The student's committed receive baseline for a teacher.
export interface LaneBaseline {
  shape: string;
  epoch: number;
}

export interface SurveillanceLanesHost {
  timers: Timers;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
  clientId(): string;
  roomId(): number | null;
  isTeacher(): boolean;
  signaling(): LaneSignaling | null;
  tables: PathTables;
  // The thumbnail state contract of the path to each teacher.
  stateContracts: { set(key: string, value: Record<string, unknown>): void };
  // Builds the owner over its signal sink; the page's runtime when not given.
  createOwner?(sink: SurveillanceSignalSink): LaneOwnerPort;
  baseline(teacherId: string): LaneBaseline | null;
  explicitCleanupScope(): string | null;
  // The primary-transition coordinator's synthetic receipts of a student's lane offer.
  noteReceipt?(teacherId: string, receipt: 'offer-created' | 'awaiting-answer'): void;
  // The thumbnail monitor on the path's channel; false when it could not start.
  startMonitor?(teacherId: string, channel: SurveillanceLaneAdapter): boolean;
  // The screen-share adapter: its frame sender and its emission hold.
  bindFrameSender?(sender: ((packet: Uint8Array) => void) | null): void;
  setAdapterEmitHold?(hold: boolean, reason: string): void;
  // A teacher's thumbnail packet and what it is evidence of.
  onThumbnail?(studentId: string, generation: number, packet: Uint8Array): void;
  // Control messages that are not the lane's own, with the meaning they have on a browser channel.
  onStudentControl?(teacherId: string, message: Meta): void;
  onTeacherControl?(studentId: string, message: Meta): void;
  // The teacher's monitoring view.
  activeStreams?(): string[];
  receivePreference?(): string;
  plainThumbnailMonitoring?(): boolean;
  adaptiveQuality?(): string;
  // A student's native realtime session to the teacher takes a new bitrate.
  applyRealtimeBitrate?(teacherId: string, bitsPerSecond: number): void;
  // The canonical surveillance restore authority and startup of a path (restart after a rejoin).
  acquireRestoreAuthority?(teacherId: string): string;
  canonicalStartup?(teacherId: string, source: string): void;
}

interface SendPath {
  generation: number;
  phase: string;
  lineage: string;
  mLine: string;
  adapter: SurveillanceLaneAdapter;
}

interface PendingPacket {
  payload: Uint8Array;
  generation: number;
  updatedAt: number;
  attempts: number;
  lastAttemptAt: number | null;
}

interface PendingHold {
  sequence: number;
  hold: boolean;
  generation: number;
  focusedClientId: string | null;
}

export interface StartLaneRequest {
  teacherId: string;
  arm: 'startup' | 'recovery';
  source: string;
  contractSessionId?: string | null;
  generation: number;
  isStale?: (stage: 'before-ensure' | 'after-ensure' | 'before-re-ensure' | 'after-re-ensure') => boolean;
}

export class SurveillanceLanes {
  private ownerInstance: LaneOwnerPort | null = null;
  private readonly drain: SurveillanceLaneDrainScheduler;
  readonly holdStore: ThumbnailHoldStore;
  private readonly paths = new Map<string, SendPath>(); // by peer id
  private readonly resumed = new Set<string>(); // "send-<teacher>:<generation>"
  private readonly firstSend = new Set<string>();
  private readonly lastLargeSendAt = new Map<string, number>();
  private readonly pending = new Map<string, PendingPacket>();
  private readonly sendInFlight = new Set<string>();
  private readonly watchdogs = new Map<string, unknown>();
  private readonly restartCooldownUntil = new Map<string, number>();
  private readonly offersSent = new Map<string, number>(); // offer ledger: lane key -> sent at
  private readonly answeredGeneration = new Map<string, number>();
  private readonly resendTimers = new Map<string, unknown>();
  private readonly lastSentPacket = new Map<string, { packet: Uint8Array; at: number }>();
  private readonly bitrateSent = new Map<string, number>();
  private readonly bitrateCurrent = new Map<string, number>();
  private readonly studentBitrate = new Map<string, number>();
  private readonly pushTimers = new Set<unknown>();
  private lastRebuildAt: number | null = null;
  private readonly rebuilds: LaneRebuildScheduler;
  private terminateGeneration = 0;
  private duplicateRecoveryAt = new Map<string, number>();
  // Emission hold: the teacher's sequence and pending holds, the student's watermark.
  private holdSequence = 0;
  private readonly pendingHolds = new Map<string, PendingHold>();
  private watermark = { generation: 0, sequence: 0 };
  private studentHeld = false;
  // What arrived per student on the teacher's lanes, for the debug view.
  private readonly arrivals = new Map<string, { packets: number; keepalives: number; acks: number }>();

  constructor(private readonly host: SurveillanceLanesHost) {
    this.holdStore = new ThumbnailHoldStore(STILL_RESEND_AFTER_MS, host.timers.clearTimeout);
    this.rebuilds = new LaneRebuildScheduler(host.timers);
    this.drain = new SurveillanceLaneDrainScheduler({
      timers: host.timers,
      log: host.log,
      listen: (notice, listening) =>
        this.owner.listenLaneReady((address) => notice(address.peerId, address.generation), listening),
      drainBatch: (entries) => this.drainBatch(entries),
      onPayloads: (entry, payloads) => this.handlePayloads(entry, payloads),
      onError: (entry, error) => host.log.warn(`${TAG} Lane drain failed`, { ...entry, error }),
      afterEntry: (entry) => this.afterDrainEntry(entry),
    });
  }

  // ---- the owner, made on first use

  get owner(): LaneOwnerPort {
    if (this.ownerInstance) return this.ownerInstance;
    const sink: SurveillanceSignalSink = {
      sendDescription: (peerId, generation, description) => this.sendDescription(peerId, generation, description),
      sendIceCandidate: (peerId, generation, candidate) => this.sendCandidate(peerId, generation, candidate),
    };
    const owner = this.host.createOwner?.(sink) ?? new SurveillanceLaneOwner(new LaneRuntime(), sink, this.host.timers);
    owner.setLaneOpenListener((peerId, generation) => this.onLaneOpen(peerId, generation));
    owner.setLaneClosedListener((peerId, generation, state) => this.onLaneClosed(peerId, generation, state));
    this.ownerInstance = owner;
    return owner;
  }

  private envelope(peerId: string, generation: number): Meta {
    return laneEnvelope(String(this.host.roomId() ?? ''), this.host.clientId(), peerId, generation);
  }

  private async sendDescription(peerId: string, generation: number, description: LaneDescription): Promise<void> {
    const signaling = this.host.signaling();
    if (!signaling) throw new Error('no signalling client for a lane description');
    const room = String(this.host.roomId() ?? '');
    const metadata = this.envelope(peerId, generation);
    if (description.type === 'offer') {
      this.offersSent.set(laneKey(peerId, generation), this.host.timers.now());
      this.answeredGeneration.delete(peerId);
      this.cancelWatchdog(peerId, generation);
      this.host.tables.lastOfferSentTime.set(sendKey(peerId), this.host.timers.now());
      await signaling.sendOfferAsync(room, peerId, { type: 'offer', sdp: description.sdp }, metadata);
      this.host.noteReceipt?.(peerId, 'offer-created');
      this.host.noteReceipt?.(peerId, 'awaiting-answer');
    } else {
      await signaling.sendAnswerAsync(room, peerId, { type: 'answer', sdp: description.sdp }, metadata);
    }
  }

  private sendCandidate(peerId: string, generation: number, candidate: LaneIceCandidate): void {
    this.host
      .signaling()
      ?.sendIceCandidate(String(this.host.roomId() ?? ''), peerId, candidate, this.envelope(peerId, generation));
  }

  isLaneSignal(metadata: Meta | null): boolean {
    return isSurveillanceLaneSignal(metadata);
  }

  // A lane signal from signalling: a teacher accepts offers, a student applies answers, both take candidates.
  async routeSignal(
    kind: 'offer' | 'answer' | 'candidate',
    fromId: string,
    signal: { sdp?: string; candidate?: Meta; metadata: Meta },
  ): Promise<void> {
    const teacher = this.host.isTeacher();
    if (kind === 'offer' && teacher) return this.acceptLaneOffer(fromId, signal.sdp ?? '', signal.metadata);
    if (kind === 'answer' && !teacher) return this.applyLaneAnswer(fromId, signal.sdp ?? '', signal.metadata);
    if (kind === 'candidate') return this.addLaneCandidate(fromId, signal.candidate ?? {}, signal.metadata);
    this.host.log.info(`${TAG} Lane signal not for this side`, { kind, fromId, teacher });
  }

  // ---- send paths

  private ensurePath(peerId: string, generation: number): SendPath {
    const known = this.paths.get(peerId);
    if (known) {
      known.generation = generation;
      return known;
    }
    const path: SendPath = {
      generation,
      phase: 'SURVEILLANCE',
      lineage: '',
      mLine: 'application:0',
      adapter: new SurveillanceLaneAdapter(peerId, {
        snapshot: () => this.snapshot(peerId),
        pathGeneration: () => this.paths.get(peerId)?.generation ?? 0,
        submit: (bytes, target) => this.submit(peerId, bytes, target),
        close: (reason) => void this.closeLane(peerId, reason),
      }),
    };
    this.paths.set(peerId, path);
    return path;
  }

  pathGeneration(peerId: string): number {
    return this.paths.get(peerId)?.generation ?? 0;
  }

  adapterOf(peerId: string): SurveillanceLaneAdapter | null {
    return this.paths.get(peerId)?.adapter ?? null;
  }

  snapshot(peerId: string): LaneStateSnapshot | null {
    return this.owner.getSnapshot(peerId);
  }

  // Open at the generation although this page never offered it: a native lane left over from an earlier page.
  private orphanedAt(teacherId: string, snapshot: LaneStateSnapshot | null, generation: number): boolean {
    return isLaneEstablished(snapshot, generation, this.offersSent.has(laneKey(teacherId, generation)));
  }

  private isOpenAt(peerId: string, generation: number): boolean {
    const snapshot = this.snapshot(peerId);
    return snapshot?.state === 'open' && snapshot.generation === generation;
  }

  private setContract(teacherId: string, contract: Meta): void {
    this.host.stateContracts.set(teacherId, contract);
  }

  private bindPath(teacherId: string, path: SendPath, generation: number, lineage: string): void {
    path.generation = generation;
    path.phase = 'SURVEILLANCE';
    path.lineage = lineage;
    path.mLine = 'application:0';
    this.host.tables.dataChannels.set(sendKey(teacherId), path.adapter);
    this.host.tables.currentQualityModes.delete(sendKey(teacherId));
  }

  // ---- student: start

  async startOrvelSurveillanceLibdatachannelProductLane(request: StartLaneRequest): Promise<LaneStateSnapshot | null> {
    const { teacherId, generation, source } = request;
    const key = sendKey(teacherId);
    const existing = this.snapshot(teacherId);
    if (
      existing &&
      (existing.state === 'open' || existing.state === 'connected') &&
      existing.generation > 0 &&
      existing.generation !== generation
    ) {
      this.host.log.info(`${TAG} ORVEL_SURVEILLANCE_JPEG_LANE_REUSED_ACROSS_EPOCH`, {
        teacherId,
        requested: generation,
        laneGeneration: existing.generation,
      });
      const path = this.ensurePath(teacherId, existing.generation);
      this.bindPath(teacherId, path, existing.generation, request.contractSessionId ?? '');
      this.applyStudentHold(false, 'lane-reused-across-epoch');
      this.drain.start({ direction: 'send', peerId: teacherId, generation: existing.generation });
      this.rearmProducer(teacherId, existing.generation);
      return existing;
    }
    if (this.orphanedAt(teacherId, existing, generation)) {
      await this.closeOrphan(teacherId, generation, `${source}:orphaned-native-runtime-without-js-offer`);
    }
    const active = this.pathGeneration(teacherId);
    if (active > 0 && active !== generation) {
      this.host.bindFrameSender?.(null);
      this.clearLaneCaches(teacherId, active);
    }
    const aborted = async (stage: Parameters<NonNullable<StartLaneRequest['isStale']>>[0], ensured: boolean) => {
      if (!request.isStale?.(stage)) return false;
      this.host.log.info(`${TAG} LIBDATACHANNEL_SURVEILLANCE_RECEIVER_MISSING_RESTART_ABORTED`, {
        teacherId,
        generation,
        stage,
      });
      if (ensured) {
        await this.closeLane(teacherId, `${source}:stale-start-${stage}`);
        this.clearLaneCaches(teacherId, generation);
      }
      return true;
    };
    if (await aborted('before-ensure', false)) return null;
    const path = this.ensurePath(teacherId, generation);
    this.bindPath(teacherId, path, generation, request.contractSessionId ?? '');
    this.host.tables.recoveryInProgress.add(key);
    this.host.tables.sendRecoveryWarmupAt.set(key, this.host.timers.now());
    this.setContract(teacherId, {
      transport: 'connecting',
      consumer: 'waiting-dc',
      render: 'suspended',
      generation,
    });
    const options: EnsureOffererOptions = {
      contractSessionId: request.contractSessionId ?? null,
      reason: `orvel-surveillance-${request.arm}`,
    };
    let snapshot: LaneStateSnapshot | null;
    try {
      snapshot = await this.owner.ensureOfferer(teacherId, generation, options);
    } catch (error) {
      this.host.log.warn(`${TAG} LIBDATACHANNEL_SURVEILLANCE_ENSURE_FAILED`, {
        teacherId,
        generation,
        error: errorText(error),
      });
      return null;
    }
    if (await aborted('after-ensure', true)) return null;
    if (this.orphanedAt(teacherId, snapshot, generation)) {
      await this.closeOrphan(teacherId, generation, `${source}:orphaned-native-runtime-without-js-offer`);
      if (await aborted('before-re-ensure', false)) return null;
      snapshot = await this.owner.ensureOfferer(teacherId, generation, options);
      if (await aborted('after-re-ensure', true)) return null;
    }
    this.drain.start({ direction: 'send', peerId: teacherId, generation });
    if (snapshot?.state === 'open' && snapshot.generation === generation) this.resumeOnOpen(teacherId, generation);
    return snapshot;
  }

  private async closeOrphan(teacherId: string, generation: number, reason: string): Promise<void> {
    await this.closeLane(teacherId, reason);
    this.clearLaneCaches(teacherId, generation);
  }

  // ---- teacher: accept

  async acceptLaneOffer(studentId: string, sdp: string, metadata: Meta): Promise<void> {
    const generation = laneGenerationOf(metadata);
    if (generation === null) {
      this.host.log.warn(`${TAG} LIBDATACHANNEL_SURVEILLANCE_OFFER_WITHOUT_GENERATION`, { studentId });
      return;
    }
    const path = this.ensurePath(studentId, generation);
    path.lineage = typeof metadata.laneSessionId === 'string' ? metadata.laneSessionId : '';
    path.phase = 'SURVEILLANCE';
    path.mLine = 'application:0';
    this.host.tables.dataChannels.set(sendKey(studentId), path.adapter);
    this.host.tables.currentQualityModes.delete(sendKey(studentId));
    try {
      await this.owner.acceptOffer(studentId, generation, { type: 'offer', sdp });
    } catch (error) {
      this.host.log.warn(`${TAG} LIBDATACHANNEL_SURVEILLANCE_ACCEPT_FAILED`, {
        studentId,
        generation,
        error: errorText(error),
      });
      return;
    }
    this.drain.start({ direction: 'recv', peerId: studentId, generation });
  }

  // ---- student: answers and candidates

  async applyLaneAnswer(teacherId: string, sdp: string, metadata: Meta): Promise<void> {
    const generation = laneGenerationOf(metadata) ?? this.pathGeneration(teacherId);
    const outstanding = this.offersSent.has(laneKey(teacherId, generation));
    if (generation !== this.pathGeneration(teacherId) && !outstanding) {
      this.host.log.info(`${TAG} LIBDATACHANNEL_SURVEILLANCE_ANSWER_NOT_CURRENT`, { teacherId, generation });
      return;
    }
    if (this.answeredGeneration.get(teacherId) === generation) {
      if (this.isOpenAt(teacherId, generation)) this.resumeOnOpen(teacherId, generation);
      return;
    }
    let snapshot: LaneStateSnapshot | null;
    try {
      snapshot = await this.owner.applyAnswer(teacherId, generation, { type: 'answer', sdp });
    } catch (error) {
      this.host.log.warn(`${TAG} LIBDATACHANNEL_SURVEILLANCE_ANSWER_FAILED`, {
        teacherId,
        generation,
        error: errorText(error),
      });
      return;
    }
    if (!snapshot) return;
    this.answeredGeneration.set(teacherId, generation);
    const key = sendKey(teacherId);
    const path = this.ensurePath(teacherId, generation);
    this.bindPath(teacherId, path, generation, path.lineage);
    this.host.tables.lastAnswerAppliedAt.set(key, this.host.timers.now());
    this.drain.start({ direction: 'send', peerId: teacherId, generation });
    this.host.tables.recoveryInProgress.delete(key);
    const open = snapshot.state === 'open';
    this.setContract(teacherId, {
      transport: open ? 'connected' : 'connecting',
      consumer: open ? 'binding' : 'waiting-dc',
      render: 'resuming',
      generation,
    });
    if (open) this.resumeOnOpen(teacherId, generation);
    else if (snapshot.state === 'connecting') this.armConnectingWatchdog(teacherId, generation, 'lane-answer');
  }

  async addLaneCandidate(peerId: string, candidate: Meta, metadata: Meta): Promise<void> {
    const generation = laneGenerationOf(metadata) ?? this.pathGeneration(peerId);
    if (generation <= 0) return;
    try {
      await this.owner.addIceCandidate(peerId, generation, {
        candidate: typeof candidate.candidate === 'string' ? candidate.candidate : '',
        sdpMid: typeof candidate.sdpMid === 'string' ? candidate.sdpMid : null,
        sdpMLineIndex: typeof candidate.sdpMLineIndex === 'number' ? candidate.sdpMLineIndex : null,
        usernameFragment: typeof candidate.usernameFragment === 'string' ? candidate.usernameFragment : null,
      });
    } catch (error) {
      this.host.log.warn(`${TAG} LIBDATACHANNEL_SURVEILLANCE_CANDIDATE_FAILED`, {
        peerId,
        generation,
        error: errorText(error),
      });
    }
  }

  // ---- send currency and pacing

  private isSendCurrent(teacherId: string, generation: number): boolean {
    if (this.host.baseline(teacherId)?.shape === 'video') return false;
    const active = this.pathGeneration(teacherId);
    return !(active > 0 && generation > 0 && active !== generation);
  }

  private dropStaleSend(teacherId: string, generation: number): void {
    this.host.log.info(`${TAG} LIBDATACHANNEL_SURVEILLANCE_STALE_SEND_DROPPED`, {
      teacherId,
      generation,
      activeGeneration: this.pathGeneration(teacherId),
    });
    this.stopStaticResend(teacherId);
    this.host.bindFrameSender?.(null);
    for (const key of [...this.pending.keys()]) if (key.startsWith(`${teacherId}:`)) this.pending.delete(key);
    for (const key of [...this.sendInFlight]) if (key.startsWith(`${teacherId}:`)) this.sendInFlight.delete(key);
    for (const entry of this.drain.list()) {
      if (entry.peerId === teacherId && entry.direction === 'send')
        this.drain.stop('send', teacherId, entry.generation);
    }
  }

  private submit(teacherId: string, bytes: Uint8Array, generation: number): boolean {
    if (!this.isSendCurrent(teacherId, generation)) {
      this.dropStaleSend(teacherId, generation);
      return false;
    }
    const key = laneKey(teacherId, generation);
    const previous = this.pending.get(key);
    this.pending.set(key, {
      payload: bytes,
      generation,
      updatedAt: this.host.timers.now(),
      attempts: previous?.attempts ?? 0,
      lastAttemptAt: previous?.lastAttemptAt ?? this.lastAttemptAt.get(key) ?? null,
    });
    this.flush(teacherId, generation);
    return true;
  }

  private readonly lastAttemptAt = new Map<string, number>();
  private readonly flushTimers = new Map<string, unknown>();

  // Sends the newest pending packet when the lane allows it; a packet that must wait for the pacing is flushed
  // once the interval has passed.
  flush(teacherId: string, generation: number): void {
    const key = laneKey(teacherId, generation);
    const packet = this.pending.get(key);
    if (!packet || this.sendInFlight.has(key)) return;
    if (!this.isOpenAt(teacherId, generation)) return;
    if (!this.isSendCurrent(teacherId, generation)) return;
    const now = this.host.timers.now();
    const last = this.lastAttemptAt.get(key);
    if (last !== undefined && now - last < ORVEL_SURVEILLANCE_LARGE_BINARY_SEND_INTERVAL_MS) {
      if (!this.flushTimers.has(key)) {
        this.flushTimers.set(
          key,
          this.host.timers.setTimeout(
            () => {
              this.flushTimers.delete(key);
              this.flush(teacherId, generation);
            },
            ORVEL_SURVEILLANCE_LARGE_BINARY_SEND_INTERVAL_MS - (now - last),
          ),
        );
      }
      return;
    }
    packet.attempts += 1;
    packet.lastAttemptAt = now;
    this.lastAttemptAt.set(key, now);
    this.sendInFlight.add(key);
    void this.owner
      .sendBinary(teacherId, packet.payload)
      .then((sent) => {
        if (sent) {
          if (this.pending.get(key) === packet) this.pending.delete(key);
          this.noteLargeSend(teacherId, generation, packet.payload);
        } else {
          this.host.log.info(`${TAG} Lane send returned false; keeping the newest packet`, { teacherId, generation });
        }
      })
      .catch((error) =>
        this.host.log.warn(`${TAG} Lane send failed`, { teacherId, generation, error: errorText(error) }),
      )
      .finally(() => {
        this.sendInFlight.delete(key);
        // A packet that came, or stayed, while this one was on its way goes next, paced as any other.
        if (this.pending.has(key)) this.flush(teacherId, generation);
      });
  }

  private noteLargeSend(teacherId: string, generation: number, payload: Uint8Array): void {
    const now = this.host.timers.now();
    const key = laneKey(teacherId, generation);
    this.lastLargeSendAt.set(key, now);
    this.firstSend.add(key);
    this.lastSentPacket.set(teacherId, { packet: payload, at: now });
  }

  isProducerHealthy(teacherId: string): boolean {
    const generation = this.pathGeneration(teacherId);
    const at = this.lastLargeSendAt.get(laneKey(teacherId, generation));
    return at !== undefined && this.host.timers.now() - at < ORVEL_SURVEILLANCE_OPEN_PRODUCER_HEALTH_MS;
  }

  // ---- resume on open

  private resumeOnOpen(teacherId: string, generation: number): void {
    const key = `${sendKey(teacherId)}:${generation}`;
    if (this.resumed.has(key)) return;
    this.resumed.add(key);
    const path = this.ensurePath(teacherId, generation);
    this.host.tables.dataChannels.set(sendKey(teacherId), path.adapter);
    this.host.bindFrameSender?.((packet) => void path.adapter.send(packet, generation));
    this.host.tables.recoveryInProgress.delete(sendKey(teacherId));
    this.setContract(teacherId, { transport: 'connected', consumer: 'binding', render: 'resuming', generation });
    this.startStaticResend(teacherId);
    const started = this.host.startMonitor?.(teacherId, path.adapter) ?? true;
    if (!started) this.resumed.delete(key);
  }

  rearmProducer(teacherId: string, generation: number): void {
    this.resumed.delete(`${sendKey(teacherId)}:${generation}`);
    if (this.isOpenAt(teacherId, generation)) this.resumeOnOpen(teacherId, generation);
  }

  private onLaneOpen(peerId: string, generation: number): void {
    if (!this.host.isTeacher()) {
      this.host.log.info(`${TAG} SURVEILLANCE_LANE_OPEN_REARM`, { teacherId: peerId, generation });
      this.rearmProducer(peerId, generation);
      return;
    }
    const preference = this.host.receivePreference?.() ?? 'auto';
    if (preference === 'auto') return;
    for (const delay of LANE_PUSH_DELAYS_MS) {
      this.later(delay, () => {
        if ((this.host.receivePreference?.() ?? 'auto') !== preference) return;
        if (!(this.host.plainThumbnailMonitoring?.() ?? false)) return;
        void this.sendControl(peerId, { type: 'quality-control', mode: this.host.adaptiveQuality?.() ?? preference });
      });
    }
  }

  // The receive level to every direct student target when the teacher's preference changes.
  pushReceiveLevel(studentIds: string[]): void {
    if (!(this.host.plainThumbnailMonitoring?.() ?? false)) return;
    const mode = this.host.adaptiveQuality?.() ?? this.host.receivePreference?.() ?? 'auto';
    for (const id of studentIds) void this.sendControl(id, { type: 'quality-control', mode });
  }

  private later(delay: number, run: () => void): void {
    const handle = this.host.timers.setTimeout(() => {
      this.pushTimers.delete(handle);
      run();
    }, delay);
    this.pushTimers.add(handle);
  }

  // A control message (quality mode, receive evidence) to the peer over its open lane.
  sendControlMessage(peerId: string, message: Meta): Promise<boolean> {
    return this.sendControl(peerId, message);
  }

  isLaneOpen(peerId: string): boolean {
    return this.snapshot(peerId)?.state === 'open';
  }

  private async sendControl(peerId: string, message: Meta): Promise<boolean> {
    try {
      return await this.owner.sendBinary(peerId, new TextEncoder().encode(JSON.stringify(message)));
    } catch (error) {
      this.host.log.warn(`${TAG} Lane control send failed`, { peerId, type: message.type, error: errorText(error) });
      return false;
    }
  }

  // ---- static resend

  private startStaticResend(teacherId: string): void {
    this.stopStaticResend(teacherId);
    const tick = () => {
      this.resendTimers.set(teacherId, this.host.timers.setTimeout(tick, STATIC_RESEND_TICK_MS));
      this.staticResendTick(teacherId);
    };
    this.resendTimers.set(teacherId, this.host.timers.setTimeout(tick, STATIC_RESEND_TICK_MS));
  }

  private stopStaticResend(teacherId: string): void {
    const handle = this.resendTimers.get(teacherId);
    if (handle !== undefined) this.host.timers.clearTimeout(handle);
    this.resendTimers.delete(teacherId);
  }

  private staticResendTick(teacherId: string): void {
    const generation = this.pathGeneration(teacherId);
    if (!this.isOpenAt(teacherId, generation)) return;
    if (!this.isSendCurrent(teacherId, generation)) {
      this.stopStaticResend(teacherId);
      return;
    }
    const now = this.host.timers.now();
    if (this.holdStore.imageHeld) {
      if (!this.holdStore.shouldSendHoldKeepalive(teacherId, now)) return;
      this.holdStore.markHoldKeepaliveSent(teacherId, now);
      void this.sendControl(teacherId, { type: 'thumbnail-dc-keepalive', timestamp: now });
      return;
    }
    const last = this.lastSentPacket.get(teacherId);
    if (!last || now - last.at < STILL_RESEND_AFTER_MS) return;
    // Stamped anew, the resend is a new frame at the teacher; the same bytes again would be taken as a repeat.
    const packet = restampSurveillancePacket(last.packet, now);
    this.lastSentPacket.set(teacherId, { packet, at: now });
    void this.owner
      .sendBinary(teacherId, packet)
      .then((sent) => {
        if (sent) this.noteLargeSend(teacherId, generation, packet);
      })
      .catch((error) => this.host.log.warn(`${TAG} Still resend failed`, { teacherId, error: errorText(error) }));
  }

  // ---- draining and payloads

  private async drainBatch(entries: DrainEntry[]) {
    const results = await this.owner.drainReceivedPayloadsBatch(entries.map((entry) => entry.peerId));
    return entries.map((entry) => {
      const result = results.find((r) => r.peerId === entry.peerId);
      if (!result) return undefined;
      if (result.error) return { ok: false, error: result.error };
      const payloads = result.generation === entry.generation ? result.payloads.map((p) => p.payload) : [];
      return { ok: true, payloads };
    });
  }

  private async afterDrainEntry(entry: DrainEntry): Promise<'keep' | 'stop'> {
    const snapshot = this.snapshot(entry.peerId);
    if (snapshot && snapshot.generation > entry.generation) return 'stop';
    if (snapshot?.state === 'closed' || snapshot?.state === 'failed') return 'stop';
    if (entry.direction === 'send' && snapshot?.state === 'open' && snapshot.generation === entry.generation) {
      this.resumeOnOpen(entry.peerId, entry.generation);
      this.flush(entry.peerId, entry.generation);
    }
    return 'keep';
  }

  private handlePayloads(entry: DrainEntry, payloads: Uint8Array[]): void {
    for (const payload of payloads) {
      if (entry.direction === 'recv' && isSurveillanceThumbnailPacket(payload)) {
        this.arrivalsOf(entry.peerId).packets += 1;
        this.host.onThumbnail?.(entry.peerId, entry.generation, payload);
        continue;
      }
      let message: unknown;
      try {
        message = JSON.parse(new TextDecoder().decode(payload));
      } catch (error) {
        this.host.log.warn(`${TAG} Lane payload is not JSON`, { ...entry, error: errorText(error) });
        if (entry.direction === 'recv') this.host.onThumbnail?.(entry.peerId, entry.generation, payload);
        continue;
      }
      if (!message || typeof message !== 'object' || Array.isArray(message)) continue;
      if (this.host.isTeacher()) this.handleTeacherControl(entry.peerId, message as Meta);
      else this.handleStudentControl(entry.peerId, message as Meta);
    }
  }

  private arrivalsOf(studentId: string) {
    let counts = this.arrivals.get(studentId);
    if (!counts) {
      counts = { packets: 0, keepalives: 0, acks: 0 };
      this.arrivals.set(studentId, counts);
    }
    return counts;
  }

  private handleTeacherControl(studentId: string, message: Meta): void {
    switch (message.type) {
      case 'thumbnail-emit-hold-ack':
        this.arrivalsOf(studentId).acks += 1;
        this.handleHoldAck(studentId, message);
        return;
      case 'thumbnail-dc-keepalive':
        this.arrivalsOf(studentId).keepalives += 1;
        return;
      case 'recv-bootstrap':
        return;
      default:
        this.host.onTeacherControl?.(studentId, message);
    }
  }

  private handleStudentControl(teacherId: string, message: Meta): void {
    switch (message.type) {
      case 'thumbnail-emit-hold':
        void this.handleIncomingHold(teacherId, message);
        return;
      case 'realtime-uplink-bitrate': {
        const value = Number(message.targetBitrate);
        if (!Number.isFinite(value) || value <= 0) return;
        this.studentBitrate.set(teacherId, value);
        this.host.applyRealtimeBitrate?.(teacherId, value);
        return;
      }
      default:
        this.host.onStudentControl?.(teacherId, message);
    }
  }

  // ---- emission hold, teacher side

  syncOrvelSurveillanceSiblingThumbnailEmitHold(hold: boolean, focusedClientId: string | null, source: string): void {
    const sequence = ++this.holdSequence;
    for (const studentId of this.host.activeStreams?.() ?? []) {
      if (hold && studentId === focusedClientId) continue;
      const snapshot = this.snapshot(studentId);
      if (!snapshot) continue;
      this.issueHold(studentId, { sequence, hold, generation: snapshot.generation, focusedClientId }, source);
    }
  }

  private issueHold(studentId: string, pending: PendingHold, source: string): void {
    this.pendingHolds.set(studentId, pending);
    let attempt = 0;
    const send = () => {
      if (this.pendingHolds.get(studentId) !== pending) return;
      attempt += 1;
      void this.sendControl(studentId, {
        type: 'thumbnail-emit-hold',
        hold: pending.hold,
        focusedClientId: pending.focusedClientId,
        timestamp: this.host.timers.now(),
        generation: pending.generation,
        sequence: pending.sequence,
      });
      if (attempt < HOLD_SEND_ATTEMPTS) this.later(HOLD_SEND_SPACING_MS, send);
    };
    this.host.log.info(`${TAG} Sibling thumbnail emit hold`, { studentId, ...pending, source });
    send();
  }

  private handleHoldAck(studentId: string, ack: Meta): void {
    const pending = this.pendingHolds.get(studentId);
    if (!pending) return;
    const generation = Number(ack.generation);
    const sequence = Number(ack.sequence);
    if (generation !== pending.generation || sequence !== pending.sequence) return;
    if (ack.applied !== false) {
      this.pendingHolds.delete(studentId);
      return;
    }
    const laneGeneration = this.snapshot(studentId)?.generation ?? 0;
    if (laneGeneration > pending.generation) {
      this.host.log.info(`${TAG} ORVEL_SURVEILLANCE_SIBLING_THUMBNAIL_EMIT_HOLD_REISSUE`, {
        studentId,
        from: pending.generation,
        to: laneGeneration,
      });
      this.issueHold(
        studentId,
        { ...pending, generation: laneGeneration, sequence: ++this.holdSequence },
        'hold-ack-not-applied',
      );
    }
  }

  // ---- emission hold, student side

  private async handleIncomingHold(teacherId: string, message: Meta): Promise<void> {
    const hold = message.hold === true;
    const generation = Number(message.generation) || 0;
    const sequence = Number(message.sequence) || 0;
    const applied =
      sequence <= 0 ||
      generation > this.watermark.generation ||
      (generation === this.watermark.generation && sequence > this.watermark.sequence);
    if (applied) {
      if (sequence > 0) this.watermark = { generation, sequence };
      this.applyStudentHold(hold, 'teacher-sibling-hold');
    }
    await this.sendControl(teacherId, { type: 'thumbnail-emit-hold-ack', hold, generation, sequence, applied });
  }

  private applyStudentHold(hold: boolean, reason: string): void {
    if (this.studentHeld === hold && this.holdStore.imageHeld === hold) return;
    this.studentHeld = hold;
    this.holdStore.setImageHeld(hold);
    if (hold) {
      this.lastSentPacket.clear();
      this.pending.clear();
    }
    this.host.setAdapterEmitHold?.(hold, reason);
  }

  get emissionHeld(): boolean {
    return this.studentHeld;
  }

  // ---- realtime uplink bitrate (teacher)

  pushRealtimeUplinkBitrates(budgets: Map<string, number>): void {
    for (const [studentId, bitrate] of budgets) {
      this.bitrateCurrent.set(studentId, bitrate);
      if (this.bitrateSent.get(studentId) === bitrate) continue;
      this.bitrateSent.set(studentId, bitrate);
      for (const delay of LANE_PUSH_DELAYS_MS) {
        this.later(delay, () => {
          if (this.bitrateCurrent.get(studentId) !== bitrate) return;
          void this.sendControl(studentId, { type: 'realtime-uplink-bitrate', targetBitrate: bitrate }).then((sent) => {
            if (sent) return;
            this.host.signaling()?.sendRealtimeUplinkBitrate?.(String(this.host.roomId() ?? ''), studentId, bitrate);
          });
        });
      }
    }
  }

  realtimeBitrateFor(teacherId: string): number | null {
    return this.studentBitrate.get(teacherId) ?? null;
  }

  // ---- restarts

  private onLaneClosed(teacherId: string, generation: number, state: string): void {
    if (this.host.isTeacher()) return;
    if (this.host.explicitCleanupScope() !== null) return;
    if (this.host.baseline(teacherId)?.shape !== 'dc-only') return;
    const until = this.restartCooldownUntil.get(sendKey(teacherId)) ?? 0;
    const now = this.host.timers.now();
    if (until > now) {
      this.host.timers.setTimeout(
        () => {
          const snapshot = this.snapshot(teacherId);
          if (snapshot?.generation !== generation || (snapshot.state !== 'closed' && snapshot.state !== 'failed'))
            return;
          this.onLaneClosed(teacherId, generation, snapshot.state);
        },
        until - now + CLOSED_RECHECK_SLACK_MS,
      );
      return;
    }
    this.host.log.info(`${TAG} Lane closed; restarting`, { teacherId, generation, state });
    void this.restartOrvelSurveillanceLibdatachannelReceiverMissingLane(
      teacherId,
      generation,
      'runtime-send-lane-closed',
    );
  }

  async restartOrvelSurveillanceLibdatachannelReceiverMissingLane(
    teacherId: string,
    generation: number,
    source: string,
  ): Promise<boolean> {
    const key = sendKey(teacherId);
    const now = this.host.timers.now();
    const until = this.restartCooldownUntil.get(key) ?? 0;
    if (until > now) {
      this.host.log.info(`${TAG} Lane restart within cool-down`, {
        teacherId,
        generation,
        source,
        remainingMs: until - now,
      });
      return false;
    }
    const baseline = this.host.baseline(teacherId);
    if (baseline?.shape !== 'dc-only') {
      this.rearmProducer(teacherId, generation);
      return false;
    }
    const cooldown = source.includes('connecting-no-frame')
      ? ORVEL_SURVEILLANCE_CONNECTING_NO_FRAME_RESTART_COOLDOWN_MS
      : ORVEL_SURVEILLANCE_RECEIVER_MISSING_RESTART_COOLDOWN_MS;
    this.restartCooldownUntil.set(key, now + cooldown);
    const terminate = this.terminateGeneration;
    const epoch = baseline.epoch;
    try {
      await this.closeLane(teacherId, `${source}:receiver-missing-reoffer`);
      const abort = this.restartStaleReason(teacherId, terminate, epoch);
      if (abort) {
        this.host.log.info(`${TAG} LIBDATACHANNEL_SURVEILLANCE_RECEIVER_MISSING_RESTART_ABORTED`, {
          teacherId,
          generation,
          reason: abort,
        });
        return false;
      }
      this.clearLaneCaches(teacherId, generation);
      this.clearLaneCaches(teacherId, epoch);
      this.clearPathEntries(teacherId);
      await this.startOrvelSurveillanceLibdatachannelProductLane({
        teacherId,
        arm: 'recovery',
        source,
        generation: epoch,
        isStale: () => this.restartStaleReason(teacherId, terminate, epoch) !== null,
      });
      return true;
    } catch (error) {
      this.restartCooldownUntil.delete(key);
      this.host.log.warn(`${TAG} Lane restart failed`, { teacherId, generation, error: errorText(error) });
      return false;
    }
  }

  private restartStaleReason(teacherId: string, terminate: number, epoch: number): string | null {
    if (this.terminateGeneration !== terminate) return 'terminate_cleanup';
    const scope = this.host.explicitCleanupScope();
    if (scope !== null && scope !== 'screen_share_reset') return `explicit_cleanup:${scope}`;
    const baseline = this.host.baseline(teacherId);
    if (!baseline) return 'baseline_cleared';
    if (baseline.epoch !== epoch) return 'baseline_changed';
    return null;
  }

  private clearPathEntries(teacherId: string): void {
    const key = sendKey(teacherId);
    const tables = this.host.tables;
    tables.localOfferMetadataByPeer.delete(key);
    tables.lastOfferSentTime.delete(key);
    tables.lastAnswerAppliedAt.delete(key);
    tables.recoveryInProgress.delete(key);
    tables.sendRecoveryWarmupAt.delete(key);
    tables.dataChannels.delete(key);
    this.answeredGeneration.delete(teacherId);
  }

  private armConnectingWatchdog(teacherId: string, generation: number, source: string): void {
    this.cancelWatchdog(teacherId, generation);
    const key = laneKey(teacherId, generation);
    this.watchdogs.set(
      key,
      this.host.timers.setTimeout(() => {
        this.watchdogs.delete(key);
        if (!this.isSendCurrent(teacherId, generation)) return;
        const snapshot = this.snapshot(teacherId);
        if (snapshot?.state === 'open' || this.isProducerHealthy(teacherId)) return;
        if (snapshot?.state !== 'connecting') return;
        void this.restartOrvelSurveillanceLibdatachannelReceiverMissingLane(
          teacherId,
          generation,
          `${source}:connecting-no-frame-watchdog`,
        );
      }, ORVEL_SURVEILLANCE_CONNECTING_NO_FRAME_REOFFER_GRACE_MS),
    );
  }

  private cancelWatchdog(teacherId: string, generation: number): void {
    const key = laneKey(teacherId, generation);
    const handle = this.watchdogs.get(key);
    if (handle !== undefined) this.host.timers.clearTimeout(handle);
    this.watchdogs.delete(key);
  }

  // A student's receive context that repeats its dc-only baseline: recovers a lane that is neither up nor coming
  // up, at most once per cool-down.
  async recoverDuplicateContext(
    teacherId: string,
    epoch: number,
    facts: { differsFromAnchored: boolean; attemptActive: boolean },
    source: string,
  ): Promise<boolean> {
    if (epoch <= 0) return false;
    const key = sendKey(teacherId);
    const now = this.host.timers.now();
    const cooldown = DUPLICATE_SURVEILLANCE_CONTEXT_RECOVERY_COOLDOWN_MS;
    const lastRecovery = this.duplicateRecoveryAt.get(teacherId);
    if (lastRecovery !== undefined && now - lastRecovery < cooldown) return false;
    const state = this.snapshot(teacherId)?.state;
    if (state === 'open' || state === 'connecting') return false;
    const channel = this.host.tables.dataChannels.get(key)?.readyState;
    if (channel === 'open' || channel === 'connecting') return false;
    if (!facts.differsFromAnchored && !facts.attemptActive) return false;
    const recent = (at: number | undefined) => at !== undefined && now - at < cooldown;
    if (recent(this.host.tables.lastOfferSentTime.get(key)) || recent(this.host.tables.lastAnswerAppliedAt.get(key))) {
      return false;
    }
    this.duplicateRecoveryAt.set(teacherId, now);
    await this.closeLane(teacherId, `${source}:stale-duplicate-context`);
    this.clearPathEntries(teacherId);
    await this.startOrvelSurveillanceLibdatachannelProductLane({
      teacherId,
      arm: 'recovery',
      source,
      generation: epoch,
    });
    return true;
  }

  // ---- rebuild after the teacher rejoins

  // Two passes over the offerer lanes known now: a forced rebuild first, then a check that rebuilds a lane that is
  // still not open (failed, closed or stuck connecting). A newer schedule abandons the passes of the older one.
  scheduleRebuildAfterRejoin(reason: string): boolean {
    const now = this.host.timers.now();
    if (this.lastRebuildAt !== null && now - this.lastRebuildAt < ORVEL_REJOIN_LANE_REBUILD_DEDUPE_MS) {
      this.host.log.info(`${TAG} Lane rebuild request merged`, { reason });
      return false;
    }
    this.lastRebuildAt = now;
    this.rebuilds.begin();
    const lanes = this.ownerInstance?.listOffererPeers() ?? [];
    for (const [delay, force] of [
      [ORVEL_REJOIN_LANE_REBUILD_FIRST_DELAY_MS, true],
      [ORVEL_REJOIN_LANE_REBUILD_SECOND_DELAY_MS, false],
    ] as const) {
      for (const lane of lanes) {
        this.rebuilds.schedule(
          delay,
          { generation: lane.generation, force },
          () => this.rebuildView(lane.peerId),
          (decision) => void this.rebuildPass(lane.peerId, lane.generation, force, decision, reason),
        );
      }
    }
    return true;
  }

  private rebuildView(teacherId: string): RebuildLaneView {
    const current = this.ownerInstance?.listOffererPeers().find((lane) => lane.peerId === teacherId);
    if (!current) return { currentGeneration: null, laneOpen: false };
    return { currentGeneration: current.generation, laneOpen: this.isOpenAt(teacherId, current.generation) };
  }

  private async rebuildPass(
    teacherId: string,
    generation: number,
    force: boolean,
    decision: RebuildDecision,
    reason: string,
  ): Promise<void> {
    if (decision === 'restart') {
      this.host.acquireRestoreAuthority?.(teacherId);
      this.host.canonicalStartup?.(teacherId, `rejoin-rebuild:${reason}`);
      return;
    }
    if (decision !== 'rebuild') return;
    if (!this.host.baseline(teacherId)) return;
    this.restartCooldownUntil.delete(sendKey(teacherId));
    await this.restartOrvelSurveillanceLibdatachannelReceiverMissingLane(
      teacherId,
      generation,
      `rejoin-rebuild${force ? '-forced' : ''}`,
    );
  }

  // ---- closing and clean-up

  // The peer's drains stop with it: the owner forgets a closed lane, so a drain of it would find no result.
  async closeLane(peerId: string, reason: string): Promise<void> {
    this.drain.stopPeer(peerId);
    try {
      await this.owner.closeLane(peerId, reason);
    } catch (error) {
      this.host.log.warn(`${TAG} Lane close failed`, { peerId, reason, error: errorText(error) });
    }
  }

  clearLaneCaches(peerId: string, generation: number): void {
    const key = laneKey(peerId, generation);
    this.resumed.delete(`${sendKey(peerId)}:${generation}`);
    this.firstSend.delete(key);
    this.cancelWatchdog(peerId, generation);
    this.lastLargeSendAt.delete(key);
    this.pending.delete(key);
    this.sendInFlight.delete(key);
    this.lastAttemptAt.delete(key);
    const flushTimer = this.flushTimers.get(key);
    if (flushTimer !== undefined) this.host.timers.clearTimeout(flushTimer);
    this.flushTimers.delete(key);
    this.offersSent.delete(key);
    this.drain.stop('send', peerId, generation);
    this.drain.stop('recv', peerId, generation);
  }

  async retireAllLanes(reason: string): Promise<void> {
    this.terminateGeneration += 1;
    this.drain.stopAll();
    for (const teacherId of [...this.resendTimers.keys()]) this.stopStaticResend(teacherId);
    if (this.ownerInstance) {
      try {
        await this.ownerInstance.closeAllLanes(reason);
      } catch (error) {
        this.host.log.warn(`${TAG} Retiring the lanes failed`, { reason, error: errorText(error) });
      }
    }
  }

  // The service is destroyed: lanes retired, holds released, every timer stopped.
  async destroy(reason: string): Promise<void> {
    await this.retireAllLanes(reason);
    this.rebuilds.cancel();
    for (const handle of [...this.pushTimers, ...this.watchdogs.values(), ...this.flushTimers.values()]) {
      this.host.timers.clearTimeout(handle);
    }
    this.pushTimers.clear();
    this.watchdogs.clear();
    this.flushTimers.clear();
    this.pendingHolds.clear();
    this.watermark = { generation: 0, sequence: 0 };
    this.studentHeld = false;
    this.holdStore.clear();
    this.holdStore.setImageHeld(false);
    this.paths.clear();
    this.pending.clear();
    this.lastSentPacket.clear();
  }

  // What tests and the debug view read.
  view() {
    return {
      drains: this.drain.list(),
      paths: [...this.paths].map(([peerId, path]) => ({ peerId, generation: path.generation, phase: path.phase })),
      pendingHolds: [...this.pendingHolds].map(([studentId, hold]) => ({ studentId, ...hold })),
      watermark: { ...this.watermark },
      held: this.studentHeld,
      arrivals: Object.fromEntries(this.arrivals),
    };
  }
}
