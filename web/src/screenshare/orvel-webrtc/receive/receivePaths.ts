// The teacher's receive paths of each student, driven by the student's committed baseline: which receive key is
// current, which scope an incoming offer lands in, the ingress the phase guard reads, the admission of candidates
// (with the fenced queue of those that arrive before the student's offer), the reuse veto of a churning path, the
// attach expectation, the recovery of a receive channel that opened without the expected video, the reverse offer
// request of a surveillance path, the realtime inbound probe and the evidence of every connection event. Page
// thread; timers injected.
import type { Timers } from '../../../services/http/timers';
import type { ReceiveIngress } from '../negotiation/guards';
import type { CandidateAdmission, IceCandidateInit } from '../negotiation/ports';
import { realtimeReceiveKey, thumbnailReceiveKey } from '../../peers/peerKeys';

const TAG = '[OrvelWebRTCService]';
export const STALE_ATTACH_RECOVERY_MS = 2_500;
export const INBOUND_PROBE_INTERVAL_MS = 1_000;
export const INBOUND_PROBE_LIMIT_MS = 8_000;
export const STALE_ATTACH_TEXT =
  'Teacher realtime: datachannel open but no video track attached (2.5s); forcing reverse REQUEST_OFFER recovery';

export const REVERSE_SURVEILLANCE_METADATA = {
  contract: 'teacher-stream-recv-assist',
  intent: 'teacher-surveillance-recv-assist',
  peerRole: 'teacher-requesting-student-surveillance-uplink',
} as const;

export type Shape = 'video' | 'dc-only';
export type EvidenceSource =
  | 'datachannel.open'
  | 'datachannel.packet'
  | 'track.attach'
  | 'ice.connected'
  | 'ice.completed'
  | 'connection.connected';
export type AttachExpectation = 'realtime' | 'surveillance' | 'surveillance-startup-dc-only' | 'neutral';

// The student's baseline as the negotiation authority committed it.
export interface BaselineView {
  shape: Shape;
  lineageId: string | null;
  epoch: number | null;
  contractSessionId: string | null;
  authorityKey: string | null;
  activeLaneId: string | null;
  expectedPhase: string | null;
  useCase: string | null;
}

export interface IceFence {
  authorityKey: string | null;
  contractSessionId: string | null;
  lineageId: string | null;
  epoch: number | null;
  expectedOfferShape: Shape;
  peerKey: string;
}

export interface QueuedCandidate {
  candidate: IceCandidateInit;
  // "<generation>:<m-line>" of the candidate's route.
  bucket: string;
}

export interface ReceivePathsHost {
  timers: Timers;
  log: Pick<Console, 'info' | 'warn'>;
  baseline(studentId: string): BaselineView | null;
  // The runtime owner's canonical target, if the authority names one.
  runtimeOwnerKey?(studentId: string): string | null;
  // The teacher's realtime runtime key of the student while one runs.
  realtimeRuntimeKey?(studentId: string): string | null;
  // What a receive connection has now.
  hasLiveVideoTrack(peerKey: string): boolean;
  lastTrackActivityAt(peerKey: string): number | null;
  connectionStates(peerKey: string): { connection: string; ice: string } | null;
  hasSignaling(): boolean;
  // The native broadcast's own queue of the student's early candidates, bound to its fence when the receive path
  // has none.
  nativeBroadcastEnabled?(): boolean;
  bindNativePendingIce?(studentId: string): void;
  // Whether the receive connection of `peerKey` has its student's offer applied.
  offerApplied?(peerKey: string): boolean;
  // The quality mode sent to the student's send path, if any.
  sentQualityMode(studentId: string): string | null;
  realtimeAttachAuthoritative(studentId: string): boolean;
  // The surveillance path's state for a reverse request.
  surveillanceAttemptActive(studentId: string): boolean;
  restoreVerdictExists(studentId: string): boolean;
  surveillanceChannelOpen(studentId: string): boolean;
  restoreDescriptorExists(studentId: string): boolean;
  reverseRequestAllowed(studentId: string): boolean;
  sendRequestOffer(studentId: string, metadata: Record<string, unknown>): Promise<boolean>;
  // The stale-attach recovery: close the receive connection and its state, drop the stream from the active
  // streams, ask for the teacher share again.
  closeReceivePath(studentId: string, peerKey: string, scope: 'realtime'): void;
  requestTeacherShareOffer(studentId: string, reason: string): void;
  // The evidence of a connection event: the lifecycle's startup or restore completion may follow.
  onEvidence?(studentId: string, source: EvidenceSource, at: number): void;
  // Reads the connection's inbound video progress (frames or bytes decoded so far).
  inboundVideoProgress?(peerKey: string): Promise<number | null>;
  transientHoldMs: number;
  iceRestartDelayMs: number;
}

