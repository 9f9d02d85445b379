// The teacher-send runtime: start and stop of the native broadcast, answers and candidates from the students, and
// the recovery retry of one peer. Every call first builds an authority snapshot of its participant. Page thread;
// time injected.
import type { NativeBroadcastPeerExecutionSnapshotReader } from './authorityResync';
import { TAG, type TeacherSendContext } from './context';
import type { NativeBroadcastIceQueue, RouteDescriptor } from './iceQueue';
import type { NativeIceCandidate } from './nativeBroadcastController';
import { screenShareNativeCommands } from './commands';
import type { BroadcastStats, BroadcastSummary } from './normalize';
import type { PeerSetupOrchestrator } from './peerSetup';
import type { NativeBroadcastPeerRemoval } from './removal';
import { isStudentId } from './setupState';

const RUNTIME_TAG = '[OrvelTeacherSendRuntimeController]';
export const RECOVERY_BASE_DELAY_MS = 3_000;
export const RECOVERY_MAX_DELAY_MS = 30_000;
export const CONNECTIVITY_RECHECKS: [string, number][] = [
  ['post-drain', 1_000],
  ['delayed-recheck', 2_500],
];

// Retry n waits 3, 6, 12, 24, then 30 s for ever.
export const recoveryDelayMs = (attempt: number) =>
  Math.min(RECOVERY_MAX_DELAY_MS, RECOVERY_BASE_DELAY_MS * 2 ** Math.min(attempt - 1, 4));

export interface AuthoritySnapshot {
  role: 'teacher' | 'student';
  platform: 'orvel';
  runtimeScope: 'share';
  participantId: string;
  baselineAuthorityKey: string | null;
  contractSessionId: string | null;
  activeLaneId: string | null;
  lineageId: string | null;
  epoch: number | null;
  expectedPhase: string | null;
  authorityOwnerId: string | null;
  teacherShareSessionId: string | null;
}

export interface StartParams {
  targetClientIds: string[];
  activation?: string;
  source: string;
  stream?: unknown;
  sessionId?: string;
}

interface RuntimeFence {
  generation: number;
  runToken: string;
  sessionId: string | null;
}

// Hands the runtime's calls to the orchestrator and the browser frame producer.
export class TeacherShareOrvelRuntimeFacade {
  constructor(
    private readonly ctx: TeacherSendContext,
    private readonly orchestrator: PeerSetupOrchestrator,
  ) {}

  async start(snapshot: AuthoritySnapshot | null, params: StartParams): Promise<void> {
    console.info(`${RUNTIME_TAG} start`, { snapshot, source: params.source, targets: params.targetClientIds });
    const tasks = this.orchestrator.setupNativeTeacherBroadcastPeersWithIntent(params.targetClientIds, {
      activation: params.activation ?? 'explicit-start',
      source: params.source,
    });
    const sessionId = this.ctx.sessionId();
    if (params.stream && sessionId) await this.ctx.host.browserFrameProducer.start(sessionId, params.stream);
    await Promise.all(tasks);
  }
}

export class OrvelTeacherSendRuntimeController {
  private fence: RuntimeFence = { generation: 0, runToken: '', sessionId: null };
  private readonly retries = new Map<string, { attempt: number; handle: unknown }>();
  private readonly connectivityTimers = new Map<string, unknown[]>();
  private lastStats: BroadcastStats | null = null;
  // The service's transmit acknowledgement, bound once the teacher side exists.
  private transmit: { ensureListener(): void; clear(): void } | null = null;

  constructor(
    private readonly ctx: TeacherSendContext,
    private readonly facade: TeacherShareOrvelRuntimeFacade,
    private readonly orchestrator: PeerSetupOrchestrator,
    private readonly removal: NativeBroadcastPeerRemoval,
    private readonly iceQueue: NativeBroadcastIceQueue,
    private readonly reader: NativeBroadcastPeerExecutionSnapshotReader,
  ) {}

  getRuntimeFence = (): RuntimeFence => ({ ...this.fence });
  getLastStats = () => this.lastStats;

  authoritySnapshot(targetIds: string[] = []): AuthoritySnapshot | null {
    const participantId =
      targetIds.find((id) => isStudentId(id)) ?? targetIds[0] ?? this.ctx.teacherId() ?? 'teacher-runtime';
    const tuple = this.ctx.tuple(participantId);
    if (!tuple) return null;
    return {
      role: this.ctx.isTeacher() ? 'teacher' : 'student',
      platform: 'orvel',
      runtimeScope: 'share',
      participantId,
      baselineAuthorityKey: tuple.baselineAuthorityKey ?? null,
      contractSessionId: tuple.contractSessionId ?? null,
      activeLaneId: tuple.activeLaneId ?? null,
      lineageId: tuple.lineageId ?? null,
      epoch: tuple.epoch ?? null,
      expectedPhase: tuple.expectedPhase ?? null,
      authorityOwnerId: tuple.authorityOwnerId ?? null,
      teacherShareSessionId: tuple.teacherShareSessionId,
    };
  }

