// The teacher's polled triggers of per-student receive-context dispatch: the receive-only poll (a student without a
// committed baseline gets one; one whose receive path died gets a forced redelivery after a 30 s grace), the native
// broadcast poll (a dispatch and the student's broadcast peer), the participant scan, and the dead-receive
// redispatch they share with the roster reconcile of the thumbnail liveness. Single page thread; clock injected.
import type { DispatchOptions, DispatchResult } from './teacherDispatch';

const TAG = '[TeacherReceiveContext]';
export const DEAD_RECEIVE_GRACE_MS = 30_000;
export const DEAD_RECEIVE_REDISPATCH_THROTTLE_MS = 30_000;

export const RECEIVE_ONLY_SOURCE = 'setupRoomStateListener:teacher-receive-only';
export const PARTICIPANT_SCAN_SOURCE = 'setupRoomStateListener:participant-scan';
export const NATIVE_BROADCAST_POLL_SOURCE = 'setupRoomStateListener:native-broadcast';
export const ROSTER_RECONCILE_SOURCE = 'roster-lane-reconcile';

export type DeadReceiveResult = 'legacy-share-fallback' | 'recv-alive' | 'throttled' | DispatchResult['status'];

export interface ParticipantTriggerDeps {
  now(): number;
  dispatch(studentId: string, source: string, options?: DispatchOptions): DispatchResult;
  lastDispatchedAt(studentId: string): number | null;
  isDeferredRealtime(studentId: string): boolean;
  hasCommittedBaseline(studentId: string): boolean;
  // The teacher's receive path from the student: connected, or its data channel open when it has one.
  receivePathAlive(studentId: string): boolean;
  // The older teacher-share media fallback, during which these triggers stand aside.
  legacyShareFallbackActive(): boolean;
  // The native broadcast: whether the student has a peer of it, and a peer setup for one that has none.
  hasNativeBroadcastPeer(studentId: string): boolean;
  enqueueNativeBroadcastPeerSetup(studentId: string, reason: string): void;
  log: Pick<Console, 'info'>;
}

export class TeacherReceiveContextParticipantTriggers {
  private readonly deadSince = new Map<string, number>();
  private readonly lastRedispatchAt = new Map<string, number>();

  constructor(private readonly deps: ParticipantTriggerDeps) {}

  handleTeacherReceiveOnlyPollingParticipant(studentId: string): DeadReceiveResult | 'alive' | 'grace' | null {
    const { deps } = this;
    if (deps.legacyShareFallbackActive()) return null;
    if (deps.isDeferredRealtime(studentId)) {
      return deps.dispatch(studentId, RECEIVE_ONLY_SOURCE, { forceRedelivery: true }).status;
    }
    if (!deps.hasCommittedBaseline(studentId)) return deps.dispatch(studentId, RECEIVE_ONLY_SOURCE).status;
    if (deps.receivePathAlive(studentId)) {
      this.deadSince.delete(studentId);
      return 'alive';
    }
    const now = deps.now();
    const since = this.deadSince.get(studentId);
    if (since === undefined) {
      this.deadSince.set(studentId, now);
      deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_RECV_DEAD_SELF_HEAL_GRACE_STARTED`, {
        studentId,
        graceMs: DEAD_RECEIVE_GRACE_MS,
      });
      return 'grace';
    }
    if (now - since < DEAD_RECEIVE_GRACE_MS) return 'grace';
    return this.redispatchDeadReceive(studentId, RECEIVE_ONLY_SOURCE);
  }

  // A forced redelivery for a student whose receive path is dead, at most one per 30 s counting any dispatch.
  redispatchDeadReceive(studentId: string, source: string): DeadReceiveResult {
    const { deps } = this;
    if (deps.legacyShareFallbackActive()) return 'legacy-share-fallback';
    if (deps.receivePathAlive(studentId)) return 'recv-alive';
    const now = deps.now();
    const last = Math.max(
      this.lastRedispatchAt.get(studentId) ?? -Infinity,
      deps.lastDispatchedAt(studentId) ?? -Infinity,
    );
    if (now - last < DEAD_RECEIVE_REDISPATCH_THROTTLE_MS) return 'throttled';
    this.lastRedispatchAt.set(studentId, now);
    deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_RECV_DEAD_SELF_HEAL_REDISPATCH`, { studentId, source });
    return deps.dispatch(studentId, source, { forceRedelivery: true }).status;
  }

  handleRosterLaneReconcile(studentId: string): DeadReceiveResult {
    return this.redispatchDeadReceive(studentId, ROSTER_RECONCILE_SOURCE);
  }

  handleNativeBroadcastPollingParticipant(studentId: string): DispatchResult['status'] | null {
    const { deps } = this;
    const status = deps.hasCommittedBaseline(studentId)
      ? null
      : deps.dispatch(studentId, NATIVE_BROADCAST_POLL_SOURCE).status;
    if (!deps.hasNativeBroadcastPeer(studentId)) {
      deps.enqueueNativeBroadcastPeerSetup(studentId, 'native_broadcast_target_join_detected');
    }
    return status;
  }

  handleParticipantScanParticipant(studentId: string): DispatchResult['status'] | null {
    if (this.deps.legacyShareFallbackActive()) return null;
    return this.deps.dispatch(studentId, PARTICIPANT_SCAN_SOURCE).status;
  }

  forget(studentId: string): void {
    this.deadSince.delete(studentId);
    this.lastRedispatchAt.delete(studentId);
  }

  reset(): void {
    this.deadSince.clear();
    this.lastRedispatchAt.clear();
  }
}
