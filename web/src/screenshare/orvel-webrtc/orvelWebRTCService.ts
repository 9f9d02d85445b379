// `OrvelWebRTCService`: the one WebRTC service of the page inside the shell, for teacher and student alike, a facade
// over the collaborators that `assembleCollaborators` builds over its host (collaborators.ts). This file holds its
// identity and switches, initialisation, the stop, the track-ended clean-up and the explicit clean-up gate; the
// lifecycle clean-ups, the signalling routes, the student's share reception, the room poll and the capture stop have
// their own. Single page thread; timers, the bridge and the signalling client are injected.
import {
  NativeBroadcastController,
  type BaselineContract,
  type NativeBroadcastHost,
  type TeacherSendRuntime,
  type TransmitterConfig,
} from '../native-broadcast';
import { BaselineLifecycleOrchestrator, ReceiveContextRuntime } from '../receive-context';
import { TeacherReceiveContextDispatch, TeacherReceiveSeeds } from '../receive-context/teacherDispatch';
import { OrvelTeacherReceiveOfferAutoHeal } from '../receive-context/offerAutoHeal';
import { buildBaselineDescriptor } from '../receive-context/descriptor';
import { registerTeacherReceiveSeedPort } from '../monitoring/instance';
import { TeacherReceiveContextParticipantTriggers } from '../receive-context/participantTriggers';
import type { UplinkMilestone } from '../receive-context/studentStatusReports';
import type { UplinkCommand } from '../receive-context/studentReceiveContexts';
import { AttemptLedger } from '../lifecycle/attemptLedger';
import { TeacherRealtimeRuntime } from '../realtime';
import { isSwitchAction, StudentPrimaryTransitions } from '../lifecycle/primaryTransitions';
import {
  createBaselineContract,
  createLifecycleExecutors,
  StudentPrimaryTransitionCoordinator,
  type LifecycleExecutors,
} from '../lifecycle';
import { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import { OrvelTeacherNegotiationAuthorityFacade } from '../authority/negotiationAuthority';
import type { ContractVerdict } from '../authority/contracts';
import { ReceiveContextAckCollector } from '../authority/receiveContextAckCollector';
import { TeacherShareReceiveGuard } from '../authority/teacherShareReceiveGuard';
import { TeacherThumbnailRuntime } from '../authority/teacherThumbnailRuntime';
import { buildIceConfiguration } from '../peers/iceConfiguration';
import {
  isVideoReceiveKey,
  participantOfKey,
  realtimeReceiveKey,
  sendKey,
  thumbnailReceiveKey,
} from '../peers/peerKeys';
import type { LivenessActions } from '../monitoring/thumbnailLiveness';
import type { SignalingCallbacks, SignalingRecord } from '../signaling';
import type { IceCandidateLike } from '../signaling/signalingTypes';
import { gateScope } from './cleanupPlans';
import { assembleCollaborators, type CollaboratorAssembly, type OrvelHost } from './collaborators';
import { noIncomingNegotiation } from './laterParts';
import { ServiceReceiveEvidence } from './receive/receiveEvidence';
import { RecoveryDispatchQueue } from '../recovery/dispatchQueue';
import {
  listenForReceiptRecollection,
  registerActiveSetCanonicalizer,
  type MonitoringHooksHost,
} from './monitoringHooks';
import { freezeSending, unfreezeSending } from './freeze';
import type { IncomingNegotiationHandlers } from './negotiation/incomingNegotiation';
import { sanitizeSignalingSdpForInterop } from './negotiation/interop';
import { shapeTeacherShareNativeOfferSdp } from './negotiation/offerShaping';
import type { ConnectionHealthCheck } from './healthCheck';
import type { IceRestart } from './iceRestart';
import { closePeer, LifecycleCleanup, type CleanupConnectionsArgs, type DestroyArgs } from './lifecycleCleanup';
import type { ParticipantCleanup, ParticipantLeftOptions } from './participantLeft';
import { reportFailedPath } from './pathFailureReport';
import { PathFailureReporter } from '../evidence/pathFailureReporter';
import { PathTables, type PeerConnectionLike } from './pathTables';
import { defaultDeps, type OrvelWebRTCDeps, type SignalingPort } from './serviceDeps';
import { selectShareTargets } from './shareTargets';
import type { RecoveryChannel, StudentRecovery } from './studentRecovery';
import { stopStudentUplink } from './studentStop';
import { startStudentUplink, type StudentUplinkStartHost } from './studentUplinkStart';
import { StudentRealtimeUplink } from './studentRealtime';
import type {
  PeerConnectionLike as NetworkPeerConnection,
  TeacherNetworkContext,
} from '../../services/contracts/teacherNetworkContext';
import { endTeacherShare, type ShareStateReport } from './teacherShareEnd';
import { PendingStopTracker } from '../teacher-share/pendingStopTracker';
import type { TeacherShareReception } from '../receivers/teacherShareReception';
import { isTeacherClientId, parseRecvShareKey } from '../teacher-share/ids';
import type { OfferRequestRoute } from './offerRequestRouting';
import type { SignalingRoutes } from './signalingRoutes';
import type { StudentShareReceive } from './studentShareReceive';
import type { RoomPoll } from './roomPoll';
import type { CaptureStop } from './captureStop';
import {
  DEFERRED_CLEANUP,
  DISCONNECT,
  TRACK_ENDED,
  type GatedTimers,
  type PathRecovery,
  type PathState,
  type StaleAnswerTracker,
  type TeacherRecoveryRequests,
} from './recoveryTimers';
import {
  defaultRoutingOf,
  localStatsOf,
  OrvelLanInteropResolver,
  type InteropSignaling,
} from './negotiation/lanInterop';
import { evaluateSwitches, type NativeSwitches } from './switches';
import type { TeacherSide } from './teacher';
import { REINITIALIZE_SETTLE_MS, TRACK_ENDED_CLEANUP_DELAY_MS } from './timing';
import {
  WhiteboardLane,
  type DrawingImageMessage,
  type WhiteboardCarrierLike,
  type WhiteboardChannelLike,
} from '../lanes/whiteboardLane';
import { registerSurveillanceLaneRebuild } from '../../services/contracts/surveillanceLanes';
import { SurveillanceLanes } from './lanes/surveillanceLanes';
import { StudentSurveillanceUplink } from './student/surveillanceUplink';
import { TeacherThumbnailReception } from './receive/thumbnailReception';
import { REMOTE_STREAM_SOURCE, StreamProjection, THUMBNAIL_SOURCE, type ShareManagerPort } from './receive/projection';
import { wireTeacherReceiveConnection } from './receive/receiveConnection';
import { TeacherReceivePaths, type BaselineView } from './receive/receivePaths';
import { noProjection, noReceivePaths, noSurveillanceUplink } from './laterParts';
import { sendKey as studentSendKey } from '../peers/peerKeys';
import { ICE_RESTART_DELAY_MS, TEACHER_RECV_TRANSIENT_DISCONNECT_HOLD_MS } from './timing';
import { ResumeChainStore } from '../lanes/resumeChains';
import { getMonitoringService } from '../monitoring/instance';
import { teacherReceivePreferences } from '../../services/settings';
import { isRealtimeClassMode, isSurveillanceClassMode, teacherCurrentMode } from './quality/qualityModes';
import {
  createStudentResume,
  createTeacherQuality,
  nudgeStudent,
  type ServiceQualityHost,
} from './quality/serviceQuality';
import type { StudentThumbnailResume } from './quality/studentThumbnailResume';
import type { TeacherQualityControl } from './quality/teacherQualityControl';
import { sendThumbnailOverBrowserChannel, type BrowserThumbnailChannel } from './quality/browserThumbnailSend';
import type { StudentObservation } from '../evidence/roomRuntimeState';
import type { StreamLike as ActiveStreamLike } from '../manager/activeStreams';

const TAG = '[OrvelWebRTCService]';
const LIVENESS_ROUND_MS = 1_000;

export type { PeerConnectionLike } from './pathTables';
export type { OrvelWebRTCDeps, SignalingPort } from './serviceDeps';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class OrvelWebRTCService implements NativeBroadcastHost {
  private static instance: OrvelWebRTCService | null = null;

  // The first call makes the instance; `assemble` builds its collaborators (the page's assembly when not given).
  static getInstance(deps?: Partial<OrvelWebRTCDeps>, assemble?: CollaboratorAssembly): OrvelWebRTCService {
    OrvelWebRTCService.instance ??= new OrvelWebRTCService(deps, assemble);
    return OrvelWebRTCService.instance;
  }

  // The instance if one was made; never makes one.
  static existingInstance(): OrvelWebRTCService | null {
    return OrvelWebRTCService.instance;
  }

  // Tests only: forget the instance so that the next getInstance() builds a fresh one.
  static resetInstance(): void {
    OrvelWebRTCService.instance = null;
  }

  private readonly deps: OrvelWebRTCDeps;

  // ---- identity and switches
  private clientId = '';
  private roomId: number | null = null;
  private isTeacher = false;
  private initializedNetworkMode: string | null = null;
  private initialized = false;
  private signalingClient: SignalingPort | null = null;
  private initializePromise: Promise<void> | null = null;
  private initializeKey: string | null = null;
  private switches: NativeSwitches = {
    gate: false,
    teacherBroadcast: false,
    studentThumbnail: false,
    studentRealtime: false,
  };

  private captureMode: 'wgc' | 'browser' | null = null;
  private isSharing = false;
  private isScreenShareFrozen = false;
  isFrozen = () => this.isScreenShareFrozen;
  private targetClientIds: string[] = [];

  // ---- per-path tables
  readonly tables = new PathTables();
  readonly peerConnections = this.tables.peerConnections;
  readonly dataChannels = this.tables.dataChannels;
  private readonly pendingNativeTeacherBroadcastRequestOfferQueue = new Set<string>();
  private readonly nativeListeners: (() => void)[] = [];

  // ---- companion controllers, created once
  readonly records = new TeacherShareStateMachine();
  readonly nativeBroadcast = new NativeBroadcastController('teacher-broadcast');
  readonly teacherSend: TeacherSendRuntime;
  readonly negotiation: IncomingNegotiationHandlers;
  // A student's side of the teacher share: the projection its receiver renders and the watchdogs after the answer.
  readonly reception: TeacherShareReception;
  private readonly gatedTimers: GatedTimers;
  readonly pathRecovery: PathRecovery;
  readonly recoveryRequests: TeacherRecoveryRequests;
  readonly staleAnswerTracker: StaleAnswerTracker;
  readonly participants: ParticipantCleanup;
  readonly iceRestart: IceRestart;
  readonly studentRecovery: StudentRecovery;
  readonly healthCheck: ConnectionHealthCheck;
  readonly teacher: TeacherSide;
  private readonly routes: SignalingRoutes;
  private readonly shareReceive: StudentShareReceive;
  private readonly roomPoll: RoomPoll;
  private readonly captureStop: CaptureStop;
  private readonly lifecycle: LifecycleCleanup;
  private readonly pathFailures: PathFailureReporter;
  // Every local candidate of this page's connections passes it on its way to a classmate's machine.
  readonly orvelTeacherSendIceInteropController: OrvelLanInteropResolver;
  // The teacher's receive contexts and the student's side of them, with the baseline lifecycle.
  readonly receiveContexts: ReceiveContextRuntime;
  // The teacher's one authority over each student's negotiations, with its two companions, and the student's guard
  // of a received teacher share.
  readonly negotiationAuthority: OrvelTeacherNegotiationAuthorityFacade;
  readonly thumbnailRuntime = new TeacherThumbnailRuntime();
  readonly receiveContextAcks: ReceiveContextAckCollector;
  readonly receiveGuard: TeacherShareReceiveGuard;
  // Each student's attempts between thumbnails and realtime, the executors of its baseline lifecycle, and the
  // baseline contract the native broadcast reads through them.
  readonly transitions: StudentPrimaryTransitionCoordinator;
  readonly lifecycleExecutors: LifecycleExecutors;
  readonly baselineContract: BaselineContract;
  // A student's switches run as attempts under the executors; the ledger keeps how each attempt ended.
  readonly primaryTransitions: StudentPrimaryTransitions;
  readonly attemptLedger: AttemptLedger;
  // The teacher's per-student record of which receive route a realtime picture belongs to.
  readonly realtimeRuntime: TeacherRealtimeRuntime;
  // The teacher's receive seed and its per-student dispatch of receive contexts.
  readonly teacherSeeds: TeacherReceiveSeeds;
  readonly teacherDispatch: TeacherReceiveContextDispatch;
  readonly offerAutoHeal: OrvelTeacherReceiveOfferAutoHeal;
  readonly participantTriggers: TeacherReceiveContextParticipantTriggers;
  // The thumbnail lanes between a student and its teacher.
  readonly lanes: SurveillanceLanes;
  // Quality modes to the students (teacher) and the thumbnail producer's resume (student), with their chains.
  readonly resumeChains: ResumeChainStore;
  readonly teacherQuality: TeacherQualityControl;
  readonly thumbnailResume: StudentThumbnailResume;
  // The student in the teacher's focus view, switched to realtime (its video path may not exist yet).
  focusedRealtimeStudentId: string | null = null;

  private constructor(deps: Partial<OrvelWebRTCDeps> = {}, assemble: CollaboratorAssembly = assembleCollaborators) {
    this.receiveEvidence = this.createReceiveEvidence();
    this.deps = { ...defaultDeps(), evidence: this.receiveEvidence, ...deps };
    this.deps.statusLaneCarrier.onOtherChannel((clientId, channel) =>
      this.whiteboard.adoptIncomingChannel(clientId, channel),
    );
    this.receiveContexts = new ReceiveContextRuntime({
      clientId: () => this.clientId,
      isTeacher: () => this.isTeacher,
      room: () => ({ roomId: this.roomId, hostId: this.deps.room().hostId }),
      signaling: () => this.signalingClient,
      timers: this.deps.timers,
      log: this.deps.log,
      randomId: () => globalThis.crypto.randomUUID(),
      lifecycle: this.deps.baseline instanceof BaselineLifecycleOrchestrator ? this.deps.baseline : undefined,
      // The student's uplink runs the committed context's action (start-up, restore, realtime promotion).
      uplink: {
        run: (command) => this.runUplinkCommand(command),
        opensTransitions: true,
        restartShare: (teacherId, reason) => this.studentUplink.restartShare(teacherId, reason),
        surveillanceAttemptActive: (teacherId) => this.studentUplink.surveillanceAttemptActive(teacherId),
        videoStrategy: () => this.studentUplink.videoStrategy(),
      },
      seedFor: () => this.teacherSeeds.forDispatch(),
      teacherHandlers: {
        request: (record) =>
          void this.teacherDispatch.handleStudentRequest(record.fromId, record as Record<string, unknown>),
        status: (studentId, status) => this.teacherDispatch.noteStatus(studentId, status),
      },
    });
    this.negotiationAuthority = new OrvelTeacherNegotiationAuthorityFacade({
      records: this.records,
      now: this.deps.timers.now,
      randomId: () => globalThis.crypto.randomUUID(),
      selfId: () => this.clientId,
      // A student's baseline towards its teacher is the context the teacher committed to it.
      receiveContextBaseline: (id) => {
        if (this.isTeacher) return this.receiveContexts.authority.baselineOf(id);
        const context = this.receiveContexts.student.getCommitted(id)?.context;
        return context
          ? {
              expectedOfferShape: context.expectedOfferShape,
              lineageId: context.lineageId,
              epoch: context.epoch,
              currentBaseline: context.currentBaseline,
              targetBaseline: context.targetBaseline,
              useCase: context.useCase,
            }
          : null;
      },
      log: this.deps.log,
    });
    this.receiveContextAcks = new ReceiveContextAckCollector({ now: this.deps.timers.now, log: this.deps.log });
    this.receiveGuard = this.createReceiveGuard();
    this.transitions = new StudentPrimaryTransitionCoordinator({
      timers: this.deps.timers,
      log: this.deps.log,
      tag: TAG,
    });
    this.transitions.subscribe((participantId, record) =>
      this.deps.log.info(`${TAG} Student primary transition changed`, {
        participantId,
        attemptKind: record?.attemptKind ?? null,
        phase: record?.phase ?? null,
        terminalOutcome: record?.terminalOutcome ?? null,
      }),
    );
    this.lifecycleExecutors = createLifecycleExecutors({
      orchestrator: this.receiveContexts.lifecycle,
      coordinator: this.transitions,
      facade: this.negotiationAuthority,
      platform: this.deps.platform(),
      log: this.deps.log,
    });
    this.attemptLedger = new AttemptLedger(this.transitions);
    this.realtimeRuntime = new TeacherRealtimeRuntime({
      timers: this.deps.timers,
      realtimeRecvKeyOf: realtimeReceiveKey,
      log: this.deps.log,
    });
    this.primaryTransitions = new StudentPrimaryTransitions({
      coordinator: this.transitions,
      executors: this.lifecycleExecutors,
      subject: () => this.clientId,
      randomId: () => globalThis.crypto.randomUUID(),
      log: this.deps.log,
    });
    this.baselineContract = createBaselineContract({
      facade: this.negotiationAuthority,
      commands: this.lifecycleExecutors.commands,
      teacherId: () => (this.isTeacher ? this.clientId : null),
      log: this.deps.log,
    });
    this.teacherSeeds = new TeacherReceiveSeeds({
      teacherId: () => (this.isTeacher && this.clientId.startsWith('teacher-') ? this.clientId : null),
      randomId: () => globalThis.crypto.randomUUID(),
      log: this.deps.log,
    });
    this.teacherDispatch = this.createTeacherDispatch();
    // The monitoring view prepares and drops the teacher's seed as its grid's authority changes; its restore latch
    // reads the committed thumbnail baseline.
    registerTeacherReceiveSeedPort({
      prepare: (reason) => {
        if (this.isTeacher && this.teacher.road.isClassStarted()) this.teacherSeeds.prepare(reason);
      },
      invalidate: (reason) => this.teacherSeeds.invalidate(reason),
      committedBaseline: () => {
        const seed = this.teacherSeeds.committedSeed();
        if (!seed) return null;
        const descriptor = buildBaselineDescriptor({
          root: seed,
          targetBaseline: seed.targetBaseline,
          currentBaseline: seed.currentBaseline ?? null,
          useCase: seed.useCase,
        });
        return {
          teacherId: seed.teacherId,
          baselineAuthorityKey: descriptor.baselineAuthorityKey,
          contractSessionId: descriptor.contractSessionId,
          currentBaseline: descriptor.currentBaseline,
          targetBaseline: descriptor.targetBaseline,
          useCase: descriptor.useCase,
        };
      },
    });
    this.offerAutoHeal = this.createOfferAutoHeal();
    this.participantTriggers = new TeacherReceiveContextParticipantTriggers({
      now: this.deps.timers.now,
      dispatch: (id, source, options) =>
        this.teacherDispatch.dispatchTeacherReceiveContextForStudent(id, source, options),
      lastDispatchedAt: (id) => this.teacherDispatch.lastDispatchedAt(id),
      isDeferredRealtime: (id) => this.teacherDispatch.isDeferredRealtime(id),
      hasCommittedBaseline: (id) => this.negotiationAuthority.readAuthoritativeBaselineAuthority(id) !== null,
      receivePathAlive: (id) => this.receivePathAlive(id),
      // This application has no older teacher-share media path to fall back to.
      legacyShareFallbackActive: () => false,
      hasNativeBroadcastPeer: (id) => this.teacherSend.ctx.setup.isKnown(id),
      enqueueNativeBroadcastPeerSetup: (id, reason) => this.teacher.road.ensureNativeBroadcastPeer(id, reason),
      log: this.deps.log,
    });
    this.deps.teacherSide = {
      dispatchClassStartSeed: (targets) => void this.teacherDispatch.dispatchClassStart(targets),
      studentObservations: () => this.studentObservations(),
      dispatchJoinedStudent: (id) => void this.teacherDispatch.handleParticipantJoined(id),
      ...this.deps.teacherSide,
    };
    // A reset of the baseline ends the receive contexts it was synced to.
    const baseline = this.deps.baseline;
    this.deps.baseline = {
      clearParticipant: (participantId) => {
        baseline.clearParticipant(participantId);
        this.transitions.clearParticipant(participantId);
        this.realtimeRuntime.clearState(participantId);
      },
      markTerminal: (participantId, reason) => baseline.markTerminal(participantId, reason),
      reset: () => {
        baseline.reset();
        this.receiveContexts.reset();
      },
    };
    this.pathFailures = new PathFailureReporter({
      now: this.deps.timers.now,
      consented: () => this.deps.monitoringConsent(),
      log: this.deps.log,
    });
    this.orvelTeacherSendIceInteropController = new OrvelLanInteropResolver({
      invoke: (command, args) => this.deps.invoke(command, args),
      now: this.deps.timers.now,
      sessionId: () => this.getSessionId(),
      signaling: () => this.signalingClient as InteropSignaling | null,
      peerStats: (peerKey) => localStatsOf(this.peerConnections.get(peerKey)),
      defaultRouting: (peerKey) => defaultRoutingOf(this.peerConnections.get(peerKey)),
      isTeacherClientId,
      noteSendTransportProgress: (peerKey) =>
        void this.tables.lastSendTransportProgressAt.set(peerKey, this.deps.timers.now()),
      teacherShareIceMetadata: (peerKey) => this.teacher.road.nativeShareIceMetadata(peerKey),
      sendTeacherShareCandidate: (studentId, candidate, metadata) =>
        this.teacher.road.replay.sendNativeCandidate(studentId, candidate, metadata),
      log: {
        debug: (...args: unknown[]) => console.debug(...args),
        info: (...args: unknown[]) => this.deps.log.info(...args),
        warn: (...args: unknown[]) => this.deps.log.warn(...args),
      },
    });
    this.receivePathState = this.createReceivePaths();
    this.projection = this.createProjection();
    this.thumbnailReception = this.createThumbnailReception();
    this.lanes = this.createLanes();
    this.studentUplink = this.createStudentUplink();
    this.resumeChains = new ResumeChainStore({
      clear: (key) => this.thumbnailResume.acknowledgeReceipt(participantOfKey(key)),
    });
    this.teacherQuality = createTeacherQuality(this.qualityHost(), this.resumeChains);
    this.thumbnailResume = createStudentResume(this.qualityHost(), this.resumeChains);
    registerActiveSetCanonicalizer(getMonitoringService(), this.monitoringHooksHost);
    if (this.deps.surveillanceUplink === noSurveillanceUplink) this.deps.surveillanceUplink = this.studentUplink;
    if (this.deps.receivePaths === noReceivePaths) this.deps.receivePaths = this.pageReceivePaths();
    // A student's published entry goes with its paths: the next receipt after a leave or teardown publishes afresh.
    if (this.deps.projection === noProjection)
      this.deps.projection = {
        clearParticipant: (id) => this.projection.forget(id),
        clearRecoverable: (id) => this.projection.forget(id),
        clearAll: () => this.projection.clear(),
      };
    registerSurveillanceLaneRebuild((reason) => void this.lanes.scheduleRebuildAfterRejoin(reason));
    const parts = assemble(this.host(), this.deps);
    this.teacherSend = parts.teacherSend;
    this.negotiation = parts.negotiation;
    this.reception = parts.reception;
    this.gatedTimers = parts.gatedTimers;
    this.pathRecovery = parts.pathRecovery;
    this.recoveryRequests = parts.recoveryRequests;
    this.staleAnswerTracker = parts.staleAnswerTracker;
    this.participants = parts.participants;
    this.iceRestart = parts.iceRestart;
    this.studentRecovery = parts.studentRecovery;
    this.healthCheck = parts.healthCheck;
    // The thumbnail liveness rounds run exactly while the teacher's health check does.
    const check = parts.healthCheck;
    const startCheck = check.start.bind(check);
    const stopCheck = check.stop.bind(check);
    check.start = () => {
      startCheck();
      this.startLivenessRounds();
    };
    check.stop = () => {
      stopCheck();
      this.stopLivenessRounds();
    };
    this.teacher = parts.teacher;
    this.routes = parts.routes;
    this.shareReceive = parts.shareReceive;
    this.roomPoll = parts.roomPoll;
    this.captureStop = parts.captureStop;
    this.lifecycle = new LifecycleCleanup({
      ...this.host(),
      ...parts,
      deps: this.deps,
      service: this,
      clearQueuedOfferRequests: () => this.pendingNativeTeacherBroadcastRequestOfferQueue.clear(),
      disconnectSignaling: () => this.disconnectSignaling(),
      setSharing: (sharing) => void (this.isSharing = sharing),
      setFrozen: (frozen) => void (this.isScreenShareFrozen = frozen),
      setCaptureMode: (mode) => void (this.captureMode = mode),
      setInitialized: (initialized) => void (this.initialized = initialized),
      setInitializedNetworkMode: (mode) => void (this.initializedNetworkMode = mode),
      setSignalingClient: (client) => void (this.signalingClient = client),
    });
    this.deps.registerNetworkContext(() => this.networkContext());
    this.deps.registerMemoryGauge('webrtc', () => this.tables.memoryGauge());
    if (this.deps.incoming === noIncomingNegotiation) {
      const negotiation = this.negotiation;
      this.deps.incoming = {
        handleIncomingOffer: (r) =>
          negotiation.handleIncomingOffer(
            r.fromId,
            r.sdp ?? '',
            r.negotiationMetadata as Record<string, unknown> | null,
          ),
        handleIncomingAnswer: (r) => negotiation.handleIncomingAnswer(r),
        handleIncomingIceCandidate: (r) => negotiation.handleIncomingIceCandidate(r),
      };
    }
  }

  private createLanes(): SurveillanceLanes {
    const adapter = this.deps.thumbnailAdapter;
    return new SurveillanceLanes({
      timers: this.deps.timers,
      log: this.deps.log,
      clientId: () => this.clientId,
      roomId: () => this.roomId,
      isTeacher: () => this.isTeacher,
      signaling: () => this.signalingClient,
      tables: this.tables,
      stateContracts: this.thumbnailRuntime.stateContracts,
      baseline: (teacherId) => {
        const committed = this.receiveContexts.student.getCommitted(teacherId);
        return committed ? { shape: committed.context.targetBaseline, epoch: Number(committed.context.epoch) } : null;
      },
      explicitCleanupScope: () => this.deps.gate.snapshot().scope,
      // Every thumbnail that goes out tells the resume chain that frames flow.
      bindFrameSender: (sender) =>
        adapter.bindSender?.(
          sender &&
            ((packet) => {
              sender(packet);
              for (const teacherId of this.deps.room().clientIds.filter(isTeacherClientId)) {
                this.thumbnailResume.noteFrameSent(teacherId);
                this.primaryTransitions.noteThumbnailsBack(teacherId, 'thumbnail-frame-sent');
              }
            }),
        ),
      setAdapterEmitHold: (hold, reason) => adapter.setEmitHold?.(hold, reason),
      activeStreams: () => [...this.tables.activeStreams],
      applyRealtimeBitrate: (teacherId, bitsPerSecond) =>
        void this.studentRealtime
          .setTargetBitrate(teacherId, bitsPerSecond)
          .catch((error) =>
            this.deps.log.warn(`${TAG} Realtime bitrate not applied`, { teacherId, error: errorText(error) }),
          ),
      acquireRestoreAuthority: (teacherId) => this.deps.evidence.acquireSurveillanceRestoreAuthority(teacherId),
      canonicalStartup: (teacherId, source) => this.deps.receivePaths.restartSurveillancePath(teacherId, source),
      onThumbnail: (studentId, generation, packet) =>
        void this.thumbnailReception.receive(studentId, generation, packet),
      onStudentControl: (teacherId, message) => {
        if (message.type === 'quality-control' && typeof message.mode === 'string')
          this.handleIncomingQualityMode(teacherId, message, 'lane');
      },
      onTeacherControl: (studentId, message) => {
        if (message.type === 'request-quality') this.answerQualityRequest(studentId, message);
      },
    });
  }

  // ---- the student's uplink and the teacher's receive paths

  // The thumbnails and receive paths of the students, on the teacher; the uplink to the teacher, on a student.
  readonly receiveEvidence: ServiceReceiveEvidence;
  readonly studentUplink: StudentSurveillanceUplink;
  readonly thumbnailReception: TeacherThumbnailReception;
  readonly projection: StreamProjection;
  readonly receivePathState: TeacherReceivePaths;
  private shareManager: ShareManagerPort | null = null;
  // When the teacher last boosted keyframes on its native broadcast.
  private nativeKeyframeBoostAt: number | null = null;
  private readonly lastThumbnailAt = new Map<string, number>();
  // The last time a receive connection's video track attached or unmuted, by peer key.
  private readonly trackActivityAt = new Map<string, number>();

  // The page's global screen-share manager, which the students' streams are published to.
  attachShareManager(manager: ShareManagerPort | null): void {
    this.shareManager = manager;
  }

  // What the quality control of both sides reads of this service.
  private qualityHost(): ServiceQualityHost {
    const monitoring = () => getMonitoringService();
    return {
      timers: this.deps.timers,
      log: this.deps.log,
      clientId: () => this.clientId,
      roomStudentIds: () => this.deps.room().clientIds.filter((id) => /^(student-|special-room-)/.test(id)),
      lanes: this.lanes,
      browserChannel: (peerId) =>
        (this.dataChannels.get(sendKey(peerId)) as { readyState: string; send?(data: string): void } | undefined) ??
        null,
      receivePreference: () => teacherReceivePreferences.get().surveillance,
      noteModeSent: (id, mode) => void this.tables.currentQualityModes.set(sendKey(id), mode),
      isPresentationSource: (id) => this.teacherSend.ctx.presentation.getPresentationSource()?.studentId === id,
      monitoring: {
        heldMode: () => {
          if (!monitoring().getSurveillanceAuthorityHoldState().active) return null;
          return monitoring().getPendingSurveillanceResumeState().mode ?? monitoring().getCanonicalSurveillanceMode();
        },
        pendingResume: () => {
          const pending = monitoring().getPendingSurveillanceResumeState();
          return { active: pending.active, epoch: pending.epoch, mode: pending.mode, allowed: pending.active };
        },
        currentMode: () =>
          teacherCurrentMode(() => {
            const state = monitoring().getMonitoringState();
            const hold = monitoring().getSurveillanceAuthorityHoldState();
            const pending = monitoring().getPendingSurveillanceResumeState();
            return {
              authoritativeMode: pending.mode,
              authorityActive: hold.active,
              pendingAuthorityMode: pending.active ? pending.mode : null,
              canonicalSurveillanceMode: monitoring().getCanonicalSurveillanceMode(),
              nativeBroadcastMode: null,
              isRealtimeMode: state.isRealtimeMode,
              isMonitoring: state.isMonitoring,
              activeStreamCount: state.activeStreams.length,
              selected: state.selectedStream !== null,
              adaptive: (count) => monitoring().getAdaptiveThumbnailQualityControl(count),
            };
          }),
      },
      nativeBroadcast: {
        enabled: () => this.isTeacher && this.teacher.road.nativeBroadcastActive(),
        applyPreset: (mode) => {
          const quality = this.teacher.quality;
          const preset = ['low', 'medium', 'high', 'auto'].includes(mode) ? mode : quality.resolveQualityMode();
          quality.setQualityMode(preset as Parameters<typeof quality.setQualityMode>[0]);
        },
      },
      committedSeed: () => this.teacherSeeds.committedSeed(),
      redeliver: (studentIds, source, seed) =>
        void this.teacherDispatch.dispatchTeacherReceiveContextForStudents(studentIds, source, {
          seed,
          forceRedelivery: true,
        }),
      requestReverseOffer: (id) =>
        this.deps.receivePaths.requestReverseSurveillanceOffer(id, 'teacher-stream-recv-assist'),
      adapter: this.deps.thumbnailAdapter,
      realtimeActive: (teacherId) => this.tables.nativeRealtimeSendSessions.has(teacherId),
      setContract: (teacherId, contract) => this.thumbnailRuntime.stateContracts.set(teacherId, contract),
      pendingAuthorityEpoch: (teacherId) => {
        const committed = this.receiveContexts.student.getCommitted(teacherId);
        return committed ? Number(committed.context.epoch) : null;
      },
    };
  }

  // A teacher's quality mode on the student: realtime modes switch the uplink; a thumbnail mode ends realtime and
  // resumes the thumbnail producer (a forced resume keeps the mode the resume chain expects).
  private handleIncomingQualityMode(teacherId: string, message: Record<string, unknown>, source: string): void {
    const mode = String(message.mode);
    this.thumbnailResume.noteQualityAnswer(teacherId);
    const switched = this.studentUplink.handleQualityMode(teacherId, mode, source);
    if (isRealtimeClassMode(mode) || !isSurveillanceClassMode(mode)) return;
    const expectation = this.resumeChains.expectation(teacherId);
    const resumeMode = message.forceResume === true && expectation ? expectation.mode : mode;
    const epoch = typeof message.surveillanceResumeEpoch === 'number' ? message.surveillanceResumeEpoch : null;
    const chainId = typeof message.surveillanceResumeChainId === 'string' ? message.surveillanceResumeChainId : null;
    if (message.expectsSurveillanceResume === true && epoch !== null && chainId !== null) {
      this.resumeChains.acknowledge(
        { clientId: this.clientId, chainId, epoch, mode, teacherId, rerequestCount: 0 },
        this.deps.timers.now(),
      );
    }
    void switched.then(() =>
      this.thumbnailResume.resumeThumbnailProducerChain(teacherId, resumeMode, {
        force: message.forceResume === true,
        surveillanceResumeEpoch: epoch,
        surveillanceResumeChainId: chainId,
      }),
    );
  }

  // A student's "request-quality" on the teacher: answered with the mode it needs now.
  private answerQualityRequest(studentId: string, request: Record<string, unknown>): void {
    const monitoring = getMonitoringService();
    this.teacherQuality.handleRequestQuality(studentId, request, {
      acknowledge: (raw) => {
        const epoch = Number(raw.surveillanceResumeEpoch);
        if (Number.isFinite(epoch) && epoch > 0)
          this.resumeChains.confirmReemit(studentId, epoch, this.deps.timers.now());
      },
      responseMode: (expectsResume) => {
        const mode = this.qualityHost().monitoring.currentMode();
        if (!expectsResume || isSurveillanceClassMode(mode)) return mode;
        return monitoring.getAdaptiveThumbnailQualityControl(monitoring.getMonitoringState().activeStreams.length);
      },
    });
  }

  private createStudentUplink(): StudentSurveillanceUplink {
    return new StudentSurveillanceUplink({
      timers: this.deps.timers,
      log: this.deps.log,
      invoke: (command, args) => this.deps.invoke(command, args),
      contexts: this.receiveContexts.student,
      lanes: this.lanes,
      sharing: () => !this.isTeacher && this.isSharing,
      nativeThumbnails: () => this.switches.studentThumbnail,
      nativeRealtime: () => this.switches.studentRealtime,
      legacyOffer: (teacherId) => this.sendLegacySurveillanceOffer(teacherId),
      realtime: {
        start: (teacherId) => this.studentRealtime.start(teacherId),
        stop: (teacherId, reason) => this.studentRealtime.stop(teacherId, reason),
        active: (teacherId) => this.tables.nativeRealtimeSendSessions.has(teacherId),
      },
      promotionAllowed: () => true,
      restoreSurveillance: (teacherId, reason) => this.restoreSurveillancePath(teacherId, reason),
      restartShare: (teacherId, reason) => {
        if (!this.isTeacher && this.isSharing) void this.studentUplink.startUplink(teacherId, reason);
      },
      startAsAttempt: (teacherId, committed, start) =>
        this.primaryTransitions.runShareStart(teacherId, committed.context, start),
    });
  }

  // A committed receive context's action on a sharing student: a switch between thumbnails and realtime runs as an
  // attempt under its executor; anything else (and a student not sharing yet) runs as it is.
  private runUplinkCommand(command: UplinkCommand): void {
    const { action, teacherId, context } = command;
    const switches =
      !this.isTeacher &&
      this.isSharing &&
      isSwitchAction(action) &&
      (action === 'video-baseline-promote-realtime' || command.transitionAllowed === true);
    if (!switches) {
      this.studentUplink.run(command);
      return;
    }
    void this.primaryTransitions.run(teacherId, context, action, () => this.studentUplink.run(command));
  }

  // Realtime ended: the path's realtime negotiation state goes, the thumbnail monitor binds the lane again and the
  // primary transition hears that thumbnails are back.
  private restoreSurveillancePath(teacherId: string, reason: string): void {
    const key = studentSendKey(teacherId);
    this.tables.isRealtimeMode.delete(key);
    this.tables.realtimeTransitionInProgress.delete(key);
    this.tables.currentQualityModes.delete(key);
    const generation = this.lanes.pathGeneration(teacherId);
    if (generation > 0) this.lanes.rearmProducer(teacherId, generation);
    this.primaryTransitions.noteThumbnailsBack(teacherId, `realtime-ended:${reason}`);
    this.deps.log.info(`${TAG} surveillance-restored`, { teacherId, reason, generation });
  }

  // The browser path of a student's uplink: a connection with a "quality-control" channel whose messages switch
  // the uplink, offered to the teacher.
  private browserChannelGeneration = 0;

  private async sendLegacySurveillanceOffer(teacherId: string): Promise<boolean> {
    const signaling = this.signalingClient;
    const session = this.getSessionId();
    if (!signaling || !session) return false;
    const key = studentSendKey(teacherId);
    const previous = this.peerConnections.get(key);
    if (previous) closePeer(this.deps.log, key, previous);
    const pc = this.createPeerConnection(key) as PeerConnectionLike & {
      createDataChannel?(label: string): BrowserThumbnailChannel & {
        close(): void;
        addEventListener?(name: 'message' | 'open', fn: (event: { data?: unknown }) => void): void;
      };
    };
    const channel = pc.createDataChannel?.('quality-control');
    if (channel) {
      this.dataChannels.set(key, channel);
      // Thumbnails go out on the channel once it opens, under the send rules; a newer offer's channel wins.
      const generation = ++this.browserChannelGeneration;
      channel.addEventListener?.('open', () =>
        this.deps.thumbnailAdapter.bindSender?.((packet) => {
          const state = { generation, currentGeneration: this.browserChannelGeneration, held: false };
          if (sendThumbnailOverBrowserChannel(channel, packet, state, this.deps.log) === 'sent') {
            this.thumbnailResume.noteFrameSent(teacherId);
            this.primaryTransitions.noteThumbnailsBack(teacherId, 'thumbnail-frame-sent');
          }
        }),
      );
      channel.addEventListener?.('message', (event) => {
        if (typeof event.data !== 'string') return;
        try {
          const message = JSON.parse(event.data) as { type?: unknown; mode?: unknown };
          if (message?.type === 'quality-control' && typeof message.mode === 'string')
            this.handleIncomingQualityMode(teacherId, message as Record<string, unknown>, 'quality-control');
        } catch {
          this.deps.log.warn(`${TAG} Quality-control message is not JSON`, { teacherId });
        }
      });
    }
    if (!pc.createOffer || !pc.setLocalDescription) return false;
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    return signaling.sendOfferAsync(
      session,
      teacherId,
      { type: 'offer', sdp: this.sanitizeOfferForInterop(offer.sdp ?? '') },
      { phase: 'SURVEILLANCE', peerRole: 'student-surveillance-offerer' },
    );
  }

  private baselineView(studentId: string): BaselineView | null {
    const authority = this.negotiationAuthority.readAuthoritativeBaselineAuthority(studentId);
    if (!authority) return null;
    const ingress = this.negotiationAuthority.getTeacherRecvIngressAuthority(studentId);
    const shape = authority.baseline.expectedOfferShape === 'video' ? 'video' : 'dc-only';
    return {
      shape,
      lineageId: ingress?.lineageId ?? authority.baseline.lineageId ?? null,
      epoch: ingress?.epoch ?? authority.baseline.epoch ?? null,
      contractSessionId: ingress?.contractSessionId ?? authority.contractSessionId ?? null,
      authorityKey: ingress?.authorityKey ?? authority.authorityKey ?? null,
      activeLaneId: ingress?.activeLaneId ?? authority.activeLaneId ?? null,
      expectedPhase: ingress?.expectedPhase ?? authority.expectedPhase ?? null,
      useCase: authority.baseline.useCase ?? null,
    };
  }

  // Built before the deps: its host reads the service lazily.
  private createReceiveEvidence(): ServiceReceiveEvidence {
    return new ServiceReceiveEvidence({
      now: () => this.deps.timers.now(),
      log: { info: (...args) => this.deps.log.info(...args), warn: (...args) => this.deps.log.warn(...args) },
      tables: this.tables,
      isTeacher: () => this.isTeacher,
      currentReceiveKey: (id) => this.receivePathState.currentReceiveKey(id),
      baseline: (id) => this.evidenceBaseline(id),
      queueLifecycleSignal: (id, signal, trigger) => this.baselineContract.enqueueLifecycleSignal(id, signal, trigger),
      forgetTeacherContext: (teacherId) => this.receiveContexts.forgetParticipant(teacherId),
      contextRequestPending: (teacherId) => this.receiveContexts.student.isWaiting(teacherId),
    });
  }

  // The teacher reads a student's committed baseline from its authority; a student reads its teacher's committed
  // receive context.
  private evidenceBaseline(id: string) {
    if (this.isTeacher) {
      const view = this.baselineView(id);
      if (!view) return null;
      return {
        shape: view.shape,
        contractSessionId: view.contractSessionId,
        lineageId: view.lineageId,
        epoch: view.epoch,
        activeLaneId: view.activeLaneId,
        baselineAuthorityKey: view.authorityKey,
        authorityOwnerId: this.negotiationAuthority.readAuthoritativeBaselineAuthority(id)?.authorityOwnerId ?? null,
      };
    }
    const committed = this.receiveContexts.student.getCommitted(id)?.context;
    if (!committed) return null;
    return {
      shape: committed.targetBaseline === 'video' ? ('video' as const) : ('dc-only' as const),
      contractSessionId: committed.contractSessionId,
      lineageId: committed.lineageId,
      epoch: Number(committed.epoch),
      activeLaneId: committed.activeLaneId,
      baselineAuthorityKey: committed.baselineAuthorityKey,
      authorityOwnerId: committed.authorityOwnerId,
    };
  }

  private createReceivePaths(): TeacherReceivePaths {
    const tables = this.tables;
    const videoTrack = (peerKey: string) =>
      (tables.remoteStreams.get(peerKey)?.getTracks() ?? []).some(
        (track) => track.kind === 'video' && track.readyState === 'live' && !track.muted,
      );
    return new TeacherReceivePaths({
      timers: this.deps.timers,
      log: this.deps.log,
      baseline: (id) => this.baselineView(id),
      hasLiveVideoTrack: videoTrack,
      lastTrackActivityAt: (peerKey) => this.trackActivityAt.get(peerKey) ?? null,
      connectionStates: (peerKey) => {
        const pc = this.peerConnections.get(peerKey);
        return pc ? { connection: pc.connectionState, ice: pc.iceConnectionState } : null;
      },
      hasSignaling: () => this.signalingClient !== null,
      nativeBroadcastEnabled: () => this.teacherSend.ctx.gate.isActive(),
      bindNativePendingIce: (id) => this.teacherSend.iceQueue.bindQueueToFence(id, this.teacherSend.ctx.buildFence(id)),
      offerApplied: (peerKey) =>
        Boolean((this.peerConnections.get(peerKey) as { remoteDescription?: unknown } | undefined)?.remoteDescription),
      sentQualityMode: (id) => tables.currentQualityModes.get(studentSendKey(id)) ?? null,
      // The student in the teacher's focus view is expected on video whatever thumbnail mode it was last sent.
      realtimeAttachAuthoritative: (id) =>
        tables.isRealtimeMode.has(studentSendKey(id)) || this.focusedRealtimeStudentId === id,
      surveillanceAttemptActive: (id) => this.baselineView(id)?.shape === 'dc-only',
      restoreVerdictExists: (id) => this.negotiationAuthority.readAuthoritativeBaselineAuthority(id) !== null,
      surveillanceChannelOpen: (id) => this.lanes.snapshot(id)?.state === 'open',
      restoreDescriptorExists: (id) => this.negotiationAuthority.getTeacherRecvIngressAuthority(id) !== null,
      reverseRequestAllowed: () => this.isTeacher,
      sendRequestOffer: async (id, metadata) =>
        (await this.signalingClient?.sendRequestOfferAsync(this.getSessionId() ?? '', id, metadata)) ?? false,
      closeReceivePath: (id, peerKey) => {
        this.receivePathState.onRealtimePathEnded(id);
        const pc = this.peerConnections.get(peerKey);
        if (pc) closePeer(this.deps.log, peerKey, pc);
        this.peerConnections.delete(peerKey);
        tables.remoteStreams.delete(peerKey);
        this.trackActivityAt.delete(peerKey);
        tables.clearKeyState(peerKey);
        tables.activeStreams.delete(id);
        this.projection.forget(id);
      },
      requestTeacherShareOffer: (id, reason) => void this.dispatchRecoveryRequestOffer(id, reason),
      onEvidence: (id, source) => this.receiveEvidence.record(id, this.receivePathState.currentReceiveKey(id), source),
      inboundVideoProgress: (peerKey) => this.receiveEvidence.readInboundProgress(peerKey),
      runtimeOwnerKey: (id) => {
        const owner = this.negotiationAuthority.getCurrentRuntimeOwner(id);
        if (!owner) return null;
        return owner.runtimeScope === 'realtime' ? realtimeReceiveKey(id) : thumbnailReceiveKey(id);
      },
      realtimeRuntimeKey: (id) =>
        this.focusedRealtimeStudentId === id || this.realtimeRuntime.getRouteOwnership(id)?.runtimeScope === 'realtime'
          ? this.realtimeRuntime.getRecvPeerKey(id)
          : null,
      transientHoldMs: TEACHER_RECV_TRANSIENT_DISCONNECT_HOLD_MS,
      iceRestartDelayMs: ICE_RESTART_DELAY_MS,
    });
  }

  private pageReceivePaths() {
    return {
      ...noReceivePaths,
      // A teacher's student baseline, or a student's teacher baseline (its committed receive context).
      baselineOf: (participantId: string) => this.evidenceBaseline(participantId)?.shape ?? null,
      contractVerdict: (teacherId: string, metadata: Record<string, unknown> | null) =>
        this.admitTeacherOfferRequest(teacherId, metadata),
      requestReverseSurveillanceOffer: (studentId: string, source: string) =>
        void this.receivePathState.requestReverseSurveillanceOffer(studentId, source),
      hasVideoStrategy: () => this.switches.studentRealtime,
      laneConnectingWithoutFrames: (teacherId: string) => {
        const snapshot = this.lanes.snapshot(teacherId);
        return snapshot?.state === 'connecting' && !this.lanes.isProducerHealthy(teacherId);
      },
      restartSurveillancePath: (teacherId: string, source: string) => {
        const committed = this.receiveContexts.student.getCommitted(teacherId);
        if (!committed || this.isTeacher || !this.isSharing) return;
        void this.studentUplink.canonicalStartup(teacherId, committed, 'recovery', source);
      },
    };
  }

  // The contract verdict a student holds for each teacher: the last one its offer requests were admitted under.
  readonly studentVerdicts = new Map<string, ContractVerdict>();

  // A student's teacher asks for an offer: the reverse request-offer orchestrator admits it under the authority's
  // contract verdict, and an admitted restore trigger reaches the restore. "invalidate-stale" when the verdict says so.
  private admitTeacherOfferRequest(teacherId: string, metadata: Record<string, unknown> | null): string | null {
    const orchestrator = this.lifecycleExecutors.reverseRequestOffer;
    const request = {
      teacherId: this.clientId,
      peerId: teacherId,
      source: 'teacher_request_offer',
      contract: typeof metadata?.contract === 'string' ? metadata.contract : null,
      direction: 'receive-request-offer' as const,
      metadata,
    };
    const admission = orchestrator.admitReverseRequestOffer(request);
    if (admission.verdict) this.studentVerdicts.set(teacherId, admission.verdict);
    if (admission.status === 'accepted') orchestrator.dispatchSubordinateTrigger(request, admission);
    return admission.verdict?.allowedIngress.requestOffer === 'invalidate-stale' ? 'invalidate-stale' : null;
  }

  private createProjection(): StreamProjection {
    return new StreamProjection({
      now: this.deps.timers.now,
      log: this.deps.log,
      roomId: () => this.roomId,
      clientProfile: (id) => {
        const profile = this.deps.room().clients[id];
        return profile ? (profile as { type?: string; userName?: string }) : null;
      },
      inRoom: (id) => {
        const { clientIds } = this.deps.room();
        return clientIds.length === 0 || clientIds.includes(id);
      },
      videoExpected: (id) => this.receivePathState.attachExpectation(id) === 'realtime',
      realtimeReady: (id) => this.hasLiveRealtimeStream(id),
      remoteStream: (id) => this.liveStudentStream(realtimeReceiveKey(id)),
      realtimeSessionKey: (id) => `recv-rt-${id}`,
      receiverSessionId: (id) => `recv-rt-${id}`,
      authority: (id) => {
        const view = this.baselineView(id);
        return view
          ? {
              contractSessionId: view.contractSessionId,
              activeLaneId: view.activeLaneId,
              baselineAuthorityKey: view.authorityKey,
            }
          : null;
      },
      expectedSource: (id) => {
        const expectation = this.receivePathState.attachExpectation(id);
        if (expectation === 'neutral') return null;
        return expectation === 'realtime' ? REMOTE_STREAM_SOURCE : THUMBNAIL_SOURCE;
      },
      timers: this.deps.timers,
      gateGeneration: () => this.deps.gate.getGeneration(),
      explicitCleanupRunning: () => this.deps.gate.isActive(),
      nativeKeyframeBoostAt: () => (this.teacherSend.ctx.gate.isActive() ? this.nativeKeyframeBoostAt : null),
      requestNativeKeyframe: (reason) => {
        if (this.roomId === null) return;
        void this.nativeBroadcast
          .requestKeyframe(String(this.roomId))
          .catch((error) => this.deps.log.warn(`${TAG} Native keyframe failed`, { reason, error: errorText(error) }));
      },
      activeStreams: this.tables.activeStreams,
      manager: () => this.shareManager,
    });
  }

  private createThumbnailReception(): TeacherThumbnailReception {
    return new TeacherThumbnailReception({
      now: this.deps.timers.now,
      log: this.deps.log,
      handleDataChannelThumbnail: (input) => this.deps.thumbnails.handleDataChannelThumbnail(input),
      noteVisibility: (id, update) => this.deps.thumbnails.noteVisibility(id, update),
      resumeChain: (id) => this.sameProcessResumeChain(id),
      acknowledgeFirstFrame: (id, chain, correlationId) => {
        const now = this.deps.timers.now();
        this.resumeChains.acquireReceipt(id, chain.epoch, correlationId, now);
        // Completing the chain drops the send path's expectation, which acknowledges the student's first frame.
        this.resumeChains.complete(id, chain.epoch, now);
      },
      userNameOf: (id) => {
        const name = (this.deps.room().clients[id] as { userName?: unknown } | undefined)?.userName;
        return typeof name === 'string' ? name : null;
      },
      noteEvidence: (id, source) => {
        this.lastThumbnailAt.set(id, this.deps.timers.now());
        this.receivePathState.noteEvidence(id, source);
      },
      publish: (id, runtimeSessionKey) =>
        void this.projection.notifyScreenShareStarted(id, { source: THUMBNAIL_SOURCE, runtimeSessionKey }),
    });
  }

  // What the teacher's receivers read of a student's realtime path: its remote stream, the canonical render target
  // while the realtime runtime owns the student, the peer's state; their frame and UI readiness are evidence.
  studentStreamSources() {
    const key = (id: string) => this.receivePathState.currentReceiveKey(id);
    const stream = (id: string) => this.liveStudentStream(key(id), realtimeReceiveKey(id));
    return {
      remoteStreamFor: (id: string) => stream(id),
      canonicalRealtimeTarget: (id: string) => {
        if (this.receivePathState.attachExpectation(id) !== 'realtime') return null;
        const current = stream(id);
        return current ? { kind: 'video', streamId: current.id ?? null } : null;
      },
      // A muted realtime picture goes down the video-recovery road, with its cool-down.
      requestVideoRecovery: (id: string, reason: string) => void this.requestTeacherVideoRecovery(id, reason),
      // A rendered realtime frame confirms the focus view to the monitoring authority.
      reportFrameReady: (id: string) => {
        this.receivePathState.noteEvidence(id, 'track.attach');
        getMonitoringService().logRealtimeNegotiationTrace({ stage: 'first-frame', clientId: id });
      },
      reportUiReady: (id: string) => this.receivePathState.startInboundProbe(id, key(id)),
      peerState: (id: string) => {
        const pc = this.peerConnections.get(key(id));
        return { exists: pc !== undefined, iceConnectionState: pc?.iceConnectionState ?? null };
      },
    };
  }

  // The resume chain of a student whose send path to this teacher lives in this process: the chain the store
  // expects on "send-<this teacher>", when it is that student's.
  private sameProcessResumeChain(studentId: string): { chainId: string; epoch: number } | null {
    const expectation = this.resumeChains.expectation(this.clientId);
    if (!expectation) return null;
    const chain = this.resumeChains.get(studentId, expectation.epoch);
    return chain && chain.chainId === expectation.chainId ? { chainId: chain.chainId, epoch: chain.epoch } : null;
  }

  /** Whether the student's realtime receive path holds a stream with a live video track. */
  hasLiveRealtimeStream(studentId: string): boolean {
    return this.liveStudentStream(realtimeReceiveKey(studentId)) !== null;
  }

  // The received stream under the first of `keys` that still has a live video track. A stream whose tracks
  // ended (its connection closed, the student left or restarted) is nobody's picture any more.
  private liveStudentStream(...keys: string[]): (ActiveStreamLike & { id?: string }) | null {
    for (const key of new Set(keys)) {
      const stream = this.tables.remoteStreams.get(key);
      if (stream?.getTracks().some((track) => track.kind === 'video' && track.readyState === 'live'))
        return stream as unknown as ActiveStreamLike & { id?: string };
    }
    return null;
  }

  // What the room runtime-state report says each student's picture does: a thumbnail within the last 5 s, or a
  // live realtime video track.
  private studentObservations(): StudentObservation[] {
    const now = this.deps.timers.now();
    const ids = new Set([...this.lastThumbnailAt.keys(), ...this.tables.activeStreams]);
    return [...ids].map((clientId) => {
      const at = this.lastThumbnailAt.get(clientId);
      const video = (this.tables.remoteStreams.get(`recv-rt-${clientId}`)?.getTracks() ?? []).some(
        (track) => track.kind === 'video' && track.readyState === 'live',
      );
      const source = video ? 'remoteStreams' : at !== undefined && now - at < 5_000 ? THUMBNAIL_SOURCE : null;
      return { clientId, source };
    });
  }

  private createTeacherDispatch(): TeacherReceiveContextDispatch {
    return new TeacherReceiveContextDispatch({
      authority: this.receiveContexts.authority,
      seeds: this.teacherSeeds,
      presentationSeed: (studentId) => this.receiveContexts.presentationSeeds.read(studentId),
      send: (studentId, payload) =>
        this.signalingClient?.sendTeacherReceiveContext?.(payload.sessionId, studentId, { ...payload }) ?? false,
      isTeacher: () => this.isTeacher,
      hasSignaling: () => this.signalingClient !== null,
      sessionId: () => this.getSessionId() ?? '',
      classStarted: () => this.teacher.road.isClassStarted(),
      // The student in realtime focus, by its realtime send path.
      focusedStudentId: () => {
        if (this.focusedRealtimeStudentId !== null) return this.focusedRealtimeStudentId;
        const [key] = this.tables.isRealtimeMode;
        return key === undefined ? null : participantOfKey(key);
      },
      commitBaseline: (studentId, payload, source) => {
        const { expectedOfferShape, lineageId, epoch, currentBaseline, targetBaseline, useCase } = payload;
        try {
          this.negotiationAuthority.commitBaselineAtomicTransition(
            studentId,
            { expectedOfferShape, lineageId, epoch, currentBaseline, targetBaseline, useCase },
            source,
            payload.authorityOwnerId,
          );
          // The student's picture belongs to the route of its committed baseline.
          const video = expectedOfferShape === 'video';
          if (!video) this.realtimeRuntime.clearState(studentId);
          this.realtimeRuntime.bindRouteOwnership({
            participantId: studentId,
            peerKey: video ? realtimeReceiveKey(studentId) : thumbnailReceiveKey(studentId),
            runtimeScope: video ? 'realtime' : 'thumbnail',
            baseline: expectedOfferShape,
            expectedPhase: payload.expectedPhase ?? null,
            baselineAuthorityKey: payload.baselineAuthorityKey ?? null,
            contractSessionId: payload.contractSessionId ?? null,
            activeLaneId: payload.activeLaneId ?? null,
            lineageId: lineageId ?? null,
            epoch: epoch ?? null,
            source,
          });
        } catch (error) {
          this.deps.log.warn(`${TAG} Receive context baseline commit failed`, { studentId, error: errorText(error) });
        }
      },
      timers: this.deps.timers,
      randomId: () => globalThis.crypto.randomUUID(),
      log: this.deps.log,
    });
  }

  // The forced redelivery of a student's receive context after a fault on its receive path.
  private redeliverReceiveContext(studentId: string, source: string): void {
    this.teacherDispatch.dispatchTeacherReceiveContextForStudent(studentId, source, {
      forceRedelivery: true,
      restartRequired: true,
      reentryIntent: 'fault-recovery',
    });
  }

  private createOfferAutoHeal(): OrvelTeacherReceiveOfferAutoHeal {
    return new OrvelTeacherReceiveOfferAutoHeal({
      timers: this.deps.timers,
      log: this.deps.log,
      isTeacher: () => this.isTeacher,
      resetReceivePath: (studentId, peerKey) => {
        this.negotiation.forgetReceivePath(studentId, peerKey);
        for (const key of new Set([peerKey, thumbnailReceiveKey(studentId), sendKey(studentId)])) {
          this.tables.dataChannels.get(key)?.close();
          this.tables.dataChannels.delete(key);
          if (key === sendKey(studentId)) continue;
          const pc = this.tables.peerConnections.get(key);
          if (pc) closePeer(this.deps.log, key, pc);
          this.tables.peerConnections.delete(key);
          this.tables.remoteStreams.delete(key);
          this.tables.clearKeyState(key);
        }
      },
      sendAnswerRejected: (studentId, reasonClass, metadata) =>
        void this.negotiation.sendAnswerRejected(studentId, reasonClass, metadata),
      redispatchReceiveContext: (studentId) => this.redeliverReceiveContext(studentId, 'offer-auto-heal'),
      isNativeBroadcastTarget: (studentId) =>
        this.teacherSend.ctx.gate.isActive() && this.teacherSend.ctx.isCurrentTarget(studentId),
      scheduleFanoutKeyframe: (reason) => {
        if (this.roomId === null) return;
        this.nativeKeyframeBoostAt = this.deps.timers.now();
        void this.nativeBroadcast
          .requestKeyframe(String(this.roomId))
          .catch((error) => this.deps.log.warn(`${TAG} Fan-out keyframe failed`, { reason, error: errorText(error) }));
      },
      requestOffer: async (studentId, metadata) =>
        (await this.signalingClient?.sendRequestOfferAsync(this.getSessionId() ?? '', studentId, metadata)) ?? false,
      diag: ({ cause, clientId, message, extra }) =>
        this.deps.log.info(`${TAG} Offer auto-heal: ${cause}`, { clientId, message, ...extra }),
    });
  }

  // Only a student reports, and only towards the room's host.
  private reportUplinkMilestone(teacherId: string, milestone: UplinkMilestone, detail?: string): void {
    if (!this.isTeacher && milestone === 'answer_applied' && this.tables.nativeRealtimeSendSessions.has(teacherId))
      this.primaryTransitions.noteAnswerApplied(teacherId);
    if (this.isTeacher || !this.isRoomHost(teacherId)) return;
    this.receiveContexts.statusReports.report(teacherId, milestone, detail ?? null);
  }

  // ---- the teacher's own rejoin

  private recoveryDispatchQueue: RecoveryDispatchQueue | null = null;
  get recoveryQueue(): RecoveryDispatchQueue {
    this.recoveryDispatchQueue ??= new RecoveryDispatchQueue({
      timers: this.deps.timers,
      dispatchRecoveryRequestOffer: (id, reason) => this.dispatchRecoveryRequestOffer(id, reason),
      log: this.deps.log,
    });
    return this.recoveryDispatchQueue;
  }
  private readonly pendingRejoinStudents = new Set<string>();
  private pendingRejoinSource: string | null = null;

  // Each student of the class gets a forced redelivery that restarts it, and a startup of its lifecycle; held until
  // the service is ready when it is not.
  dispatchTeacherRejoinContextForStudents(studentIds: string[], source: string) {
    if (!this.initialized || !this.signalingClient) {
      for (const id of studentIds) this.pendingRejoinStudents.add(id);
      this.pendingRejoinSource = source;
      this.deps.log.info(`${TAG} TEACHER_REJOIN_RECOVERY_DISPATCH_DEFERRED`, { studentIds, source });
      return [];
    }
    const results = this.teacherDispatch.dispatchTeacherRejoin(studentIds, source);
    // The students' lifecycles start one after the other, a recovery dispatch apart, so that a whole class coming
    // back does not offer at once.
    const dispatched = results.filter((r) => r.status === 'dispatched').map((r) => ({ clientId: r.studentId }));
    void this.recoveryQueue.recoverSequentially(dispatched, this.clientId, source).then((recovered) => {
      if (!recovered) this.deps.log.warn(`${TAG} TEACHER_REJOIN_RECOVERY_INCOMPLETE`, this.recoveryQueue.recoveryState);
    });
    return results;
  }

  private flushPendingTeacherRejoinRecoveryDispatches(): void {
    if (this.pendingRejoinStudents.size === 0 || !this.isTeacher) return;
    const ids = [...this.pendingRejoinStudents];
    const source = this.pendingRejoinSource ?? 'teacher-rejoin';
    this.pendingRejoinStudents.clear();
    this.pendingRejoinSource = null;
    this.deps.log.info(`${TAG} TEACHER_REJOIN_RECOVERY_DISPATCH_FLUSHED`, { studentIds: ids, source });
    this.dispatchTeacherRejoinContextForStudents(ids, source);
  }

  // ---- thumbnail liveness: one round a second on the teacher while its class runs, shared or not

  private livenessHandle: unknown = null;

  private startLivenessRounds(): void {
    if (this.livenessHandle !== null) return;
    const tick = () => {
      this.livenessHandle = this.deps.timers.setTimeout(tick, LIVENESS_ROUND_MS);
      if (!this.isTeacher) return;
      try {
        this.pollParticipantTriggers();
      } catch (error) {
        this.deps.log.warn(`${TAG} Participant trigger poll failed`, errorText(error));
      }
      if (!this.teacher.road.isClassStarted()) return;
      try {
        this.deps.liveness.runRound(this.deps.timers.now(), this.livenessActions);
      } catch (error) {
        this.deps.log.warn(`${TAG} Thumbnail liveness round failed`, errorText(error));
      }
    };
    this.livenessHandle = this.deps.timers.setTimeout(tick, LIVENESS_ROUND_MS);
  }

  // The students of the room seen by the poll so far; a newly seen one is scanned, the others polled.
  private readonly scannedStudents = new Set<string>();

  private pollParticipantTriggers(): void {
    const students = this.deps.room().clientIds.filter((id) => /^(student-|special-room-)/.test(id));
    const started = this.teacher.road.isClassStarted();
    const native = started && this.teacher.road.nativeBroadcastActive();
    for (const id of students) {
      if (!this.scannedStudents.has(id)) {
        this.scannedStudents.add(id);
        this.participantTriggers.handleParticipantScanParticipant(id);
      } else if (!started) {
        continue;
      } else if (native) {
        this.participantTriggers.handleNativeBroadcastPollingParticipant(id);
      } else {
        this.participantTriggers.handleTeacherReceiveOnlyPollingParticipant(id);
      }
    }
    for (const id of [...this.scannedStudents]) {
      if (students.includes(id)) continue;
      this.scannedStudents.delete(id);
      this.participantTriggers.forget(id);
    }
  }

  private stopLivenessRounds(): void {
    if (this.livenessHandle === null) return;
    this.deps.timers.clearTimeout(this.livenessHandle);
    this.livenessHandle = null;
  }

  private receivePathAlive(studentId: string): boolean {
    const channel = this.dataChannels.get(sendKey(studentId));
    if (channel) return channel.readyState === 'open';
    return this.peerConnections.get(thumbnailReceiveKey(studentId))?.connectionState === 'connected';
  }

  // Recovery starts with a quality nudge while the student's lane is open.
  private readonly livenessActions: LivenessActions = {
    canNudge: () => this.isTeacher,
    nudge: (id) => nudgeStudent(this.qualityHost(), this.teacherQuality, id),
    redeliverSuperseding: (id, seed) =>
      void this.teacherDispatch.dispatchTeacherReceiveContextForStudent(id, 'thumbnail-liveness:l2-superseding', {
        seed,
      }),
    hardReoffer: (id, seed) =>
      void this.teacherDispatch.dispatchTeacherReceiveContextForStudent(id, 'thumbnail-liveness:l3-hard', {
        seed,
        restartRequired: true,
      }),
    canReachOverDataChannel: (id) => this.dataChannels.get(sendKey(id))?.readyState === 'open',
    shouldSuppressRecovery: () => false,
    getRoomStudentIds: () => this.deps.room().clientIds.filter((id) => /^(student-|special-room-)/.test(id)),
    reconcileLane: (id) => this.participantTriggers.handleRosterLaneReconcile(id),
    mintSupersedingSeed: (reason) => this.teacherSeeds.mintSuperseding(reason),
  };

  // The student's guard of a teacher share over this service's tables. The monitoring view's active-stream list
  // and its realtime selection are not part of this service yet: those ports only log.
  private createReceiveGuard(): TeacherShareReceiveGuard {
    const log = this.deps.log;
    return new TeacherShareReceiveGuard({
      records: this.records,
      isStudent: () => !this.isTeacher,
      receiveBaseline: (teacherId) => {
        const context = this.receiveContexts.student.getCommitted(teacherId)?.context;
        return context
          ? { lineageId: context.lineageId, epoch: context.epoch, baseline: context.expectedOfferShape }
          : null;
      },
      clearNegotiationTracking: (peerKey, reason) => {
        this.negotiation.remoteOfferMetadataByPeer.delete(peerKey);
        this.negotiation.localOfferByPeer.delete(peerKey);
        log.info(`${TAG} Teacher-share negotiation tracking cleared`, { peerKey, reason });
      },
      retireOppositeFamily: () => undefined,
      upsertActiveStream: (entry) => log.info(`${TAG} Teacher-share selection held`, entry),
      nativeDirectMode: () => this.nativeOn(),
      monitoringSelects: () => true,
      selectRealtime: () => undefined,
    });
  }

  // What the collaborators may read and ask of the service.
  private host(): OrvelHost {
    return {
      tables: this.tables,
      records: this.records,
      negotiationAuthority: this.negotiationAuthority,
      receiveGuard: this.receiveGuard,
      nativeBroadcast: this.nativeBroadcast,
      broadcastHost: this,
      baselineContract: this.baselineContract,
      offerAutoHeal: this.offerAutoHeal,
      redeliverReceiveContext: (id, _intent, source) => this.redeliverReceiveContext(id, source),
      reportUplinkMilestone: (teacherId, milestone, detail) => this.reportUplinkMilestone(teacherId, milestone, detail),
      clientId: () => this.clientId,
      roomId: () => this.roomId,
      sessionId: () => this.getSessionId(),
      isTeacher: () => this.isTeacher,
      isRoomHost: (id) => this.isRoomHost(id),
      fromRoomHost: (record, what) => this.fromRoomHost(record, what),
      isInitialized: () => this.initialized,
      isSharing: () => this.isSharing,
      captureMode: () => this.captureMode,
      signaling: () => this.signalingClient,
      nativeOn: () => this.nativeOn(),
      pathState: (peerKey) => this.pathState(peerKey),
      createPeerConnection: (peerKey) => this.createPeerConnection(peerKey),
      closePeer: (peerKey, pc) => closePeer(this.deps.log, peerKey, pc),
      handleParticipantLeft: (id, reason) => this.handleParticipantLeft(id, reason),
      handleIceConnectionFailure: (id, state, peerKey) => this.handleIceConnectionFailure(id, state, peerKey),
      dispatchRecoveryRequestOffer: (id, source) => this.dispatchRecoveryRequestOffer(id, source),
      sanitizeOfferForInterop: (sdp) => this.sanitizeOfferForInterop(sdp),
      interop: this.orvelTeacherSendIceInteropController,
      lanes: this.lanes,
      receiveIngress: (id) => this.receivePathState.receiveIngress(id),
      receiveCandidates: {
        queueReceiveCandidate: (id, candidate) => this.receivePathState.queueBeforeOffer(id, candidate),
        admitReceiveCandidate: (id, metadata, route) => this.receivePathState.admitCandidate(id, metadata, route),
        rebindReceiveCandidates: (id) => this.receivePathState.rebindOnOffer(id),
        takeReceiveCandidates: (id) => this.receivePathState.takeAfterOffer(id),
        receiveReuseVeto: (id, peerKey) => this.receivePathState.reuseVeto(id, peerKey),
      },
      stopScreenShare: () => this.stopScreenShare(),
      markSharing: (mode) => this.markSharing(mode),
      scheduleTrackEndedCleanup: () => this.scheduleTrackEndedCleanup(),
      queueOfferRequest: (id) => void this.pendingNativeTeacherBroadcastRequestOfferQueue.add(id),
      takeQueuedOfferRequests: () => {
        const ids = [...this.pendingNativeTeacherBroadcastRequestOfferQueue];
        this.pendingNativeTeacherBroadcastRequestOfferQueue.clear();
        return ids;
      },
      closeSendPathsOfFormerTargets: () => this.closeSendPathsOfFormerTargets(),
      reportShareState: (state) => this.reportShareState(state),
      log: (message, details) => this.log(message, details),
    };
  }

  private dropRecollectionListener: (() => void) | null = null;
  private readonly monitoringHooksHost: MonitoringHooksHost = {
    isTeacher: () => this.isTeacher,
    askStudentAgain: (id) => nudgeStudent(this.qualityHost(), this.teacherQuality, id),
    log: { info: (...args) => this.deps.log.info(...args) },
  };

  private log = (message: string, details?: unknown) => this.deps.log.info(`${TAG} ${message}`, details);

  // ---------------------------------------------------------------------------------------------------- initialise

  initialize(
    clientId: string,
    roomId: number | null,
    isTeacher: boolean,
    networkMode: string,
    serverUrl = '',
  ): Promise<void> {
    const key = `${clientId}|${roomId}|${isTeacher ? 'teacher' : 'student'}|${networkMode}`;
    if (this.initializePromise && this.initializeKey === key) return this.initializePromise;
    if (
      this.initialized &&
      this.signalingClient &&
      this.deps.signalingClientLive(this.signalingClient) &&
      this.clientId === clientId &&
      this.roomId === roomId &&
      this.isTeacher === isTeacher &&
      this.initializedNetworkMode === networkMode
    ) {
      return Promise.resolve();
    }
    this.initializeKey = key;
    const run = this.runInitialize(clientId, roomId, isTeacher, networkMode, serverUrl).finally(() => {
      if (this.initializeKey === key) {
        this.initializePromise = null;
        this.initializeKey = null;
      }
    });
    this.initializePromise = run;
    return run;
  }

  private async runInitialize(
    clientId: string,
    roomId: number | null,
    isTeacher: boolean,
    mode: string,
    serverUrl: string,
  ) {
    this.dropRecollectionListener ??= listenForReceiptRecollection(getMonitoringService(), this.monitoringHooksHost);
    if (mode !== 'webrtc_p2p') throw new Error('OrvelWebRTCService only supports webrtc_p2p mode');
    const gate = await this.deps.readNativeGate();
    this.switches = evaluateSwitches(this.deps.flags, isTeacher, gate);
    this.teacherSend.ctx.gate.configure(this.switches.teacherBroadcast);

    if (this.initialized || this.peerConnections.size > 0 || this.signalingClient || this.isSharing) {
      await this.cleanPreviousSession(clientId, roomId, isTeacher, mode);
    }

    const transportId = this.deps.transportClientId();
    if (transportId && transportId !== clientId) {
      this.deps.log.warn(`${TAG} initialize() correcting polluted clientId from transport source`, {
        given: clientId,
        transport: transportId,
      });
      clientId = transportId;
    }
    this.clientId = clientId;
    this.roomId = roomId;
    this.isTeacher = isTeacher;

    const client = this.deps.createSignalingClient(
      serverUrl || this.deps.defaultServerUrl(),
      clientId,
      this.callbacks(),
    );
    client.setRoomId(roomId === null ? null : String(roomId));
    if (!client.isConnected()) this.deps.log.info(`${TAG} SignalingClient not connected yet (may connect later)`);
    this.signalingClient = client;
    this.initializedNetworkMode = mode;
    this.initialized = true;
    if (isTeacher) this.healthCheck.start();
    if (isTeacher) this.flushPendingTeacherRejoinRecoveryDispatches();
    // A student's poll watches its send path to the teacher.
    else this.roomPoll.start();
    if (isTeacher)
      void this.teacher
        .initialize()
        .catch((error) => this.deps.log.warn(`${TAG} Teacher share set-up failed`, errorText(error)));
  }

  private async cleanPreviousSession(clientId: string, roomId: number | null, isTeacher: boolean, mode: string) {
    this.deps.log.warn(`${TAG} Previous session detected, cleaning up first...`);
    if (this.isTeacher && this.isScreenSharing()) {
      this.deps.log.warn(`${TAG} ORVEL_TEACHER_SHARE_ENDED_BY_REINITIALIZE`, {
        code: 'ORVEL_TEACHER_SHARE_ENDED_BY_REINITIALIZE',
        sameClient: this.clientId === clientId,
        sameRoom: this.roomId === roomId,
        sameRole: this.isTeacher === isTeacher,
        sameMode: this.initializedNetworkMode === mode,
      });
    }
    await this.cleanupConnections('reinitialize');
    this.roomPoll.stop();
    this.healthCheck.stop();
    this.gatedTimers.clearTable(DISCONNECT);
    this.gatedTimers.clearTable(DEFERRED_CLEANUP);
    this.disconnectSignaling();
    this.initialized = false;
    await new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, REINITIALIZE_SETTLE_MS));
  }

  private disconnectSignaling(): void {
    try {
      this.signalingClient?.disconnect();
    } catch (error) {
      this.deps.log.warn(`${TAG} Signaling disconnect failed`, errorText(error));
    }
  }

  // ---------------------------------------------------------------------------------------------------- signalling

  private callbacks(): SignalingCallbacks {
    return {
      onAnswer: (record) => this.routes.onAnswer(record),
      onIceCandidate: (record) => this.routes.onIceCandidate(record),
      onOffer: (record) => this.routes.onOffer(record),
      onRequestOffer: (record) => this.routes.onRequestOffer(record),
      onDisconnect: () => void this.cleanupConnections('signaling_disconnect'),
      onAnswerRejected: (record) => this.deps.log.warn(`${TAG} Answer rejected`, record),
      ...this.receiveContexts.callbacks(),
      onTeacherReceiveContextAck: (record) => {
        if (this.isTeacher) this.receiveContextAcks.collect(record.fromId, record);
        const outcome = this.receiveContexts.acknowledge(record);
        if (outcome) this.teacherDispatch.noteAck(record.fromId, outcome, record.duplicate === true);
      },
      onTeacherShareOffer: (record) => {
        if (!this.isTeacher && !this.fromRoomHost(record, 'offer')) return;
        this.shareReceive.noteIncoming(record);
        return this.negotiation.handleIncomingTeacherShareOfferMessage(record);
      },
      onTeacherShareStop: (record) => this.shareReceive.onStop(record),
      onTeacherShareAnswer: (record) => this.negotiation.handleIncomingTeacherShareAnswerMessage(record),
      onTeacherShareIceCandidate: (record) => this.negotiation.handleIncomingTeacherShareIceCandidateMessage(record),
      onTeacherShareRequestOffer: (record) => this.negotiation.handleIncomingTeacherShareRequestOfferMessage(record),
    };
  }

  private nativeOn = () => this.teacherSend.ctx.gate.isEnabled(this.isTeacher);

  routeTeacherOfferRequest(id: string): Promise<OfferRequestRoute> {
    return this.routes.routeTeacherOfferRequest(id);
  }

  // -------------------------------------------------------------------------------------------------- start, stop, end

  // The teacher's share (the teacher road), resolving true when it runs or waits for its native start retry; a
  // student's thumbnail uplink to its teacher.
  startScreenShare(): Promise<boolean> {
    if (this.isTeacher) return this.startTeacherShareAfterStops();
    if (!this.initialized || !this.signalingClient)
      return Promise.reject(new Error('OrvelWebRTCService not initialized'));
    this.studentShareGeneration += 1;
    return startStudentUplink(this.studentUplinkHost(), this.studentShareGeneration);
  }

  private studentShareGeneration = 0;

  // A share still ending (its captured source ended, say) settles before the next one starts.
  private shareStops: PendingStopTracker | null = null;
  private get pendingShareStops(): PendingStopTracker {
    this.shareStops ??= new PendingStopTracker(this.deps.timers);
    return this.shareStops;
  }

  private async startTeacherShareAfterStops(): Promise<boolean> {
    if (this.pendingShareStops.hasPending() && !(await this.pendingShareStops.waitUntilSettled())) {
      this.deps.log.warn(`${TAG} The previous share is still stopping: start refused`);
      return false;
    }
    return this.teacher.road.startScreenShare();
  }

  // A student's realtime video to its teacher, switched on and off by the teacher's quality mode.
  private studentRealtimeUplink: StudentRealtimeUplink | null = null;
  get studentRealtime(): StudentRealtimeUplink {
    this.studentRealtimeUplink ??= this.createStudentRealtime();
    return this.studentRealtimeUplink;
  }

  private createStudentRealtime = () =>
    new StudentRealtimeUplink({
      tables: this.tables,
      adapter: this.deps.thumbnailAdapter,
      createSession: () => this.deps.createRealtimeSession(),
      signaling: () => this.signalingClient,
      sessionId: () => this.getSessionId(),
      roomId: () => this.roomId,
      clientId: () => this.clientId,
      nativeRealtime: () => !this.isTeacher && this.switches.studentRealtime,
      sanitizeOffer: (sdp) => this.sanitizeOfferForInterop(sdp),
      onEndedBySession: (teacherId, reason) => this.restoreSurveillancePath(teacherId, reason),
      onOfferSent: (teacherId) => this.primaryTransitions.noteOfferSent(teacherId),
      onEnded: (teacherId, reason) => this.primaryTransitions.noteRealtimeEnded(teacherId, reason),
      log: this.deps.log,
    });

  startRealtimeVideoTrack(teacherId: string): Promise<boolean> {
    return this.studentRealtime.start(teacherId);
  }

  stopRealtimeVideoTrack(teacherId: string): Promise<void> {
    return this.studentRealtime.stop(teacherId);
  }

  private studentUplinkHost(): StudentUplinkStartHost {
    return {
      timers: this.deps.timers,
      adapter: this.deps.thumbnailAdapter,
      uplink: this.deps.surveillanceUplink,
      nativeThumbnails: () => this.switches.studentThumbnail,
      clientId: () => this.clientId,
      transportClientId: () => this.deps.transportClientId(),
      correctClientId: (clientId) => void (this.clientId = clientId),
      teacherId: () => this.resolveShareTargets()[0] ?? null,
      reportStartFailure: (teacherId, detail) => this.reportUplinkMilestone(teacherId, 'startup_failed', detail),
      markSharing: (mode) => this.markSharing(mode),
      current: (generation) => generation === this.studentShareGeneration && this.isSharing && !this.isTeacher,
      log: this.deps.log,
    };
  }

  async stopScreenShare(): Promise<boolean> {
    const ownsGate = !this.deps.gate.isActive();
    const scope = gateScope('screen-share-reset');
    if (ownsGate) this.deps.gate.begin(scope);
    this.gatedTimers.cancel(TRACK_ENDED, 'share');
    try {
      await this.captureStop.stop();
      if (this.isTeacher) {
        await this.endTeacherShare('screen_share_stop', 'stop');
      } else {
        this.studentShareGeneration += 1;
        await stopStudentUplink({
          tables: this.tables,
          timers: this.deps.timers,
          adapter: this.deps.thumbnailAdapter,
          closePeer: (key, pc) => closePeer(this.deps.log, key, pc),
          log: (message, details) => this.deps.log.warn(`${TAG} ${message}`, details),
        });
        this.clearLocalShareState();
      }
      return true;
    } catch (error) {
      this.deps.log.error(`${TAG} stopScreenShare failed:`, errorText(error));
      return false;
    } finally {
      if (ownsGate) this.deps.gate.end(scope);
    }
  }

  // A track or the capture pipeline ended: the share ends shortly after, unless a clean-up got there first.
  scheduleTrackEndedCleanup(): void {
    this.gatedTimers.cancel(TRACK_ENDED, 'share');
    this.gatedTimers.arm(TRACK_ENDED, 'share', TRACK_ENDED_CLEANUP_DELAY_MS, () => void this.handleScreenShareEnded());
  }

  // The captured source ended by itself: a teacher's students hear that the share ended, so none of them keeps
  // showing its last frame.
  async handleScreenShareEnded(): Promise<void> {
    if (!this.isTeacher) {
      this.isSharing = false;
      return;
    }
    await this.captureStop.stop();
    await this.endTeacherShare('track_ended_screen_share', 'ended');
  }

  // The thumbnail liveness gives the students' pictures a grace while they follow the teacher's share change.
  private noteShareTransition(reason: string): void {
    this.deps.liveness.noteShareTransitionGrace?.(this.deps.timers.now(), reason);
  }

  private async endTeacherShare(reason: string, source: 'stop' | 'ended'): Promise<void> {
    if (this.isSharing) this.noteShareTransition(`teacher-share-ended:${reason}`);
    const ending = endTeacherShare(
      {
        teacher: this.teacher,
        teacherSend: this.teacherSend,
        records: this.records,
        participants: this.participants,
        signaling: () => this.signalingClient,
        sessionId: () => this.getSessionId() ?? '',
        nativeOn: () => this.nativeOn(),
        clearLocalShareState: () => this.clearLocalShareState(),
        reportShareState: (state) => this.reportShareState(state),
        dispatchWindowEvent: (name, detail) => this.deps.dispatchWindowEvent(name, detail),
        activeStreams: this.deps.activeStreams,
        now: this.deps.timers.now,
        log: this.deps.log,
      },
      reason,
      source,
    );
    await this.pendingShareStops.track(ending);
    this.dropNativeBroadcastListeners();
  }

  // The local sender's state after a stop: out of solo mode (the manager hears of it), no room poll, not sharing.
  private clearLocalShareState(): void {
    if (this.roomPoll.isSoloMode()) {
      this.roomPoll.clearSoloMode();
      this.reportShareState({ isSharing: this.isSharing, soloMode: false });
    }
    this.roomPoll.stop();
    this.isSharing = false;
    this.isScreenShareFrozen = false;
    this.captureMode = null;
  }

  // ---- share state towards the global screen-share manager

  private readonly shareStateListeners = new Set<(state: ShareStateReport) => void>();

  // The manager hears every change of the share the service makes by itself (solo mode, a stop, a source that ended).
  onShareState(listener: (state: ShareStateReport) => void): () => void {
    this.shareStateListeners.add(listener);
    return () => void this.shareStateListeners.delete(listener);
  }

  private reportShareState(state: ShareStateReport): void {
    this.deps.reportShareState({ isSharing: state.isSharing, soloMode: state.soloMode ?? this.roomPoll.isSoloMode() });
    for (const listener of [...this.shareStateListeners]) {
      try {
        listener(state);
      } catch (error) {
        this.deps.log.warn(`${TAG} Share state listener failed`, errorText(error));
      }
    }
  }

  // Marks the share as running; the teacher road that starts capture and peers builds on this.
  markSharing(captureMode: 'wgc' | 'browser'): void {
    if (this.isTeacher && !this.isSharing) this.noteShareTransition('teacher-share-started');
    this.isSharing = true;
    this.captureMode = captureMode;
    this.roomPoll.start();
  }

  // Whom the share goes to now: the explicit list, else everyone in the room who receives a teacher's share.
  resolveShareTargets(): string[] {
    return selectShareTargets(this.isTeacher, this.clientId, this.targetClientIds, this.deps.room());
  }

  closeSendPathsOfFormerTargets(): void {
    const targets = new Set(this.resolveShareTargets());
    for (const key of [...this.peerConnections.keys()]) {
      const id = participantOfKey(key);
      if (key === sendKey(id) && !targets.has(id)) this.participants.cleanPath(id, key, 'send_connection_closed');
    }
  }

  // ---------------------------------------------------------------------------------------------------- freeze

  async freezeScreenShare(): Promise<boolean> {
    const paused = await freezeSending(this.freezeHost());
    if (paused) this.isScreenShareFrozen = true;
    return paused;
  }

  async unfreezeScreenShare(): Promise<boolean> {
    const resumed = await unfreezeSending(this.freezeHost());
    if (resumed) this.isScreenShareFrozen = false;
    return resumed;
  }

  private freezeHost() {
    return {
      tables: this.tables,
      adapter: this.deps.thumbnailAdapter,
      requestNativeKeyframes: async () => {
        if (this.isTeacher && this.teacherSend.ctx.gate.isActive() && this.roomId !== null) {
          await this.nativeBroadcast.requestKeyframe(String(this.roomId));
        }
      },
      setNativeFrozen: async (frozen: boolean) =>
        this.isTeacher && this.teacherSend.ctx.gate.isActive() && this.roomId !== null
          ? this.nativeBroadcast.setFrozen(String(this.roomId), frozen)
          : false,
      log: this.log,
    };
  }

  // ---------------------------------------------------------------------------------------------------- clean-up

  beginExplicitCleanup = (scope: string) => this.deps.gate.begin(gateScope(scope));
  endExplicitCleanup = (scope: string) => this.deps.gate.end(gateScope(scope));
  isExplicitCleanupActive = () => this.deps.gate.isActive();
  getExplicitCleanupGeneration = () => this.deps.gate.getGeneration();
  shouldBlockRecoveryDuringExplicitCleanup = () => this.deps.gate.isActive();

  cleanupForLifecycleScope(scope: string): Promise<void> {
    return this.lifecycle.cleanupForLifecycleScope(scope);
  }

  cleanupConnections(...args: CleanupConnectionsArgs): Promise<void> {
    return this.lifecycle.cleanupConnections(...args);
  }

  destroy(...args: DestroyArgs): Promise<void> {
    this.orvelTeacherSendIceInteropController.clear();
    return this.lifecycle.destroy(...args).finally(() => {
      this.negotiationAuthority.clearAll('destroy');
      this.receiveContextAcks.clear();
      this.thumbnailRuntime.clear();
      this.whiteboard.closeAll();
      void this.lanes.destroy('destroy');
      this.receiveEvidence.clearAll();
      this.recoveryDispatchQueue?.clear();
      this.recoveryDispatchQueue?.resetState();
      this.dropRecollectionListener?.();
      this.dropRecollectionListener = null;
    });
  }

  resetForRestart(): Promise<void> {
    return this.lifecycle.resetForRestart();
  }

  // --------------------------------------------------------------------------------------------- path recovery

  // Browser peer connections all come from here, with the page's ICE configuration.
  createPeerConnection(peerKey: string): PeerConnectionLike {
    const pc = this.deps.createPeerConnection(buildIceConfiguration());
    this.peerConnections.set(peerKey, pc);
    const participant = participantOfKey(peerKey);
    pc.addEventListener('datachannel', (event: unknown) => {
      const channel = (event as { channel?: WhiteboardChannelLike } | undefined)?.channel;
      if (channel && this.peerConnections.get(peerKey) === pc)
        this.whiteboard.adoptIncomingChannel(participant, channel);
    });
    const shareOwner = parseRecvShareKey(peerKey)?.participantId ?? null;
    if (!this.isTeacher && isTeacherClientId(shareOwner)) {
      this.wireShareReceivePath(shareOwner, peerKey, pc);
      return pc;
    }
    pc.addEventListener('icecandidate', (event: unknown) => {
      const candidate = (event as { candidate?: RTCIceCandidate | null } | undefined)?.candidate;
      if (!candidate?.candidate || this.peerConnections.get(peerKey) !== pc) return;
      void this.orvelTeacherSendIceInteropController.forwardLocalIceCandidateWithInteropPolicy(
        participant,
        candidate.toJSON() as IceCandidateLike,
        peerKey,
      );
    });
    pc.addEventListener('connectionstatechange', () => {
      const state = pc.connectionState;
      if (state === 'connected') this.tables.connectedSince.set(peerKey, this.deps.timers.now());
      if (state === 'failed') void reportFailedPath(this.host(), this.pathFailures, participant, peerKey);
      this.pathRecovery.onConnectionState(participant, peerKey, state);
      if (this.peerConnections.get(peerKey) === pc) this.onPathEnded(participant, peerKey, state);
    });
    pc.addEventListener('iceconnectionstatechange', () => {
      const state = pc.iceConnectionState;
      if (state === 'connected' || state === 'completed') this.iceRestart.forget(participant);
      this.pathRecovery.onIceState(participant, peerKey, state);
    });
    if (this.isTeacher && isVideoReceiveKey(peerKey) && /^(student-|special-room-)/.test(participant)) {
      wireTeacherReceiveConnection(participant, peerKey, pc, {
        now: this.deps.timers.now,
        paths: this.receivePathState,
        current: (key, connection) => this.peerConnections.get(key) === connection,
        setRemoteStream: (key, stream) => void this.tables.remoteStreams.set(key, stream),
        noteTrackActivity: (key, at) => {
          this.trackActivityAt.set(key, at);
          this.receiveEvidence.recordTrackActivity(participant);
        },
        // Video on a receive path publishes (or refreshes) the student's entry; thumbnails publish on their first
        // packet instead.
        publish: (id) => {
          const expectation = this.receivePathState.attachExpectation(id);
          if (expectation === 'realtime' || expectation === 'neutral')
            void this.projection.notifyScreenShareStarted(id, { source: null, runtimeSessionKey: null });
        },
      });
    }
    return pc;
  }

  // A student's connection for the teacher's share. The generic path handlers stay off it: they would clean or
  // restart the student's own uplink to the same teacher. A share path that fails or closes goes alone; the
  // receiver asks the teacher for a fresh share offer through its recovery gate.
  private wireShareReceivePath(teacherId: string, peerKey: string, pc: PeerConnectionLike): void {
    this.shareReceive.wire(teacherId, peerKey, pc);
    pc.addEventListener('connectionstatechange', () => {
      const state = pc.connectionState;
      if (state === 'connected') this.tables.connectedSince.set(peerKey, this.deps.timers.now());
      if (state === 'failed') void reportFailedPath(this.host(), this.pathFailures, teacherId, peerKey);
      if ((state === 'failed' || state === 'closed') && this.peerConnections.get(peerKey) === pc) {
        this.participants.cleanPath(teacherId, peerKey, `recv_connection_${state}`);
      }
    });
  }

  // The sender is the service's stamp, checked against the host the room state knows.
  private isRoomHost(id: string | null | undefined): boolean {
    const host = this.deps.room().hostId;
    return typeof host === 'string' && host !== '' && id === host;
  }

  // A student takes a teacher share's offer or stop from the room's host only.
  private fromRoomHost(record: SignalingRecord, what: 'offer' | 'stop'): boolean {
    if (this.isRoomHost(record.fromId)) return true;
    this.deps.log.warn(`${TAG} Teacher-share ${what} not from the room's host ignored`, { fromId: record.fromId });
    return false;
  }

  // A path that failed or closed by itself is cleaned; a student whose receive path from its teacher failed asks
  // for a fresh offer.
  private onPathEnded(participantId: string, peerKey: string, state: string): void {
    if (state !== 'failed' && state !== 'closed') return;
    if (this.deps.gate.isActive()) return;
    const receive = peerKey.startsWith('recv-');
    const reason = receive ? `recv_connection_${state}` : 'send_connection_closed';
    this.handleParticipantLeft(participantId, reason);
    if (receive && state === 'failed' && !this.isTeacher && participantId.startsWith('teacher-')) {
      const options = { channel: 'recvVideo' as const, ignoreSendRecoveryLock: true };
      this.requestTeacherRecoveryOffer(participantId, 'recv_connection_failed', options);
    }
  }

  private pathState(peerKey: string): PathState | null {
    const pc = this.peerConnections.get(peerKey);
    if (!pc) return null;
    return {
      connectionState: pc.connectionState,
      iceConnectionState: pc.iceConnectionState,
      dataChannelState: this.dataChannels.get(peerKey)?.readyState ?? null,
    };
  }

  handleParticipantLeft(participantId: string, reason: string, options?: ParticipantLeftOptions) {
    return this.participants.handleParticipantLeft(participantId, reason, options);
  }

  notifyParticipantLeft(participantId: string): void {
    this.participants.notifyParticipantLeft(participantId);
    // Its queued candidates, evidence and stale-attach timer go too: none may act on a student who left.
    this.receivePathState.forget(participantId);
  }

  notifyParticipantJoined(participantId: string): void {
    this.deps.log.info(`${TAG} Participant joined`, { participantId });
    if (this.isTeacher) void this.teacher.road.notifyParticipantJoined(participantId);
  }

  handleNewParticipant(participantId: string): Promise<void> {
    if (!this.isTeacher) return Promise.resolve();
    return this.teacher.road.handleNewParticipant(participantId);
  }

  handleIceConnectionFailure(participantId: string, state: string, peerKey: string) {
    return this.iceRestart.handle(participantId, state, peerKey);
  }

  requestTeacherRecoveryOffer(
    teacherId: string,
    reason: string,
    options: RecoveryChannel | { channel?: RecoveryChannel; ignoreSendRecoveryLock?: boolean } = {},
  ) {
    return this.studentRecovery.requestTeacherRecoveryOffer(
      teacherId,
      reason,
      typeof options === 'string' ? { channel: options } : options,
    );
  }

  dispatchRecoveryRequestOffer = (participantId: string, source: string) =>
    this.studentRecovery.dispatchRecoveryRequestOffer(participantId, source);
  requestTeacherVideoRecovery = (participantId: string, reason: string) =>
    this.studentRecovery.requestTeacherVideoRecovery(participantId, reason);
  armDataChannelOpenWatchdog = (teacherId: string) => this.studentRecovery.armDataChannelOpenWatchdog(teacherId);

  // ---------------------------------------------------------------------------------------------- host interface

  getSignalingClient(): SignalingPort | null {
    return this.signalingClient;
  }

  ensureNativeBroadcastListeners(sessionId: string): void {
    if (this.nativeListeners.length > 0) return;
    this.nativeListeners.push(
      this.nativeBroadcast.onLocalIceCandidate(sessionId, (event) => this.teacher.road.onLocalCandidate(event)),
      this.nativeBroadcast.onPeerState(sessionId, (event) => this.teacher.road.onPeerState(event)),
    );
  }

  dropNativeBroadcastListeners(): void {
    for (const unlisten of this.nativeListeners.splice(0)) {
      try {
        unlisten();
      } catch (error) {
        this.deps.log.warn(`${TAG} Native listener removal failed`, errorText(error));
      }
    }
  }

  // The browser frame encoder's codec string while one runs.
  private browserEncoderCodec: string | null = null;
  shapeTeacherShareOffer = (sdp: string, studentId?: string) => {
    void studentId;
    return shapeTeacherShareNativeOfferSdp(sdp, this.browserEncoderCodec, this.deps.log);
  };
  sanitizeOfferForInterop = (sdp: string) =>
    sanitizeSignalingSdpForInterop(sdp, { type: 'offer', direction: 'outbound', participantId: null, source: 'offer' });
  get quality() {
    return this.teacher.qualityHost;
  }
  get statisticsMonitor() {
    return this.teacher.statsMonitor;
  }
  get browserFrameProducer() {
    const producer = this.teacher.producer;
    return {
      start: (sessionId: string, stream: unknown) => producer.start(sessionId, stream as MediaStream),
      stop: () => producer.stop(),
    };
  }
  onNativeOfferSent(...args: Parameters<TeacherSide['road']['onOfferSent']>): void {
    this.teacher.road.onOfferSent(...args);
  }
  private transmitterConfig: TransmitterConfig | null = null;
  setTransmitterConfig(config: TransmitterConfig): void {
    this.transmitterConfig = config;
  }
  // The thumbnail uplink and the teacher's share are separate contracts: a student with a "dc-only" baseline gets
  // the broadcast when the teacher started it for that student or recovers it, not for a queued offer request.
  allowsNativeBroadcastOverDcOnlyBaseline = (studentId: string) =>
    this.teacherSend.ctx.intents.explicit(studentId) !== null;

  // ---------------------------------------------------------------------------------------------------- queries

  isScreenSharing = () => this.isSharing || this.teacherSend.ctx.gate.isActive();
  isInitialized = () => this.initialized;
  getIsTeacher = () => this.isTeacher;
  getClientId = () => this.clientId;
  getRoomId = () => this.roomId;
  getSessionId = () => (this.roomId === null ? null : String(this.roomId));
  getSwitches = () => this.switches;
  getIsSoloMode = () => this.roomPoll.isSoloMode();
  // Drawings ride a "whiteboard-control" channel on the participant's send or receive connection, else on the
  // status lane's connection to it.
  readonly whiteboard = new WhiteboardLane(
    (peerKey) => this.peerConnections.get(peerKey) as unknown as WhiteboardCarrierLike | undefined,
    (clientId) => this.deps.statusLaneCarrier.connectionTo(clientId),
  );
  sendWhiteboardStrokeMessage = (clientId: string, payload: unknown) =>
    this.whiteboard.sendStrokeMessage(clientId, payload);
  sendWhiteboardUndoMessage = (clientId: string, payload: unknown) =>
    this.whiteboard.sendUndoMessage(clientId, payload);
  sendWhiteboardClearMessage = (clientId: string, payload: unknown) =>
    this.whiteboard.sendClearMessage(clientId, payload);
  sendWhiteboardImageMessage = (clientId: string, message: DrawingImageMessage) =>
    this.whiteboard.sendImageMessage(clientId, message);
  getPeerConnection = (peerKey: string) => this.peerConnections.get(peerKey) ?? null;
  getPeerConnectionKeys = () => [...this.peerConnections.keys()];
  getPendingOfferRequests = () => [...this.pendingNativeTeacherBroadcastRequestOfferQueue];
  getNetworkMode(): string {
    if (this.isTeacher)
      return this.nativeOn() || this.teacherSend.ctx.gate.isActive() ? 'native-direct' : 'direct-broadcast';
    return this.getCurrentShareMode();
  }
  getCurrentShareMode(): 'none' | 'realtime' | 'surveillance' {
    if (!this.isSharing && this.peerConnections.size === 0) return 'none';
    return [...this.tables.isRealtimeMode].some((key) => key.startsWith('send-teacher-')) ? 'realtime' : 'surveillance';
  }
  getRemoteStreams = () => new Map(this.tables.remoteStreams);
  // The manager's clean-up of a participant whose share stopped; its tile may stay.
  cleanupPeer = (participantId: string, reason: string, options: { keepActiveStream?: boolean } = {}) =>
    this.handleParticipantLeft(participantId, reason, { removeActiveStream: options.keepActiveStream !== true });
  setTargetClientIds(ids: string[]): void {
    this.targetClientIds = [...ids];
  }
  getTargetClientIds(): string[] {
    if (this.isTeacher && this.nativeOn()) return this.teacherSend.ctx.directTargets();
    return [...this.targetClientIds];
  }

  // What the network debug reporter reads while this client teaches a room.
  private networkContext(): TeacherNetworkContext | null {
    const sessionId = this.getSessionId();
    if (!this.initialized || !this.isTeacher || this.roomId === null || !this.clientId || !sessionId) return null;
    return {
      platform: this.deps.platform(),
      roomId: this.roomId,
      clientId: this.clientId,
      sessionId,
      networkMode: this.getNetworkMode(),
      peerKeys: this.getPeerConnectionKeys(),
      getPeerConnection: (key) => {
        const pc = this.peerConnections.get(key) as (PeerConnectionLike & { getStats?: unknown }) | undefined;
        return pc && typeof pc.getStats === 'function' ? (pc as unknown as NetworkPeerConnection) : null;
      },
      getNativeBroadcastStats: () => this.teacherSend.runtime.getNativeBroadcastStats(sessionId),
      isScreenSharing: this.isScreenSharing(),
    };
  }

  // What a whole-application test reads to see that a destroy left nothing behind.
  residue() {
    return {
      tables: this.tables.sizes(),
      healthCheck: this.healthCheck.isRunning(),
      livenessRounds: this.livenessHandle !== null,
      roomPoll: this.roomPoll.isRunning(),
      peerConnections: this.peerConnections.size,
      dataChannels: this.dataChannels.size,
      queuedOfferRequests: this.pendingNativeTeacherBroadcastRequestOfferQueue.size,
      timers: this.gatedTimers.sizes(),
      nativeListeners: this.nativeListeners.length,
      transmitterConfig: this.transmitterConfig !== null,
    };
  }
}
