// How the service's signalling callbacks route offers, answers, candidates and offer requests: the direction each
// role accepts, the native broadcast's answer and candidate races, and the teacher's routing of a student's offer
// request. Page thread.
import { recoverNativePeer } from '../recovery/rules';
import type { TeacherSendRuntime } from '../native-broadcast';
import { thumbnailReceiveKey as recvKey, sendKey } from '../peers/peerKeys';
import type { SignalingRecord } from '../signaling';
import { isRoomMediaScope } from '../signaling/records';
import type { OrvelHost } from './collaborators';
import {
  classifyNativeAnswerError,
  decideSendLock,
  routeNativeOfferRequest,
  routeStudentOfferRequest,
  type OfferRequestRoute,
  type StudentOfferRequestRoute,
} from './offerRequestRouting';
import type { OrvelWebRTCDeps } from './serviceDeps';

const TAG = '[OrvelWebRTCService]';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class SignalingRoutes {
  constructor(
    private readonly host: OrvelHost,
    private readonly deps: OrvelWebRTCDeps,
    private readonly teacherSend: TeacherSendRuntime,
    // The service's own offer on a path (the negotiation's `sendOffer`).
    private readonly sendOffer: (targetId: string, requestMetadata: Record<string, unknown> | null) => Promise<void>,
  ) {}

  // Records of the independent and file-transfer data channels share the signalling client; they are not ours.
  private auxiliary(record: SignalingRecord, kind: string): boolean {
    if (isRoomMediaScope(record.sessionId)) return false;
    this.deps.log.info(`${TAG} Ignoring auxiliary ${kind}`, { fromId: record.fromId, sessionId: record.sessionId });
    return true;
  }

  private allowedDirection(fromId: string): boolean {
    return this.host.isTeacher() ? /^(student-|special-room-)/.test(fromId) : fromId.startsWith('teacher-');
  }

  async onOffer(record: SignalingRecord): Promise<void> {
    if (this.auxiliary(record, 'offer')) return;
    if (!this.allowedDirection(record.fromId)) {
      this.deps.log.warn(`${TAG} Dropping offer from a disallowed direction`, { fromId: record.fromId });
      return;
    }
    await this.deps.incoming.handleIncomingOffer(record);
  }

  async onAnswer(record: SignalingRecord): Promise<void> {
    if (this.auxiliary(record, 'answer')) return;
    if (!this.allowedDirection(record.fromId)) return;
    try {
      await this.deps.incoming.handleIncomingAnswer(record);
    } catch (error) {
      if (!this.host.nativeOn()) throw error;
      const id = record.fromId;
      switch (classifyNativeAnswerError(errorText(error), id)) {
        case 'authority-fault':
          this.teacherSend.resync.notifyFault({
            studentId: id,
            source: 'answer:broadcast_peer_not_found',
            reasonClass: 'true-unknown',
            fallbackPossible: true,
          });
          return;
        case 'codec-rejected':
          this.teacherSend.removal.removePeerState(id, 'native_codec_rejected');
          return;
        case 'stale-transition':
          if (!this.teacherSend.ctx.setup.isTracked(id) || !this.teacherSend.ctx.setup.awaitingAnswer.has(id)) return;
          throw error;
        default:
          throw error;
      }
    }
  }

  async onIceCandidate(record: SignalingRecord): Promise<void> {
    if (this.auxiliary(record, 'candidate')) return;
    try {
      await this.deps.incoming.handleIncomingIceCandidate(record);
    } catch (error) {
      const id = record.fromId;
      if (!this.host.nativeOn() || !errorText(error).includes(`Broadcast peer ${id} not found`)) throw error;
      const ctx = this.teacherSend.ctx;
      if (ctx.isCurrentTarget(id) || ctx.setup.isKnown(id)) {
        const candidate = record.candidate as Parameters<typeof this.teacherSend.iceQueue.queuePendingIceCandidate>[1];
        this.teacherSend.iceQueue.queuePendingIceCandidate(id, candidate, {
          source: 'signaling',
          reason: ctx.setup.isKnown(id) ? 'pre-offer-bootstrap' : 'peer-not-found-race',
        });
      } else if (ctx.authority.recentRemoval(id)) {
        this.deps.log.info(`${TAG} Dropping candidate for a removed peer`, { id, reason: 'drop-recently-removed' });
      } else {
        this.teacherSend.resync.notifyFault({
          studentId: id,
          source: 'candidate:broadcast_peer_not_found',
          reasonClass: ctx.isCurrentTarget(id) ? 'authority-missing' : 'authority-denied',
          fallbackPossible: true,
        });
      }
    }
  }

  async onRequestOffer(record: SignalingRecord): Promise<void> {
    if (this.auxiliary(record, 'offer request')) return;
    const id = record.fromId;
    if (this.host.isTeacher()) {
      if (!/^(student-|special-room-)/.test(id)) return;
      if (!this.host.nativeOn()) {
        if (this.host.tables.peerConnections.get(recvKey(id))?.connectionState !== 'connected') {
          this.deps.receivePaths.requestReverseSurveillanceOffer(id, 'request_offer');
        }
        return;
      }
      await this.routeTeacherOfferRequest(id);
      return;
    }
    if (!id.startsWith('teacher-')) {
      this.deps.log.warn(`${TAG} Ignoring offer request from a non-teacher`, { fromId: id });
      return;
    }
    await this.studentAnswersOfferRequest(id, (record.negotiationMetadata ?? null) as Record<string, unknown> | null);
  }

  // A student asked by its teacher for a fresh offer. A send path a rebuild just locked is left to settle unless it
  // is plainly stuck; then the teacher's baseline and the authority's contract choose the offer.
  async studentAnswersOfferRequest(
    teacherId: string,
    metadata: Record<string, unknown> | null,
  ): Promise<StudentOfferRequestRoute | 'locked'> {
    const { tables } = this.host;
    const key = sendKey(teacherId);
    const lock = decideSendLock({
      lockedAt: tables.sendRecoveryWarmupAt.get(key) ?? null,
      now: this.deps.timers.now(),
      iceState: tables.peerConnections.get(key)?.iceConnectionState ?? null,
      dataChannelState: tables.dataChannels.get(key)?.readyState ?? null,
      laneConnectingWithoutFrames: this.deps.receivePaths.laneConnectingWithoutFrames(teacherId),
    });
    if (lock === 'ignore') {
      this.deps.log.info(`${TAG} Offer request ignored: the send path is still settling after its rebuild`, {
        teacherId,
      });
      return 'locked';
    }
    if (lock === 'break' || lock === 'expired') tables.sendRecoveryWarmupAt.delete(key);
    const route = routeStudentOfferRequest({
      baseline: this.deps.receivePaths.baselineOf(teacherId),
      videoStrategy: this.deps.receivePaths.hasVideoStrategy(teacherId),
      contract: typeof metadata?.contract === 'string' ? metadata.contract : null,
      verdict: this.deps.receivePaths.contractVerdict(teacherId, metadata),
    });
    if (route === 'video-offer') {
      if (tables.peerConnections.has(key)) await this.sendOffer(teacherId, metadata);
      else this.deps.log.warn(`${TAG} Video offer requested without a send path`, { teacherId });
    } else if (route === 'restart-surveillance') {
      this.deps.receivePaths.restartSurveillancePath(teacherId, 'teacher_request_offer');
    } else {
      this.deps.log.info(`${TAG} Offer request needs no action`, { teacherId, route });
    }
    return route;
  }

  async routeTeacherOfferRequest(id: string): Promise<OfferRequestRoute> {
    const route = routeNativeOfferRequest({
      baseline: this.deps.receivePaths.baselineOf(id),
      shareReady: this.host.isSharing() || this.teacherSend.ctx.gate.isActive(),
      currentTarget: this.teacherSend.ctx.isCurrentTarget(id),
      healthySurveillance:
        this.host.tables.peerConnections.get(recvKey(id))?.connectionState === 'connected' ||
        this.host.tables.dataChannels.get(sendKey(id))?.readyState === 'open',
    });
    if (route === 'reverse-surveillance') this.deps.receivePaths.requestReverseSurveillanceOffer(id, 'request_offer');
    else if (route === 'queue') this.host.queueOfferRequest(id);
    else {
      const reason =
        route === 'native-recovery' ? 'native_request_offer_recovery_reset' : 'native_request_offer_setup_reset';
      // The share may have ended while the peer's state went: then nothing is set up again.
      await recoverNativePeer(
        {
          removeNativePeer: (peerId) => this.teacherSend.removal.removePeerStateAndWait(peerId, reason),
          broadcastActive: () => this.host.isSharing() || this.teacherSend.ctx.gate.isActive(),
          recoverPeer: (peerId) => this.teacherSend.runtime.recoverPeer({ peerId, source: 'share-recovery' }),
        },
        id,
        () => this.host.isInitialized(),
      );
    }
    return route;
  }
}
