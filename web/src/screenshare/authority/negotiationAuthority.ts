// The teacher's one authority per student over which session a negotiation belongs to. Up to three sessions can
// exist between the teacher and a student (the teacher's share, the student's realtime uplink, the student's
// thumbnails); every offer request, outgoing record and clean-up is judged here, so a late record of one session can
// never tear down or re-route another, and every outgoing record carries the baseline tuple the other side checks.
// Page thread; every operation is synchronous except the completion of metadata with an SDP.
import type { Baseline } from '../receive-context/descriptor';
import { activeLaneIdFor, contractSessionIdFor } from '../teacher-share/ids';
import {
  buildNegotiationMetadata,
  defaultMetadataDeps,
  METADATA_VERSION,
  phaseOfSdp,
  type MetadataDeps,
  type NegotiationMetadata,
} from '../teacher-share/negotiationMetadata';
import type { TeacherShareStateMachine, TeacherShareState } from '../teacher-share/shareStateMachine';
import {
  baselineTupleOf,
  CONTRACTS,
  contractOfBaseline,
  DIRECT_CONTRACT,
  laneRouteOf,
  normalizeContract,
  resolveContractVerdict,
  routeOfLane,
  runtimeScopeOfBaseline,
  SHARE_CONTRACT,
  type BaselineRecord,
  type ContractVerdict,
  type LaneRoute,
  type OfferAuthority,
  type Role,
  type Route,
  type RuntimeScope,
  type SessionContract,
  type TeacherRole,
  type VerdictInput,
} from './contracts';

export const FACADE_TAG = '[OrvelTeacherNegotiationAuthorityFacade]';
export const OWNER_UNRESOLVED_TEXT = `${FACADE_TAG} Canonical teacher authority owner unresolved for `;
export const SHARE_ACTIVATION_FAILED_TEXT = 'Teacher share activation failed: ';
export const SHARE_LOCAL_OFFER_LANE_TEXT = 'Teacher share local offer requires explicit active teacher-share lane: ';
export const SHARE_OUTBOUND_TUPLE_TEXT = 'Teacher share outbound metadata requires full canonical tuple: ';

const isTeacherId = (value: unknown): value is string => typeof value === 'string' && value.startsWith('teacher-');
const isStudentId = (value: unknown): value is string =>
  typeof value === 'string' && (value.startsWith('student-') || value.startsWith('special-room-'));
const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

// ---- per-participant records

export interface BaselineAuthority {
  baseline: BaselineRecord;
  authorityOwnerId: string;
  authorityKey: string;
  contractSessionId: string;
  activeLaneId: string;
  expectedPhase: string;
  updatedAt: number;
  source: string;
}

export interface LaneAuthority {
  authorityOwnerId: string;
  authorityKey: string | null;
  activeLaneId: string;
  runtimeScope: RuntimeScope;
  sessionContract: SessionContract;
  teacherRole: TeacherRole;
  offerAuthority: OfferAuthority;
  route: LaneRoute;
  baseline: Baseline | null;
  lineageId: string | null;
  epoch: number | null;
  contractSessionId: string;
  updatedAt: number;
  source: string;
}

// The teacher-share session of one student: the share's canonical ids under one owner.
export interface TeacherShareSessionAuthority {
  authorityOwnerId: string;
  authorityKey: string;
  sessionRootId: string;
  baselineAuthorityKey: string | null;
  activeLaneId: string;
  expectedPhase: 'REALTIME';
  teacherShareSessionId: string;
  contractSessionId: string;
  baseline: string | null;
  lineageId: string | null;
  epoch: number | null;
  source: string;
  updatedAt: number;
}

export interface RecvIngressAuthority {
  authorityOwnerId: string;
  authorityKey: string;
  activeLaneId: string;
  runtimeScope: RuntimeScope;
  expectedPhase: string;
  baseline: Baseline;
  lineageId: string | null;
  epoch: number | null;
  contractSessionId: string;
  updatedAt: number;
  source: string;
}

export interface RuntimeOwner {
  authorityOwnerId: string;
  runtimeScope: RuntimeScope;
  baseline: Baseline;
  expectedPhase: string;
  baselineAuthorityKey: string;
  contractSessionId: string;
  activeLaneId: string;
  lineageId: string | null;
  epoch: number | null;
  updatedAt: number;
  source: string;
}

interface Observation {
  direction: 'local' | 'remote';
  participantId: string;
  metadata: Partial<NegotiationMetadata>;
  at: number;
  source: string;
}

export interface FacadeDeps {
  records: TeacherShareStateMachine;
  now(): number;
  randomId(): string;
  // The page's own client id: the owner when nothing better is known (only a teacher id qualifies).
  selfId(): string | null;
  // The service's receive-context baseline of a student, when it has one.
  receiveContextBaseline(participantId: string): BaselineRecord | null;
  log: Pick<Console, 'info' | 'warn'>;
  metadataDeps?: MetadataDeps;
}

export interface ShareCommitInput {
  teacherShareSessionId?: string | null;
  authorityOwnerId?: string | null;
  contractSessionId?: string | null;
  baselineAuthorityKey?: string | null;
  baseline?: string | null;
  lineageId?: string | null;
  epoch?: number | null;
  source: string;
}

export interface NegotiationContext {
  participantId: string;
  ownRole?: Role;
  peerRole?: Role;
  authorityOwnerId?: string | null;
  metadata?: Partial<NegotiationMetadata> | null;
  request?: Partial<NegotiationMetadata> & { reason?: string; recovery?: boolean };
  verdictInput?: Partial<VerdictInput>;
}

export interface OutboundInput extends NegotiationContext {
  kind: 'offer' | 'answer' | 'record';
  contract?: string | null;
  sdp?: string | null;
  source: string;
}

export interface CleanupPolicyInput {
  reason: string;
  clearPrimary?: boolean;
  clearShare?: boolean;
  clearBaseline?: boolean;
  terminal?: boolean;
  fullReset?: boolean;
  identityReplaced?: boolean;
  explicitSupersede?: boolean;
  expectedPrimaryContractSessionId?: string | null;
  expectedShareContractSessionId?: string | null;
}

export interface CleanupPolicyResult {
  primaryCleared: boolean;
  shareCleared: boolean;
  baselineCleared: boolean;
}

