// The teacher-share state of each participant (on the student, the teacher whose share it receives): pending until
// the share's negotiation is done, then active. Every change is mirrored into the descriptor store, keeps the
// session store current and hydrates the projection store; the render selection is recomputed from both.
// Page thread; time injected.
import { activeLaneIdFor, buildRecvShareKey, contractSessionIdFor, sameLane } from './ids';
import {
  IngressEnvelopeStore,
  KeyedStore,
  selectionFor,
  type RenderSelection,
  type ShareDescriptor,
  type ShareProjection,
  type ShareSession,
} from './shareStores';

export interface TeacherShareState {
  participantId: string;
  teacherShareSessionId: string;
  contractSessionId: string;
  activeLaneId: string;
  currentPeerKey: string;
  expectedPhase: string;
  phase: 'pending' | 'active';
  active: boolean;
  baselineAuthorityKey: string | null;
  authorityOwnerId: string | null;
  authorityKey: string | null;
  sessionRootId: string | null;
  baseline: string | null;
  lineageId: string | null;
  epoch: number | null;
  updatedAt: number;
  source: string;
}

export interface ActiveLaneView extends TeacherShareState {
  runtimeScope: 'share';
  sessionContract: 'teacher-share';
  teacherRole: 'offerer';
  offerAuthority: 'teacher';
  route: 'share';
}

export interface EnsureDescriptorInput {
  participantId: string;
  teacherShareSessionId: string;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
  expectedPhase?: string | null;
  baselineAuthorityKey?: string | null;
  authorityOwnerId?: string | null;
  authorityKey?: string | null;
  sessionRootId?: string | null;
  baseline?: string | null;
  lineageId?: string | null;
  epoch?: number | null;
  source: string;
}

export interface ShareScope {
  teacherShareSessionId?: string | null;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
}

export class TeacherShareStores {
  readonly descriptors = new KeyedStore<ShareDescriptor>();
  readonly projections = new KeyedStore<ShareProjection>();
  readonly selections = new KeyedStore<RenderSelection>();
  readonly sessions = new KeyedStore<ShareSession>();
  readonly ingress = new IngressEnvelopeStore();
}

export class TeacherShareStateMachine {
  private readonly states = new Map<string, TeacherShareState>();

  constructor(
    readonly stores: TeacherShareStores = new TeacherShareStores(),
    private readonly now: () => number = Date.now,
  ) {}

  get(participantId: string): TeacherShareState | null {
    return this.states.get(participantId) ?? null;
  }

  getActiveLaneView(participantId: string): ActiveLaneView | null {
    const state = this.states.get(participantId);
    if (!state) return null;
    return {
      ...state,
      runtimeScope: 'share',
      sessionContract: 'teacher-share',
      teacherRole: 'offerer',
      offerAuthority: 'teacher',
      route: 'share',
    };
  }

  // Creates the state or refreshes it; phase and activity stay as they were.
  ensureDescriptor(input: EnsureDescriptorInput): TeacherShareState {
    const previous = this.states.get(input.participantId);
    const sameSession = previous?.teacherShareSessionId === input.teacherShareSessionId;
    const owner = input.authorityOwnerId ?? previous?.authorityOwnerId ?? input.participantId;
    const state: TeacherShareState = {
      participantId: input.participantId,
      teacherShareSessionId: input.teacherShareSessionId,
      contractSessionId: input.contractSessionId || contractSessionIdFor(owner, input.teacherShareSessionId),
      activeLaneId: input.activeLaneId || activeLaneIdFor(owner, input.teacherShareSessionId),
      currentPeerKey: buildRecvShareKey(input.participantId, input.teacherShareSessionId),
      expectedPhase: input.expectedPhase || previous?.expectedPhase || 'REALTIME',
      phase: sameSession ? previous!.phase : 'pending',
      active: sameSession ? previous!.active : false,
      baselineAuthorityKey: input.baselineAuthorityKey ?? previous?.baselineAuthorityKey ?? null,
      authorityOwnerId: owner,
      authorityKey: input.authorityKey ?? previous?.authorityKey ?? null,
      sessionRootId: input.sessionRootId ?? previous?.sessionRootId ?? null,
      baseline: input.baseline ?? previous?.baseline ?? null,
      lineageId: input.lineageId ?? previous?.lineageId ?? null,
      epoch: input.epoch ?? previous?.epoch ?? null,
      updatedAt: this.now(),
      source: input.source,
    };
    return this.commit(state);
  }

