// The teacher's share through the native broadcast: the start with its attempts, the capture, the native start and
// its retry, the keyframe schedule, the share bitrate that follows the classroom network budget, the answer
// watchdog, the native peers' local candidates, students who join while the share runs, the class start and the
// room's runtime state. The owning service hands in what it knows through `TeacherRoadService`. Page thread; time
// injected.
import { selectedPairRttMsOf } from '../../evidence/roomRuntimeState';
import type { Timers } from '../../../services/http/timers';
import {
  capturePipelineCommands,
  isEligibleTargetId,
  isStudentId,
  type LocalIceCandidateEvent,
  type NativeBroadcastController,
  type PeerStateEvent,
  type TeacherSendRuntime,
} from '../../native-broadcast';
import type { EventLog } from '../../../services/network/networkLog';
import type { NetworkSnapshot } from '../../../services/network/classroomNetworkBudget';
import type { TeacherShareStateMachine } from '../../teacher-share/shareStateMachine';
import { KEYFRAME_INTERVAL_MS } from '../timing';
import { TeacherShareReplay, type NativeCandidateInterop, type TeacherRoadSignaling } from './answerWatchdog';
import {
  CAPTURE_PROTECTED_TEXT,
  DEFAULT_CAPTURE_PROFILE,
  WgcCaptureStartError,
  type CaptureProducer,
  type CaptureSource,
} from './captureProducer';
import { BroadcastFunnel } from './coverage';
import { NativeStartRetry } from './startRetry';
import { retireSplitIdentities, type ActiveStreamPort } from '../../teacher-share/projectionPublishing';
import {
  createReceiverContexts,
  ensureBrowserReceiverTeacherShareAuthority,
  isBrowserReceiverId,
} from '../../receivers/browserReceiverAuthority';

const TAG = '[OrvelWebRTCService]';
const MODULE = 'OrvelWebRTCService';

export const START_ATTEMPTS = 3;
export const START_ATTEMPT_BACKOFF_MS = 2_000;
export const STOP_BEFORE_START_SETTLE_MS = 200;
export const NATIVE_KEYFRAME_SCHEDULE_END_MS = 12_000;
// The share's failure when no transport would carry it; the manager shows it as not supported here.
export const NO_SHARE_TRANSPORT_TEXT = 'SCREEN_SHARE_NOT_SUPPORTED';
export const NO_REAL_TRANSPORT_TEXT = 'Native broadcast backend does not provide real WebRTC transport yet';
export const RETRY_NOT_READY_TEXT = 'native teacher broadcast retry runtime not ready';

// What the road needs of the service that owns it.
export interface TeacherRoadService {
  isInitialized(): boolean;
  signaling(): TeacherRoadSignaling | null;
  roomId(): number | null;
  // The teacher broadcast switch and the native gate are both open.
  nativeBroadcastEnabled(): boolean;
  isSharing(): boolean;
  captureMode(): 'wgc' | 'browser' | null;
  stopScreenShare(): Promise<boolean>;
  markSharing(mode: 'wgc' | 'browser'): void;
  scheduleTrackEndedCleanup(): void;
  // Offer requests that came before the share was active.
  takeQueuedOfferRequests(): string[];
  cancelDeferredCleanups(id: string): void;
  // The explicit clean-up gate: a retry runs only while its generation is unchanged and no clean-up is active.
  cleanupGate(): { generation: number; active: boolean };
  // The LAN interop policy the native peers' local candidates go out through.
  nativeCandidateInterop?(): NativeCandidateInterop | null;
  // The teacher's active-stream list, whose entries of a share participant follow the share's canonical lane.
  activeStreams?(): ActiveStreamPort;
}

export interface NetworkBudgetPort {
  setShareState(state: { active: boolean; studentCount?: number }): void;
  getSnapshot(): Pick<NetworkSnapshot, 'shareBitrateBps'>;
  subscribe(listener: (snapshot: Pick<NetworkSnapshot, 'shareBitrateBps'>, reason: string) => void): () => void;
}