  bindTransmitTracking(transmit: { ensureListener(): void; clear(): void }): void {
    this.transmit = transmit;
  }

  async start(params: StartParams): Promise<void> {
    this.ensureTransmitResponseListener();
    this.clearAllRetries();
    this.fence = {
      generation: this.fence.generation + 1,
      runToken: `${this.ctx.timers.now()}-${Math.random().toString(36).slice(2, 10)}`,
      sessionId: params.sessionId ?? this.ctx.sessionId(),
    };
    await this.facade.start(this.authoritySnapshot(params.targetClientIds), params);
  }

  async stop(params: { reason: string; semantic?: string }): Promise<void> {
    this.authoritySnapshot();
    this.clearAllRetries();
    this.clearPendingConnectivityTimers();
    this.clearTransmitTracking(params.reason);
    this.fence = { generation: this.fence.generation + 1, runToken: '', sessionId: null };
    await this.removal.cleanupAllPeers({ semantic: params.semantic, reason: params.reason });
  }

  // ---- recovery of one peer

  async recoverPeer(params: { peerId: string; source: string }): Promise<boolean> {
    return this.recover(params.peerId, params.source, 0);
  }

  hasPendingRetry = (id: string) => this.retries.get(id)?.handle != null;

  private async recover(id: string, source: string, attempt: number): Promise<boolean> {
    this.authoritySnapshot([id]);
    if (this.ctx.setup.isKnown(id)) {
      await this.removal.removePeerStateAndWait(id, 'recovery_reset', { ignoreBaselineAuthority: true });
    }
    let ok = false;
    try {
      await Promise.all(
        this.orchestrator.setupNativeTeacherBroadcastPeersWithIntent([id], { activation: 'share-recovery', source }),
      );
      ok = this.ctx.setup.awaitingAnswer.has(id) || this.ctx.setup.active.has(id);
    } catch (error) {
      console.warn(`${RUNTIME_TAG} Peer recovery failed`, { id, source, error });
    }
    if (!ok) this.scheduleRetry(id, source.replace(/:retry-\d+$/, ''), attempt + 1);
    return ok;
  }

  private scheduleRetry(id: string, source: string, attempt: number): void {
    const existing = this.retries.get(id);
    if (existing?.handle != null) {
      console.info(`${RUNTIME_TAG} TEACHER_SHARE_RECOVERY_RETRY_ALREADY_SCHEDULED`, { id, source });
      return;
    }
    const delay = recoveryDelayMs(attempt);
    const entry = { attempt, handle: null as unknown };
    entry.handle = this.ctx.timers.setTimeout(() => {
      entry.handle = null;
      void this.recover(id, `${source}:retry-${attempt}`, attempt);
    }, delay);
    this.retries.set(id, entry);
  }

  private clearRetry(id: string): void {
    const entry = this.retries.get(id);
    if (entry?.handle != null) this.ctx.timers.clearTimeout(entry.handle);
    this.retries.delete(id);
  }

  private clearAllRetries(): void {
    for (const id of [...this.retries.keys()]) this.clearRetry(id);
  }

  // ---- answers and candidates

  async applyRemoteAnswer(params: { peerId: string; sdp: string }): Promise<void> {
    const id = params.peerId;
    this.authoritySnapshot([id]);
    this.clearRetry(id);
    const fence = this.getRuntimeFence();
    const sessionId = fence.sessionId ?? this.ctx.controller.getSessionId() ?? '';
    await this.ctx.controller.setRemoteDescription(sessionId, id, params.sdp, 'answer');
    this.ctx.setup.awaitingAnswer.delete(id);
    this.ctx.authority.noteChange(id);
    const tuple = this.ctx.tuple(id);
    const baseline = this.ctx.deps.baseline.getBaseline(id);
    const lineageId = baseline?.lineageId ?? tuple?.lineageId ?? null;
    const epoch = baseline?.epoch ?? tuple?.epoch ?? null;
    if (lineageId && typeof epoch === 'number') this.ctx.authority.markEstablished(id, lineageId, epoch);
    if (!this.fenceIsCurrent(fence)) return;
    try {
      this.lastStats = (await this.ctx.controller.getSummary(sessionId)).stats;
    } catch (error) {
      console.error(`${TAG} Failed to get native teacher broadcast diagnostics:`, error);
    }
    await this.connectivitySnapshot(id, 'after-answer-apply', fence);
    this.clearPendingConnectivityTimers(id);
    const timers = CONNECTIVITY_RECHECKS.map(([label, delay]) =>
      this.ctx.timers.setTimeout(() => void this.connectivitySnapshot(id, label, fence), delay),
    );
    this.connectivityTimers.set(id, timers);
  }

