// The service's lifecycle clean-ups: the clean-up of one explicit lifecycle scope under the clean-up gate, the
// clean-up of the connections (signalling kept), the destroy (signalling gone) and the reset for a restart of the
// page's services, with the logged closing of one peer connection. They run over a host of the service's
// collaborators and setters of the state they reset. Page thread.
import { cleanupPlanFor, gateScope, type CleanupSemantic } from './cleanupPlans';
import type { OrvelCollaborators, OrvelHost } from './collaborators';
import type { PeerConnectionLike } from './pathTables';
import { DISCONNECT } from './recoveryTimers';
import type { OrvelWebRTCDeps } from './serviceDeps';

const TAG = '[OrvelWebRTCService]';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export type CleanupConnectionsArgs = [
  reason?: string,
  clearBaseline?: boolean,
  clearProjection?: boolean,
  semantic?: CleanupSemantic,
  deferredRun?: boolean,
];

export interface DestroyOptions {
  clearBaseline?: boolean;
  clearProjection?: boolean;
  preserveSocketBridge?: boolean;
}

export type DestroyArgs = [reason?: string, options?: DestroyOptions, deferredRun?: boolean];

// The service's own entry points: a plan and a deferred rerun go through them.
export interface LifecycleEntryPoints {
  cleanupConnections(...args: CleanupConnectionsArgs): Promise<void>;
  destroy(...args: DestroyArgs): Promise<void>;
  dropNativeBroadcastListeners(): void;
  setTargetClientIds(ids: string[]): void;
}

export interface LifecycleHost
  extends
    Pick<OrvelHost, 'tables' | 'isTeacher' | 'nativeOn' | 'stopScreenShare' | 'log'>,
    Pick<
      OrvelCollaborators,
      | 'teacherSend'
      | 'teacher'
      | 'gatedTimers'
      | 'recoveryRequests'
      | 'staleAnswerTracker'
      | 'participants'
      | 'studentRecovery'
      | 'healthCheck'
      | 'roomPoll'
    > {
  readonly deps: Pick<
    OrvelWebRTCDeps,
    'gate' | 'holdAwareCleanup' | 'baseline' | 'projection' | 'destroySocketBridges' | 'log'
  >;
  readonly service: LifecycleEntryPoints;
  clearQueuedOfferRequests(): void;
  disconnectSignaling(): void;
  setSharing(sharing: boolean): void;
  setFrozen(frozen: boolean): void;
  setCaptureMode(mode: 'wgc' | 'browser' | null): void;
  setInitialized(initialized: boolean): void;
  setInitializedNetworkMode(mode: string | null): void;
  setSignalingClient(client: null): void;
}

// Closes one peer connection; a failure is logged and the caller goes on.
export function closePeer(log: OrvelWebRTCDeps['log'], key: string, pc: PeerConnectionLike): void {
  try {
    pc.close();
  } catch (error) {
    log.warn(`${TAG} Error closing peer connection for ${key}`, errorText(error));
  }
}

export class LifecycleCleanup {
  constructor(private readonly host: LifecycleHost) {}

  async cleanupForLifecycleScope(scope: string): Promise<void> {
    const { deps, service } = this.host;
    const plan = cleanupPlanFor(scope);
    const gated = gateScope(scope);
    deps.gate.begin(gated);
    try {
      if (plan.keepSignaling) {
        await service.cleanupConnections(plan.reason, plan.clearBaseline, plan.clearProjection, plan.semantic);
      } else {
        await service.destroy(plan.reason, {
          clearBaseline: plan.clearBaseline,
          clearProjection: plan.clearProjection,
        });
      }
    } finally {
      deps.gate.end(gated);
    }
  }