export interface TeacherRoadDeps {
  timers: Timers;
  events: EventLog;
  service: TeacherRoadService;
  teacherSend: TeacherSendRuntime;
  controller: NativeBroadcastController;
  records: TeacherShareStateMachine;
  capture: CaptureProducer;
  budget: NetworkBudgetPort;
  statsMonitor: { startLogging(): void; stopLogging(): void };
  producer: { refreshTargetBitrate(): void; stop(): void };
  // A student's stream the teacher presents to the class, if one is registered.
  presentationStream(): MediaStream | null;
  // The source picker's selection: an id ("screen:0", "window:123") and the display bounds it showed.
  selectedSource(): { id: string | null; bounds: { x?: unknown; y?: unknown } | null };
  // Whether a capture-protected screen of the application is open.
  protectedScreenOpen(): boolean;
  // The teacher receive context's class-start seed, committed and dispatched to every student target.
  dispatchClassStartSeed(targets: string[]): void;
  // A student who joined the started class: its fresh-attach receive context.
  dispatchJoinedStudent(id: string): void;
  // The room runtime-state reporter: it runs while this teacher hosts a started class.
  runtimeReporter: { start(): void; stop(): void };
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

export interface RuntimeState {
  studentClientIds: string[];
  broadcast: {
    sharing: boolean;
    connected?: number;
    failed?: number;
    weak?: number;
    framesPushed?: number;
    qualityPreset?: unknown;
    selectedPairRttMs?: number | null;
  } | null;
  encoder: {
    hardware: boolean;
    name: string;
    fallbackReason: string | null;
    effectiveFps: number;
    width: number;
    height: number;
  } | null;
}

// A browser failure as the share reports it.
export function mapShareError(error: unknown): Error {
  const e = error instanceof Error ? error : new Error(String(error));
  if (e.name === 'NotAllowedError' || e.name === 'PermissionDeniedError') return new Error('USER_CANCELLED');
  if (e.name === 'NotSupportedError' || e.message.includes('not supported'))
    return new Error('SCREEN_SHARE_NOT_SUPPORTED');
  if (e.name === 'NotFoundError') return new Error('NO_SCREEN_SOURCE');
  return e;
}

const endsAttempts = (error: Error) =>
  error.message === 'USER_CANCELLED' ||
  error.message === NO_SHARE_TRANSPORT_TEXT ||
  error.name === 'WgcCaptureStartError';

// The picker's selection as a capture source; anything unusable is the primary monitor.
export function captureSourceOf(selection: {
  id: string | null;
  bounds: { x?: unknown; y?: unknown } | null;
}): CaptureSource {
  const id = selection.id ?? '';
  const windowMatch = /^(?:wgc-window|window):(.+)$/.exec(id);
  if (windowMatch) {
    const hwnd = Number(windowMatch[1]);
    if (Number.isFinite(hwnd) && hwnd !== 0) return { kind: 'window', hwnd };
  }
  const { x, y } = selection.bounds ?? {};
  if (id.startsWith('screen:') && typeof x === 'number' && typeof y === 'number')
    return { kind: 'screen', monitorX: x, monitorY: y };
  return { kind: 'screen' };
}

export class TeacherBroadcastRoad {
  readonly replay: TeacherShareReplay;
  readonly funnel: BroadcastFunnel;
  readonly retry: NativeStartRetry;
  private localStream: MediaStream | null = null;
  private presenting = false;
  private keyframeTimers: unknown[] = [];
  private unsubscribeBudget: (() => void) | null = null;
  private classStartFence: string | null = null;
  private runtimeReportable = false;
  private retryGeneration = 0;
  private retryGateGeneration = 0;
  private readonly joining = new Set<string>();
  // Students that hold a teacher-share record of this share.
  private readonly sharedTo = new Set<string>();
  // The synthetic receive contexts of browser and whiteboard receivers.
  readonly receiverContexts = createReceiverContexts(
    (id) => this.ctx.negotiationAuthority.readAuthoritativeBaselineAuthority(id, this.ctx.teacherId()) !== null,
  );