export class TeacherReceivePaths {
  private readonly preOffer = new Map<string, { fence: IceFence; candidates: QueuedCandidate[]; count: number }>();
  private readonly retiredRealtimeSession = new Map<string, string>();
  // The contract session each student's realtime video arrived under, retired when that path ends.
  private readonly realtimeSession = new Map<string, string>();
  private readonly evidence = new Map<string, { source: EvidenceSource; at: number; connectedAt: number | null }>();
  private readonly staleAttachTimers = new Map<string, unknown>();
  private readonly probes = new Map<string, { interval: unknown; stop: unknown }>();
  readonly reverseRequests: { studentId: string; source: string; at: number }[] = [];

  constructor(private readonly host: ReceivePathsHost) {}

  // ---- keys

  currentReceiveKey(participantId: string): string {
    if (!/^(student-|special-room-)/.test(participantId)) return thumbnailReceiveKey(participantId);
    const owner = this.host.runtimeOwnerKey?.(participantId);
    if (owner) return owner;
    const baseline = this.host.baseline(participantId);
    const runtime = this.host.realtimeRuntimeKey?.(participantId);
    if (!baseline && runtime) return runtime;
    if (baseline)
      return baseline.shape === 'video' ? realtimeReceiveKey(participantId) : thumbnailReceiveKey(participantId);
    return thumbnailReceiveKey(participantId);
  }

  // Which receive scope an incoming offer lands in.
  ingressKeyOf(studentId: string, sdp: string, metadata: Record<string, unknown> | null): string {
    const baseline = this.host.baseline(studentId)?.shape ?? null;
    let shape: Shape;
    if (baseline === 'video' || /^m=video /m.test(sdp)) shape = 'video';
    else if (baseline === 'dc-only') shape = 'dc-only';
    else if (metadata?.targetBaseline === 'video' || metadata?.targetBaseline === 'dc-only')
      shape = metadata.targetBaseline;
    else if (metadata?.expectedPhase === 'REALTIME') shape = 'video';
    else if (metadata?.expectedPhase === 'SURVEILLANCE') shape = 'dc-only';
    else shape = metadata?.phase === 'REALTIME' ? 'video' : 'dc-only';
    return shape === 'video' ? realtimeReceiveKey(studentId) : thumbnailReceiveKey(studentId);
  }

  // ---- ingress for the phase guard

  receiveIngress(studentId: string): ReceiveIngress | null {
    const baseline = this.host.baseline(studentId);
    if (!baseline) return null;
    return {
      expectedPhase: baseline.shape === 'video' ? 'REALTIME' : 'SURVEILLANCE',
      contractSessionId: baseline.contractSessionId,
      lineageId: baseline.lineageId,
      generation: baseline.epoch,
      retiredRealtimeSessionId: this.retiredRealtimeSession.get(studentId) ?? null,
    };
  }

  // The student's realtime receive session ended: a thumbnail offer still carrying it is stale.
  retireRealtimeSession(studentId: string, contractSessionId: string | null): void {
    if (contractSessionId) this.retiredRealtimeSession.set(studentId, contractSessionId);
  }