  async cleanupConnections(
    reason = 'cleanup',
    clearBaseline = true,
    clearProjection = true,
    semantic: CleanupSemantic = 'terminate',
    deferredRun = false,
  ): Promise<void> {
    const host = this.host;
    const { deps, tables } = host;
    const job = 'orvel-cleanup-connections';
    if (host.isTeacher() && semantic !== 'residue-reset' && !deferredRun && deps.holdAwareCleanup.shouldDefer(job)) {
      host.log('Clean-up deferred by the monitoring hold', { reason });
      const rerun = () => void host.service.cleanupConnections(reason, clearBaseline, clearProjection, semantic, true);
      deps.holdAwareCleanup.defer(job, rerun);
      return;
    }
    // A residue reset is internal: the native broadcast's authority faults it provokes are not raised meanwhile.
    const sendContext = host.teacherSend.ctx;
    const wasInternal = sendContext.internalCleanup;
    if (semantic === 'residue-reset') sendContext.internalCleanup = true;
    try {
      const tracked = tables.trackedParticipants();
      host.healthCheck.stop();
      host.setInitializedNetworkMode(null);
      if (semantic === 'residue-reset') {
        host.roomPoll.stop();
        host.roomPoll.clearSoloMode();
        host.teacher.road.stopLocalSending();
        host.teacher.quality.clearPendingQualityRefresh();
        host.setSharing(false);
        host.setFrozen(false);
        if (host.nativeOn() || host.teacherSend.ctx.gate.isActive()) {
          await host.teacherSend.removal
            .cleanupAllPeers({ semantic: 'residue-reset', reason })
            .catch((error) => deps.log.warn(`${TAG} Native residue clean-up failed`, errorText(error)));
        }
      } else {
        await host.stopScreenShare();
        this.guarded('Error clearing state maps', () => {
          for (const [key, pc] of tables.peerConnections) closePeer(deps.log, key, pc);
          for (const channel of tables.dataChannels.values()) if (channel.readyState === 'open') channel.close();
          for (const id of [...tables.remoteStreams.keys()]) tables.stopRemoteStream(id);
          const keep = new Set(tables.activeStreams);
          tables.clearAll();
          for (const id of keep) tables.activeStreams.add(id);
          host.clearQueuedOfferRequests();
          host.staleAnswerTracker.clear();
        });
        host.service.dropNativeBroadcastListeners();
      }
      if (semantic === 'terminate' && (clearBaseline || host.isTeacher())) {
        for (const id of tracked) host.participants.terminateCanonically(id, reason, { finalize: true, clearBaseline });
      } else if (host.isTeacher() && clearProjection) {
        deps.projection.clearAll();
      }
      if (semantic === 'terminate') host.gatedTimers.clearTable(DISCONNECT);
      if (clearBaseline) deps.baseline.reset();
    } finally {
      sendContext.internalCleanup = wasInternal;
    }
  }

  async destroy(reason = 'destroy', options: DestroyOptions = {}, deferredRun = false): Promise<void> {
    const host = this.host;
    const { deps, tables } = host;
    const clearBaseline = options.clearBaseline ?? true;
    if (host.isTeacher() && !deferredRun && deps.holdAwareCleanup.shouldDefer('orvel-destroy')) {
      host.log('Destroy deferred by the monitoring hold', { reason, ...options });
      deps.holdAwareCleanup.defer('orvel-destroy', () => void host.service.destroy(reason, options, true));
      return;
    }
    const tracked = tables.trackedParticipants();
    for (const id of tracked) host.participants.terminateCanonically(id, reason, { finalize: false, clearBaseline });
    host.roomPoll.stop();
    host.healthCheck.stop();
    host.gatedTimers.clearAll();
    host.recoveryRequests.clear();
    host.teacher.road.dispose();
    host.studentRecovery.clear();
    this.guarded('Error clearing state maps', () => {
      for (const id of [...tables.remoteStreams.keys()]) tables.stopRemoteStream(id);
      for (const channel of tables.dataChannels.values()) {
        if (channel.readyState === 'open' || channel.readyState === 'connecting') channel.close();
      }
      for (const [key, pc] of tables.peerConnections) closePeer(deps.log, key, pc);
      tables.clearAll();
      host.clearQueuedOfferRequests();
      host.staleAnswerTracker.clear();
    });
    host.service.setTargetClientIds([]);
    host.roomPoll.clearSoloMode();
    host.setSharing(false);
    host.setFrozen(false);
    host.setCaptureMode(null);
    host.service.dropNativeBroadcastListeners();
    host.disconnectSignaling();
    host.setSignalingClient(null);
    if (!options.preserveSocketBridge) {
      this.guarded('Error destroying SocketBridgeFactory instances', () => deps.destroySocketBridges());
    }
    host.setInitialized(false);
    host.setInitializedNetworkMode(null);
    host.teacherSend.ctx.gate.reset();
    for (const id of tracked) host.participants.terminateCanonically(id, reason, { finalize: true, clearBaseline });
    if (clearBaseline) deps.baseline.reset();
  }

  // Back to uninitialised for a restart of the page's services; the next initialise starts afresh.
  async resetForRestart(): Promise<void> {
    const host = this.host;
    await host.service.cleanupConnections('app_restart');
    host.disconnectSignaling();
    host.roomPoll.stop();
    host.healthCheck.stop();
    host.setInitialized(false);
    host.roomPoll.clearSoloMode();
  }

  // One failing step of a clean-up is logged and the rest goes on.
  private guarded(what: string, step: () => void): void {
    try {
      step();
    } catch (error) {
      this.host.deps.log.warn(`${TAG} ${what}`, errorText(error));
    }
  }
}
