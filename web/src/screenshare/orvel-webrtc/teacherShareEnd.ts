// The end of a teacher's share over the service's own state: the share lifecycle's stop sequence (stop signals,
// scope clean-up, native broadcast, local sender, every target finalised, the manager and the window told) with the
// service's tables and controllers as its host. Page thread.
import { classifyTerminationReason } from '../../services/classroom/terminationClassification';
import type { TeacherSendRuntime } from '../native-broadcast';
import { isStudentId } from '../native-broadcast/setupState';
import { sendKey } from '../peers/peerKeys';
import {
  applyScopeCleanup,
  cleanupCandidates,
  handleTeacherShareEnded,
  stopTeacherShare,
  type ScopeCleanupHost,
  type ScopeCleanupRequest,
  type ShareDescriptorRef,
  type TeacherShareStopHost,
} from '../teacher-share/shareStop';
import type { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import { removeScopedEntries, type ActiveStreamPort } from '../teacher-share/projectionPublishing';
import type { ParticipantCleanup } from './participantLeft';
import type { TeacherSide } from './teacher';

export interface ShareStateReport {
  isSharing: boolean;
  soloMode?: boolean;
  error?: null;
  // Set when the share ended: "stop" when it was asked to stop, "ended" when the captured source ended by itself.
  ended?: 'stop' | 'ended';
}

export interface TeacherShareEndDeps {
  teacher: TeacherSide;
  teacherSend: TeacherSendRuntime;
  records: TeacherShareStateMachine;
  participants: ParticipantCleanup;
  signaling(): {
    sendTeacherShareStopAsync?(
      sessionId: string,
      toId: string,
      metadata: Record<string, unknown> | null,
      reason?: string,
    ): Promise<boolean>;
  } | null;
  sessionId(): string;
  nativeOn(): boolean;
  // Leaves solo mode, stops the room poll and marks the service not sharing.
  clearLocalShareState(): void;
  reportShareState(state: ShareStateReport): void;
  dispatchWindowEvent(name: string, detail: Record<string, unknown>): void;
  activeStreams?: ActiveStreamPort;
  now(): number;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

// One participant's share scope over the service's tables: its share paths, the share messages held for it, its
// share records and negotiation state (when they are the scope's), and on request its native broadcast peer.
function scopeCleanupHost(deps: TeacherShareEndDeps): ScopeCleanupHost {
  const { records, teacherSend } = deps;
  return {
    closeSharePeers: ({ participantId, reason }) => deps.participants.terminateShareScope(participantId, reason),
    clearIngressResidue: ({ participantId, teacherShareSessionId }) =>
      records.stores.ingress.drainScope({ participantId, teacherShareSessionId }).length,
    identityMatches: ({ participantId, teacherShareSessionId, contractSessionId, activeLaneId }) => {
      const state = records.get(participantId);
      return !state || records.matches(state, { teacherShareSessionId, contractSessionId, activeLaneId });
    },
    clearScopedState: ({ participantId, reason, teacherShareSessionId, contractSessionId, activeLaneId }) => {
      teacherSend.ctx.negotiationAuthority.clearTeacherShareScopedState(participantId);
      // The scope's entries on the active-stream list go with it; the participant's own streams stay.
      const scope = { participantId, teacherShareSessionId, contractSessionId, activeLaneId };
      if (deps.activeStreams) removeScopedEntries(deps.activeStreams, scope, reason);
    },
    removeNativeOwnership: (participantId) => {
      if (teacherSend.ctx.setup.isKnown(participantId)) {
        teacherSend.removal.removePeerState(participantId, 'teacher_share_scope_cleanup');
      }
    },
    log: (code, details) => {
      if (code === 'TEACHER_SHARE_CLEANUP_APPLIED') deps.log.info(`[TeacherShareLifecycle] ${code}`, details);
      else deps.log.warn(`[TeacherShareLifecycle] ${code}`, details);
    },
  };
}

const scopeRequest = (descriptor: ShareDescriptorRef, reason: string): ScopeCleanupRequest => ({
  participantId: descriptor.participantId,
  reason,
  classification: classifyTerminationReason(reason).category,
  teacherShareSessionId: descriptor.teacherShareSessionId,
  contractSessionId: descriptor.contractSessionId,
  activeLaneId: descriptor.activeLaneId,
  peerKey: descriptor.peerKey,
  removeNativeOwnership: false,
});

function stopHost(deps: TeacherShareEndDeps, source: 'stop' | 'ended'): TeacherShareStopHost {
  const { teacher, teacherSend, records } = deps;
  const road = teacher.road;
  let descriptors: ShareDescriptorRef[] | null = null;
  const scopeHost = scopeCleanupHost(deps);
  return {
    releaseShareBudget: () => road.releaseShareBudget(),
    // Everyone the share reached and everyone still holding a share record, once each.
    shareDescriptors: () => {
      if (descriptors) return descriptors;
      const reached = new Set(road.takeSharedTo());
      const tracked = records.stores.descriptors.all().map((d) => d.participantId);
      const ids = cleanupCandidates(
        { targets: reached, authorityTracked: tracked },
        (id) => reached.has(id) || tracked.includes(id) || records.get(id) !== null,
      );
      descriptors = ids.map((participantId) => {
        const record = records.get(participantId);
        return {
          participantId,
          peerKey: sendKey(participantId),
          teacherShareSessionId: record?.teacherShareSessionId ?? null,
          contractSessionId: record?.contractSessionId ?? null,
          activeLaneId: record?.activeLaneId ?? null,
        };
      });
      return descriptors;
    },
    sendStop: async (participantId, metadata, reason) => {
      const signaling = deps.signaling();
      if (!signaling?.sendTeacherShareStopAsync) return false;
      return signaling.sendTeacherShareStopAsync(deps.sessionId(), participantId, metadata, reason);
    },
    terminateShareScope: (descriptor, reason) => void applyScopeCleanup(scopeHost, scopeRequest(descriptor, reason)),
    clearRuntimeRecoveryRetries: () => road.cancelRetry(),
    nativeBroadcastEnabledOrActive: () => deps.nativeOn() || teacherSend.ctx.gate.isActive(),
    stopNativeBroadcast: (reason) => teacherSend.runtime.stop({ reason }),
    cancelNativeQualityRefresh: () => teacher.quality.clearPendingQualityRefresh(),
    cleanLocalSender: () => {
      deps.clearLocalShareState();
      road.onShareStopped();
    },
    studentTargets: () => teacherSend.ctx.directTargets().filter(isStudentId),
    finalizeTermination: (participantId, reason) => deps.participants.finalizeShareTermination(participantId, reason),
    updateGlobalShareState: (state) => deps.reportShareState({ ...state, ended: source }),
    dispatchWindowEvent: (name, detail) => deps.dispatchWindowEvent(name, detail),
    now: deps.now,
    log: deps.log,
  };
}

// The share was asked to stop, or its captured source ended by itself; both tell every student that it ended.
export function endTeacherShare(deps: TeacherShareEndDeps, reason: string, source: 'stop' | 'ended'): Promise<void> {
  const host = stopHost(deps, source);
  return source === 'ended' ? handleTeacherShareEnded(host, reason) : stopTeacherShare(host, reason);
}

export function dispatchPageWindowEvent(name: string, detail: Record<string, unknown>): void {
  const target = globalThis as { dispatchEvent?: (event: Event) => boolean };
  if (typeof target.dispatchEvent !== 'function' || typeof CustomEvent !== 'function') return;
  target.dispatchEvent(new CustomEvent(name, { detail }));
}