export interface OwnershipExpectation {
  runtimeScope?: string | null;
  baselineAuthorityKey?: string | null;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
}

export interface OwnershipCleanupInput {
  semantic: string;
  runtimeScope?: string | null;
  expectation?: OwnershipExpectation | null;
  clearBaseline?: boolean;
  source?: string;
}

export interface OwnershipSnapshot {
  baselineAuthorityKey: string | null;
  baselineContractSessionId: string | null;
  activeLaneId: string | null;
  activeRuntimeScope: string | null;
  activeContractSessionId: string | null;
  recvLaneId: string | null;
  recvRuntimeScope: string | null;
  recvContractSessionId: string | null;
  teacherShareSessionId: string | null;
  teacherShareContractSessionId: string | null;
}

export interface OwnershipCleanupPlan {
  skipped: boolean;
  reasons: string[];
  clearPrimary: boolean;
  clearRecv: boolean;
  clearShare: boolean;
  clearBaseline: boolean;
  clearRuntimeOwner: boolean;
}

type ReadStateListener = (participantId: string) => void;

export class OrvelTeacherNegotiationAuthorityFacade {
  private readonly baselines = new Map<string, BaselineAuthority>();
  private readonly primaryLanes = new Map<string, LaneAuthority>();
  private readonly shareLanes = new Map<string, LaneAuthority>();
  private readonly shareSessions = new Map<string, TeacherShareSessionAuthority>();
  private readonly recvIngress = new Map<string, RecvIngressAuthority>();
  private readonly runtimeOwners = new Map<string, RuntimeOwner>();
  // Share session id -> the baseline authority key it was committed under.
  private readonly rememberedShareKeys = new Map<string, string>();
  private readonly observations = new Map<string, Observation>();
  private readonly answers = new Map<string, Observation>();

  constructor(private readonly deps: FacadeDeps) {}

  private get records() {
    return this.deps.records;
  }

  private log(code: string, details: Record<string, unknown>, level: 'info' | 'warn' = 'info'): void {
    this.deps.log[level](`${FACADE_TAG} ${code}`, details);
  }

  // ---- owner

  resolveOwner(participantId: string, given?: string | null): string {
    const stored =
      this.baselines.get(participantId)?.authorityOwnerId ??
      this.primaryLanes.get(participantId)?.authorityOwnerId ??
      this.shareSessions.get(participantId)?.authorityOwnerId;
    for (const candidate of [given, stored, this.deps.selfId()]) if (isTeacherId(candidate)) return candidate;
    throw new Error(`${OWNER_UNRESOLVED_TEXT}${participantId}`);
  }

  private tryResolveOwner(participantId: string, given?: string | null): string | null {
    try {
      return this.resolveOwner(participantId, given);
    } catch {
      return null;
    }
  }

  // ---- baseline

  getBaselineAuthority = (participantId: string) => this.baselines.get(participantId) ?? null;

  getBaselineContract(participantId: string): BaselineRecord | null {
    return this.baselines.get(participantId)?.baseline ?? this.deps.receiveContextBaseline(participantId);
  }

  private baselineAuthorityOf(owner: string, baseline: BaselineRecord, source: string): BaselineAuthority | null {
    const tuple = baselineTupleOf(owner, baseline);
    if (!tuple) return null;
    return {
      baseline: { ...baseline },
      authorityOwnerId: owner,
      authorityKey: tuple.baselineAuthorityKey,
      contractSessionId: tuple.contractSessionId,
      activeLaneId: tuple.activeLaneId,
      expectedPhase: tuple.expectedPhase,
      updatedAt: this.deps.now(),
      source,
    };
  }

  commitBaselineAuthority(
    participantId: string,
    baseline: BaselineRecord,
    source: string,
    ownerId?: string | null,
  ): BaselineAuthority | null {
    const owner = this.resolveOwner(participantId, ownerId);
    const record = this.baselineAuthorityOf(owner, baseline, source);
    if (!record) return null;
    this.baselines.set(participantId, record);
    this.log('BASELINE_COMMITTED', {
      participantId,
      baseline: baseline.expectedOfferShape,
      authorityKey: record.authorityKey,
      contractSessionId: record.contractSessionId,
      activeLaneId: record.activeLaneId,
      source,
    });
    return record;
  }

  // Commits the baseline and moves the lane, the receive ingress and the runtime owner with it in one step.
  commitBaselineAtomicTransition(participantId: string, baseline: BaselineRecord, source: string, ownerId?: string) {
    const authority = this.commitBaselineAuthority(participantId, baseline, source, ownerId);
    if (!authority) return null;
    const lane = this.syncPrimaryLaneFromBaseline(participantId, source);
    const ingress = this.syncTeacherRecvIngressAuthorityFromBaseline(participantId, source);
    const owner = this.publishTeacherCurrentRuntimeOwner(participantId, source);
    const nativeOwnerAction: 'quiesce-thumbnail' | 'expect-realtime' =
      baseline.expectedOfferShape === 'dc-only' ? 'quiesce-thumbnail' : 'expect-realtime';
    return { authority, lane, ingress, owner, nativeOwnerAction };
  }

  // The committed record when it still matches the baseline; else the record the baseline implies, not stored.
  readAuthoritativeBaselineAuthority(participantId: string, ownerId?: string | null): BaselineAuthority | null {
    const baseline = this.getBaselineContract(participantId);
    if (!baseline) return null;
    const owner = this.tryResolveOwner(participantId, ownerId);
    if (!owner) return null;
    const computed = this.baselineAuthorityOf(owner, baseline, 'authoritative_read');
    const committed = this.baselines.get(participantId);
    if (committed && computed && committed.authorityKey === computed.authorityKey) return committed;
    return computed;
  }

  clearBaselineAuthority = (participantId: string) => this.baselines.delete(participantId);

  // ---- lanes

  getPrimaryLaneAuthority = (participantId: string) => this.primaryLanes.get(participantId) ?? null;

  // The student's own session when one is in force, else the share.
  getActiveAuthority(participantId: string): LaneAuthority | null {
    return this.primaryLanes.get(participantId) ?? this.shareLanes.get(participantId) ?? null;
  }

