// Setting up the teacher's native peers: the orchestrator enables the session and queues every target; the
// execution creates one native peer at a time (120 ms apart), sends its offer to the student through the signalling
// client and releases the student's pending candidates. Page thread; time injected.
import { sendKey } from '../peers/peerKeys';
import { TEACHER_BROADCAST_PRIMARY } from '../teacher-share/ids';
import { phaseOfSdp } from '../teacher-share/negotiationMetadata';
import type { FaultClass, NativeAuthorityResync } from './authorityResync';
import { TAG, type TeacherSendContext } from './context';
import type { NativeBroadcastIceQueue } from './iceQueue';
import type { CreatedPeer } from './nativeBroadcastController';
import { isEligibleTargetId } from './setupState';

export const SETUP_SPACING_MS = 120;
export const TUPLE_RETRY_MS = 150;
export const KEYFRAME_BURST_DELAYS_MS = [0, 1000, 3000, 6000];
export const OFFER_PRODUCER_ID = 'OrvelWebRTCService-native-broadcast';

const wait = (ctx: TeacherSendContext, ms: number) =>
  new Promise<void>((resolve) => ctx.timers.setTimeout(resolve, ms));

export class PeerSetupExecution {
  private readonly offerSentLogged = new Set<string>();

  constructor(
    private readonly ctx: TeacherSendContext,
    private readonly iceQueue: NativeBroadcastIceQueue,
    private readonly resync: NativeAuthorityResync,
  ) {}

  // Keyframes for all peers now and 1, 3 and 6 s later.
  requestNativeBroadcastKeyframeBurst(id: string, source: string): void {
    const sessionId = this.ctx.controller.getSessionId();
    if (!sessionId) return;
    for (const delay of KEYFRAME_BURST_DELAYS_MS) {
      this.ctx.timers.setTimeout(() => {
        // A burst outlives no broadcast: after the clean-up the session is gone.
        if (!this.ctx.controller.isEnabled(sessionId)) return;
        this.ctx.controller.requestKeyframe(sessionId).catch((error) => {
          console.debug(`${TAG} Native broadcast keyframe request failed`, { id, source: `${source}:${delay}`, error });
        });
      }, delay);
    }
  }

  async runNextNativeBroadcastPeerSetup(sessionId: string, id: string, generation: number): Promise<void> {
    const { setup } = this.ctx;
    try {
      await this.setUp(sessionId, id, generation);
    } catch (error) {
      setup.removeFromAll(id);
      this.ctx.negotiation.clear(sendKey(id));
      this.ctx.authority.noteChange(id);
      this.fault(id, 'runNextNativeBroadcastPeerSetup:create-failed', 'true-unknown');
      console.error(`${TAG} Failed to setup native broadcast peer:`, error);
    }
  }

  private giveUp(id: string): void {
    this.ctx.setup.removeFromAll(id);
    this.ctx.authority.noteChange(id);
  }