  // Realtime video arrived: the session it belongs to is the student's video baseline's.
  noteRealtimeAttached(studentId: string): void {
    const baseline = this.host.baseline(studentId);
    if (baseline?.shape === 'video' && baseline.contractSessionId)
      this.realtimeSession.set(studentId, baseline.contractSessionId);
  }

  // The realtime receive path closed or failed: its session is retired (the baseline may have moved on already).
  onRealtimePathEnded(studentId: string): void {
    const session = this.realtimeSession.get(studentId);
    this.realtimeSession.delete(studentId);
    if (session) this.retireRealtimeSession(studentId, session);
  }

  // ---- candidates before the offer

  fenceOf(studentId: string): IceFence | null {
    const baseline = this.host.baseline(studentId);
    if (!baseline) return null;
    return {
      authorityKey: baseline.authorityKey,
      contractSessionId: baseline.contractSessionId,
      lineageId: baseline.lineageId,
      epoch: baseline.epoch,
      expectedOfferShape: baseline.shape,
      peerKey: this.currentReceiveKey(studentId),
    };
  }

  // A student's candidate is admitted to the receive route it matches: the current route when it names no other
  // (its phase, else the route of the last applied offer), else the route of its phase once that route's offer is
  // applied and the candidate matches the student's fence. A candidate naming another fence's contract session,
  // lineage or epoch belongs to a path that is gone. Anything else waits for its offer.
  admitCandidate(
    studentId: string,
    metadata: Record<string, unknown> | null,
    currentRoute: string | null,
  ): CandidateAdmission {
    const fence = this.fenceOf(studentId);
    if (fence && !matchesFence(fence, metadata)) {
      this.host.log.info(`${TAG} Candidate of another fence dropped`, { studentId, fence, metadata });
      return { kind: 'drop', reason: 'fence_mismatch' };
    }
    const phase = metadata?.phase;
    const named =
      phase === 'REALTIME'
        ? realtimeReceiveKey(studentId)
        : phase === 'SURVEILLANCE'
          ? thumbnailReceiveKey(studentId)
          : null;
    const route = named ?? currentRoute;
    if (route === null) return { kind: 'unrouted' };
    if (route === currentRoute || this.host.offerApplied?.(route)) return { kind: 'admit', peerKey: route };
    return { kind: 'queue' };
  }

  // A candidate for a receive path whose offer has not been applied yet waits, under the fence it came in.
  // False when the student has no baseline: the candidate is not the receive path's to keep.
  queueBeforeOffer(studentId: string, candidate: IceCandidateInit): boolean {
    const fence = this.fenceOf(studentId);
    if (!fence) return false;
    const bucket = `${candidate.generation ?? 0}:${candidate.sdpMid ?? candidate.sdpMLineIndex ?? 0}`;
    let queue = this.preOffer.get(studentId);
    if (!queue || !sameFence(queue.fence, fence)) {
      if (queue)
        this.host.log.info(`${TAG} Pre-offer candidates dropped for a new fence`, { studentId, count: queue.count });
      queue = { fence, candidates: [], count: 0 };
      this.preOffer.set(studentId, queue);
    }
    queue.candidates.push({ candidate, bucket });
    queue.count += 1;
    return true;
  }

  // The offer arrived: the queue moves to the fence it is answered under. Without a receive fence, the native
  // broadcast's pending candidates of the student take the native fence instead.
  rebindOnOffer(studentId: string): void {
    const queue = this.preOffer.get(studentId);
    const fence = this.fenceOf(studentId);
    if (queue && fence) queue.fence = fence;
    if (!fence && this.host.nativeBroadcastEnabled?.()) this.host.bindNativePendingIce?.(studentId);
  }