  commitPrimaryLaneAuthority(participantId: string, lane: Omit<LaneAuthority, 'updatedAt'>): LaneAuthority | null {
    if (lane.sessionContract === SHARE_CONTRACT) return null;
    const record = { ...lane, updatedAt: this.deps.now() };
    this.primaryLanes.set(participantId, record);
    return record;
  }

  private laneFromBaseline(authority: BaselineAuthority, source: string): Omit<LaneAuthority, 'updatedAt'> {
    const shape = authority.baseline.expectedOfferShape;
    const contract = contractOfBaseline(shape);
    return {
      authorityOwnerId: authority.authorityOwnerId,
      authorityKey: authority.authorityKey,
      activeLaneId: authority.activeLaneId,
      runtimeScope: runtimeScopeOfBaseline(shape),
      sessionContract: contract,
      teacherRole: 'answer-only',
      offerAuthority: 'student',
      route: contract === DIRECT_CONTRACT ? 'direct' : 'assist',
      baseline: shape,
      lineageId: authority.baseline.lineageId,
      epoch: authority.baseline.epoch,
      contractSessionId: authority.contractSessionId,
      source,
    };
  }

  syncPrimaryLaneFromBaseline(participantId: string, source: string): LaneAuthority | null {
    const authority = this.baselines.get(participantId);
    if (!authority) return null;
    return this.commitPrimaryLaneAuthority(participantId, this.laneFromBaseline(authority, source));
  }

  ensurePrimaryLaneAuthorityFromVerdict(
    participantId: string,
    verdict: ContractVerdict,
    ownerId: string,
    source: string,
  ): LaneAuthority | null {
    if (verdict.sessionContract === SHARE_CONTRACT || !verdict.activeLaneId) return null;
    const current = this.primaryLanes.get(participantId);
    if (current && current.activeLaneId === verdict.activeLaneId && current.sessionContract === verdict.sessionContract)
      return current;
    const baseline = this.getBaselineContract(participantId);
    return this.commitPrimaryLaneAuthority(participantId, {
      authorityOwnerId: ownerId,
      authorityKey: verdict.baselineAuthorityKey,
      activeLaneId: verdict.activeLaneId,
      runtimeScope: verdict.baseline ? runtimeScopeOfBaseline(verdict.baseline) : 'thumbnail',
      sessionContract: verdict.sessionContract,
      teacherRole: verdict.teacherRole,
      offerAuthority: verdict.offerAuthority,
      route: laneRouteOf(verdict.route),
      baseline: verdict.baseline,
      lineageId: baseline?.lineageId ?? null,
      epoch: baseline?.epoch ?? null,
      contractSessionId: verdict.baselineContractSessionId ?? '',
      source,
    });
  }

  clearPrimaryLaneAuthority = (participantId: string) => this.primaryLanes.delete(participantId);

  clearActiveLaneAuthority(participantId: string): void {
    this.primaryLanes.delete(participantId);
    this.shareLanes.delete(participantId);
  }

  // ---- teacher share

  getTeacherShareSessionAuthority = (participantId: string) => this.shareSessions.get(participantId) ?? null;
  getTeacherShareSessionId = (participantId: string) =>
    this.shareSessions.get(participantId)?.teacherShareSessionId ?? null;
  getTeacherShareLaneAuthority = (participantId: string) => this.shareLanes.get(participantId) ?? null;
  getRememberedShareBaselineAuthorityKey = (teacherShareSessionId: string) =>
    this.rememberedShareKeys.get(teacherShareSessionId) ?? null;

  commitTeacherShareSessionAuthority(participantId: string, input: ShareCommitInput): TeacherShareSessionAuthority {
    const stored = this.shareSessions.get(participantId);
    const sessionId = text(input.teacherShareSessionId) ?? stored?.teacherShareSessionId ?? this.deps.randomId();
    const owner = this.resolveOwner(
      participantId,
      [
        input.authorityOwnerId,
        this.baselines.get(participantId)?.authorityOwnerId,
        this.primaryLanes.get(participantId)?.authorityOwnerId,
        stored?.authorityOwnerId,
      ].find(isTeacherId) ?? null,
    );
    const contractSessionId = contractSessionIdFor(owner, sessionId);
    const requested = text(input.contractSessionId);
    if (requested && requested !== contractSessionId) {
      this.log(
        'SHARE_SESSION_CONTRACT_CANONICALIZED',
        { participantId, requested, canonical: contractSessionId },
        'warn',
      );
    }
    const baselineContract = this.getBaselineContract(participantId);
    const sameSession = stored?.teacherShareSessionId === sessionId;
    const record: TeacherShareSessionAuthority = {
      authorityOwnerId: owner,
      authorityKey: `teacher-share-authority:${owner}:${sessionId}`,
      sessionRootId: `teacher-share-root:${owner}:${sessionId}`,
      baselineAuthorityKey:
        text(input.baselineAuthorityKey) ??
        this.baselines.get(participantId)?.authorityKey ??
        (sameSession ? stored.baselineAuthorityKey : null),
      activeLaneId: activeLaneIdFor(owner, sessionId),
      expectedPhase: 'REALTIME',
      teacherShareSessionId: sessionId,
      contractSessionId,
      baseline: text(input.baseline) ?? stored?.baseline ?? baselineContract?.expectedOfferShape ?? null,
      lineageId:
        text(input.lineageId) ?? (sameSession ? stored.lineageId : null) ?? baselineContract?.lineageId ?? null,
      epoch: input.epoch ?? (sameSession ? stored.epoch : null) ?? baselineContract?.epoch ?? null,
      source: input.source,
      updatedAt: this.deps.now(),
    };
    this.shareSessions.set(participantId, record);
    this.ensureTeacherShareDescriptor(participantId, input.source);
    if (record.baselineAuthorityKey) this.rememberedShareKeys.set(sessionId, record.baselineAuthorityKey);
    return record;
  }

  ensureTeacherShareSessionAuthority(participantId: string, input: ShareCommitInput): TeacherShareSessionAuthority {
    const stored = this.shareSessions.get(participantId);
    const sessionId = text(input.teacherShareSessionId);
    if (stored && (!sessionId || sessionId === stored.teacherShareSessionId)) return stored;
    return this.commitTeacherShareSessionAuthority(participantId, input);
  }

