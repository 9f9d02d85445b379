// Incoming offers, answers and candidates of the native-path service, its own offers and forced re-offers.
// Page thread; every handler runs on the page's one event loop.
import { validateAnswer } from '../../teacher-share/validateAnswer';
import {
  buildNegotiationMetadata,
  defaultMetadataDeps,
  type NegotiationMetadata,
} from '../../teacher-share/negotiationMetadata';
import { buildRecvShareKey, TEACHER_BROADCAST_PRIMARY, TEACHER_SHARE_PEER_ROLE } from '../../teacher-share/ids';
import { routeCandidate } from '../../teacher-share/negotiationRules';
import type { SignalingRecord } from '../../signaling';
import { realtimeReceiveKey, receiveKeyFor, scopeOfDescriptor, sendKey } from '../../peers/peerKeys';
import { StaleAnswerTracker } from '../recoveryTimers';
import { ForcedReofferCooldown } from '../../peers/forcedReofferCooldown';
import { negotiationCounters } from '../../peers/negotiationCounters';
import type { IceCandidateInit, NegotiatingPeerConnection, NegotiationHost } from './ports';
import { decidePhaseGuard, localOfferSuppression } from './guards';
import { checkTeacherShareOfferRequest, type TeacherShareSession } from './teacherShareRequest';

const TAG = '[OrvelWebRTCService]';
export const TEACHER_RECV_ANSWER_SEND_ATTEMPTS = 2;
export const TEACHER_RECV_ANSWER_SEND_RETRY_MS = 150;
export const PLACEHOLDER_RESOLVE_MS = 120;
export const POST_ANSWER_HEALTH_WATCHDOG_MS = 5_000;
const NATIVE_SHARE_TRACK = 'teacher-broadcast-video';
const NATIVE_SHARE_STREAM_PREFIX = 'halvorn-broadcast-';

type Metadata = Record<string, unknown>;

const mediaKinds = (sdp: string | undefined) => [...(sdp ?? '').matchAll(/^m=(\S+)/gm)].map((m) => m[1]);
const carriesMedia = (kinds: string[]) => kinds.some((kind) => kind === 'video' || kind === 'audio');
export const phaseOfSdp = (sdp: string) => (/^m=video /m.test(sdp) ? 'REALTIME' : 'SURVEILLANCE');
export const isNativeTeacherShareOffer = (sdp: string) =>
  sdp.includes(NATIVE_SHARE_TRACK) || sdp.includes(NATIVE_SHARE_STREAM_PREFIX);
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isStudentOrReceiver = (id: string) => /^(student-|special-room-)/.test(id);

export class IncomingNegotiationHandlers {
  readonly processingOffers = new Map<string, Promise<void>>();
  readonly makingOffer = new Set<string>();
  readonly localOfferByPeer = new Map<string, { sdp: string; metadata: Metadata; at: number }>();
  readonly remoteOfferMetadataByPeer = new Map<string, Metadata>();
  readonly pendingIceCandidates = new Map<string, IceCandidateInit[]>();
  readonly lastAnswerAppliedAt = new Map<string, number>();
  // The receive key each participant's last offer was answered on, and the key an answer from it is expected on.
  readonly receiveRouteByPeer = new Map<string, string>();
  readonly answerRouteByPeer = new Map<string, string>();
  readonly teacherShareSessions = new Map<string, TeacherShareSession>();
  readonly generationByPeer = new Map<string, number>();
  // Students whose offers arrived and are not applied yet, with how many.
  private readonly offersBeingApplied = new Map<string, number>();
  private readonly staleAnswers: StaleAnswerTracker;
  private readonly recoveriesRunning = new Set<string>();
  private readonly postAnswerWatchdogs = new Map<string, unknown>();
  // A peer whose answers keep going stale or out of step is re-offered at growing gaps, not on every answer.
  private readonly reoffers: ForcedReofferCooldown;

  constructor(private readonly host: NegotiationHost) {
    this.staleAnswers = new StaleAnswerTracker(host.timers.now);
    this.reoffers = new ForcedReofferCooldown({
      reoffer: (request) => this.sendForcedReoffer(request.peerId, request.reason ?? ''),
      now: host.timers.now,
    });
  }

  // ------------------------------------------------------------------------------------------------ offers

