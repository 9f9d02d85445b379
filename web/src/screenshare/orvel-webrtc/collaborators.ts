// The collaborators of the page's WebRTC service, assembled over `OrvelHost`: what each of them may read of the
// service's state and ask of it. The service is the facade over them; the page's registry (or a test) chooses the
// assembly. Page thread.
import type { OrvelTeacherNegotiationAuthorityFacade } from '../authority/negotiationAuthority';
import { teacherLocalOfferAuthority } from '../authority/localOfferAuthority';
import type { TeacherShareReceiveGuard } from '../authority/teacherShareReceiveGuard';
import {
  createTeacherSendRuntime,
  type BaselineContract,
  type NativeBroadcastController,
  type NativeBroadcastHost,
  type TeacherSendRuntime,
} from '../native-broadcast';
import type { ExplicitCleanupGate } from '../peers/explicitCleanupGate';
import { thumbnailReceiveKey as recvKey, sendKey } from '../peers/peerKeys';
import { TeacherShareReception } from '../receivers/teacherShareReception';
import { isRecvShareKey } from '../teacher-share/ids';
import type { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import type { SignalingRecord } from '../signaling';
import { ConnectionHealthCheck } from './healthCheck';
import { IceRestart } from './iceRestart';
import { IncomingNegotiationHandlers } from './negotiation/incomingNegotiation';
import { sanitizeSignalingSdpForInterop } from './negotiation/interop';
import {
  asNegotiating,
  laterNegotiationStubs,
  type LaneSignal,
  type LaneSignalKind,
  type LaterNegotiationParts,
} from './negotiation/ports';
import type { ReceiveIngress } from './negotiation/guards';
import type { SurveillanceLanes } from './lanes/surveillanceLanes';
import type { OrvelTeacherReceiveOfferAutoHeal } from '../receive-context/offerAutoHeal';
import type { UplinkMilestone } from '../receive-context/studentStatusReports';
import { openSendVideoSenders } from './keyframeSenders';
import { ParticipantCleanup } from './participantLeft';
import type { PathTables, PeerConnectionLike } from './pathTables';
import { PeerArtifactCleaner } from '../recovery/peerArtifacts';
import {
  DEFERRED_CLEANUP,
  DISCONNECT,
  GatedTimers,
  ICE_RESTART,
  PathRecovery,
  StaleAnswerTracker,
  TeacherRecoveryRequests,
  type PathState,
} from './recoveryTimers';
import type { OrvelWebRTCDeps, SignalingPort } from './serviceDeps';
import { CaptureStop } from './captureStop';
import { RoomPoll } from './roomPoll';
import { SignalingRoutes } from './signalingRoutes';
import { StudentRecovery } from './studentRecovery';
import { StudentShareReceive } from './studentShareReceive';
import type { OrvelLanInteropResolver } from './negotiation/lanInterop';
import { createTeacherSide, type TeacherSide } from './teacher';

const TAG = '[OrvelWebRTCService]';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The service as its collaborators see it: its identity and share state, its tables and companion controllers, and
// the few operations of its own that they call back into.
export interface OrvelHost {
  readonly tables: PathTables;
  readonly records: TeacherShareStateMachine;
  readonly negotiationAuthority: OrvelTeacherNegotiationAuthorityFacade;
  readonly receiveGuard: TeacherShareReceiveGuard;
  readonly nativeBroadcast: NativeBroadcastController;
  // The service in the shape the native-broadcast controllers drive, and each student's baseline as they read it.
  readonly broadcastHost: NativeBroadcastHost;
  readonly baselineContract: BaselineContract;
  // The teacher's heal of a student offer its answer failed on, and the forced redelivery of a receive context.
  readonly offerAutoHeal: OrvelTeacherReceiveOfferAutoHeal;
  redeliverReceiveContext(studentId: string, intent: 'fault-recovery', source: string): void;
  // A student's report of its uplink's milestone towards its teacher's committed receive context.
  reportUplinkMilestone(teacherId: string, milestone: UplinkMilestone, detail?: string): void;
  clientId(): string;
  roomId(): number | null;
  sessionId(): string | null;
  isTeacher(): boolean;
  // Whether an id is the room's host, and the same check on a record with its refusal logged.
  isRoomHost(id: string | null | undefined): boolean;
  fromRoomHost(record: SignalingRecord, what: 'offer' | 'stop'): boolean;
  isInitialized(): boolean;
  isSharing(): boolean;
  captureMode(): 'wgc' | 'browser' | null;
  signaling(): SignalingPort | null;
  nativeOn(): boolean;
  pathState(peerKey: string): PathState | null;
  createPeerConnection(peerKey: string): PeerConnectionLike;
  closePeer(peerKey: string, pc: PeerConnectionLike): void;
  handleParticipantLeft(participantId: string, reason: string): unknown;
  handleIceConnectionFailure(participantId: string, state: string, peerKey: string): unknown;
  dispatchRecoveryRequestOffer(participantId: string, source: string): unknown;
  sanitizeOfferForInterop(sdp: string): string;
  // The LAN interop policy every local candidate of the page's browser connections goes through.
  interop?: OrvelLanInteropResolver;
  stopScreenShare(): Promise<boolean>;
  markSharing(captureMode: 'wgc' | 'browser'): void;
  scheduleTrackEndedCleanup(): void;
  closeSendPathsOfFormerTargets(): void;
  queueOfferRequest(participantId: string): void;
  // Tells the global screen-share manager (and the deps' sink) about the share.
  reportShareState(state: { isSharing: boolean; soloMode: boolean }): void;
  takeQueuedOfferRequests(): string[];
  log(message: string, details?: unknown): void;
  // The thumbnail lanes, which take every lane signal.
  lanes?: Pick<SurveillanceLanes, 'isLaneSignal' | 'routeSignal'>;
  // The teacher's committed receive ingress of a student, which the phase guard of its offers reads.
  receiveIngress?(studentId: string): ReceiveIngress | null;
  // The teacher's fenced queue of a student's candidates that come before its offer.
  receiveCandidates?: Pick<
    LaterNegotiationParts,
    | 'queueReceiveCandidate'
    | 'admitReceiveCandidate'
    | 'rebindReceiveCandidates'
    | 'takeReceiveCandidates'
    | 'receiveReuseVeto'
  >;
}

export interface OrvelCollaborators {
  teacherSend: TeacherSendRuntime;
  negotiation: IncomingNegotiationHandlers;
  reception: TeacherShareReception;
  gatedTimers: GatedTimers;
  pathRecovery: PathRecovery;
  recoveryRequests: TeacherRecoveryRequests;
  staleAnswerTracker: StaleAnswerTracker;
  participants: ParticipantCleanup;
  iceRestart: IceRestart;
  studentRecovery: StudentRecovery;
  healthCheck: ConnectionHealthCheck;
  teacher: TeacherSide;
  routes: SignalingRoutes;
  shareReceive: StudentShareReceive;
  roomPoll: RoomPoll;
  captureStop: CaptureStop;
}

export type CollaboratorAssembly = (host: OrvelHost, deps: OrvelWebRTCDeps) => OrvelCollaborators;

// The one assembly the page uses. Collaborators that reach each other do so through the returned set, after it
// is complete.
export const assembleCollaborators: CollaboratorAssembly = (host, deps) => {
  const { timers, gate } = deps;
  const { tables } = host;
  const teacherSend = createTeacherSendRuntime({
    host: host.broadcastHost,
    controller: host.nativeBroadcast,
    records: host.records,
    getRoom: () => deps.room(),
    timers,
    negotiationAuthority: host.negotiationAuthority,
    baseline: host.baselineContract,
  });
  const reception = new TeacherShareReception({
    records: host.records,
    timers,
    log: deps.log as Pick<Console, 'log' | 'warn' | 'error'>,
    getPeerConnection: (key) => tables.peerConnections.get(key) ?? null,
    signaling: () => host.signaling(),
    sessionId: () => host.sessionId(),
    isTeacher: () => host.isTeacher(),
    guard: host.receiveGuard,
  });
  const negotiation = createNegotiation(host, deps, teacherSend, reception);
  const gatedTimers = new GatedTimers(timers, gate);
  const pathRecovery = new PathRecovery(gatedTimers, {
    pathState: (peerKey) => host.pathState(peerKey),
    holdsDisconnect: (peerKey) =>
      tables.isRealtimeMode.has(peerKey) || tables.realtimeTransitionInProgress.has(peerKey),
    disconnectHoldMs: (peerKey) => (peerKey.startsWith('recv-') ? deps.evidence.holdRemainingMs(peerKey) : 0),
    cleanParticipant: (id, reason) => host.handleParticipantLeft(id, reason),
    handleIceConnectionFailure: (id, state, peerKey) => void host.handleIceConnectionFailure(id, state, peerKey),
  });
  const recoveryRequests = new TeacherRecoveryRequests(timers, gatedTimers, {
    send: (teacherId, reason) =>
      void host.signaling()?.sendRequestOfferAsync(String(host.roomId() ?? ''), teacherId, { reason }),
    pathRecovered: (teacherId, channel) => {
      if (channel === 'send') return tables.dataChannels.get(sendKey(teacherId))?.readyState === 'open';
      const state = tables.peerConnections.get(recvKey(teacherId))?.connectionState;
      return state === 'connected' || state === 'connecting';
    },
    log: (message, details) => deps.log.info(`${TAG} ${message}`, details),
  });
  const iceRestart = new IceRestart({
    tables,
    roomId: () => host.roomId(),
    clientId: () => host.clientId(),
    isTeacher: () => host.isTeacher(),
    offerSender: () => {
      const client = host.signaling();
      if (!client) return null;
      return (toId, description, metadata) => client.sendOfferAsync(String(host.roomId()), toId, description, metadata);
    },
    hasDeferredCleanup: (id) => gatedTimers.has(DEFERRED_CLEANUP, id),
    baselineOf: (id) => deps.receivePaths.baselineOf(id),
    dispatchRecoveryRequestOffer: (id, source) => host.dispatchRecoveryRequestOffer(id, source),
    sanitizeOffer: (sdp) => host.sanitizeOfferForInterop(sdp),
    // The teacher offers media only on its share path, and only while the share's authority keeps it open.
    mediaOfferAllowed: (id, key) => {
      if (!key.startsWith('send-')) return false;
      const gate = host.negotiationAuthority.getTeacherShareOutboundGate(id);
      return gate.teacherShareSessionId === null || gate.open;
    },
    now: timers.now,
    log: host.log,
  });
  const artifacts = new PeerArtifactCleaner({
    tables,
    clearKeyState: (key) => tables.clearKeyState(key),
    cancelKeyTimers: (key) => {
      gatedTimers.cancel(DISCONNECT, key);
      gatedTimers.cancel(ICE_RESTART, key);
    },
    residue: {
      clearTerminalRecvResidue: (id) => deps.evidence.clearStudent(id, true),
      clearRecoverable: (id) => deps.evidence.clearStudent(id, false),
    },
    clearNativeAnswerWait: (id) => void teacherSend.ctx.setup.awaitingAnswer.delete(id),
    log: deps.log,
  });
  const participants = new ParticipantCleanup({
    tables,
    gated: gatedTimers,
    pathRecovery,
    evidence: deps.evidence,
    baseline: deps.baseline,
    projection: deps.projection,
    holdAware: deps.holdAwareCleanup,
    isTeacher: () => host.isTeacher(),
    nativeOn: () => host.nativeOn(),
    removeNativePeerState: (id, reason) => {
      if (teacherSend.ctx.setup.isKnown(id)) teacherSend.removal.removePeerState(id, reason);
    },
    forgetIceFailures: (id) => iceRestart.forget(id),
    authority: host.negotiationAuthority,
    artifacts,
    now: timers.now,
    timers,
    log: host.log,
    warn: (message, details) => deps.log.warn(`${TAG} ${message}`, details),
  });
  const studentRecovery = new StudentRecovery({
    tables,
    gated: gatedTimers,
    requests: recoveryRequests,
    receivePaths: deps.receivePaths,
    evidence: deps.evidence,
    isTeacher: () => host.isTeacher(),
    ready: () => host.signaling() !== null && host.roomId() !== null,
    now: timers.now,
    connectedSince: (key) => tables.connectedSince.get(key) ?? null,
    cleanSendPath: (teacherId, reason) => participants.cleanPath(teacherId, sendKey(teacherId), reason),
    log: host.log,
  });
  const healthCheck = new ConnectionHealthCheck({
    tables,
    timers,
    nativeOn: () => host.nativeOn(),
    explicitCleanupActive: () => gate.isActive(),
    roomClientIds: () => deps.room().clientIds,
    connectedSince: (key) => tables.connectedSince.get(key) ?? null,
    cleanParticipant: (id, reason) => void host.handleParticipantLeft(id, reason),
  });
  const teacher = createTeacherSide(
    {
      timers,
      invoke: (command, args) => deps.invoke(command, args),
      service: {
        isInitialized: () => host.isInitialized(),
        signaling: () => host.signaling(),
        roomId: () => host.roomId(),
        nativeBroadcastEnabled: () => host.nativeOn(),
        isSharing: () => host.isSharing(),
        captureMode: () => host.captureMode(),
        stopScreenShare: () => host.stopScreenShare(),
        markSharing: (mode) => host.markSharing(mode),
        scheduleTrackEndedCleanup: () => host.scheduleTrackEndedCleanup(),
        takeQueuedOfferRequests: () => host.takeQueuedOfferRequests(),
        cancelDeferredCleanups: (id) => gatedTimers.cancel(DEFERRED_CLEANUP, id),
        cleanupGate: () => cleanupGateState(gate),
        nativeCandidateInterop: () => host.interop ?? null,
        activeStreams: () => deps.activeStreams,
      },
      teacherSend,
      controller: host.nativeBroadcast,
      records: host.records,
      browserVideoSenders: () => openSendVideoSenders(tables.peerConnections),
      runtimeSignaling: () => host.signaling(),
      warn: (text, detail) => deps.log.warn(text, detail),
    },
    deps.teacherSide,
  );
  return {
    teacherSend,
    negotiation,
    reception,
    gatedTimers,
    pathRecovery,
    recoveryRequests,
    staleAnswerTracker: new StaleAnswerTracker(timers.now),
    participants,
    iceRestart,
    studentRecovery,
    healthCheck,
    teacher,
    routes: new SignalingRoutes(host, deps, teacherSend, (targetId, requestMetadata) =>
      negotiation.sendOffer(targetId, true, { requestMetadata: requestMetadata ?? undefined }),
    ),
    shareReceive: new StudentShareReceive(host, deps.log, reception, negotiation, participants),
    roomPoll: new RoomPoll(host, {
      ...deps,
      reportShareState: (state) => host.reportShareState(state),
      reapplyBroadcastQuality: () => void teacher.quality.reapplyIfChanged('room-poll'),
    }),
    captureStop: new CaptureStop(host, deps),
  };
};

const cleanupGateState = (gate: ExplicitCleanupGate) => ({ generation: gate.getGeneration(), active: gate.isActive() });

// Incoming negotiation over the service's tables, signalling client and native broadcast.
function createNegotiation(
  host: OrvelHost,
  deps: OrvelWebRTCDeps,
  send: TeacherSendRuntime,
  reception: TeacherShareReception,
): IncomingNegotiationHandlers {
  const ctx = send.ctx;
  const { tables } = host;
  return new IncomingNegotiationHandlers({
    timers: deps.timers,
    log: deps.log,
    isTeacher: () => host.isTeacher(),
    isRoomHost: (id) => host.isRoomHost(id),
    sessionId: () => host.sessionId(),
    signaling: () => host.signaling(),
    receiveGuard: host.receiveGuard,
    peerConnections: {
      get: (key) => asNegotiating(tables.peerConnections.get(key)),
      has: (key) => tables.peerConnections.has(key),
      set: (key, pc) => void tables.peerConnections.set(key, pc),
    },
    createPeerConnection: (key) => {
      const pc = asNegotiating(host.createPeerConnection(key));
      if (!pc) throw new Error(`PeerConnection cannot negotiate: ${key}`);
      return pc;
    },
    removePeerConnection: (key) => {
      tables.peerConnections.get(key)?.close();
      tables.peerConnections.delete(key);
      tables.dataChannels.get(key)?.close();
      tables.dataChannels.delete(key);
      tables.clearKeyState(key);
    },
    native: {
      enabled: () => host.nativeOn(),
      active: () => ctx.gate.isActive(),
      currentShareSessionId: () => ctx.sessionId(),
      isTrackedPeer: (id) => ctx.setup.isTracked(id),
      isCurrentTarget: (id) => ctx.isCurrentTarget(id),
      awaitsAnswer: (id) => ctx.setup.awaitingAnswer.has(id),
      outstandingOffer: (id) => {
        const offer = ctx.negotiation.get(sendKey(id))?.localOffer;
        return offer && typeof offer.sdp === 'string' ? { sdp: offer.sdp, metadata: offer } : null;
      },
      clearAwaiting: (id) => ctx.setup.awaitingAnswer.delete(id),
      applyAnswer: (id, sdp) => send.runtime.applyRemoteAnswer({ peerId: id, sdp }),
      finalizeAnswered: (id, answer) => {
        if (answer) ctx.negotiationAuthority.observeRemoteAnswer(sendKey(id), id, answer, 'native_answer_applied');
        ctx.setup.initializing.delete(id);
        ctx.setup.queued.delete(id);
        void host.nativeBroadcast.requestKeyframe(ctx.sessionId() ?? '').catch(() => undefined);
        void send.iceQueue
          .flushPendingIceCandidates(id)
          .catch((error) =>
            deps.log.warn(`${TAG} Pending native candidates not flushed`, { id, error: errorText(error) }),
          );
      },
      addIceCandidate: async (id, candidate) => {
        await send.runtime.addIceCandidate({ peerId: id, candidate });
      },
      queueIceCandidate: (id, candidate, reason) =>
        send.iceQueue.queuePendingIceCandidate(id, candidate, { source: 'signaling', reason }),
      removePeerState: (id, reason) => send.removal.removePeerStateAndWait(id, reason).then(() => undefined),
      recoverPeer: (id, source) => send.runtime.recoverPeer({ peerId: id, source }).then(() => undefined),
      queueRequestOffer: (id) => host.queueOfferRequest(id),
      authorityFault: (id, reason, reasonClass) =>
        void send.resync.notifyFault({ studentId: id, source: reason, reasonClass, fallbackPossible: true }),
      inspectIngress: (id) => {
        const snapshot = send.reader.readExecutionSnapshot(id);
        return {
          decision: snapshot.decision,
          isCurrentTarget: snapshot.isCurrentTarget,
          bootstrapPending: snapshot.bootstrapPendingSameFence,
        };
      },
    },
    onStudentOfferSent: (targetId) => host.reportUplinkMilestone(targetId, 'offer_sent'),
    onStudentAnswerApplied: (fromId) => host.reportUplinkMilestone(fromId, 'answer_applied'),
    onRemoteOfferApplied: (fromId, peerKey, metadata) =>
      host.negotiationAuthority.observeRemoteOffer(peerKey, fromId, metadata, 'handleIncomingOffer'),
    onAnswerSent: (fromId, peerKey, offerSdp) => {
      if (host.isTeacher() || !fromId.startsWith('teacher-') || !isRecvShareKey(peerKey)) return;
      reception.armAfterAnswer(fromId, peerKey, { dataOnly: !/^m=video /m.test(offerSdp) });
    },
    later: {
      ...laterNegotiationStubs,
      redeliverReceiveContext: (id, intent) => host.redeliverReceiveContext(id, intent, 'post-answer-health-watchdog'),
      healRejectedOffer: (rejection) => host.offerAutoHeal.autoHealRejectedStudentOffer(rejection),
      noteAnswerSent: (id) => host.offerAutoHeal.noteAnswerSent(id),
      localOfferAuthority: (id, request) => teacherLocalOfferAuthority(host.negotiationAuthority, id, request),
      studentRealtimeSession: (teacherId) => host.tables.nativeRealtimeSendSessions.get(teacherId) ?? null,
      ...(host.receiveIngress ? { receiveIngress: (id: string) => host.receiveIngress!(id) } : {}),
      ...(host.receiveCandidates ?? {}),
      ...(host.lanes
        ? {
            isLaneRecord: (metadata: Record<string, unknown> | null) => host.lanes!.isLaneSignal(metadata),
            handleLaneSignal: (kind: LaneSignalKind, fromId: string, signal: LaneSignal) =>
              host.lanes!.routeSignal(kind, fromId, signal),
          }
        : {}),
    },
    sanitize: (sdp, type, direction, participantId, source) =>
      sanitizeSignalingSdpForInterop(sdp, { type, direction, participantId, source }),
  });
}