  // The share's read state (descriptor, projection, render selection) follows the session record.
  ensureTeacherShareDescriptor(participantId: string, source: string): TeacherShareState | null {
    const session = this.shareSessions.get(participantId);
    if (!session) return this.records.get(participantId);
    const current = this.records.get(participantId);
    if (
      current &&
      current.teacherShareSessionId === session.teacherShareSessionId &&
      current.contractSessionId === session.contractSessionId &&
      current.baselineAuthorityKey === session.baselineAuthorityKey &&
      current.lineageId === session.lineageId &&
      current.epoch === session.epoch
    )
      return current;
    return this.records.ensureDescriptor({
      participantId,
      teacherShareSessionId: session.teacherShareSessionId,
      contractSessionId: session.contractSessionId,
      activeLaneId: session.activeLaneId,
      expectedPhase: session.expectedPhase,
      baselineAuthorityKey: session.baselineAuthorityKey,
      authorityOwnerId: session.authorityOwnerId,
      authorityKey: session.authorityKey,
      sessionRootId: session.sessionRootId,
      baseline: session.baseline,
      lineageId: session.lineageId,
      epoch: session.epoch,
      source,
    });
  }

  activateTeacherShareDescriptor(participantId: string, source: string): TeacherShareState | null {
    this.ensureTeacherShareDescriptor(participantId, source);
    return this.records.activateDescriptor(participantId, source);
  }

  activateTeacherShareLane(participantId: string, input: ShareCommitInput): LaneAuthority {
    const session = this.commitTeacherShareSessionAuthority(participantId, input);
    const state = this.activateTeacherShareDescriptor(participantId, input.source);
    if (!state?.active || state.teacherShareSessionId !== session.teacherShareSessionId) {
      throw new Error(`${SHARE_ACTIVATION_FAILED_TEXT}${participantId}`);
    }
    const row = CONTRACTS[SHARE_CONTRACT];
    const lane: LaneAuthority = {
      authorityOwnerId: session.authorityOwnerId,
      authorityKey: session.authorityKey,
      activeLaneId: session.activeLaneId,
      runtimeScope: 'share',
      sessionContract: SHARE_CONTRACT,
      teacherRole: row.teacherRole,
      offerAuthority: row.offerAuthority,
      route: 'share',
      baseline: session.baseline === 'video' || session.baseline === 'dc-only' ? session.baseline : null,
      lineageId: session.lineageId,
      epoch: session.epoch,
      contractSessionId: session.contractSessionId,
      updatedAt: this.deps.now(),
      source: input.source,
    };
    this.shareLanes.set(participantId, lane);
    return lane;
  }

  // Whether the teacher may send share records to the student now, and under which ids.
  getTeacherShareOutboundGate(participantId: string) {
    const session = this.shareSessions.get(participantId) ?? null;
    const lane = this.shareLanes.get(participantId) ?? null;
    const descriptor = this.records.get(participantId);
    const open =
      !!session &&
      !!lane &&
      lane.contractSessionId === session.contractSessionId &&
      !!descriptor?.active &&
      descriptor.contractSessionId === session.contractSessionId;
    return {
      open,
      teacherShareSessionId: session?.teacherShareSessionId ?? null,
      contractSessionId: session?.contractSessionId ?? null,
      activeLaneId: lane?.activeLaneId ?? null,
    };
  }

  clearTeacherShareSessionAuthority = (participantId: string) => this.shareSessions.delete(participantId);
  clearTeacherShareLaneAuthority = (participantId: string) => this.shareLanes.delete(participantId);

  // The share's lane, session, read state and observed share negotiations go; the student's own sessions stay.
  clearTeacherShareScopedState(participantId: string): void {
    this.shareLanes.delete(participantId);
    this.shareSessions.delete(participantId);
    this.records.clear(participantId);
    for (const map of [this.observations, this.answers]) {
      for (const [key, observation] of [...map]) {
        if (observation.participantId === participantId && observation.metadata.teacherShareSessionId) map.delete(key);
      }
    }
  }

  getTeacherShareDescriptor = (participantId: string) => this.records.stores.descriptors.get(participantId);
  getTeacherShareProjection = (participantId: string) => this.records.stores.projections.get(participantId);
  getTeacherShareRenderSelection = (participantId: string) => this.records.stores.selections.get(participantId);

  // Calls the listener when a participant's descriptor, projection or render selection changed in substance.
  subscribeTeacherShareReadState(listener: ReadStateListener): () => void {
    const signatures = new Map<string, string>();
    const { stores } = this.records;
    const onChange = (participantId: string) => {
      const strip = (record: object | null) => {
        if (!record) return null;
        const { updatedAt: _u, ...rest } = record as Record<string, unknown>;
        return rest;
      };
      const signature = JSON.stringify([
        strip(stores.descriptors.get(participantId)),
        strip({ ...stores.projections.get(participantId), stream: undefined }),
        strip(stores.selections.get(participantId)),
      ]);
      if (signatures.get(participantId) === signature) return;
      signatures.set(participantId, signature);
      listener(participantId);
    };
    const offs = [stores.descriptors, stores.projections, stores.selections].map((store) =>
      (store as { subscribe(l: (id: string) => void): () => void }).subscribe(onChange),
    );
    return () => offs.forEach((off) => off());
  }

  // ---- receive ingress and the runtime owner

  getTeacherRecvIngressAuthority = (participantId: string) => this.recvIngress.get(participantId) ?? null;

  syncTeacherRecvIngressAuthorityFromBaseline(participantId: string, source: string): RecvIngressAuthority | null {
    const authority = this.baselines.get(participantId);
    if (!authority) return null;
    const shape = authority.baseline.expectedOfferShape;
    const record: RecvIngressAuthority = {
      authorityOwnerId: authority.authorityOwnerId,
      authorityKey: authority.authorityKey,
      activeLaneId: authority.activeLaneId,
      runtimeScope: runtimeScopeOfBaseline(shape),
      expectedPhase: authority.expectedPhase,
      baseline: shape,
      lineageId: authority.baseline.lineageId,
      epoch: authority.baseline.epoch,
      contractSessionId: authority.contractSessionId,
      updatedAt: this.deps.now(),
      source,
    };
    this.recvIngress.set(participantId, record);
    return record;
  }

  clearTeacherRecvIngressAuthority = (participantId: string) => this.recvIngress.delete(participantId);
  getCurrentRuntimeOwner = (participantId: string) => this.runtimeOwners.get(participantId) ?? null;