  handleIncomingOffer(fromId: string, rawSdp: string, metadata: Metadata | null = null): Promise<void> {
    const { host } = this;
    if (metadata && host.later.isLaneRecord(metadata)) {
      return host.later.handleLaneSignal('offer', fromId, { sdp: rawSdp, metadata });
    }
    const sdp = host.sanitize(rawSdp, 'offer', 'inbound', fromId, 'handleIncomingOffer');
    const phase = phaseOfSdp(sdp);
    const guard =
      host.isTeacher() && isStudentOrReceiver(fromId)
        ? decidePhaseGuard({
            phase,
            realtimeReceiveExists: host.peerConnections.has(realtimeReceiveKey(fromId)),
            ingress: host.later.receiveIngress(fromId),
            metadata,
          })
        : ({ admit: true } as const);
    if (!guard.admit) {
      host.log.info(`${TAG} PHASE_GUARD_DECISION`, {
        fromId,
        phase,
        decision: 'reject',
        reason: guard.reason,
        detail: guard.detail,
      });
      this.sendAnswerRejected(fromId, guard.reason, metadata);
      return Promise.resolve();
    }
    // Glare: a teacher offering to this participant keeps its own offer; a student always answers.
    if (host.isTeacher() && this.makingOffer.has(fromId)) {
      host.log.info(`${TAG} Ignoring offer during own offer (glare)`, { fromId });
      return Promise.resolve();
    }
    // A student's candidates from here on wait for this offer to be applied.
    const applied = this.awaitOfferApply(fromId);
    const previous = this.processingOffers.get(fromId) ?? Promise.resolve();
    const run = previous
      .catch((error) => host.log.warn(`${TAG} Previous offer failed`, { fromId, error: errorText(error) }))
      .then(() => this.processOffer(fromId, sdp, phase, metadata ?? {}, applied));
    this.processingOffers.set(fromId, run);
    const settle = () => {
      if (this.processingOffers.get(fromId) === run) this.processingOffers.delete(fromId);
      applied();
    };
    run.then(settle, settle);
    return run;
  }