  clearPendingConnectivityTimers(id?: string): void {
    for (const [key, timers] of this.connectivityTimers) {
      if (id !== undefined && key !== id) continue;
      for (const handle of timers) this.ctx.timers.clearTimeout(handle);
      this.connectivityTimers.delete(key);
    }
  }

  private fenceIsCurrent(fence: RuntimeFence): boolean {
    return (
      fence.generation === this.fence.generation &&
      fence.runToken === this.fence.runToken &&
      fence.sessionId === this.fence.sessionId
    );
  }

  private async connectivitySnapshot(id: string, label: string, fence: RuntimeFence): Promise<void> {
    if (!this.fenceIsCurrent(fence) || !fence.sessionId) return;
    try {
      const tuple = this.ctx.tuple(id);
      const diagnosis = await this.ctx.controller.getTransportDiagnosis(fence.sessionId, id, {
        roomId: this.ctx.sessionId(),
        studentId: id,
        peerKey: `send-${id}`,
      });
      console.debug(`${TAG} TSHARE_TX_CONNECTIVITY_SNAPSHOT`, {
        label,
        correlationKey: tuple?.activeLaneId ?? tuple?.contractSessionId ?? tuple?.teacherShareSessionId ?? id,
        local: diagnosis?.local ?? null,
        remote: diagnosis?.remote ?? null,
        selectedCandidatePair: diagnosis?.selectedCandidatePair ?? null,
        verdict: diagnosis?.verdict ?? null,
      });
    } catch (error) {
      console.debug(`${TAG} Connectivity snapshot failed`, { id, label, error });
    }
  }

  // A candidate of the student for its native peer, after the ingress decision of the caller.
  async addIceCandidate(params: {
    peerId: string;
    candidate: NativeIceCandidate;
    runtimeGeneration?: number;
    runToken?: string;
    sessionId?: string;
  }): Promise<boolean> {
    this.authoritySnapshot([params.peerId]);
    if (params.runtimeGeneration !== undefined && params.runtimeGeneration !== this.fence.generation) return false;
    const sessionId = params.sessionId ?? this.fence.sessionId ?? this.ctx.controller.getSessionId() ?? '';
    await this.ctx.controller.addIceCandidate(sessionId, params.peerId, params.candidate);
    return true;
  }

  // A candidate that arrived from a student: applied, queued until the offer went out, or dropped.
  async receiveStudentCandidate(
    id: string,
    candidate: NativeIceCandidate,
    source = 'signaling',
    routeDescriptor: RouteDescriptor | null = null,
  ): Promise<'applied' | 'queued' | 'dropped' | 'denied'> {
    const snapshot = this.reader.readExecutionSnapshot(id, { syncLifecycleBaseline: true });
    switch (snapshot.decision) {
      case 'accept-native':
        await this.addIceCandidate({ peerId: id, candidate });
        return 'applied';
      case 'queue-native':
        this.iceQueue.queuePendingIceCandidate(id, candidate, {
          snapshot,
          source,
          reason: 'native_authority_pending',
          routeDescriptor,
        });
        return 'queued';
      case 'drop-recently-removed':
        return 'dropped';
      default:
        return 'denied';
    }
  }

  // Reads for the statistics monitor and diagnostics; a failure is logged and yields null.
  async getNativeBroadcastStats(sessionId: string): Promise<BroadcastStats | null> {
    try {
      return (this.lastStats = await screenShareNativeCommands.broadcast.getStats(sessionId));
    } catch (error) {
      console.error(`${TAG} Failed to get native teacher broadcast stats:`, error);
      return null;
    }
  }

  async getNativeBroadcastDiagnostics(sessionId: string): Promise<BroadcastSummary | null> {
    try {
      return await screenShareNativeCommands.broadcast.getDiagnostics(sessionId);
    } catch (error) {
      console.error(`${TAG} Failed to get native teacher broadcast diagnostics:`, error);
      return null;
    }
  }

  ensureTransmitResponseListener(): void {
    this.transmit?.ensureListener();
  }

  // A stopped transmission's acknowledgement must not show in the next one's traces.
  clearTransmitTracking(reason: string): void {
    this.transmit?.clear();
    console.debug(`${RUNTIME_TAG} clearTransmitTracking`, { reason });
  }
}