  publishTeacherCurrentRuntimeOwner(
    participantId: string,
    source: string,
    given?: BaselineAuthority,
  ): RuntimeOwner | null {
    const authority = given ?? this.baselines.get(participantId);
    if (!authority) return null;
    const ingress = this.recvIngress.get(participantId);
    const lane = this.primaryLanes.get(participantId);
    const shape = authority.baseline.expectedOfferShape;
    const record: RuntimeOwner = {
      authorityOwnerId: authority.authorityOwnerId,
      runtimeScope: runtimeScopeOfBaseline(shape),
      baseline: shape,
      expectedPhase: authority.expectedPhase,
      baselineAuthorityKey: ingress?.authorityKey ?? lane?.authorityKey ?? authority.authorityKey,
      contractSessionId: ingress?.contractSessionId ?? lane?.contractSessionId ?? authority.contractSessionId,
      activeLaneId: ingress?.activeLaneId ?? lane?.activeLaneId ?? authority.activeLaneId,
      lineageId: ingress?.lineageId ?? lane?.lineageId ?? authority.baseline.lineageId,
      epoch: ingress?.epoch ?? lane?.epoch ?? authority.baseline.epoch,
      updatedAt: this.deps.now(),
      source,
    };
    this.runtimeOwners.set(participantId, record);
    return record;
  }

  clearCurrentRuntimeOwner = (participantId: string) => this.runtimeOwners.delete(participantId);

  // ---- decisions

  private rolesOf(context: NegotiationContext): { ownRole: Role; peerRole: Role } {
    const self = this.deps.selfId();
    return {
      ownRole: context.ownRole ?? (isTeacherId(self) ? 'teacher' : 'student'),
      peerRole: context.peerRole ?? (isTeacherId(context.participantId) ? 'teacher' : 'student'),
    };
  }

  resolveRequestedContract(context: NegotiationContext): SessionContract | null {
    const named = normalizeContract(context.metadata?.contract);
    if (named) return named;
    const lane = this.getActiveAuthority(context.participantId);
    if (lane) return lane.sessionContract;
    const baseline = this.getBaselineContract(context.participantId);
    if (!baseline) return null;
    const { ownRole, peerRole } = this.rolesOf(context);
    if (ownRole === 'teacher' && peerRole === 'student') return contractOfBaseline(baseline.expectedOfferShape);
    if (ownRole === 'student' && isTeacherId(context.participantId))
      return contractOfBaseline(baseline.expectedOfferShape);
    return null;
  }

  resolveContractVerdict(context: NegotiationContext): ContractVerdict {
    const { participantId } = context;
    const { ownRole, peerRole } = this.rolesOf(context);
    const metadata = context.metadata ?? {};
    const baseline = this.getBaselineContract(participantId);
    const owner = this.tryResolveOwner(participantId, context.authorityOwnerId);
    const share = this.shareSessions.get(participantId) ?? null;
    const primary = this.primaryLanes.get(participantId) ?? null;
    const committed = this.baselines.get(participantId) ?? null;
    const ingress = this.recvIngress.get(participantId) ?? null;
    const activeSessions: Partial<Record<Route, string | null>> = {
      direct: primary?.sessionContract === DIRECT_CONTRACT ? primary.contractSessionId : null,
      surveillance: primary && primary.sessionContract !== DIRECT_CONTRACT ? primary.contractSessionId : null,
      share: this.shareLanes.get(participantId)?.contractSessionId ?? null,
    };
    if (committed && !primary) {
      const route = CONTRACTS[contractOfBaseline(committed.baseline.expectedOfferShape)].route;
      activeSessions[route] = committed.contractSessionId;
    }
    const verdict = resolveContractVerdict({
      ownRole,
      peerRole,
      ownerId: owner,
      baseline,
      requestedContract: this.resolveRequestedContract(context),
      requestIntent: metadata.intent ?? context.request?.intent,
      requestPeerRole: metadata.peerRole ?? context.request?.peerRole,
      contractSessionId: metadata.contractSessionId ?? null,
      teacherShareSessionId: metadata.teacherShareSessionId ?? null,
      lineageId: metadata.lineageId ?? null,
      generation: metadata.generation ?? null,
      activeSessions,
      recvIngressSessionId: ingress?.contractSessionId ?? null,
      recvIngressExpectedPhase: ingress?.expectedPhase ?? null,
      teacherShareAdmitted: share ? true : null,
      baselineAuthorityKey: metadata.baselineAuthorityKey ?? null,
      activeLaneId: metadata.activeLaneId ?? null,
      expectedPhase: metadata.expectedPhase ?? null,
      lifecycle: {
        currentBaseline: metadata.currentBaseline,
        targetBaseline: metadata.targetBaseline,
        useCase: metadata.useCase,
      },
      ...context.verdictInput,
    });
    // The share's own record decides a share negotiation; otherwise the lane in force decides.
    if (verdict.requestedContract === SHARE_CONTRACT && share) {
      const row = CONTRACTS[SHARE_CONTRACT];
      const shape = share.baseline === 'video' || share.baseline === 'dc-only' ? share.baseline : null;
      return {
        ...verdict,
        sessionContract: SHARE_CONTRACT,
        offerAuthority: row.offerAuthority,
        teacherRole: row.teacherRole,
        route: 'share',
        baseline: shape,
      };
    }
    const lane =
      ownRole === 'teacher' && peerRole === 'student' && baseline
        ? this.authoritativePrimaryLane(participantId, owner)
        : primary;
    if (lane && lane.sessionContract !== SHARE_CONTRACT) {
      if (!verdict.requestedContract || verdict.requestedContract === lane.sessionContract) {
        return {
          ...verdict,
          sessionContract: lane.sessionContract,
          offerAuthority: lane.offerAuthority,
          teacherRole: lane.teacherRole,
          route: routeOfLane(lane.route),
          baseline: lane.baseline,
        };
      }
    }
    return verdict;
  }

  // The primary lane the current baseline implies (committed or not).
  private authoritativePrimaryLane(participantId: string, owner: string | null): LaneAuthority | null {
    if (!owner) return null;
    const authority = this.readAuthoritativeBaselineAuthority(participantId, owner);
    if (!authority) return null;
    return { ...this.laneFromBaseline(authority, 'authoritative_read'), updatedAt: authority.updatedAt };
  }

