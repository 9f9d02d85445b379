// The teacher's side of the native-path WebRTC service, built once per service: the broadcast road with its capture
// producer, and the statistics monitor, quality controller, browser frame producer, keyframe controller and transmit
// acknowledgement that watch and tune the broadcast. Page thread.
import { orvelGlobal } from '../../../orvel/shell';
import type { Timers } from '../../../services/http/timers';
import {
  BrowserFrameProducer,
  browserMediaEnvironment,
  NativeKeyframeController,
  type BrowserVideoSender,
  type MediaEnvironment,
} from '../../native-broadcast/browserFrameProducer';
import type { NativeBroadcastController } from '../../native-broadcast/nativeBroadcastController';
import type { QualityPreset } from '../../native-broadcast/normalize';
import { OrvelTeacherSendQualityController } from '../../native-broadcast/qualityController';
import { NativeBroadcastStatsMonitor, PeerRecoveryClaims } from '../../native-broadcast/statsMonitor';
import { TransmitAcknowledgement } from '../../native-broadcast/transmitAck';
import type { TeacherSendRuntime } from '../../native-broadcast';
import { classroomNetworkBudget } from '../../../services/network/classroomNetworkBudget';
import { pageEventLog, type EventLog } from '../../../services/network/networkLog';
import { shareNetworkFeedback } from '../../../services/network/shareNetworkFeedback';
import { SettingsService } from '../../../services/settings';
import type { TeacherShareStateMachine } from '../../teacher-share/shareStateMachine';
import { linkFactsOf, resolveStartTier, type StartTier } from '../../recovery/startTier';
import { WgcCaptureProducer, type CaptureProducer } from './captureProducer';
import { createCaptureProtectionState } from './captureProtection';
import { getMainWindowCaptureProtection } from '../../presentation/captureProtection';
import {
  buildRoomRuntimeReport,
  RoomRuntimeStateReporter,
  StalenessAnnotator,
  type RuntimeStateTransport,
  type StudentObservation,
} from '../../evidence/roomRuntimeState';
import { TeacherBroadcastRoad, type NetworkBudgetPort, type TeacherRoadService } from './teacherBroadcastRoad';

export * from './answerWatchdog';
export * from './captureProducer';
export * from './captureProtection';
export * from './coverage';
export * from './startRetry';
export * from './teacherBroadcastRoad';

// What later areas, tests and the page may put in place of the defaults.
export interface TeacherSideOptions {
  events: EventLog;
  budget: NetworkBudgetPort & { setSelection(selection: string): void };
  feedback: NativeBroadcastStatsMonitorFeedback;
  capture: CaptureProducer;
  mediaEnvironment: MediaEnvironment;
  presentationStream(): MediaStream | null;
  // The source picker's selection; without one, the primary monitor.
  selectedSource(): { id: string | null; bounds: { x?: unknown; y?: unknown } | null };
  protectedScreenOpen(): boolean;
  readPersistedNetworkProfile(): Promise<unknown>;
  loadReceivePreferences(): void;
  dispatchClassStartSeed(targets: string[]): void;
  dispatchJoinedStudent(id: string): void;
  // What the receipt tracker observes of the monitored students' pictures; none until monitoring is wired.
  studentObservations(): StudentObservation[];
  // The room service's open class session, which counts the share's first performance breach.
  roomSession(): { recordPerfBreach(): void } | null;
}

type NativeBroadcastStatsMonitorFeedback = ConstructorParameters<typeof NativeBroadcastStatsMonitor>[0]['feedback'];

export interface TeacherSideDeps {
  timers: Timers;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  service: TeacherRoadService;
  teacherSend: TeacherSendRuntime;
  controller: NativeBroadcastController;
  records: TeacherShareStateMachine;
  // The video senders of the open "send-" browser connections: the keyframe targets while the native road is off.
  browserVideoSenders?(): BrowserVideoSender[];
  // The signalling client the room runtime-state report goes through.
  runtimeSignaling?(): RuntimeStateTransport | null;
  warn?(text: string, detail?: unknown): void;
}

