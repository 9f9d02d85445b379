// What the teacher keeps per student about a realtime picture: which receive route owns it and which projection it
// belongs to, with the connection and readiness marks of that route. Page thread.
import type { Timers } from '../../services/http/timers';

export type RuntimeScope = 'realtime' | 'thumbnail' | 'share' | string;

export interface RouteOwnership {
  participantId: string;
  peerKey: string;
  runtimeScope: RuntimeScope;
  baseline: string | null;
  expectedPhase: string | null;
  baselineAuthorityKey: string | null;
  contractSessionId: string | null;
  activeLaneId: string | null;
  lineageId: string | null;
  epoch: number | null;
  source: string;
  updatedAt: number;
}

export interface ProjectionBinding {
  baselineKey: string | null;
  contractSessionId: string | null;
  laneId: string | null;
  [field: string]: unknown;
}

export interface RealtimeState {
  recvPeerKey: string;
  connectedAt: number | null;
  lastAnswerAppliedAt: number | null;
  mediaReadyFenceKey: string | null;
  uiReadyFenceKey: string | null;
  projectionBinding: ProjectionBinding | null;
  attachExpectationPending: boolean;
  attachExpectationTimerActive: boolean;
  updatedAt: number;
  source: string;
}

export type RouteBinding = Omit<RouteOwnership, 'updatedAt' | 'source'> & { source?: string };

export interface RuntimeDeps {
  timers: Pick<Timers, 'now'>;
  // The student's realtime receive key when nothing else names one.
  realtimeRecvKeyOf(studentId: string): string;
  log: Pick<Console, 'info'>;
}

const CHANGE_FIELDS = ['runtimeScope', 'peerKey', 'contractSessionId', 'activeLaneId', 'expectedPhase'] as const;

export class TeacherRealtimeRuntime {
  private readonly routes = new Map<string, RouteOwnership>();
  private readonly states = new Map<string, RealtimeState>();

  constructor(private readonly deps: RuntimeDeps) {}

  private ensureState(studentId: string, recvPeerKey: string, source: string): RealtimeState {
    let state = this.states.get(studentId);
    if (!state) {
      state = {
        recvPeerKey,
        connectedAt: null,
        lastAnswerAppliedAt: null,
        mediaReadyFenceKey: null,
        uiReadyFenceKey: null,
        projectionBinding: null,
        attachExpectationPending: false,
        attachExpectationTimerActive: false,
        updatedAt: this.deps.timers.now(),
        source,
      };
      this.states.set(studentId, state);
    }
    return state;
  }

  private touch(state: RealtimeState, source: string): void {
    state.updatedAt = this.deps.timers.now();
    state.source = source;
  }

  bindRouteOwnership(binding: RouteBinding): RouteOwnership {
    const previous = this.routes.get(binding.participantId);
    const ownership: RouteOwnership = {
      ...binding,
      source: binding.source ?? 'bind',
      updatedAt: this.deps.timers.now(),
    };
    this.routes.set(binding.participantId, ownership);
    if (binding.runtimeScope === 'realtime') {
      const state = this.ensureState(binding.participantId, binding.peerKey, ownership.source);
      state.recvPeerKey = binding.peerKey;
      this.touch(state, ownership.source);
    }
    const changed = !previous || CHANGE_FIELDS.some((field) => previous[field] !== ownership[field]);
    if (changed) {
      this.deps.log.info('[TeacherRealtimeRuntime] TEACHER_RUNTIME_SCOPE_BOUND', {
        participantId: ownership.participantId,
        from: previous ? { scope: previous.runtimeScope, peerKey: previous.peerKey } : null,
        scope: ownership.runtimeScope,
        peerKey: ownership.peerKey,
        contractSessionId: ownership.contractSessionId,
        activeLaneId: ownership.activeLaneId,
        expectedPhase: ownership.expectedPhase,
      });
    }
    return ownership;
  }

  getRouteOwnership(studentId: string): RouteOwnership | null {
    return this.routes.get(studentId) ?? null;
  }

  getRecvPeerKey(studentId: string): string {
    return (
      this.states.get(studentId)?.recvPeerKey ??
      this.routes.get(studentId)?.peerKey ??
      this.deps.realtimeRecvKeyOf(studentId)
    );
  }

  getProjectionIdentity(studentId: string): ProjectionBinding | null {
    const binding = this.states.get(studentId)?.projectionBinding;
    if (binding) return binding;
    const route = this.routes.get(studentId);
    return route
      ? {
          baselineKey: route.baselineAuthorityKey,
          contractSessionId: route.contractSessionId,
          laneId: route.activeLaneId,
        }
      : null;
  }

  bindProjection(studentId: string, binding: ProjectionBinding, source = 'bindProjection'): void {
    const state = this.ensureState(studentId, this.getRecvPeerKey(studentId), source);
    state.projectionBinding = { ...binding };
    this.touch(state, source);
  }

  clearProjection(studentId: string): void {
    const state = this.states.get(studentId);
    if (state) state.projectionBinding = null;
  }

  setConnectedAt(studentId: string, at = this.deps.timers.now()): void {
    const state = this.ensureState(studentId, this.getRecvPeerKey(studentId), 'connected');
    state.connectedAt = at;
    this.touch(state, 'connected');
  }

  getConnectedAt = (studentId: string) => this.states.get(studentId)?.connectedAt ?? null;

  clearConnectedAt(studentId: string): void {
    const state = this.states.get(studentId);
    if (state) state.connectedAt = null;
  }

  setLastAnswerAppliedAt(studentId: string, at = this.deps.timers.now()): void {
    const state = this.ensureState(studentId, this.getRecvPeerKey(studentId), 'answer');
    state.lastAnswerAppliedAt = at;
    this.touch(state, 'answer');
  }

  getLastAnswerAppliedAt = (studentId: string) => this.states.get(studentId)?.lastAnswerAppliedAt ?? null;

  clearLastAnswerAppliedAt(studentId: string): void {
    const state = this.states.get(studentId);
    if (state) state.lastAnswerAppliedAt = null;
  }

  setAttachExpectationPending(studentId: string, pending: boolean, timerActive = pending): void {
    const state = this.ensureState(studentId, this.getRecvPeerKey(studentId), 'attach');
    state.attachExpectationPending = pending;
    state.attachExpectationTimerActive = timerActive;
    this.touch(state, 'attach');
  }

  markMediaReady(studentId: string, fenceKey: string): void {
    const state = this.ensureState(studentId, this.getRecvPeerKey(studentId), 'media-ready');
    state.mediaReadyFenceKey = fenceKey;
    this.touch(state, 'media-ready');
  }

  markUiReady(studentId: string, fenceKey: string): void {
    const state = this.ensureState(studentId, this.getRecvPeerKey(studentId), 'ui-ready');
    state.uiReadyFenceKey = fenceKey;
    this.touch(state, 'ui-ready');
  }

  // A thumbnail or share route outlives the realtime state; a realtime route does not.
  clearState(studentId: string): void {
    this.states.delete(studentId);
    if (this.routes.get(studentId)?.runtimeScope === 'realtime') this.routes.delete(studentId);
  }

  getRealtimeSnapshot(studentId: string): { route: RouteOwnership | null; state: RealtimeState | null } {
    const state = this.states.get(studentId);
    const route = this.routes.get(studentId);
    return {
      route: route ? { ...route } : null,
      state: state
        ? { ...state, projectionBinding: state.projectionBinding ? { ...state.projectionBinding } : null }
        : null,
    };
  }
}