  // The contract a realtime offer of this participant runs under.
  getRealtimeOfferContractGuard(context: NegotiationContext) {
    const lane = this.getActiveAuthority(context.participantId);
    if (lane) {
      return {
        sessionContract: lane.sessionContract,
        offerAuthority: lane.offerAuthority,
        teacherRole: lane.teacherRole,
        route: lane.route,
        baseline: lane.baseline,
      };
    }
    const verdict = this.resolveContractVerdict(context);
    return {
      sessionContract: verdict.sessionContract,
      offerAuthority: verdict.offerAuthority,
      teacherRole: verdict.teacherRole,
      route: laneRouteOf(verdict.route),
      baseline: verdict.baseline,
    };
  }

  getTeacherAssistContractSessionId(participantId: string, ownerId?: string | null): string | null {
    const baseline = this.getBaselineContract(participantId);
    if (!baseline) return null;
    const owner = this.tryResolveOwner(participantId, ownerId);
    if (!owner) return null;
    return baselineTupleOf(owner, { ...baseline, expectedOfferShape: 'dc-only' })?.contractSessionId ?? null;
  }

  // Builds the negotiation metadata of an outgoing record; fails (with its text) when the record may not go out.
  async buildOutboundMetadata(input: OutboundInput): Promise<NegotiationMetadata> {
    const { participantId } = input;
    const owner = this.resolveOwner(participantId, input.authorityOwnerId);
    const verdict = this.resolveContractVerdict({ ...input, authorityOwnerId: owner });
    const contract = normalizeContract(input.contract ?? input.metadata?.contract) ?? verdict.sessionContract;
    const given = input.metadata ?? {};
    const request = input.request ?? {};
    const { ownRole } = this.rolesOf(input);
    const fields: Partial<NegotiationMetadata> = {};

    if (contract === SHARE_CONTRACT) {
      if (ownRole === 'teacher' && input.kind === 'offer' && !this.shareLanes.get(participantId)) {
        this.log('SHARE_ACTIVE_LANE_REQUIRED_FOR_LOCAL_OFFER', { participantId, source: input.source }, 'warn');
        throw new Error(`${SHARE_LOCAL_OFFER_LANE_TEXT}${participantId}`);
      }
      const descriptor = this.ensureTeacherShareDescriptor(participantId, input.source);
      const session = this.shareSessions.get(participantId);
      const sessionId = descriptor?.teacherShareSessionId ?? session?.teacherShareSessionId ?? null;
      const baselineKey =
        descriptor?.baselineAuthorityKey ??
        text(given.baselineAuthorityKey) ??
        this.baselines.get(participantId)?.authorityKey ??
        (request.recovery && sessionId ? this.rememberedShareKeys.get(sessionId) : null) ??
        null;
      const laneId = descriptor?.activeLaneId ?? null;
      const phase = descriptor?.expectedPhase ?? null;
      const contractSessionId = descriptor?.contractSessionId ?? null;
      if (!baselineKey || !laneId || !contractSessionId || !sessionId || phase !== 'REALTIME') {
        this.log('SHARE_OUTBOUND_FULL_TUPLE_REQUIRED', { participantId, source: input.source }, 'warn');
        throw new Error(`${SHARE_OUTBOUND_TUPLE_TEXT}${participantId}`);
      }
      const shareBaseline = descriptor?.baseline ?? null;
      Object.assign(fields, {
        baselineAuthorityKey: baselineKey,
        activeLaneId: laneId,
        expectedPhase: phase,
        contractSessionId,
        teacherShareSessionId: sessionId,
        authorityOwnerId: descriptor?.authorityOwnerId ?? owner,
        useCase:
          text(given.useCase) ??
          text(request.useCase) ??
          (shareBaseline === 'video' ? 'reattach' : shareBaseline ? 'baseline-switch' : 'initial-attach'),
        currentBaseline: shareBaseline,
        targetBaseline: 'video',
        lineageId: text(request.lineageId) ?? text(given.lineageId) ?? descriptor?.lineageId ?? undefined,
        generation: request.generation ?? given.generation ?? descriptor?.epoch ?? undefined,
        epoch: given.epoch ?? descriptor?.epoch ?? undefined,
      });
    } else {
      const committed = this.baselines.get(participantId);
      const baseline = committed?.baseline ?? this.deps.receiveContextBaseline(participantId);
      const lineageId = baseline?.lineageId ?? text(request.lineageId) ?? text(given.lineageId);
      const epoch = baseline?.epoch ?? request.generation ?? given.epoch ?? null;
      const tupleShape: Baseline = contract === DIRECT_CONTRACT ? 'video' : 'dc-only';
      const computed = baseline ? baselineTupleOf(owner, { ...baseline, expectedOfferShape: tupleShape }) : null;
      const named = text(given.contractSessionId);
      const contractSessionId =
        named && committed && named === committed.contractSessionId
          ? named
          : (committed?.contractSessionId ?? computed?.contractSessionId ?? named ?? undefined);
      this.ensurePrimaryLaneAuthorityFromVerdict(participantId, verdict, owner, input.source);
      Object.assign(fields, {
        lineageId: lineageId ?? undefined,
        generation: epoch ?? undefined,
        epoch: epoch ?? undefined,
        contractSessionId,
        baselineAuthorityKey: committed?.authorityKey ?? computed?.baselineAuthorityKey ?? given.baselineAuthorityKey,
        activeLaneId: committed?.activeLaneId ?? computed?.activeLaneId ?? given.activeLaneId,
        expectedPhase: committed?.expectedPhase ?? computed?.expectedPhase ?? given.expectedPhase,
        authorityOwnerId: owner,
        useCase: given.useCase ?? verdict.useCase ?? undefined,
        currentBaseline: given.currentBaseline ?? verdict.currentBaseline,
        targetBaseline: given.targetBaseline ?? verdict.targetBaseline ?? undefined,
        teacherShareSessionId: given.teacherShareSessionId,
      });
    }

    const record: Partial<NegotiationMetadata> = {
      negotiationId: given.negotiationId,
      phase: given.phase ?? (input.sdp ? phaseOfSdp(input.sdp) : 'REALTIME'),
      lineageId: fields.lineageId ?? given.lineageId,
      generation: fields.generation ?? given.generation,
      offerVersion: given.offerVersion,
      inReplyTo: given.inReplyTo,
      intent: given.intent,
      peerRole: given.peerRole,
      contract: CONTRACTS[contract].wire,
      contractSessionId: fields.contractSessionId,
      baselineAuthorityKey: fields.baselineAuthorityKey,
      activeLaneId: fields.activeLaneId,
      authorityOwnerId: fields.authorityOwnerId,
      expectedPhase: fields.expectedPhase,
      useCase: fields.useCase,
      currentBaseline: fields.currentBaseline,
      targetBaseline: fields.targetBaseline,
      epoch: fields.epoch,
      teacherShareSessionId: fields.teacherShareSessionId,
      producerId: given.producerId,
    };
    for (const key of Object.keys(record) as (keyof NegotiationMetadata)[]) {
      if (record[key] === undefined) delete record[key];
    }
    const metadataDeps = this.deps.metadataDeps ?? defaultMetadataDeps;
    if (input.sdp) return buildNegotiationMetadata({ ...record, sdp: input.sdp }, metadataDeps);
    const negotiationId = record.negotiationId || metadataDeps.randomId();
    return {
      ...record,
      version: METADATA_VERSION,
      negotiationId,
      lineageId: record.lineageId || negotiationId,
      phase: record.phase ?? 'REALTIME',
      mlineMap: [],
      timestamp: new Date(metadataDeps.now()).toISOString(),
    };
  }