// One page-wide reading of the main window's capture protection, made on first use.
let protection: ReturnType<typeof createCaptureProtectionState> | null = null;
const captureProtection = () => (protection ??= createCaptureProtectionState());

function defaultOptions(invoke: TeacherSideDeps['invoke']): TeacherSideOptions {
  return {
    events: pageEventLog,
    budget: classroomNetworkBudget as unknown as TeacherSideOptions['budget'],
    feedback: shareNetworkFeedback,
    capture: new WgcCaptureProducer({
      invoke,
      listen: async (event, handler) => {
        const orvel = orvelGlobal();
        return orvel ? orvel.event.listen(event, (e) => handler(e.payload)) : () => undefined;
      },
    }),
    mediaEnvironment: browserMediaEnvironment,
    presentationStream: () => null,
    selectedSource: () => ({ id: null, bounds: null }),
    protectedScreenOpen: () => captureProtection().isProtected() || getMainWindowCaptureProtection(),
    readPersistedNetworkProfile: () => SettingsService.getInstance().getTeacherBroadcastNetworkProfile(),
    loadReceivePreferences: () =>
      void SettingsService.getInstance()
        .loadTeacherReceivePreferences()
        .catch((error: unknown) =>
          console.warn('[OrvelWebRTCService] Failed to load teacher receive preferences:', error),
        ),
    dispatchClassStartSeed: (targets) =>
      console.info('[OrvelWebRTCService] Class started: no prepared receive context seed to dispatch', { targets }),
    dispatchJoinedStudent: (id) =>
      console.info('[OrvelWebRTCService] Student joined: no prepared receive context seed to dispatch', { id }),
    studentObservations: () => [],
    roomSession: () => null,
  };
}

export type TeacherSide = ReturnType<typeof createTeacherSide>;

