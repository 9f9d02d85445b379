// The teacher's share as a student receives it, on the service's side: the projection that the teacher-share
// receiver renders, the receiver's recovery request towards the teacher, and two watchdogs per teacher armed after
// the answer (a video track must arrive within 8 s; frames must be decoded within six readings a second apart).
// Page thread; timers injected.
import type { Timers } from '../../services/http/timers';
import type { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import type { MediaStreamLike } from '../teacher-share/shareStores';
import { TEACHER_BROADCAST_PRIMARY } from '../teacher-share/ids';
import { TeacherShareReceiveGuard } from '../authority/teacherShareReceiveGuard';
import { decideTeacherShareOfferRequest, offerRequestScopeKey } from '../peers/teacherShareOfferRequestGate';
import { preferImmediatePlayout, type PlayoutReceiver } from './playoutDelay';

const TAG = '[TeacherShareReception]';
export const NO_TRACK_WATCHDOG_MS = 8_000;
export const DECODE_READING_MS = 1_000;
export const DECODE_MAX_READINGS = 6;
export const NO_TRACK_TEXT =
  'Student sent teacher-share answer but no media track arrived within 8s (ontrack never fired — missing transceiver / stripped track / m-line mismatch)';

// A browser connection has statistics; a connection without them ends the decode watchdog as a statistics failure.
export interface ReceivePeer {
  connectionState?: string;
  getStats?(): Promise<Iterable<unknown> | { forEach(cb: (value: unknown) => void): void }>;
}

export interface IncomingTeacherShareSession {
  teacherShareSessionId: string;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
  lineageId?: string | null;
  epoch?: number | null;
}

export interface RecoveryRequestInput {
  teacherId: string;
  teacherShareSessionId?: string | null;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
  receiverSurface: string;
  receiverFreshness: string;
  recoveryOwner: string;
  source: string;
}

export interface RecoveryRequestResult {
  requested: boolean;
  coalesced: boolean;
  reason: string;
}

/** The receiver recovery gate: whether a request goes out, joins one already out, or is refused. */
export interface ReceiverRecoveryGate {
  decide(input: RecoveryRequestInput, now: number): 'allow' | 'coalesce' | 'reject';
}

// A signalling client without the teacher-share request reports the recovery as not relayed.
export interface ReceptionSignaling {
  sendTeacherShareRequestOfferAsync?(
    sessionId: string,
    toId: string,
    metadata: Record<string, unknown>,
  ): Promise<boolean>;
}

export interface ReceptionDeps {
  records: TeacherShareStateMachine;
  timers: Timers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  /** The student's receive connection for the teacher ("recv-" key). */
  getPeerConnection(peerKey: string): ReceivePeer | null;
  signaling(): ReceptionSignaling | null;
  sessionId(): string | null;
  /** Replaces the built-in gate (recent stop, one request per scope within 8 s). */
  gate?: ReceiverRecoveryGate;
  isTeacher?(): boolean;
  /** The baseline's lineage and epoch, used when no incoming session names them. */
  baseline?(teacherId: string): { lineageId: string | null; epoch: number | null } | null;
  /** The service's teacher-share receive guard; without one the reception guards by its own records. */
  guard?: TeacherShareReceiveGuard;
}

interface DecodeWatch {
  timer: unknown;
  readings: number;
}

// The inbound video entry of a connection's statistics report.
export function inboundVideo(report: Iterable<unknown> | { forEach(cb: (value: unknown) => void): void }) {
  const entries: Record<string, unknown>[] = [];
  const push = (value: unknown) => {
    if (value && typeof value === 'object') entries.push(value as Record<string, unknown>);
  };
  if (typeof (report as { forEach?: unknown }).forEach === 'function')
    (report as { forEach(cb: (v: unknown) => void): void }).forEach(push);
  else for (const value of report as Iterable<unknown>) push(value);
  return entries.find((s) => s.type === 'inbound-rtp' && (s.kind === 'video' || s.mediaType === 'video')) ?? null;
}

// A guard over the reception's own records whose route and selection ports do nothing.
function standaloneGuard(deps: ReceptionDeps): TeacherShareReceiveGuard {
  return new TeacherShareReceiveGuard({
    records: deps.records,
    isStudent: () => !(deps.isTeacher?.() ?? false),
    receiveBaseline: (teacherId) => {
      const baseline = deps.baseline?.(teacherId);
      return baseline ? { ...baseline, baseline: null } : null;
    },
    clearNegotiationTracking: () => undefined,
    retireOppositeFamily: () => undefined,
    upsertActiveStream: () => undefined,
    nativeDirectMode: () => false,
    monitoringSelects: () => true,
    selectRealtime: () => undefined,
  });
}

export class TeacherShareReception {
  private readonly incoming = new Map<string, IncomingTeacherShareSession>();
  private readonly lastStop = new Map<string, { at: number; teacherShareSessionId: string | null }>();
  private readonly noTrack = new Map<string, unknown>();
  private readonly decode = new Map<string, DecodeWatch>();
  private readonly tracked = new WeakSet<object>();
  private readonly requestedAt = new Map<string, number>();
  private readonly scopeRequestedAt = new Map<string, number>();

  private readonly guard: TeacherShareReceiveGuard;

  constructor(private readonly deps: ReceptionDeps) {
    this.guard = deps.guard ?? standaloneGuard(deps);
  }

  /** The session named by the teacher's latest share offer. */
  noteIncomingSession(teacherId: string, session: IncomingTeacherShareSession): void {
    this.incoming.set(teacherId, { ...session });
  }

  noteStopSignal(teacherId: string, teacherShareSessionId: string | null): void {
    this.lastStop.set(teacherId, { at: this.deps.timers.now(), teacherShareSessionId });
    this.disarm(teacherId);
  }

  getLastStopSignal(teacherId: string) {
    return this.lastStop.get(teacherId) ?? null;
  }

  syncTeacherShareReceiveProjection(teacherId: string, stream: MediaStreamLike, source: string): boolean {
    const { records, timers } = this.deps;
    const incoming = this.incoming.get(teacherId);
    const state = records.get(teacherId);
    if (!state || !state.active || (incoming && state.teacherShareSessionId !== incoming.teacherShareSessionId)) {
      const sessionId = incoming?.teacherShareSessionId ?? state?.teacherShareSessionId;
      if (!sessionId) {
        this.deps.log.warn(`${TAG} no teacher-share session to project`, { teacherId, source });
        return false;
      }
      const baseline = this.deps.baseline?.(teacherId) ?? null;
      records.ensureDescriptor({
        participantId: teacherId,
        teacherShareSessionId: sessionId,
        contractSessionId: incoming?.contractSessionId ?? null,
        activeLaneId: incoming?.activeLaneId ?? null,
        authorityOwnerId: teacherId,
        lineageId: incoming?.lineageId ?? baseline?.lineageId ?? null,
        epoch: incoming?.epoch ?? baseline?.epoch ?? null,
        source,
      });
      records.activateDescriptor(teacherId, source);
    }
    if (!this.guard.guardContext(teacherId)) return false;
    const now = timers.now();
    records.updateProjection(
      teacherId,
      {
        stream,
        streamId: stream.id,
        renderState: 'ready',
        lastStreamEvidenceAt: now,
        lastRenderEvidenceAt: now,
      },
      source,
    );
    const current = records.get(teacherId)!;
    const previous = records.stores.selections.get(teacherId);
    records.stores.selections.upsert({
      participantId: teacherId,
      teacherShareSessionId: current.teacherShareSessionId,
      contractSessionId: current.contractSessionId,
      activeLaneId: current.activeLaneId,
      descriptorReady: true,
      visible: true,
      selected: true,
      renderSource: 'teacher-share-projection',
      lastCommittedAt: previous?.selected ? (previous.lastCommittedAt ?? now) : now,
      updatedAt: now,
      source,
    });
    this.guard.holdSelection(teacherId, stream, source);
    return true;
  }

  /** After the answer went out: unless the offer carried data only, a video track must arrive within 8 s. */
  armAfterAnswer(teacherId: string, peerKey: string, options: { dataOnly: boolean }): void {
    this.clearNoTrack(teacherId);
    if (options.dataOnly) return;
    const armed = this.deps.getPeerConnection(peerKey);
    const timer = this.deps.timers.setTimeout(() => {
      this.noTrack.delete(teacherId);
      const pc = this.deps.getPeerConnection(peerKey);
      if (!pc || pc !== armed || pc.connectionState === 'closed' || this.tracked.has(pc)) return;
      this.deps.log.warn(`${TAG} no_track_received`, { teacherId, peerKey, message: NO_TRACK_TEXT });
    }, NO_TRACK_WATCHDOG_MS);
    this.noTrack.set(teacherId, timer);
  }

  /** The teacher's video track arrived on the receive connection, through `receiver` when the event named one. */
  onTeacherVideoTrack(
    teacherId: string,
    pc: ReceivePeer,
    stream: MediaStreamLike,
    track: { addEventListener?(type: string, cb: () => void): void },
    receiver?: PlayoutReceiver | null,
  ): void {
    preferImmediatePlayout(receiver);
    this.tracked.add(pc);
    this.clearNoTrack(teacherId);
    this.syncTeacherShareReceiveProjection(teacherId, stream, 'ontrack');
    track.addEventListener?.('unmute', () => this.syncTeacherShareReceiveProjection(teacherId, stream, 'track-unmute'));
    this.startDecodeWatch(teacherId, pc);
  }

  private startDecodeWatch(teacherId: string, pc: ReceivePeer): void {
    this.stopDecodeWatch(teacherId);
    const watch: DecodeWatch = { timer: null, readings: 0 };
    this.decode.set(teacherId, watch);
    const read = async () => {
      if (this.decode.get(teacherId) !== watch) return;
      let video: Record<string, unknown> | null;
      try {
        if (!pc.getStats) throw new TypeError('pc.getStats is not a function');
        video = inboundVideo(await pc.getStats());
      } catch (error) {
        this.deps.log.warn(`${TAG} decode watchdog ended: statistics failed`, error);
        this.stopDecodeWatch(teacherId);
        return;
      }
      if (this.decode.get(teacherId) !== watch) return;
      watch.readings += 1;
      if (Number(video?.framesDecoded ?? 0) > 0) {
        this.deps.log.log(`${TAG} first_frame_decoded`, { teacherId, readings: watch.readings });
        this.stopDecodeWatch(teacherId);
        return;
      }
      if (watch.readings >= DECODE_MAX_READINGS) {
        this.deps.log.warn(`${TAG} no_frames_decoded`, {
          teacherId,
          bytesReceived: video?.bytesReceived ?? 0,
          packetsReceived: video?.packetsReceived ?? 0,
        });
        this.stopDecodeWatch(teacherId);
        return;
      }
      watch.timer = this.deps.timers.setTimeout(() => void read(), DECODE_READING_MS);
    };
    watch.timer = this.deps.timers.setTimeout(() => void read(), DECODE_READING_MS);
  }

  private stopDecodeWatch(teacherId: string): void {
    const watch = this.decode.get(teacherId);
    if (!watch) return;
    if (watch.timer !== null) this.deps.timers.clearTimeout(watch.timer);
    this.decode.delete(teacherId);
  }

  private clearNoTrack(teacherId: string): void {
    const timer = this.noTrack.get(teacherId);
    if (timer !== undefined) this.deps.timers.clearTimeout(timer);
    this.noTrack.delete(teacherId);
  }

  disarm(teacherId: string): void {
    this.clearNoTrack(teacherId);
    this.stopDecodeWatch(teacherId);
  }

  async requestTeacherShareReceiverRecovery(input: RecoveryRequestInput): Promise<RecoveryRequestResult> {
    const now = this.deps.timers.now();
    let scopeKey: string | null = null;
    if (this.deps.gate) {
      const decision = this.deps.gate.decide(input, now);
      if (decision === 'reject') return { requested: false, coalesced: false, reason: 'rejected' };
      if (decision === 'coalesce') return { requested: false, coalesced: true, reason: 'coalesced' };
    } else {
      const decision = this.decide(input, now);
      if (decision.kind === 'reject') return { requested: false, coalesced: false, reason: decision.reason };
      if (decision.kind === 'coalesced') return { requested: false, coalesced: true, reason: decision.reason };
      scopeKey = decision.scopeKey;
    }
    const signaling = this.deps.signaling();
    const sessionId = this.deps.sessionId();
    if (!signaling || !sessionId) return { requested: false, coalesced: false, reason: 'student-session-not-ready' };
    const { records } = this.deps;
    let state = records.get(input.teacherId);
    if (!state && input.teacherShareSessionId) {
      // Re-anchor the restore authority once from what the receiver knows.
      state = records.ensureDescriptor({
        participantId: input.teacherId,
        teacherShareSessionId: input.teacherShareSessionId,
        contractSessionId: input.contractSessionId ?? null,
        activeLaneId: input.activeLaneId ?? null,
        authorityOwnerId: input.teacherId,
        source: `${input.source}:reanchor`,
      });
    }
    if (!state) return { requested: false, coalesced: false, reason: 'teacher-share-baseline-unavailable' };
    const descriptor = records.stores.descriptors.get(input.teacherId);
    if (!descriptor) return { requested: false, coalesced: false, reason: 'teacher-share-descriptor-unavailable' };
    this.requestedAt.set(`${input.teacherId}:${state.teacherShareSessionId}`, now);
    if (scopeKey !== null) this.scopeRequestedAt.set(scopeKey, now);
    let relayed = false;
    try {
      if (!signaling.sendTeacherShareRequestOfferAsync) throw new TypeError('no teacher-share request offer');
      relayed = await signaling.sendTeacherShareRequestOfferAsync(sessionId, input.teacherId, {
        contract: TEACHER_BROADCAST_PRIMARY,
        teacherShareSessionId: state.teacherShareSessionId,
        contractSessionId: state.contractSessionId,
        activeLaneId: state.activeLaneId,
        receiverSurface: input.receiverSurface,
        receiverFreshness: input.receiverFreshness,
        recoveryOwner: input.recoveryOwner,
        reason: input.source,
      });
    } catch (error) {
      this.deps.log.warn(`${TAG} recovery request failed:`, error);
    }
    return relayed
      ? { requested: true, coalesced: false, reason: 'relayed' }
      : { requested: false, coalesced: false, reason: 'not-relayed' };
  }

  // A stalled receiver asks every few seconds; the teacher rebuilds the student's peer for each request it gets, so
  // requests right after the teacher's stop are refused and those of one scope within 8 s join the first.
  private decide(input: RecoveryRequestInput, now: number) {
    const incoming = this.incoming.get(input.teacherId);
    const gateInput = {
      isTeacher: this.deps.isTeacher?.() ?? false,
      hasSignalingClient: this.deps.signaling() !== null,
      roomId: this.deps.sessionId(),
      teacherId: input.teacherId,
      teacherShareSessionId:
        input.teacherShareSessionId ??
        this.deps.records.get(input.teacherId)?.teacherShareSessionId ??
        incoming?.teacherShareSessionId ??
        null,
      contractSessionId: input.contractSessionId ?? incoming?.contractSessionId ?? null,
      activeLaneId: input.activeLaneId ?? incoming?.activeLaneId ?? null,
      receiverSurface: input.receiverSurface,
      receiverFreshness: input.receiverFreshness,
      lastStop: this.lastStop.get(input.teacherId) ?? null,
      now,
    };
    const lastRequestAt = this.scopeRequestedAt.get(offerRequestScopeKey(gateInput)) ?? null;
    return decideTeacherShareOfferRequest({ ...gateInput, lastRequestAt });
  }

  lastRecoveryRequestAt(teacherId: string, teacherShareSessionId: string): number | null {
    return this.requestedAt.get(`${teacherId}:${teacherShareSessionId}`) ?? null;
  }
}