  // ---- observation

  observeLocalOffer(peerKey: string, participantId: string, metadata: Partial<NegotiationMetadata>, source: string) {
    this.observations.set(peerKey, { direction: 'local', participantId, metadata, at: this.deps.now(), source });
  }

  observeRemoteOffer(peerKey: string, participantId: string, metadata: Partial<NegotiationMetadata>, source: string) {
    this.observations.set(peerKey, { direction: 'remote', participantId, metadata, at: this.deps.now(), source });
  }

  // The answer a participant sent to the teacher's offer on `peerKey`, once it was applied.
  observeRemoteAnswer(peerKey: string, participantId: string, metadata: Partial<NegotiationMetadata>, source: string) {
    this.answers.set(peerKey, { direction: 'remote', participantId, metadata, at: this.deps.now(), source });
  }

  getObservation = (peerKey: string) => this.observations.get(peerKey) ?? null;
  getObservedAnswer = (peerKey: string) => this.answers.get(peerKey) ?? null;

  clearObservations(participantId?: string): void {
    for (const map of [this.observations, this.answers]) {
      for (const [key, observation] of [...map]) {
        if (participantId === undefined || observation.participantId === participantId) map.delete(key);
      }
    }
  }

  // ---- clean-up

  applyCleanupPolicy(participantId: string, input: CleanupPolicyInput): CleanupPolicyResult {
    const forced = !!(input.terminal || input.fullReset || input.identityReplaced);
    const result: CleanupPolicyResult = { primaryCleared: false, shareCleared: false, baselineCleared: false };
    if (input.clearPrimary !== false) {
      const expected = text(input.expectedPrimaryContractSessionId);
      const lane = this.primaryLanes.get(participantId);
      if (forced || !expected || lane?.contractSessionId === expected) {
        result.primaryCleared = this.primaryLanes.delete(participantId);
      } else {
        this.log('CLEANUP_POLICY_PRIMARY_SKIPPED', {
          participantId,
          reason: input.reason,
          expected,
          current: lane?.contractSessionId ?? null,
        });
      }
    }
    if (input.clearShare !== false) {
      const expected = text(input.expectedShareContractSessionId);
      const current =
        this.shareSessions.get(participantId)?.contractSessionId ??
        this.shareLanes.get(participantId)?.contractSessionId;
      if (forced || !expected || current === expected) {
        result.shareCleared =
          this.shareLanes.has(participantId) ||
          this.shareSessions.has(participantId) ||
          !!this.records.get(participantId);
        this.clearTeacherShareScopedState(participantId);
      } else {
        this.log('CLEANUP_POLICY_SHARE_SKIPPED', {
          participantId,
          reason: input.reason,
          expected,
          current: current ?? null,
        });
      }
    }
    if (input.clearBaseline || forced || input.explicitSupersede) {
      this.recvIngress.delete(participantId);
      result.baselineCleared = this.baselines.delete(participantId);
      this.runtimeOwners.delete(participantId);
    }
    return result;
  }

  clearContractSessionAuthority(
    participantId: string,
    input: Omit<CleanupPolicyInput, 'explicitSupersede'>,
  ): CleanupPolicyResult {
    const clearBaseline = input.clearBaseline === true;
    return this.applyCleanupPolicy(participantId, {
      ...input,
      clearBaseline,
      clearPrimary: input.clearPrimary ?? true,
      clearShare: input.clearShare ?? true,
      explicitSupersede: clearBaseline,
    });
  }

  clearAll(reason = 'clear_all'): void {
    for (const participantId of this.getTrackedParticipantIds()) {
      this.applyCleanupPolicy(participantId, { reason, terminal: true });
    }
    this.rememberedShareKeys.clear();
    this.clearObservations();
  }

  getOwnershipSnapshot(participantId: string): OwnershipSnapshot {
    const baseline = this.baselines.get(participantId);
    const lane = this.primaryLanes.get(participantId);
    const ingress = this.recvIngress.get(participantId);
    const share = this.shareSessions.get(participantId);
    return {
      baselineAuthorityKey: baseline?.authorityKey ?? null,
      baselineContractSessionId: baseline?.contractSessionId ?? null,
      activeLaneId: lane?.activeLaneId ?? null,
      activeRuntimeScope: lane?.runtimeScope ?? null,
      activeContractSessionId: lane?.contractSessionId ?? null,
      recvLaneId: ingress?.activeLaneId ?? null,
      recvRuntimeScope: ingress?.runtimeScope ?? null,
      recvContractSessionId: ingress?.contractSessionId ?? null,
      teacherShareSessionId: share?.teacherShareSessionId ?? null,
      teacherShareContractSessionId: share?.contractSessionId ?? null,
    };
  }