  constructor(private readonly deps: TeacherRoadDeps) {
    const ctx = deps.teacherSend.ctx;
    this.replay = new TeacherShareReplay({
      timers: deps.timers,
      signaling: () => deps.service.signaling(),
      awaitingAnswer: (id) => ctx.setup.awaitingAnswer.has(id),
      sharing: () => deps.service.isSharing(),
      peerLive: (id) => ctx.setup.active.has(id) || ctx.setup.initializing.has(id),
      interop: () => deps.service.nativeCandidateInterop?.() ?? null,
      log: (level, code, details) =>
        deps.events(level, {
          module: MODULE,
          eventCode: code,
          message: JSON.stringify(details),
          sinks: { backend: 'none' },
        }),
    });
    this.funnel = new BroadcastFunnel(deps.timers, (text, complete) =>
      deps.events(complete ? 'info' : 'warn', {
        module: MODULE,
        eventCode: complete ? 'TEACHER_BROADCAST_COVERAGE_COMPLETE' : 'TEACHER_BROADCAST_COVERAGE_INCOMPLETE',
        message: text,
      }),
    );
    this.retry = new NativeStartRetry(deps.timers, () => void this.runRetry());
  }

  private get ctx() {
    return this.deps.teacherSend.ctx;
  }

  private wait = (ms: number) => new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, ms));

  private sessionId(): string {
    return String(this.deps.service.roomId());
  }

  getLocalStream = () => this.localStream;

  // ---- start

  async startScreenShare(): Promise<boolean> {
    const { service } = this.deps;
    if (!service.isInitialized() || !service.signaling()) throw new Error('OrvelWebRTCService not initialized');
    if (this.localStream) {
      await service.stopScreenShare();
      await this.wait(STOP_BEFORE_START_SETTLE_MS);
    }
    let last: Error | null = null;
    for (let attempt = 1; attempt <= START_ATTEMPTS; attempt += 1) {
      try {
        return await this.startOnce();
      } catch (error) {
        last = error instanceof Error ? error : new Error(String(error));
        console.warn(`${TAG} Screen share attempt ${attempt} failed`, last.message);
        if (endsAttempts(last)) throw last;
        if (attempt < START_ATTEMPTS) await this.wait(START_ATTEMPT_BACKOFF_MS * attempt);
      }
    }
    throw last ?? new Error('Screen share failed after all retries');
  }

  private async startOnce(): Promise<boolean> {
    const { deps } = this;
    const sessionId = this.sessionId();
    const presentation = deps.presentationStream();
    let mode: 'wgc' | 'browser' = 'browser';
    let stream: MediaStream | null = null;
    // Without the native broadcast no peer would carry the share: fail before anything is captured rather than
    // report a share nobody receives.
    if (!deps.service.nativeBroadcastEnabled()) throw new Error(NO_SHARE_TRANSPORT_TEXT);
    const targets = this.ctx.directTargets();
    deps.budget.setShareState({ active: true, studentCount: targets.filter(isStudentId).length });
    try {
      if (presentation) {
        stream = presentation.clone();
        this.localStream = stream;
        this.presenting = true;
      } else {
        const source = captureSourceOf(deps.selectedSource());
        if (source.kind === 'window' && deps.protectedScreenOpen())
          throw new WgcCaptureStartError(CAPTURE_PROTECTED_TEXT);
        const shareBitrate = deps.budget.getSnapshot().shareBitrateBps;
        const bitrate =
          Number.isFinite(shareBitrate) && shareBitrate > 0
            ? Math.min(DEFAULT_CAPTURE_PROFILE.bitrate, shareBitrate)
            : DEFAULT_CAPTURE_PROFILE.bitrate;
        await deps.capture.start(sessionId, source, { ...DEFAULT_CAPTURE_PROFILE, bitrate }, () =>
          deps.service.scheduleTrackEndedCleanup(),
        );
        mode = 'wgc';
      }
      this.prepareTargets(targets);
      try {
        await this.startNative(targets, presentation ? stream : null);
      } catch (error) {
        if (presentation) throw error;
        console.warn(
          `${TAG} Native teacher broadcast not ready; retrying later`,
          error instanceof Error ? error.message : error,
        );
        await this.stopRuntime('backend_not_ready');
        deps.service.markSharing(mode);
        this.followBudget();
        this.scheduleRetry('backend_not_ready');
        return true;
      }
      this.onStarted(mode, true);
      return true;
    } catch (error) {
      deps.budget.setShareState({ active: false });
      if (this.presenting) {
        await this.stopRuntime('presentation_start_failed');
        deps.statsMonitor.stopLogging();
        deps.producer.stop();
        this.presenting = false;
      }
      throw mapShareError(error);
    }
  }

  // Residue of an earlier share goes first; then every student target has an active teacher-share record.
  private prepareTargets(targets: string[]): void {
    const ctx = this.ctx;
    for (const id of targets) {
      if (ctx.setup.isKnown(id)) ctx.setup.removeFromAll(id);
      ctx.intents.delete(id);
      this.replay.forget(id);
      this.prepareRecord(id);
    }
  }

  private prepareRecord(id: string): void {
    if (!isEligibleTargetId(id)) return;
    const roomId = this.deps.service.roomId();
    const teacher = this.ctx.teacherId() ?? 'teacher-runtime';
    const authority = this.ctx.negotiationAuthority;
    const existing = this.deps.records.get(id);
    const teacherShareSessionId = `ts-${roomId}`;
    // A student's committed baseline names the share's baseline key, lineage and epoch; until students hold one, the
    // share's own keys complete the record.
    const held = authority.readAuthoritativeBaselineAuthority(id, teacher);
    const laneInput = {
      baselineAuthorityKey: held?.authorityKey ?? existing?.baselineAuthorityKey ?? `teacher-share:${roomId}:${id}`,
      lineageId: held?.baseline.lineageId ?? existing?.lineageId ?? `lineage-${teacherShareSessionId}-${id}`,
      epoch: held?.baseline.epoch ?? existing?.epoch ?? 1,
    };
    let lane: { contractSessionId: string; activeLaneId: string } | null;
    if (isBrowserReceiverId(id)) {
      // A receiver sends no context of its own: the teacher commits one for it, then gives it the share's lane.
      const receiverDeps = {
        roomId: () => roomId,
        teacherId: () => teacher,
        teacherShareSessionId: () => teacherShareSessionId,
        contexts: this.receiverContexts,
        authority,
      };
      lane = ensureBrowserReceiverTeacherShareAuthority(receiverDeps, id, 'teacher_share_start', laneInput);
    } else {
      lane = authority.activateTeacherShareLane(id, {
        ...laneInput,
        teacherShareSessionId,
        authorityOwnerId: teacher,
        source: 'teacher_share_start',
      });
    }
    const streams = this.deps.service.activeStreams?.();
    if (lane && streams) retireSplitIdentities(streams, { participantId: id, ...lane }, 'teacher_share_start');
    this.sharedTo.add(id);
  }

  // Every participant the share reached, once: the stop tells each of them that it ended.
  takeSharedTo(): string[] {
    const ids = [...this.sharedTo];
    this.sharedTo.clear();
    return ids;
  }

  // The share no longer follows the budget once it releases its allowance.
  releaseShareBudget(): void {
    this.unsubscribeBudget?.();
    this.unsubscribeBudget = null;
    this.deps.budget.setShareState({ active: false });
  }

  cancelRetry(): void {
    this.retry.cancel();
    this.retryGeneration += 1;
  }

  private async startNative(targets: string[], stream: MediaStream | null): Promise<void> {
    this.retry.cancelPending();
    const info = await this.deps.controller.getBackendInfo();
    if (!info.supports_real_webrtc_transport) throw new Error(NO_REAL_TRANSPORT_TEXT);
    this.funnel.start(() => this.ctx.directTargets().filter(isStudentId));
    await this.deps.teacherSend.runtime.start({
      targetClientIds: targets,
      activation: 'explicit-start',
      source: 'startScreenShare',
      sessionId: this.sessionId(),
      ...(stream ? { stream } : {}),
    });
    if (!this.deps.controller.isEnabled(this.sessionId())) throw new Error(RETRY_NOT_READY_TEXT);
  }

  private onStarted(mode: 'wgc' | 'browser', native: boolean): void {
    this.retry.cancel();
    this.deps.service.markSharing(mode);
    this.followBudget();
    if (!native) return;
    this.startKeyframeSchedule();
    this.deps.statsMonitor.startLogging();
    this.flushQueuedOfferRequests();
  }

  private flushQueuedOfferRequests(): void {
    const ctx = this.ctx;
    const sessionId = this.sessionId();
    for (const id of this.deps.service.takeQueuedOfferRequests()) {
      const baseline = ctx.deps.baseline.getBaseline(id);
      if (baseline?.expectedOfferShape === 'dc-only' && !ctx.intents.current(id)) {
        console.warn(`${TAG} PENDING_NATIVE_REQUEST_OFFER_SUPPRESSED_BY_DC_ONLY_BASELINE`, { id });
        continue;
      }
      if (!ctx.intents.current(id)) ctx.intents.record(id, 'request-offer', 'queued-request-offer');
      this.prepareRecord(id);
      void this.deps.teacherSend.orchestrator.enqueueNativeBroadcastPeerSetup(sessionId, id);
    }
  }

  private async stopRuntime(reason: string): Promise<void> {
    await this.deps.teacherSend.runtime
      .stop({ reason })
      .catch((error) => console.warn(`${TAG} Native broadcast stop failed`, error));
  }

  // ---- retry

  private async runRetry(): Promise<void> {
    const { service } = this.deps;
    const gate = service.cleanupGate();
    if (gate.generation !== this.retryGateGeneration || gate.active) return;
    const stillOn = this.presenting
      ? this.localStream !== null || service.isSharing()
      : service.isSharing() && service.captureMode() === 'wgc';
    if (!stillOn) return;
    if (!service.isInitialized() || !service.nativeBroadcastEnabled()) {
      this.scheduleRetry(RETRY_NOT_READY_TEXT);
      return;
    }
    const generation = ++this.retryGeneration;
    try {
      const targets = this.ctx.directTargets();
      this.prepareTargets(targets);
      await this.startNative(targets, null);
      if (generation !== this.retryGeneration) return;
      this.onStarted(service.captureMode() ?? 'wgc', true);
    } catch (error) {
      if (generation !== this.retryGeneration) return;
      console.warn(
        `${TAG} Native teacher broadcast start retry failed`,
        error instanceof Error ? error.message : error,
      );
      await this.stopRuntime('backend_not_ready');
      this.scheduleRetry('retry_failed');
    }
  }

  private scheduleRetry(reason: string): void {
    this.retryGateGeneration = this.deps.service.cleanupGate().generation;
    this.retry.schedule(reason);
  }

  // ---- keyframes

  private startKeyframeSchedule(): void {
    this.stopKeyframeSchedule();
    const sessionId = this.sessionId();
    for (let at = 0; at <= NATIVE_KEYFRAME_SCHEDULE_END_MS; at += KEYFRAME_INTERVAL_MS) {
      this.keyframeTimers.push(
        this.deps.timers.setTimeout(() => {
          this.deps.controller
            .requestKeyframe(sessionId)
            .catch((error) => console.debug(`${TAG} Keyframe request failed`, error));
        }, at),
      );
    }
  }

  private stopKeyframeSchedule(): void {
    for (const handle of this.keyframeTimers.splice(0)) this.deps.timers.clearTimeout(handle);
  }

  // ---- share bitrate

  private followBudget(): void {
    this.unsubscribeBudget ??= this.deps.budget.subscribe((snapshot) =>
      this.applyShareBitrate(snapshot.shareBitrateBps),
    );
  }

  private applyShareBitrate(bitrateBps: number): void {
    const { service } = this.deps;
    if (!service.isSharing()) return;
    if (service.captureMode() === 'wgc') {
      capturePipelineCommands
        .setBitrate(this.sessionId(), bitrateBps)
        .catch((error) => console.debug(`${TAG} Capture bitrate not set`, error));
    } else if (this.presenting) {
      this.deps.producer.refreshTargetBitrate();
    }
  }

  // The link of the default route as the budget reads it.
  async readLinkProfile(): Promise<{ transport: 'wifi' | 'ethernet' | 'other'; linkSpeedMbps: number | null } | null> {
    try {
      const info = (await this.deps.invoke('network_default_route_link_info')) as Record<string, unknown> | null;
      if (!info) return null;
      const transport =
        info.wireless === true || info.ifType === 71 ? 'wifi' : info.ifType === 6 ? 'ethernet' : 'other';
      const speed = typeof info.transmitLinkSpeedBps === 'number' ? info.transmitLinkSpeedBps / 1_000_000 : null;
      return { transport, linkSpeedMbps: speed };
    } catch (error) {
      console.debug(`${TAG} Default route link not read`, error);
      return null;
    }
  }

  // ---- native events

  onPeerState(event: PeerStateEvent): void {
    this.funnel.observe(event);
  }

  /** The teacher-share metadata of a student's send key, once its native offer is out. */
  nativeShareIceMetadata(peerKey: string): Record<string, unknown> | null {
    return peerKey.startsWith('send-') ? this.replay.metadataOf(peerKey.slice('send-'.length)) : null;
  }

  onLocalCandidate(event: LocalIceCandidateEvent): void {
    this.replay.forwardLocalCandidate(event);
  }

  onOfferSent(
    sessionId: string,
    toId: string,
    description: { type: 'offer'; sdp: string },
    metadata: Record<string, unknown>,
    relayed: boolean,
  ): void {
    this.replay.noteOffer(sessionId, toId, description, metadata, relayed);
  }

  // ---- joins while sharing

  async notifyParticipantJoined(id: string): Promise<void> {
    const { service } = this.deps;
    const ctx = this.ctx;
    service.cancelDeferredCleanups(id);
    if (!ctx.gate.isActive() || !ctx.controller.isEnabled()) {
      if (ctx.intents.current(id))
        void this.deps.teacherSend.orchestrator.enqueueNativeBroadcastPeerSetup(this.sessionId(), id);
      else ctx.deps.baseline.enqueueLifecycleSignal(id, 'startup', 'participant_joined');
      return;
    }
    if (id.startsWith('browser-')) {
      console.info(`${TAG} Browser receiver joined during the share`, { id });
    }
    if (ctx.setup.isKnown(id) || this.joining.has(id)) return;
    this.joining.add(id);
    try {
      this.replay.forget(id);
      await this.deps.teacherSend.removal.removePeerStateAndWait(id, 'native_join_while_sharing_recovery_reset', {
        ignoreBaselineAuthority: true,
      });
      this.prepareRecord(id);
      await this.deps.teacherSend.runtime.recoverPeer({ peerId: id, source: 'native-join-while-sharing' });
    } finally {
      this.joining.delete(id);
    }
  }

  // Whether the teacher's native broadcast runs; a target of it without a peer gets a peer setup.
  nativeBroadcastActive(): boolean {
    return this.ctx.gate.isActive() && this.ctx.controller.isEnabled();
  }

  ensureNativeBroadcastPeer(id: string, reason: string): void {
    if (!this.nativeBroadcastActive() || this.ctx.setup.isKnown(id) || this.joining.has(id)) return;
    console.info(`${TAG} Native broadcast peer setup enqueued`, { id, reason });
    void this.deps.teacherSend.orchestrator.enqueueNativeBroadcastPeerSetup(this.sessionId(), id);
  }

  // A new student of a started class gets the teacher receive context first, then its share setup.
  async handleNewParticipant(id: string): Promise<void> {
    if (this.classStartFence !== null && isStudentId(id)) this.deps.dispatchJoinedStudent(id);
    await this.notifyParticipantJoined(id);
  }

  // ---- class start and runtime state

  onRoomState(state: { roomId: number | null; classStarted: boolean; isHost: boolean }): void {
    if (!state.classStarted) {
      this.classStartFence = null;
      this.setRuntimeReportable(false);
      return;
    }
    const fence = `${state.roomId}:class-started`;
    if (this.classStartFence !== fence) {
      this.classStartFence = fence;
      this.deps.dispatchClassStartSeed(this.ctx.directTargets().filter(isStudentId));
    }
    this.setRuntimeReportable(state.isHost);
  }

  isClassStarted(): boolean {
    return this.classStartFence !== null;
  }

  // Only the host of a started class reports the room's runtime state.
  isRuntimeStateReportable(): boolean {
    return this.runtimeReportable;
  }

  private setRuntimeReportable(reportable: boolean): void {
    this.runtimeReportable = reportable;
    if (reportable) this.deps.runtimeReporter.start();
    else this.deps.runtimeReporter.stop();
  }

  async collectRuntimeState(): Promise<RuntimeState> {
    const sharing = this.deps.service.isSharing();
    const state: RuntimeState = {
      studentClientIds: this.ctx.directTargets().filter(isStudentId),
      broadcast: { sharing },
      encoder: null,
    };
    if (sharing) {
      try {
        const { stats } = await this.deps.controller.getSummary(this.sessionId());
        state.broadcast = {
          sharing,
          connected: Number(stats.connected_peer_count ?? 0),
          failed: Number(stats.failed_peer_count ?? 0),
          weak: Number(stats.weak_peer_count ?? 0),
          framesPushed: stats.frames_pushed,
          qualityPreset: stats.quality_preset,
          selectedPairRttMs: selectedPairRttMsOf(stats),
        };
      } catch {
        state.broadcast = null;
      }
    }
    try {
      state.encoder = (await this.deps.invoke('screenshare_encoder_identity')) as RuntimeState['encoder'];
    } catch {
      state.encoder = null;
    }
    return state;
  }

  // ---- stop

  // A residue reset: the keyframe schedule and the local stream go; the broadcast's own clean-up is the caller's.
  stopLocalSending(): void {
    this.stopKeyframeSchedule();
    for (const track of this.localStream?.getTracks() ?? []) track.stop();
    this.localStream = null;
  }

  // The share ended: everything the start armed is taken down.
  onShareStopped(): void {
    this.retry.cancel();
    this.retryGeneration += 1;
    this.stopKeyframeSchedule();
    this.funnel.reset();
    this.replay.clear();
    this.unsubscribeBudget?.();
    this.unsubscribeBudget = null;
    this.deps.budget.setShareState({ active: false });
    this.deps.capture.release();
    this.deps.statsMonitor.stopLogging();
    if (this.presenting) this.deps.producer.stop();
    this.presenting = false;
    for (const track of this.localStream?.getTracks() ?? []) track.stop();
    this.localStream = null;
  }

  dispose(): void {
    this.onShareStopped();
    this.setRuntimeReportable(false);
    this.classStartFence = null;
  }
}