  // On a teacher, a student's offer that arrived: its candidate queue moves to the offer's fence and the student's
  // candidates wait until the returned function (safe to call twice) says the offer was applied or given up.
  private awaitOfferApply(fromId: string): () => void {
    if (!this.host.isTeacher() || !isStudentOrReceiver(fromId)) return () => undefined;
    this.host.later.rebindReceiveCandidates(fromId);
    this.offersBeingApplied.set(fromId, (this.offersBeingApplied.get(fromId) ?? 0) + 1);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const waiting = (this.offersBeingApplied.get(fromId) ?? 0) - 1;
      if (waiting > 0) this.offersBeingApplied.set(fromId, waiting);
      else this.offersBeingApplied.delete(fromId);
    };
  }

  private async processOffer(
    fromId: string,
    sdp: string,
    phase: string,
    metadata: Metadata,
    applied: () => void = () => undefined,
  ): Promise<void> {
    const { host } = this;
    // The SDP's shape alone names no teacher share: anyone can shape an offer the same way.
    const nativeShare = !host.isTeacher() && host.isRoomHost?.(fromId) === true && isNativeTeacherShareOffer(sdp);
    const shareSessionId = typeof metadata.teacherShareSessionId === 'string' ? metadata.teacherShareSessionId : null;
    const peerKey =
      nativeShare && shareSessionId
        ? buildRecvShareKey(fromId, shareSessionId)
        : receiveKeyFor(fromId, scopeOfDescriptor({ phase }));
    try {
      let pc = host.peerConnections.get(peerKey);
      if (pc && this.mustRecreate(pc, sdp)) {
        host.log.info(`${TAG} Recreating receive connection for incoming offer`, { fromId, peerKey });
        host.removePeerConnection(peerKey, 'incoming_offer_shape_change');
        pc = undefined;
      }
      const veto =
        pc && host.isTeacher() && isStudentOrReceiver(fromId) ? host.later.receiveReuseVeto(fromId, peerKey) : null;
      if (veto) {
        host.log.info(`${TAG} Recreating receive connection for incoming offer`, { fromId, peerKey, reason: veto });
        host.removePeerConnection(peerKey, veto);
        pc = undefined;
      }
      // A teacher's native sender that was replaced (new lineage or new SDP session) needs a new receive peer.
      if (pc && nativeShare && host.receiveGuard) {
        const previous = this.remoteOfferMetadataByPeer.get(peerKey);
        const decision = host.receiveGuard.nativeSenderReplacement(
          fromId,
          { lineageId: previous?.lineageId, sdp: pc.remoteDescription?.sdp ?? null },
          { lineageId: metadata.lineageId, sdp },
        );
        if (decision !== 'reuse_existing_peer') {
          host.log.info(`${TAG} Recreating teacher-share receive connection`, { fromId, peerKey, decision });
          host.removePeerConnection(peerKey, decision);
          pc = undefined;
        }
      }
      if (nativeShare) host.receiveGuard?.applyRouteBarrier(fromId, 'incoming_teacher_share_offer');
      if (!pc) {
        pc = host.createPeerConnection(peerKey);
        host.peerConnections.set(peerKey, pc);
      }
      await pc.setRemoteDescription({ type: 'offer', sdp });
      this.remoteOfferMetadataByPeer.set(peerKey, metadata);
      host.onRemoteOfferApplied?.(fromId, peerKey, metadata);
      await this.flushCandidates(peerKey, pc, [peerKey, fromId]);
      if (host.isTeacher() && isStudentOrReceiver(fromId)) {
        applied();
        await this.addAll(peerKey, pc, host.later.takeReceiveCandidates(fromId));
      }

      const answer = await pc.createAnswer();
      const answerSdp = host.sanitize(answer.sdp ?? '', 'answer', 'outbound', fromId, 'handleIncomingOffer');
      await pc.setLocalDescription({ type: 'answer', sdp: answerSdp });
      // The answer carries full negotiation metadata (its own negotiation id, its m-line map) so the offerer can
      // read it and match it to its offer.
      const answerMetadata = await this.complete(answerSdp, {
        intent: 'answer',
        peerRole: host.isTeacher() ? 'teacher' : 'student',
        producerId: 'OrvelWebRTCService',
        phase: metadata.phase ?? phase,
        lineageId: metadata.lineageId,
        generation: metadata.generation,
        offerVersion: metadata.offerVersion,
        negotiationId: metadata.negotiationId,
        teacherShareSessionId: metadata.teacherShareSessionId,
        contractSessionId: metadata.contractSessionId,
        activeLaneId: metadata.activeLaneId,
        epoch: metadata.epoch,
        contract: metadata.contract,
        inReplyTo: metadata.negotiationId,
      });
      this.receiveRouteByPeer.set(fromId, peerKey);
      await this.sendAnswerWithRetry(fromId, answerSdp, answerMetadata);
      this.lastAnswerAppliedAt.set(peerKey, host.timers.now());
      if (host.isTeacher() && isStudentOrReceiver(fromId)) {
        host.later.noteAnswerSent(fromId);
        this.armPostAnswerWatchdog(fromId, peerKey, answerMetadata);
      }
      host.onAnswerSent?.(fromId, peerKey, sdp);
    } catch (error) {
      if (!this.healOfferFailure(fromId, peerKey, metadata, error)) throw error;
    }
  }

  // A teacher whose answer to a student's offer failed heals the student's path (the offer auto-heal); any other
  // failure propagates.
  private healOfferFailure(fromId: string, peerKey: string, metadata: Metadata, error: unknown): boolean {
    if (!this.host.isTeacher() || !isStudentOrReceiver(fromId)) return false;
    return this.host.later.healRejectedOffer({
      fromClientId: fromId,
      peerKey,
      error,
      metadata: Object.keys(metadata).length > 0 ? metadata : null,
      source: 'handleIncomingOffer',
    });
  }

  // Forgets the negotiation state of a student's receive path, its post-answer watchdog included.
  forgetReceivePath(fromId: string, peerKey: string): void {
    const timer = this.postAnswerWatchdogs.get(fromId);
    if (timer !== undefined) this.host.timers.clearTimeout(timer);
    this.postAnswerWatchdogs.delete(fromId);
    this.remoteOfferMetadataByPeer.delete(peerKey);
    this.localOfferByPeer.delete(peerKey);
    this.pendingIceCandidates.delete(peerKey);
    this.lastAnswerAppliedAt.delete(peerKey);
    this.receiveRouteByPeer.delete(fromId);
    this.answerRouteByPeer.delete(fromId);
  }

  // After the teacher's answer the path must show health within 5 s (connected, or ICE up); otherwise the student
  // gets its receive context again and is asked for a fresh offer under the same metadata.
  private armPostAnswerWatchdog(fromId: string, peerKey: string, answerMetadata: Metadata): void {
    const { host } = this;
    const previous = this.postAnswerWatchdogs.get(fromId);
    if (previous !== undefined) host.timers.clearTimeout(previous);
    const pc = host.peerConnections.get(peerKey);
    const timer = host.timers.setTimeout(() => {
      if (this.postAnswerWatchdogs.get(fromId) !== timer) return;
      this.postAnswerWatchdogs.delete(fromId);
      const current = host.peerConnections.get(peerKey);
      if (!current || current !== pc) return;
      const healthy =
        current.connectionState === 'connected' ||
        current.iceConnectionState === 'connected' ||
        current.iceConnectionState === 'completed';
      if (healthy) return;
      host.log.warn(`${TAG} POST_ANSWER_HEALTH_WATCHDOG: no health after the answer`, { fromId, peerKey });
      host.later.redeliverReceiveContext(fromId, 'fault-recovery');
      void host
        .signaling()
        ?.sendRequestOfferAsync(host.sessionId() ?? '', fromId, {
          ...answerMetadata,
          reason: 'post_answer_health_watchdog',
        })
        .catch((error) => host.log.warn(`${TAG} Watchdog offer request failed`, { fromId, error: errorText(error) }));
    }, POST_ANSWER_HEALTH_WATCHDOG_MS);
    this.postAnswerWatchdogs.set(fromId, timer);
  }

  private async complete(sdp: string, fields: Metadata): Promise<Metadata> {
    const given = Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined));
    return (await buildNegotiationMetadata(
      { ...(given as Partial<NegotiationMetadata>), sdp },
      this.host.metadataDeps ?? defaultMetadataDeps,
    )) as unknown as Metadata;
  }

  // Recreate rather than reuse when the connection is dead or the new offer's m-lines do not fit the old ones.
  private mustRecreate(pc: NegotiatingPeerConnection, sdp: string): boolean {
    if ([pc.connectionState, pc.signalingState].some((state) => state === 'failed' || state === 'closed')) return true;
    const existing = mediaKinds(pc.remoteDescription?.sdp);
    if (existing.length === 0) return false;
    const incoming = mediaKinds(sdp);
    if (existing.join(',') === incoming.join(',')) return false;
    return carriesMedia(existing) || carriesMedia(incoming) || !carriesMedia(existing);
  }

  private async sendAnswerWithRetry(toId: string, sdp: string, metadata: Metadata): Promise<void> {
    const sessionId = this.host.sessionId() ?? '';
    for (let attempt = 1; attempt <= TEACHER_RECV_ANSWER_SEND_ATTEMPTS; attempt += 1) {
      const signaling = this.host.signaling();
      const relayed = signaling
        ? await signaling.sendAnswerAsync(sessionId, toId, { type: 'answer', sdp }, metadata)
        : false;
      if (relayed) return;
      if (attempt < TEACHER_RECV_ANSWER_SEND_ATTEMPTS) {
        this.host.log.warn(`${TAG} TEACHER_RECV_ANSWER_SEND_RETRY`, { toId, attempt });
        await new Promise<void>((resolve) => this.host.timers.setTimeout(resolve, TEACHER_RECV_ANSWER_SEND_RETRY_MS));
      }
    }
    throw new Error(`Failed to send answer to ${toId}`);
  }

  // ------------------------------------------------------------------------------------------------ answers

  async handleIncomingAnswer(record: SignalingRecord): Promise<void> {
    const { host } = this;
    const fromId = record.fromId;
    const metadata = (record.negotiationMetadata ?? null) as Metadata | null;
    if (metadata && host.later.isLaneRecord(metadata)) {
      await host.later.handleLaneSignal('answer', fromId, { sdp: record.sdp ?? '', metadata });
      return;
    }
    const realtime = host.isTeacher() ? null : host.later.studentRealtimeSession(fromId);
    if (realtime) {
      await realtime.applyAnswer(record.sdp ?? '');
      host.onStudentAnswerApplied?.(fromId);
      return;
    }
    if (host.isTeacher() && host.native?.enabled() && isStudentOrReceiver(fromId)) {
      return this.handleNativeAnswer(fromId, record.sdp ?? '', metadata);
    }
    return this.handleBrowserAnswer(fromId, record.sdp ?? '', metadata);
  }

  private async handleNativeAnswer(id: string, sdp: string, metadata: Metadata | null): Promise<void> {
    const native = this.host.native!;
    const log = this.host.log;
    if (!native.isTrackedPeer(id) || !native.isCurrentTarget(id) || !native.awaitsAnswer(id)) {
      log.info(`${TAG} Ignoring duplicate native broadcast answer with no outstanding await state`, { id });
      return;
    }
    const offer = native.outstandingOffer(id);
    if (!offer) {
      native.authorityFault(id, 'native_answer_missing_offer_metadata');
      await native.removePeerState(id, 'native_answer_missing_offer_metadata');
      if (native.isCurrentTarget(id)) await native.recoverPeer(id, 'native_answer_missing_offer_metadata');
      return;
    }
    const verdict = validateAnswer({
      offer,
      answer: { sdp, metadata: metadata as NegotiationMetadata | null },
      expectedContractSessionId: offer.metadata?.contractSessionId ?? null,
    });
    negotiationCounters.recordAnswerValidation(verdict, this.host.log);
    if (!verdict.ok) {
      if (verdict.stale) {
        log.info(`${TAG} Ignoring stale native broadcast answer`, { id, reason: verdict.reason });
        return;
      }
      native.clearAwaiting(id);
      if (verdict.shouldReoffer) {
        const reason = `native_answer_desync_${verdict.reason}`;
        native.authorityFault(id, reason);
        await native.removePeerState(id, reason);
        await native.recoverPeer(id, reason);
        return;
      }
      throw new Error(`Native broadcast answer rejected by validator: ${verdict.reason}`);
    }
    try {
      await native.applyAnswer(id, sdp);
    } catch (error) {
      const text = errorText(error);
      if (
        text.includes('invalid proposed signaling state transition from stable applying remote answer') &&
        !native.awaitsAnswer(id)
      ) {
        return;
      }
      native.authorityFault(id, 'native_answer_apply_failed');
      await native.removePeerState(id, 'native_answer_apply_failed');
      await native.recoverPeer(id, 'native_answer_apply_failed');
      return;
    }
    native.clearAwaiting(id);
    this.lastAnswerAppliedAt.set(sendKey(id), this.host.timers.now());
    native.finalizeAnswered(id, metadata as NegotiationMetadata | null);
  }

  private async handleBrowserAnswer(fromId: string, sdp: string, metadata: Metadata | null): Promise<void> {
    const { host } = this;
    const peerKey = this.answerRouteByPeer.get(fromId) ?? sendKey(fromId);
    const pc = host.peerConnections.get(peerKey);
    if (!pc) {
      host.log.info(`${TAG} Dropping answer without a connection`, { fromId, peerKey });
      return;
    }
    const outstanding = this.localOfferByPeer.get(peerKey);
    const verdict = validateAnswer({
      offer: outstanding
        ? { sdp: outstanding.sdp, metadata: outstanding.metadata as unknown as NegotiationMetadata }
        : null,
      answer: { sdp, metadata: metadata as NegotiationMetadata | null },
      expectedContractSessionId: (outstanding?.metadata.contractSessionId as string | undefined) ?? null,
    });
    negotiationCounters.recordAnswerValidation(verdict, host.log);
    if (!verdict.ok) {
      if (verdict.stale) {
        if (this.staleAnswers.record(peerKey)) await this.forceNegotiationReoffer(fromId, 'stale-answer-storm');
        return;
      }
      if (verdict.shouldReoffer) {
        await this.forceNegotiationReoffer(fromId, `answer-${verdict.reason}`);
        return;
      }
      this.sendAnswerRejected(fromId, verdict.reason ?? 'answer-rejected', metadata);
      return;
    }
    if (pc.signalingState !== 'have-local-offer') {
      host.log.info(`${TAG} Ignoring answer outside have-local-offer`, { fromId, state: pc.signalingState });
      return;
    }
    await pc.setRemoteDescription({ type: 'answer', sdp: host.sanitize(sdp, 'answer', 'inbound', fromId, 'answer') });
    this.lastAnswerAppliedAt.set(peerKey, host.timers.now());
    this.reoffers.reset(fromId);
    if (!host.isTeacher()) host.onStudentAnswerApplied?.(fromId);
    await this.flushCandidates(peerKey, pc, [peerKey, fromId]);
  }

  // ------------------------------------------------------------------------------------------------ candidates

  async handleIncomingIceCandidate(record: SignalingRecord): Promise<void> {
    const { host } = this;
    const fromId = record.fromId;
    const received = (record.candidate ?? {}) as IceCandidateInit;
    const metadata = (record.negotiationMetadata ?? null) as Metadata | null;
    if (metadata && host.later.isLaneRecord(metadata)) {
      await host.later.handleLaneSignal('candidate', fromId, { candidate: { ...received }, metadata });
      return;
    }
    if (host.isTeacher() && host.native?.enabled() && host.native.isTrackedPeer(fromId)) {
      await host.native.addIceCandidate(fromId, received);
      return;
    }
    const shareSessionId = typeof metadata?.teacherShareSessionId === 'string' ? metadata.teacherShareSessionId : null;
    // The teacher's candidates for the student's native realtime peer; those of its share name the share session.
    const realtime = host.isTeacher() || shareSessionId ? null : host.later.studentRealtimeSession(fromId);
    if (realtime) {
      await realtime.addRemoteIce(received);
      return;
    }
    // A browser connection takes the candidate in the section its metadata names, else in its own, with its user
    // fragment.
    const candidate = routedCandidate(received, metadata);
    const keys = [
      ...(shareSessionId && !host.isTeacher() ? [buildRecvShareKey(fromId, shareSessionId)] : []),
      this.receiveRouteByPeer.get(fromId),
      sendKey(fromId),
    ].filter((key): key is string => Boolean(key));
    // A teacher waiting for a student's answer on its own offer keeps the student's candidates for that answer;
    // every other candidate of a student whose offer is not applied yet waits for the offer.
    const answerRoute = host.isTeacher() ? this.answerRouteByPeer.get(fromId) : undefined;
    const awaitingAnswer =
      answerRoute !== undefined && host.peerConnections.get(answerRoute)?.signalingState === 'have-local-offer';
    const beforeOffer = host.isTeacher() && isStudentOrReceiver(fromId) && !awaitingAnswer;
    if (beforeOffer && !this.offersBeingApplied.has(fromId)) {
      const route = this.receiveRouteByPeer.get(fromId) ?? null;
      const applied = route !== null && Boolean(host.peerConnections.get(route)?.remoteDescription);
      const admission = host.later.admitReceiveCandidate(fromId, metadata, applied ? route : null);
      if (admission.kind === 'drop') return;
      const target = admission.kind === 'admit' ? host.peerConnections.get(admission.peerKey) : undefined;
      if (target?.remoteDescription) {
        await target.addIceCandidate(candidate);
        return;
      }
      if (admission.kind === 'queue') {
        this.queueBeforeOffer(fromId, candidate);
        return;
      }
    }
    const peerKey = keys.find((key) => host.peerConnections.get(key)?.remoteDescription);
    const pc = peerKey ? host.peerConnections.get(peerKey) : undefined;
    if (pc && peerKey && !(beforeOffer && this.offersBeingApplied.has(fromId))) {
      await pc.addIceCandidate(candidate);
      return;
    }
    if (beforeOffer) {
      this.queueBeforeOffer(fromId, candidate);
      return;
    }
    const queueKey = awaitingAnswer ? answerRoute : keys[0];
    this.pendingIceCandidates.set(queueKey, [...(this.pendingIceCandidates.get(queueKey) ?? []), candidate]);
  }

  private queueBeforeOffer(fromId: string, candidate: IceCandidateInit): void {
    if (this.host.later.queueReceiveCandidate(fromId, candidate)) return;
    // No receive baseline to fence it with: it waits under the student for the next offer.
    this.pendingIceCandidates.set(fromId, [...(this.pendingIceCandidates.get(fromId) ?? []), candidate]);
  }

  private async flushCandidates(peerKey: string, pc: NegotiatingPeerConnection, queues: string[]): Promise<void> {
    for (const key of queues) {
      const queued = this.pendingIceCandidates.get(key);
      if (!queued) continue;
      this.pendingIceCandidates.delete(key);
      await this.addAll(peerKey, pc, queued);
    }
  }

  private async addAll(peerKey: string, pc: NegotiatingPeerConnection, candidates: IceCandidateInit[]) {
    for (const candidate of candidates) {
      try {
        await pc.addIceCandidate(candidate);
      } catch (error) {
        this.host.log.warn(`${TAG} Queued candidate rejected`, { peerKey, error: errorText(error) });
      }
    }
  }

  // ------------------------------------------------------------------------------------------------ teacher share

  async handleIncomingTeacherShareOfferMessage(record: SignalingRecord): Promise<void> {
    const metadata = (record.negotiationMetadata ?? {}) as Metadata;
    const session = this.sessionFromMetadata(record.fromId, metadata);
    if (session) this.teacherShareSessions.set(record.fromId, session);
    try {
      await this.handleIncomingOffer(record.fromId, record.sdp ?? '', metadata);
    } catch (error) {
      this.host.log.error(`${TAG} Student failed to handle teacher-share offer (answer never produced)`, {
        fromId: record.fromId,
        error: errorText(error),
      });
      throw error;
    }
  }

  async handleIncomingTeacherShareAnswerMessage(record: SignalingRecord): Promise<void> {
    const { host } = this;
    const metadata = (record.negotiationMetadata ?? null) as Metadata | null;
    if (host.isTeacher() && host.native?.enabled() && isStudentOrReceiver(record.fromId)) {
      return this.handleNativeAnswer(record.fromId, record.sdp ?? '', metadata);
    }
    return this.handleBrowserAnswer(record.fromId, record.sdp ?? '', metadata);
  }

  async handleIncomingTeacherShareIceCandidateMessage(record: SignalingRecord): Promise<void> {
    const { host } = this;
    const id = record.fromId;
    const native = host.native;
    if (!host.isTeacher() || !native?.enabled() || !isStudentOrReceiver(id))
      return this.handleIncomingIceCandidate(record);
    const candidate = (record.candidate ?? {}) as IceCandidateInit;
    const ingress = native.inspectIngress(id);
    // The student answered faster than its answer was applied, or its setup has not produced the offer yet.
    const bootstrap = ingress.bootstrapPending || (ingress.decision === 'accept-native' && native.awaitsAnswer(id));
    if (bootstrap) {
      native.queueIceCandidate(id, candidate, 'pre-offer-bootstrap');
      return;
    }
    switch (ingress.decision) {
      case 'accept-native':
        try {
          await native.addIceCandidate(id, candidate);
        } catch (error) {
          if (!errorText(error).includes(`Broadcast peer ${id} not found`)) throw error;
          if (ingress.isCurrentTarget) native.queueIceCandidate(id, candidate, 'peer-not-found-race');
          else native.authorityFault(id, 'teacher_share_candidate_peer_not_found', 'authority-denied');
        }
        return;
      case 'queue-native':
        native.queueIceCandidate(id, candidate, 'native_authority_pending');
        return;
      case 'drop-recently-removed':
        host.log.info(`${TAG} Dropping teacher-share candidate of a removed peer`, { id });
        return;
      default:
        if (ingress.isCurrentTarget) {
          native.queueIceCandidate(id, candidate, 'pre-offer-bootstrap');
          return;
        }
        host.log.info(`${TAG} TEACHER_SHARE_ICE_IGNORED_OUTSIDE_ISOLATED_RUNTIME`, { id });
    }
  }

  async handleIncomingTeacherShareRequestOfferMessage(record: SignalingRecord): Promise<void> {
    const { host } = this;
    const fromId = record.fromId;
    const metadata = (record.negotiationMetadata ?? {}) as Metadata;
    if (!host.isTeacher()) {
      if (!fromId.startsWith('teacher-')) return;
      return this.studentAnswersShareRequest(fromId, metadata);
    }
    const native = host.native;
    if (!native?.enabled() || !isStudentOrReceiver(fromId)) {
      host.log.info(`${TAG} Teacher-share offer request dropped`, { fromId });
      return;
    }
    if (!native.active()) {
      if (metadata.teacherShareSessionId === native.currentShareSessionId()) native.queueRequestOffer(fromId);
      else
        await host
          .signaling()
          ?.sendTeacherShareStopAsync?.(host.sessionId() ?? '', fromId, null, 'stale_share_session_request_offer');
      return;
    }
    if (this.recoveriesRunning.has(fromId)) {
      host.log.info(`${TAG} TEACHER_SHARE_REQUEST_OFFER_RECOVERY_ALREADY_RUNNING`, { fromId });
      return;
    }
    this.recoveriesRunning.add(fromId);
    try {
      await native.removePeerState(fromId, 'teacher_share_request_offer');
      await native.recoverPeer(fromId, 'teacher_share_request_offer');
    } finally {
      this.recoveriesRunning.delete(fromId);
    }
  }

  private sessionFromMetadata(teacherId: string, m: Metadata): TeacherShareSession | null {
    const { teacherShareSessionId, contractSessionId, activeLaneId, lineageId, epoch } = m;
    if (typeof teacherShareSessionId !== 'string') return null;
    return {
      ownerId: teacherId,
      teacherShareSessionId,
      contractSessionId: String(contractSessionId ?? ''),
      activeLaneId: String(activeLaneId ?? ''),
      lineageId: String(lineageId ?? ''),
      epoch: typeof epoch === 'number' ? epoch : 0,
    };
  }

  private async studentAnswersShareRequest(teacherId: string, metadata: Metadata): Promise<void> {
    const { host } = this;
    const verdict = checkTeacherShareOfferRequest(
      teacherId,
      metadata,
      this.teacherShareSessions.get(teacherId) ?? null,
    );
    if (verdict.kind === 'rejected') {
      host.log.warn(`${TAG} TEACHER_SHARE_STUDENT_REQUEST_OFFER_REJECTED`, { teacherId, reason: verdict.reason });
      return;
    }
    if (verdict.kind === 'duplicate') {
      host.log.info(`${TAG} Duplicate teacher-share offer request ignored`, { teacherId });
      return;
    }
    const peerKey = buildRecvShareKey(teacherId, verdict.session.teacherShareSessionId);
    const existing = host.peerConnections.get(peerKey);
    const outstanding = this.localOfferByPeer.get(peerKey);
    if (
      existing?.signalingState === 'have-local-offer' &&
      outstanding?.metadata.negotiationId === verdict.negotiationId
    ) {
      return;
    }
    this.teacherShareSessions.set(teacherId, verdict.session);
    if (existing) host.removePeerConnection(peerKey, 'teacher_share_request_offer');
    const pc = host.createPeerConnection(peerKey);
    host.peerConnections.set(peerKey, pc);
    pc.addTransceiver?.('video', { direction: 'recvonly' });
    await this.sendOffer(teacherId, true, { peerKey, offerToReceiveVideo: true, requestMetadata: metadata });
  }

  // ------------------------------------------------------------------------------------------------ own offers

  async sendOffer(
    targetId: string,
    sending = true,
    options: { peerKey?: string; offerToReceiveVideo?: boolean; requestMetadata?: Metadata } = {},
  ): Promise<void> {
    const { host } = this;
    const peerKey = options.peerKey ?? sendKey(targetId);
    if (!host.peerConnections.has(peerKey)) throw new Error(`PeerConnection not found for: ${peerKey}`);
    let pc = host.peerConnections.get(peerKey);
    if (!pc) {
      await new Promise<void>((resolve) => host.timers.setTimeout(resolve, PLACEHOLDER_RESOLVE_MS));
      pc = host.peerConnections.get(peerKey);
      if (!pc) throw new Error(`PeerConnection placeholder not resolved for: ${peerKey}`);
    }
    const request = options.requestMetadata ?? {};
    if (host.isTeacher()) {
      const suppressed = localOfferSuppression(request, host.later.localOfferAuthority(targetId, request), sending);
      if (suppressed) {
        host.log.warn(`${TAG} TEACHER_LOCAL_OFFER_SUPPRESSED_BY_AUTHORITY`, { targetId, peerKey, reason: suppressed });
        return;
      }
    }
    const existing = mediaKinds(pc.remoteDescription?.sdp);
    this.makingOffer.add(targetId);
    try {
      const offer = await pc.createOffer(
        options.offerToReceiveVideo
          ? { offerToReceiveVideo: true }
          : sending
            ? undefined
            : { offerToReceiveAudio: false, offerToReceiveVideo: false },
      );
      const incoming = mediaKinds(offer.sdp);
      if (existing.length > 0 && !carriesMedia(existing) && carriesMedia(incoming)) {
        throw new Error(
          'm-line order mismatch: existing negotiation is DC-only but new offer includes media tracks. PC rebuild required.',
        );
      }
      const shareOffer = request.contract === TEACHER_BROADCAST_PRIMARY;
      const generation = this.generationByPeer.get(peerKey) ?? 0;
      const sdp = host.sanitize(offer.sdp ?? '', 'offer', 'outbound', targetId, 'sendOffer');
      const metadata = await this.complete(sdp, {
        ...request,
        intent: shareOffer ? TEACHER_BROADCAST_PRIMARY : (request.intent ?? 'offer'),
        peerRole: shareOffer ? TEACHER_SHARE_PEER_ROLE : request.peerRole,
        contract: request.contract,
        producerId: 'OrvelWebRTCService',
        phase: phaseOfSdp(sdp),
        generation: request.generation ?? generation,
      });
      await pc.setLocalDescription({ type: 'offer', sdp });
      const signaling = host.signaling();
      const relayed = signaling
        ? await signaling.sendOfferAsync(host.sessionId() ?? '', targetId, { type: 'offer', sdp }, metadata)
        : false;
      if (!relayed) throw new Error(`Offer to ${targetId} was not relayed`);
      this.localOfferByPeer.set(peerKey, { sdp, metadata, at: host.timers.now() });
      this.answerRouteByPeer.set(targetId, peerKey);
      if (!host.isTeacher()) host.onStudentOfferSent?.(targetId);
    } finally {
      this.makingOffer.delete(targetId);
    }
  }

  async forceNegotiationReoffer(participantId: string, reason: string): Promise<void> {
    if (!(await this.reoffers.requestForceReoffer({ peerId: participantId, reason })))
      this.host.log.info(`${TAG} Forced re-offer within its cool-down`, { participantId, reason });
  }

  private async sendForcedReoffer(participantId: string, reason: string): Promise<void> {
    const { host } = this;
    const peerKey = sendKey(participantId);
    const pc = host.peerConnections.get(peerKey);
    const sessionId = host.sessionId() ?? '';
    if (!pc) {
      await host.signaling()?.sendTeacherShareRequestOfferAsync?.(sessionId, participantId, {
        contract: TEACHER_BROADCAST_PRIMARY,
        intent: `recovery:${reason}`,
      });
      return;
    }
    const generation = (this.generationByPeer.get(peerKey) ?? 0) + 1;
    this.generationByPeer.set(peerKey, generation);
    const media = carriesMedia(mediaKinds(pc.localDescription?.sdp ?? pc.remoteDescription?.sdp));
    const offer = await pc.createOffer(media ? undefined : { offerToReceiveAudio: false, offerToReceiveVideo: false });
    const sdp = host.sanitize(offer.sdp ?? '', 'offer', 'outbound', participantId, 'forceNegotiationReoffer');
    await pc.setLocalDescription({ type: 'offer', sdp });
    const metadata: Metadata = {
      intent: `recovery:${reason}`,
      peerRole: host.isTeacher() ? 'teacher-native-uplink-answerer' : undefined,
      generation,
      restart: true,
    };
    const relayed = await host.signaling()?.sendOfferAsync(sessionId, participantId, { type: 'offer', sdp }, metadata);
    if (!relayed) throw new Error(`Failed to send forced recovery offer to: ${participantId}`);
    this.localOfferByPeer.set(peerKey, { sdp, metadata, at: host.timers.now() });
    this.answerRouteByPeer.set(participantId, peerKey);
  }

  sendAnswerRejected(participantId: string, reason: string, metadata: Metadata | null = null): boolean {
    const signaling = this.host.signaling();
    if (!signaling) return false;
    return signaling.sendAnswerRejected(this.host.sessionId() ?? '', participantId, reason, metadata);
  }
}

function routedCandidate(received: IceCandidateInit, metadata: Metadata | null): IceCandidateInit {
  if (typeof received.candidate !== 'string') return received;
  const route = routeCandidate(
    {
      candidate: received.candidate,
      sdpMid: received.sdpMid,
      sdpMLineIndex: received.sdpMLineIndex,
      usernameFragment: typeof received.usernameFragment === 'string' ? received.usernameFragment : null,
    },
    metadata,
  );
  return {
    ...received,
    ...(route.mid !== null ? { sdpMid: route.mid } : {}),
    ...(route.sdpMLineIndex !== null ? { sdpMLineIndex: route.sdpMLineIndex } : {}),
    ...(route.ufrag ? { usernameFragment: route.ufrag } : {}),
  };
}