  previewOwnershipScopedCleanup(participantId: string, input: OwnershipCleanupInput): OwnershipCleanupPlan {
    const snapshot = this.getOwnershipSnapshot(participantId);
    const expectation = input.expectation ?? null;
    const scope = text(input.runtimeScope) ?? text(expectation?.runtimeScope) ?? null;
    const reasons: string[] = [];
    const expectedKey = text(expectation?.baselineAuthorityKey);
    const expectedSession = text(expectation?.contractSessionId);
    const expectedLane = text(expectation?.activeLaneId);

    const baselineMatch = !expectedKey || expectedKey === snapshot.baselineAuthorityKey;
    if (!baselineMatch) reasons.push('baselineAuthorityKey_mismatch');

    let primaryMatch = false;
    let recvMatch = false;
    if (scope === 'share' || scope === 'all') {
      reasons.push('active_runtimeScope_mismatch', 'recv_runtimeScope_mismatch');
    } else {
      const wanted = scope ?? 'thumbnail';
      const check = (prefix: string, laneScope: string | null, session: string | null, laneId: string | null) => {
        let ok = true;
        if (laneScope !== wanted) {
          reasons.push(`${prefix}_runtimeScope_mismatch`);
          ok = false;
        }
        if (expectedSession && expectedSession !== session) {
          reasons.push(`${prefix}_contractSessionId_mismatch`);
          ok = false;
        }
        if (expectedLane && expectedLane !== laneId) {
          reasons.push(`${prefix}_laneId_mismatch`);
          ok = false;
        }
        return ok;
      };
      primaryMatch = check(
        'active',
        snapshot.activeRuntimeScope,
        snapshot.activeContractSessionId,
        snapshot.activeLaneId,
      );
      recvMatch = check('recv', snapshot.recvRuntimeScope, snapshot.recvContractSessionId, snapshot.recvLaneId);
    }
    let shareMatch = true;
    if (
      expectedSession &&
      snapshot.teacherShareContractSessionId &&
      expectedSession !== snapshot.teacherShareContractSessionId
    ) {
      shareMatch = false;
      reasons.push('share_contractSessionId_mismatch');
    }

    let primary: boolean;
    let recv: boolean;
    let share: boolean;
    if (scope === 'all') {
      primary = recv = share = baselineMatch;
    } else if (scope === 'share') {
      primary = recv = false;
      share = shareMatch && baselineMatch;
    } else {
      primary = primaryMatch && baselineMatch;
      recv = recvMatch && baselineMatch;
      share = false;
    }
    const anyExpectation = !!(
      expectation &&
      (expectedKey || expectedSession || expectedLane || text(expectation.runtimeScope))
    );
    if (anyExpectation && !primary && !recv && !share) {
      return {
        skipped: true,
        reasons,
        clearPrimary: false,
        clearRecv: false,
        clearShare: false,
        clearBaseline: false,
        clearRuntimeOwner: false,
      };
    }

    const plan: OwnershipCleanupPlan = {
      skipped: false,
      reasons,
      clearPrimary: false,
      clearRecv: false,
      clearShare: false,
      clearBaseline: false,
      clearRuntimeOwner: false,
    };
    if (input.semantic === 'residue-reset') {
      if (scope === 'share') plan.clearShare = share;
      else {
        plan.clearPrimary = primary;
        plan.clearRecv = recv;
      }
    } else if (input.semantic === 'thumbnail-cleanup' || input.semantic === 'realtime-cleanup') {
      plan.clearPrimary = primary;
      plan.clearRecv = recv;
    } else {
      const everything = scope === null || scope === 'all';
      plan.clearPrimary = everything || primary;
      plan.clearRecv = everything || recv;
      plan.clearShare = everything || share;
      plan.clearBaseline = !!input.clearBaseline && baselineMatch;
    }
    const owner = this.runtimeOwners.get(participantId);
    plan.clearRuntimeOwner =
      scope === null ||
      scope === 'all' ||
      (!!owner &&
        owner.runtimeScope === scope &&
        (!expectedKey || expectedKey === owner.baselineAuthorityKey) &&
        (!expectedSession || expectedSession === owner.contractSessionId) &&
        (!expectedLane || expectedLane === owner.activeLaneId));
    return plan;
  }

  applyOwnershipScopedCleanup(participantId: string, input: OwnershipCleanupInput): OwnershipCleanupPlan {
    const plan = this.previewOwnershipScopedCleanup(participantId, input);
    if (plan.skipped) {
      this.log('TEACHER_OWNERSHIP_CLEANUP_SKIPPED', {
        participantId,
        semantic: input.semantic,
        runtimeScope: input.runtimeScope ?? null,
        reasons: plan.reasons,
        source: input.source ?? null,
      });
      return plan;
    }
    if (plan.clearPrimary) this.primaryLanes.delete(participantId);
    if (plan.clearRecv) this.recvIngress.delete(participantId);
    if (plan.clearShare) this.clearTeacherShareScopedState(participantId);
    if (plan.clearBaseline) this.baselines.delete(participantId);
    if (plan.clearRuntimeOwner) this.runtimeOwners.delete(participantId);
    return plan;
  }

  // ---- snapshots

  getTrackedParticipantIds(): string[] {
    const ids = new Set<string>();
    for (const map of [
      this.baselines,
      this.primaryLanes,
      this.shareLanes,
      this.shareSessions,
      this.recvIngress,
      this.runtimeOwners,
    ] as Map<string, unknown>[]) {
      for (const id of map.keys()) ids.add(id);
    }
    return [...ids];
  }

  getCleanupSnapshot(participantId: string) {
    return {
      baseline: this.baselines.has(participantId),
      primaryLane: this.primaryLanes.has(participantId),
      shareLane: this.shareLanes.has(participantId),
      shareSession: this.shareSessions.has(participantId),
      recvIngress: this.recvIngress.has(participantId),
      runtimeOwner: this.runtimeOwners.has(participantId),
    };
  }

  getRuntimeSnapshot() {
    return this.getTrackedParticipantIds().map((participantId) => ({
      participantId,
      student: isStudentId(participantId),
      baseline: this.baselines.get(participantId)?.baseline.expectedOfferShape ?? null,
      primaryLane: this.primaryLanes.get(participantId)?.activeLaneId ?? null,
      shareLane: this.shareLanes.get(participantId)?.activeLaneId ?? null,
      runtimeOwner: this.runtimeOwners.get(participantId)?.runtimeScope ?? null,
    }));
  }
}