  private async setUp(sessionId: string, id: string, generation: number): Promise<void> {
    const ctx = this.ctx;
    const { setup } = ctx;
    // 1-3: may this setup still run?
    if (generation !== setup.generation) {
      setup.queued.delete(id);
      return;
    }
    if (!setup.queued.has(id)) return;
    if (!ctx.intents.current(id)) {
      console.info(`${TAG} Native teacher broadcast peer setup suppressed without explicit teacher-share intent`, {
        id,
      });
      return this.giveUp(id);
    }
    if (!ctx.host.getSignalingClient() || !ctx.nativeEnabled()) {
      this.fault(id, 'runNextNativeBroadcastPeerSetup:authority-denied-before-start', 'authority-denied');
      return this.giveUp(id);
    }
    if (!ctx.isCurrentTarget(id)) {
      this.fault(id, 'runNextNativeBroadcastPeerSetup:authority-missing-not-current-target', 'authority-missing');
      return this.giveUp(id);
    }
    if (setup.isTracked(id)) {
      setup.queued.delete(id);
      return;
    }
    // 4-5: initialising, once the share's tuple is complete.
    setup.queued.delete(id);
    setup.initializing.add(id);
    setup.active.add(id);
    ctx.authority.noteChange(id);
    const tuple = ctx.tuple(id);
    if (!tuple) {
      setup.initializing.delete(id);
      setup.active.delete(id);
      setup.queued.add(id);
      await wait(ctx, TUPLE_RETRY_MS);
      return this.setUp(sessionId, id, generation);
    }
    ctx.negotiationAuthority.ensureTeacherShareSessionAuthority(id, {
      teacherShareSessionId: tuple.teacherShareSessionId,
      authorityOwnerId: tuple.authorityOwnerId ?? ctx.teacherId() ?? 'teacher-runtime',
      contractSessionId: tuple.contractSessionId,
      baselineAuthorityKey: tuple.baselineAuthorityKey,
      baseline: tuple.baseline,
      lineageId: tuple.lineageId,
      epoch: tuple.epoch,
      source: 'runNextNativeBroadcastPeerSetup',
    });

    // 6-8: the native peer and its offer.
    const created = await ctx.controller.createPeer(sessionId, id);
    if (!created)
      return this.terminal(id, 'runNextNativeBroadcastPeerSetup:true-unknown-no-offer', 'true-unknown', false);
    this.requestNativeBroadcastKeyframeBurst(id, 'runNextNativeBroadcastPeerSetup:peer-created');
    if (!this.stillAuthorised(id, generation)) {
      return this.terminal(
        id,
        'runNextNativeBroadcastPeerSetup:authority-lost-during-create',
        'authority-missing',
        true,
      );
    }
    setup.initializing.delete(id);
    this.logAdmission(created);

    // 9: a thumbnail-only student gets no native broadcast unless the service allows it.
    const baseline = ctx.deps.baseline.getBaseline(id);
    if (baseline?.expectedOfferShape === 'dc-only' && !ctx.host.allowsNativeBroadcastOverDcOnlyBaseline(id)) {
      console.info(`${TAG} NATIVE_BROADCAST_SETUP_SUPPRESSED_BY_DC_ONLY_BASELINE`, { id });
      return this.terminal(id, 'runNextNativeBroadcastPeerSetup:dc-only-baseline-block', 'authority-denied', true);
    }

    // 10-11: lineage, descriptor and owner.
    const phase = phaseOfSdp(created.offerSdp);
    const peerKey = sendKey(id);
    const lineage = ctx.negotiation.ensureLineage(peerKey);
    const nativeGeneration = lineage.activeGeneration;
    if (!ctx.intents.current(id)) {
      console.info(`${TAG} Native teacher broadcast offer creation suppressed after intent loss`, { id });
      return this.terminal(
        id,
        'runNextNativeBroadcastPeerSetup:intent-lost-before-offer-send',
        'authority-denied',
        false,
      );
    }
    const epoch = nativeGeneration > 0 ? nativeGeneration : (tuple.epoch ?? 0);
    // The share's record and lane are the negotiation authority's; the descriptor follows them.
    ctx.negotiationAuthority.activateTeacherShareLane(id, {
      teacherShareSessionId: tuple.teacherShareSessionId,
      authorityOwnerId: tuple.authorityOwnerId,
      contractSessionId: tuple.contractSessionId,
      baselineAuthorityKey: tuple.baselineAuthorityKey,
      lineageId: tuple.lineageId,
      epoch,
      baseline: tuple.baseline,
      source: 'runNextNativeBroadcastPeerSetup',
    });
    const descriptor = ctx.deps.records.get(id)!;
    const offerLineage = nativeGeneration > 0 ? lineage.lineageId : (descriptor.lineageId ?? lineage.lineageId);
    const offerGeneration = nativeGeneration > 0 ? nativeGeneration : (descriptor.epoch ?? epoch);

    // 12-13: shape, send, mark.
    const sdp = ctx.host.sanitizeOfferForInterop(ctx.host.shapeTeacherShareOffer(created.offerSdp, id));
    const fields = {
      participantId: id,
      peerKey,
      producerId: OFFER_PRODUCER_ID,
      sdp,
      phase,
      generation: offerGeneration,
      lineageId: offerLineage,
      offerVersion: ctx.negotiation.nextOfferVersion(peerKey),
      teacherShareSessionId: tuple.teacherShareSessionId,
      contractSessionId: tuple.contractSessionId,
      activeLaneId: tuple.activeLaneId,
      authorityOwnerId: tuple.authorityOwnerId,
      baselineAuthorityKey: tuple.baselineAuthorityKey,
      expectedPhase: tuple.expectedPhase,
      useCase: tuple.useCase,
      currentBaseline: tuple.currentBaseline,
      targetBaseline: tuple.targetBaseline,
      epoch,
      contract: TEACHER_BROADCAST_PRIMARY,
      source: 'runNextNativeBroadcastPeerSetup',
    };
    // Every offer carries the negotiation metadata the authority builds (version, negotiation id, time and the share's
    // canonical tuple): the student reads it by that id and answers to it.
    const { participantId: _p, peerKey: _k, source: _s, sdp: _offerSdp, ...negotiation } = fields;
    const completed = await ctx.negotiationAuthority.buildOutboundMetadata({
      participantId: id,
      kind: 'offer',
      contract: TEACHER_BROADCAST_PRIMARY,
      metadata: negotiation,
      request: { lineageId: offerLineage, generation: offerGeneration },
      source: 'runNextNativeBroadcastPeerSetup',
    });
    if (!this.stillAuthorised(id, generation)) {
      return this.terminal(
        id,
        'runNextNativeBroadcastPeerSetup:authority-lost-during-offer',
        'authority-missing',
        true,
      );
    }
    const metadata = { ...fields, ...completed };
    lineage.localOffer = metadata;
    const signaling = ctx.host.getSignalingClient();
    const { sdp: _sdp, participantId: _p2, peerKey: _k2, source: _s2, ...wire } = metadata;
    const relayed = signaling
      ? await signaling.sendTeacherShareOfferAsync(sessionId, id, { type: 'offer', sdp }, wire)
      : false;
    ctx.host.onNativeOfferSent?.(sessionId, id, { type: 'offer', sdp }, wire, relayed);
    if (relayed) ctx.negotiationAuthority.observeLocalOffer(peerKey, id, wire, 'runNextNativeBroadcastPeerSetup');
    ctx.host.quality.scheduleRefresh('native-broadcast-offer-sent');
    this.requestNativeBroadcastKeyframeBurst(id, 'runNextNativeBroadcastPeerSetup:offer-sent');
    if (relayed) {
      setup.awaitingAnswer.add(id);
      ctx.authority.noteChange(id);
      const logKey = `${sessionId}:${id}`;
      if (!this.offerSentLogged.has(logKey)) {
        this.offerSentLogged.add(logKey);
        console.info(`${TAG} TEACHER_BROADCAST_SEND_SIGNALING_OK_OFFER_SENT`, {
          message: 'Native teacher broadcast offer sent to student',
          module: 'PeerSetupExecution',
          sessionId,
          studentId: id,
        });
      }
    } else {
      setup.awaitingAnswer.delete(id);
      ctx.negotiation.clear(peerKey);
      this.fault(id, 'runNextNativeBroadcastPeerSetup:offer-not-relayed', 'authority-denied');
      console.error(`${TAG} Failed to send native broadcast offer:`, { sessionId, studentId: id });
      console.warn(`${TAG} TEACHER_BROADCAST_SEND_SIGNALING_FAIL_OFFER_NOT_RELAYED`, { sessionId, studentId: id });
    }

    // 14: candidates that waited for the offer.
    this.iceQueue.bindQueueToFence(id, ctx.buildFence(id));
    await this.iceQueue.flushPendingIceCandidates(id);
  }