export function createTeacherSide(deps: TeacherSideDeps, overrides: Partial<TeacherSideOptions> = {}) {
  const options = { ...defaultOptions(deps.invoke), ...overrides };
  const { timers, controller, teacherSend } = deps;
  const ctx = teacherSend.ctx;
  const sessionId = () => controller.getSessionId() ?? ctx.sessionId();
  const claims = new PeerRecoveryClaims(timers.now);
  let statsMonitor: NativeBroadcastStatsMonitor;

  const producer = new BrowserFrameProducer({
    timers,
    env: options.mediaEnvironment,
    push: (session, frame) => controller.pushEncodedFrame(session, frame),
    targetBitrate: () => quality.getBitrateForMode(quality.resolveQualityMode()),
    log: options.events,
  });
  const quality: OrvelTeacherSendQualityController = new OrvelTeacherSendQualityController({
    timers,
    nativeEnabled: () => controller.isEnabled(),
    sessionId: () => controller.getSessionId(),
    directTargetCount: () => ctx.directTargets().length,
    resolveAutoModeFromStats: (fallback) => statsMonitor.resolveAutoModeFromStats(fallback),
    setQualityPreset: (session, preset) => controller.setQualityPreset(session, preset),
    applyBitrate: () => producer.refreshTargetBitrate(),
    readPersistedNetworkProfile: options.readPersistedNetworkProfile,
    setNetworkSelection: (selection) => options.budget.setSelection(selection),
    loadReceivePreferences: options.loadReceivePreferences,
  });
  statsMonitor = new NativeBroadcastStatsMonitor({
    timers,
    log: options.events,
    sessionId,
    directTargets: () => ctx.directTargets(),
    getSummary: (session) => controller.getSummary(session),
    getDiagnostics: async (session) => {
      const reply = await teacherSend.runtime.getNativeBroadcastDiagnostics(session);
      if (!reply) throw new Error('no native broadcast diagnostics');
      return reply;
    },
    getStats: (session) => teacherSend.runtime.getNativeBroadcastStats(session),
    recoverMissingPeer: (id, source) => teacherSend.runtime.recoverPeer({ peerId: id, source }),
    isAutoQuality: () => quality.isAutoQualityEnabled(),
    scheduleQualityRefresh: (reason) => quality.scheduleQualityRefresh(reason),
    feedback: options.feedback,
    noteRoomPerfBreach: () => options.roomSession()?.recordPerfBreach(),
    producerDroppedFrames: () => producer.droppedFrames,
    claims,
  });
  const keyframes = new NativeKeyframeController({
    timers,
    nativeEnabled: () => controller.isEnabled(),
    sessionId: () => controller.getSessionId(),
    requestKeyframe: (session) => controller.requestKeyframe(session),
    producer,
    browserVideoSenders: () => deps.browserVideoSenders?.() ?? [],
  });
  const transmitAck = new TransmitAcknowledgement({
    now: timers.now,
    log: options.events,
    current: () => {
      const fence = teacherSend.runtime.getRuntimeFence();
      return {
        sessionId: fence.sessionId,
        startedAtMs: startedAt,
        runToken: fence.runToken,
        runtimeGeneration: fence.generation,
      };
    },
  });
  teacherSend.runtime.bindTransmitTracking({
    ensureListener: () => transmitAck.ensureListener(),
    clear: () => transmitAck.clear(),
  });
  let startedAt = 0;
  const staleness = new StalenessAnnotator();
  const runtimeReporter = new RoomRuntimeStateReporter({
    timers,
    signaling: () => deps.runtimeSignaling?.() ?? null,
    source: {
      isReportable: () => road.isRuntimeStateReportable(),
      roomId: () => deps.service.roomId(),
      collect: async () => {
        const state = await road.collectRuntimeState();
        const observations = staleness.annotate(state.studentClientIds, options.studentObservations(), timers.now());
        return buildRoomRuntimeReport(state.studentClientIds, observations, state.broadcast, state.encoder);
      },
    },
    warn: (text, detail) => (deps.warn ?? console.warn)(text, detail),
  });
  const road: TeacherBroadcastRoad = new TeacherBroadcastRoad({
    timers,
    events: options.events,
    service: deps.service,
    teacherSend,
    controller,
    records: deps.records,
    capture: options.capture,
    budget: options.budget,
    statsMonitor: {
      startLogging: () => {
        startedAt = timers.now();
        statsMonitor.startLogging();
      },
      stopLogging: () => statsMonitor.stopLogging(),
    },
    producer,
    presentationStream: options.presentationStream,
    selectedSource: options.selectedSource,
    protectedScreenOpen: options.protectedScreenOpen,
    dispatchClassStartSeed: options.dispatchClassStartSeed,
    dispatchJoinedStudent: options.dispatchJoinedStudent,
    runtimeReporter: {
      start: () => runtimeReporter.start(),
      stop: () => {
        runtimeReporter.stop();
        staleness.reset();
      },
    },
    invoke: deps.invoke,
  });

  // The host's view of quality for the peer setup.
  const qualityHost = {
    resolveQualityMode: (): QualityPreset => quality.resolveQualityMode(),
    bitrateForMode: (mode: QualityPreset) => quality.getBitrateForMode(mode),
    scheduleRefresh: (reason: string) => quality.scheduleQualityRefresh(reason),
  };
  // At a teacher's initialisation: the stored network profile, and the default route's link for the budget.
  const initialize = async () => {
    await quality.loadPersistedNetworkProfile();
    const budget = options.budget as {
      setLinkProfile?: (profile: unknown) => void;
      setStartTier?: (tier: StartTier) => void;
    };
    void resolveStartTier({
      readLinkFacts: async () => linkFactsOf(await deps.invoke('network_default_route_link_info')),
      store: (tier) => budget.setStartTier?.(tier),
      log: console,
    });
    const link = await road.readLinkProfile();
    if (link) {
      if (budget.setLinkProfile) budget.setLinkProfile(link);
      else console.info('[OrvelWebRTCService] Default route link', link);
    }
  };
  return {
    road,
    statsMonitor,
    quality,
    qualityHost,
    producer,
    keyframes,
    transmitAck,
    claims,
    runtimeReporter,
    initialize,
  };
}