  activateDescriptor(participantId: string, source: string): TeacherShareState | null {
    const state = this.states.get(participantId);
    if (!state) return null;
    return this.commit({ ...state, phase: 'active', active: true, updatedAt: this.now(), source });
  }

  // Back to pending; without a session and a contract the participant's share state goes altogether.
  deactivateLane(participantId: string, scope: ShareScope, source: string): TeacherShareState | null {
    if (!scope.teacherShareSessionId && !scope.contractSessionId) {
      this.clear(participantId);
      return null;
    }
    const state = this.states.get(participantId);
    if (!state) return null;
    return this.commit({ ...state, phase: 'pending', active: false, updatedAt: this.now(), source });
  }

  clear(participantId: string): void {
    this.states.delete(participantId);
    this.stores.descriptors.remove(participantId);
    this.stores.sessions.remove(participantId);
    this.stores.projections.remove(participantId);
    this.stores.selections.remove(participantId);
  }

  // Clears only when every given part of the scope matches the current state.
  clearScoped(participantId: string, scope: ShareScope): boolean {
    const state = this.states.get(participantId);
    if (!state || !this.matches(state, scope)) return false;
    this.clear(participantId);
    return true;
  }

  matches(state: TeacherShareState, scope: ShareScope): boolean {
    if (scope.teacherShareSessionId && scope.teacherShareSessionId !== state.teacherShareSessionId) return false;
    if (scope.contractSessionId && scope.contractSessionId !== state.contractSessionId) return false;
    if (scope.activeLaneId && !sameLane(scope.activeLaneId, state.activeLaneId)) return false;
    return true;
  }

  // A received stream (or its loss) for the participant's projection.
  updateProjection(
    participantId: string,
    change: Partial<Omit<ShareProjection, 'participantId'>>,
    source: string,
  ): void {
    const current = this.stores.projections.get(participantId);
    if (!current) return;
    this.stores.projections.upsert({ ...current, ...change, updatedAt: this.now(), source });
    this.commitSelection(participantId, source);
  }

  commitSelection(participantId: string, source: string): RenderSelection {
    const selection = selectionFor(
      this.stores.descriptors.get(participantId),
      this.stores.projections.get(participantId),
      this.now(),
      source,
      participantId,
    );
    const previous = this.stores.selections.get(participantId);
    if (previous && previous.renderSource === selection.renderSource && selection.lastCommittedAt !== null) {
      selection.lastCommittedAt = previous.lastCommittedAt ?? selection.lastCommittedAt;
    }
    this.stores.selections.upsert(selection);
    return selection;
  }

  private commit(state: TeacherShareState): TeacherShareState {
    this.states.set(state.participantId, state);
    const { stores } = this;
    stores.descriptors.upsert({
      participantId: state.participantId,
      authorityOwnerId: state.authorityOwnerId,
      authorityKey: state.authorityKey,
      sessionRootId: state.sessionRootId,
      baselineAuthorityKey: state.baselineAuthorityKey,
      activeLaneId: state.activeLaneId,
      expectedPhase: state.expectedPhase,
      teacherShareSessionId: state.teacherShareSessionId,
      contractSessionId: state.contractSessionId,
      peerKey: state.currentPeerKey,
      baseline: state.baseline,
      lineageId: state.lineageId,
      epoch: state.epoch,
      active: state.active,
      updatedAt: state.updatedAt,
      source: state.source,
    });
    stores.sessions.upsert({
      participantId: state.participantId,
      teacherShareSessionId: state.teacherShareSessionId,
      contractSessionId: state.contractSessionId,
      active: state.active,
      updatedAt: state.updatedAt,
    });
    this.hydrateProjection(state);
    this.commitSelection(state.participantId, state.source);
    return state;
  }

  // Keeps the stream and the evidence; a new projection starts "pending".
  private hydrateProjection(state: TeacherShareState): void {
    const current = this.stores.projections.get(state.participantId);
    this.stores.projections.upsert({
      participantId: state.participantId,
      teacherShareSessionId: state.teacherShareSessionId,
      contractSessionId: state.contractSessionId,
      activeLaneId: state.activeLaneId,
      stream: current?.stream ?? null,
      streamId: current?.streamId ?? null,
      renderState: current?.renderState ?? 'pending',
      lastDescriptorEvidenceAt: state.updatedAt,
      lastStreamEvidenceAt: current?.lastStreamEvidenceAt ?? null,
      lastRenderEvidenceAt: current?.lastRenderEvidenceAt ?? null,
      lastErrorEvidenceAt: current?.lastErrorEvidenceAt ?? null,
      updatedAt: state.updatedAt,
      source: state.source,
    });
  }
}