  // After the offer was applied: the queued candidates, in arrival order, once.
  takeAfterOffer(studentId: string): IceCandidateInit[] {
    const queue = this.preOffer.get(studentId);
    this.preOffer.delete(studentId);
    return queue ? queue.candidates.map((entry) => entry.candidate) : [];
  }

  queuedCount(studentId: string): number {
    return this.preOffer.get(studentId)?.count ?? 0;
  }

  // ---- reuse veto

  // A path that churned (connected recently, now disconnected) without fresh inbound progress is not reused.
  reuseVeto(studentId: string, peerKey: string): string | null {
    const states = this.host.connectionStates(peerKey);
    if (!states) return null;
    const disconnected = states.connection === 'disconnected' || states.ice === 'disconnected';
    const recent = this.evidence.get(studentId);
    const now = this.host.timers.now();
    const holding = recent !== undefined && now - recent.at < this.host.transientHoldMs;
    if (!disconnected || !holding) return null;
    const activity = this.host.lastTrackActivityAt(peerKey);
    const fresh =
      this.host.hasLiveVideoTrack(peerKey) || (activity !== null && now - activity < this.host.iceRestartDelayMs + 500);
    return fresh ? null : 'recent_connected_churn_without_fresh_inbound_progress';
  }

  // ---- attach expectation

  attachExpectation(studentId: string): AttachExpectation {
    const mode = this.host.sentQualityMode(studentId);
    const authoritative = this.host.realtimeAttachAuthoritative(studentId);
    if (mode)
      return authoritative ? 'realtime' : mode === 'realtime' || mode === 'count:1' ? 'realtime' : 'surveillance';
    if (authoritative) return 'realtime';
    if (this.host.baseline(studentId)?.shape === 'dc-only') return 'surveillance-startup-dc-only';
    return 'neutral';
  }

  // ---- stale attach recovery

  // A receive channel opened: with video expected and no video after 2.5 s the path is rebuilt from a reverse
  // request. Re-arming replaces the previous check.
  onReceiveChannelOpen(studentId: string, peerKey: string): void {
    this.noteEvidence(studentId, 'datachannel.open');
    if (this.attachExpectation(studentId) !== 'realtime') return;
    this.cancelStaleAttach(studentId);
    this.staleAttachTimers.set(
      studentId,
      this.host.timers.setTimeout(() => {
        this.staleAttachTimers.delete(studentId);
        if (this.host.hasLiveVideoTrack(peerKey) || !this.host.hasSignaling()) return;
        this.host.log.warn(`${TAG} ${STALE_ATTACH_TEXT}`, { studentId, peerKey });
        this.host.closeReceivePath(studentId, peerKey, 'realtime');
        this.host.requestTeacherShareOffer(studentId, 'stale-attach-recovery');
      }, STALE_ATTACH_RECOVERY_MS),
    );
  }

  cancelStaleAttach(studentId: string): void {
    const timer = this.staleAttachTimers.get(studentId);
    if (timer !== undefined) this.host.timers.clearTimeout(timer);
    this.staleAttachTimers.delete(studentId);
  }

  // ---- reverse surveillance offer request

  async requestReverseSurveillanceOffer(studentId: string, source: string, force = false): Promise<boolean> {
    const { host } = this;
    const skip = (reason: string) => {
      host.log.info(`${TAG} Reverse surveillance offer request skipped`, { studentId, source, reason });
      return false;
    };
    if (!host.surveillanceAttemptActive(studentId)) return skip('no_surveillance_attempt');
    if (!host.restoreVerdictExists(studentId)) return skip('no_restore_verdict');
    if (host.surveillanceChannelOpen(studentId) && !force) return skip('channel_open');
    if (!host.hasSignaling()) return skip('no_signaling');
    if (!host.restoreDescriptorExists(studentId)) return skip('no_restore_descriptor');
    if (!host.reverseRequestAllowed(studentId)) return skip('not_allowed');
    this.reverseRequests.push({ studentId, source, at: host.timers.now() });
    return host.sendRequestOffer(studentId, { ...REVERSE_SURVEILLANCE_METADATA, reason: source });
  }