  private stillAuthorised(id: string, generation: number): boolean {
    const ctx = this.ctx;
    return (
      generation === ctx.setup.generation &&
      !!ctx.host.getSignalingClient() &&
      ctx.nativeEnabled() &&
      ctx.isCurrentTarget(id)
    );
  }

  private logAdmission(created: CreatedPeer): void {
    console.info(`${TAG} Native broadcast peer admission`, {
      peerId: created.peerId,
      queuedByAdmission: created.queuedByAdmission,
      handshakeInFlight: created.handshakeInFlight,
      handshakeQueueDepth: created.handshakeQueueDepth,
    });
  }

  private async terminal(id: string, source: string, reasonClass: FaultClass, removePeer: boolean): Promise<void> {
    const ctx = this.ctx;
    ctx.setup.initializing.delete(id);
    ctx.setup.active.delete(id);
    ctx.setup.awaitingAnswer.delete(id);
    ctx.negotiation.clear(sendKey(id));
    ctx.authority.noteChange(id);
    if (removePeer) {
      const sessionId = ctx.controller.getSessionId() ?? ctx.sessionId();
      if (sessionId) {
        await ctx.controller.removePeer(sessionId, id).catch((error) => {
          console.warn(`${TAG} Failed to remove native broadcast peer:`, error);
        });
      }
    }
    this.fault(id, source, reasonClass);
  }