  // ---- evidence

  noteEvidence(studentId: string, source: EvidenceSource): void {
    const at = this.host.timers.now();
    const previous = this.evidence.get(studentId);
    const connected = source !== 'datachannel.packet' && source !== 'track.attach';
    this.evidence.set(studentId, {
      source,
      at,
      connectedAt: previous?.connectedAt ?? (connected ? at : null),
    });
    this.host.onEvidence?.(studentId, source, at);
  }

  evidenceOf(studentId: string) {
    return this.evidence.get(studentId) ?? null;
  }

  // ---- realtime inbound probe

  // For a "video" baseline: reads inbound video progress now and every second until progress shows, the baseline
  // leaves "video", the connection goes, or 8 s pass.
  startInboundProbe(studentId: string, peerKey: string): void {
    const read = this.host.inboundVideoProgress;
    if (!read || this.host.baseline(studentId)?.shape !== 'video') return;
    this.stopInboundProbe(studentId);
    let first: number | null = null;
    const tick = async () => {
      if (this.host.baseline(studentId)?.shape !== 'video' || !this.host.connectionStates(peerKey)) {
        this.stopInboundProbe(studentId);
        return;
      }
      const progress = await read(peerKey).catch(() => null);
      if (progress === null) return;
      if (first === null) first = progress;
      else if (progress > first) {
        this.host.log.info(`${TAG} Realtime inbound progress observed`, { studentId, peerKey, progress });
        this.stopInboundProbe(studentId);
      }
    };
    const probe = {
      interval: null as unknown,
      stop: this.host.timers.setTimeout(() => this.stopInboundProbe(studentId), INBOUND_PROBE_LIMIT_MS),
    };
    const again = () => {
      probe.interval = this.host.timers.setTimeout(() => {
        if (this.probes.get(studentId) !== probe) return;
        void tick();
        again();
      }, INBOUND_PROBE_INTERVAL_MS);
    };
    this.probes.set(studentId, probe);
    void tick();
    again();
  }

  stopInboundProbe(studentId: string): void {
    const probe = this.probes.get(studentId);
    if (!probe) return;
    this.host.timers.clearTimeout(probe.interval);
    this.host.timers.clearTimeout(probe.stop);
    this.probes.delete(studentId);
  }

  forget(studentId: string): void {
    this.preOffer.delete(studentId);
    this.evidence.delete(studentId);
    this.retiredRealtimeSession.delete(studentId);
    this.realtimeSession.delete(studentId);
    this.cancelStaleAttach(studentId);
    this.stopInboundProbe(studentId);
  }

  clear(): void {
    for (const id of new Set([...this.preOffer.keys(), ...this.evidence.keys(), ...this.staleAttachTimers.keys()]))
      this.forget(id);
    for (const id of [...this.probes.keys()]) this.stopInboundProbe(id);
  }
}

// Fields the candidate does not name do not count against it.
function matchesFence(fence: IceFence, metadata: Record<string, unknown> | null): boolean {
  const named = (key: string) => (metadata?.[key] === undefined || metadata[key] === null ? undefined : metadata[key]);
  const contract = named('contractSessionId');
  const lineage = named('lineageId');
  const epoch = named('epoch') ?? named('generation');
  return (
    (contract === undefined || fence.contractSessionId === null || contract === fence.contractSessionId) &&
    (lineage === undefined || fence.lineageId === null || lineage === fence.lineageId) &&
    (epoch === undefined || fence.epoch === null || Number(epoch) === fence.epoch)
  );
}

function sameFence(a: IceFence, b: IceFence): boolean {
  return (
    a.authorityKey === b.authorityKey &&
    a.contractSessionId === b.contractSessionId &&
    a.lineageId === b.lineageId &&
    a.epoch === b.epoch &&
    a.expectedOfferShape === b.expectedOfferShape
  );
}