  private fault(id: string, source: string, reasonClass: FaultClass): void {
    this.resync.notifyFault({ studentId: id, source, reasonClass, fallbackPossible: true });
  }
}

export class PeerSetupOrchestrator {
  constructor(
    private readonly ctx: TeacherSendContext,
    private readonly execution: PeerSetupExecution,
  ) {}

  setupNativeTeacherBroadcastPeersWithIntent(
    targetIds: string[],
    intent: { activation?: string; source: string },
  ): Promise<void>[] {
    const ctx = this.ctx;
    if (!ctx.host.getSignalingClient()) return [];
    const sessionId = ctx.sessionId();
    if (!sessionId) return [];
    const mode = ctx.host.quality.resolveQualityMode();
    ctx.host.ensureNativeBroadcastListeners(sessionId);
    ctx.controller.enable(sessionId);
    ctx.gate.setActive(true);
    ctx.controller.setQualityPreset(sessionId, mode).catch((error) => {
      console.warn(`${TAG} Failed to set native broadcast quality preset:`, error);
    });
    const first = targetIds[0];
    ctx.host.setTransmitterConfig({
      bitrate: ctx.host.quality.bitrateForMode(mode),
      negotiationGeneration: first ? (ctx.negotiation.get(sendKey(first))?.activeGeneration ?? null) : null,
      thumbnailLifecycleDetached: true,
      resumeOrigin: 'teacher-stub',
      reinitRequired: true,
    });
    const tasks: Promise<void>[] = [];
    for (const id of targetIds) {
      if (!isEligibleTargetId(id)) continue;
      ctx.intents.record(id, intent.activation ?? 'explicit-start', intent.source);
      const task = this.enqueueNativeBroadcastPeerSetup(sessionId, id);
      if (task) tasks.push(task);
    }
    return tasks;
  }

  // The student's setup, or null when it is already tracked or queued.
  enqueueNativeBroadcastPeerSetup(sessionId: string, id: string): Promise<void> | null {
    const { setup, authority } = this.ctx;
    if (setup.isTracked(id) || setup.queued.has(id)) return null;
    authority.forgetRemoval(id);
    setup.queued.add(id);
    authority.noteChange(id);
    const generation = setup.generation;
    // Settles when this student's setup finished; the chain itself then waits out the spacing.
    return new Promise<void>((settled) => {
      void setup.enqueueTask(async () => {
        try {
          await this.execution.runNextNativeBroadcastPeerSetup(sessionId, id, generation);
        } finally {
          settled();
        }
        await wait(this.ctx, SETUP_SPACING_MS);
      });
    });
  }
}
