// The three session contracts between a teacher and one student, how a request names one, and the verdict that
// decides which contract a negotiation belongs to, whether it is stale, and what each kind of ingress may do with it.
// Pure; any thread.
import { buildBaselineDescriptor, type Baseline, type BaselineDescriptor } from '../receive-context/descriptor';
import { isValidUseCase } from '../recovery/rules';

export type SessionContract = 'teacher-share' | 'student-uplink-primary' | 'teacher-stream-recv-assist';
export type Route = 'share' | 'direct' | 'surveillance';
export type LaneRoute = 'share' | 'direct' | 'assist';
export type OfferAuthority = 'teacher' | 'student';
export type TeacherRole = 'offerer' | 'answer-only';
export type RuntimeScope = 'realtime' | 'thumbnail' | 'share';
export type Role = 'teacher' | 'student';

export const SHARE_CONTRACT: SessionContract = 'teacher-share';
export const DIRECT_CONTRACT: SessionContract = 'student-uplink-primary';
export const ASSIST_CONTRACT: SessionContract = 'teacher-stream-recv-assist';

interface ContractRow {
  route: Route;
  offerAuthority: OfferAuthority;
  teacherRole: TeacherRole;
  // The name the contract carries in negotiation metadata.
  wire: string;
}

export const CONTRACTS: Record<SessionContract, ContractRow> = {
  'teacher-share': {
    route: 'share',
    offerAuthority: 'teacher',
    teacherRole: 'offerer',
    wire: 'teacher-broadcast-primary',
  },
  'student-uplink-primary': {
    route: 'direct',
    offerAuthority: 'student',
    teacherRole: 'answer-only',
    wire: 'student-uplink-primary',
  },
  'teacher-stream-recv-assist': {
    route: 'surveillance',
    offerAuthority: 'student',
    teacherRole: 'answer-only',
    wire: 'teacher-stream-recv-assist',
  },
};

export const laneRouteOf = (route: Route): LaneRoute => (route === 'surveillance' ? 'assist' : route);
export const routeOfLane = (route: LaneRoute | string): Route =>
  route === 'assist' ? 'surveillance' : (route as Route);

export function normalizeContract(value: unknown): SessionContract | null {
  switch (value) {
    case 'teacher-share':
    case 'teacher-broadcast-primary':
      return SHARE_CONTRACT;
    case 'student-uplink-primary':
      return DIRECT_CONTRACT;
    case 'teacher-stream-recv-assist':
      return ASSIST_CONTRACT;
    default:
      return null;
  }
}

// Older requests name their contract only through their intent or peer role.
export function signalAliasContract(intent: unknown, peerRole: unknown): SessionContract | null {
  if (intent === 'teacher-surveillance-recv-assist' || intent === 'teacher-stream-recv-assist') return ASSIST_CONTRACT;
  if (intent === 'student-uplink-primary' || intent === 'realtime-native-uplink') return DIRECT_CONTRACT;
  if (peerRole === 'teacher-requesting-student-surveillance-uplink') return ASSIST_CONTRACT;
  return null;
}

export const contractOfBaseline = (baseline: Baseline): SessionContract =>
  baseline === 'video' ? DIRECT_CONTRACT : ASSIST_CONTRACT;
export const runtimeScopeOfBaseline = (baseline: Baseline): RuntimeScope =>
  baseline === 'video' ? 'realtime' : 'thumbnail';

// The committed baseline of one student: what the teacher expects it to send.
export interface BaselineRecord {
  expectedOfferShape: Baseline;
  lineageId: string | null;
  epoch: number | null;
  currentBaseline?: Baseline | null;
  targetBaseline?: Baseline | null;
  useCase?: string | null;
  transitionKind?: string | null;
}

// The baseline tuple (keys, lane, phase) of a teacher's baseline; none without an owner, lineage and epoch.
export function baselineTupleOf(ownerId: string | null, baseline: BaselineRecord | null): BaselineDescriptor | null {
  if (!ownerId || !baseline || !baseline.lineageId || typeof baseline.epoch !== 'number') return null;
  return buildBaselineDescriptor({
    root: { teacherId: ownerId, lineageId: baseline.lineageId, epoch: baseline.epoch },
    targetBaseline: baseline.expectedOfferShape,
  });
}

// ---- the verdict

export type UseCaseName = 'initial-attach' | 'reattach' | 'baseline-switch';
export type AttemptKind = 'startup' | 'restore';

export interface VerdictInput {
  ownRole: Role;
  peerRole: Role;
  ownerId: string | null;
  baseline: BaselineRecord | null;
  requestedContract?: unknown;
  requestIntent?: unknown;
  requestPeerRole?: unknown;
  // Off: a request that names no contract derives none from its intent or peer role.
  signalFallback?: boolean;
  contractSessionId?: string | null;
  teacherShareSessionId?: string | null;
  lineageId?: string | null;
  generation?: number | null;
  // The committed and active session ids, by route.
  activeSessions?: Partial<Record<Route, string | null>>;
  recvIngressSessionId?: string | null;
  recvIngressExpectedPhase?: string | null;
  teacherShareAdmitted?: boolean | null;
  surveillanceAttemptKind?: AttemptKind | null;
  restoreBaselineAligned?: boolean;
  startupWithoutAdmissionForbidden?: boolean;
  baselineAuthorityKey?: string | null;
  activeLaneId?: string | null;
  expectedPhase?: string | null;
  lifecycle?: {
    currentBaseline?: unknown;
    targetBaseline?: unknown;
    useCase?: unknown;
    transitionKind?: unknown;
  } | null;
}

export interface AllowedIngress {
  requestOffer: 'invalidate-stale' | 'surveillance-only' | 'allow';
  reverseRequestOffer: 'deny' | 'allow';
  localOffer: 'allow' | 'deny';
  rememberLocalOffer: 'allow' | 'deny';
  surveillanceStartup: 'allow' | 'deny';
  surveillanceRestart: 'allow' | 'deny';
  nativeOwner: 'quiesce' | 'allow';
  nativeRearm: 'quiesce' | 'allow';
  nativeEmit: 'quiesce' | 'allow';
}

export interface ContractVerdict {
  sessionContract: SessionContract;
  offerAuthority: OfferAuthority;
  teacherRole: TeacherRole;
  route: Route;
  requestedRoute: Route | null;
  invalidationRoute: Route | null;
  baseline: Baseline | null;
  allowedIngress: AllowedIngress;
  staleFenceKey: string;
  incomingFenceKey: string | null;
  baselineAuthorityKey: string | null;
  baselineContractSessionId: string | null;
  activeLaneId: string | null;
  expectedPhase: string | null;
  currentBaseline: Baseline | null;
  targetBaseline: Baseline | null;
  useCase: UseCaseName | null;
  transitionKind: string | null;
  requestedContract: SessionContract | null;
  stale: boolean;
  staleReasons: string[];
}

const asBaseline = (value: unknown): Baseline | null => (value === 'video' || value === 'dc-only' ? value : null);
const asUseCaseName = (value: unknown): UseCaseName | null => (isValidUseCase(value) ? value : null);
const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

const TRANSITION_USE_CASE: Record<string, UseCaseName> = {
  startup: 'initial-attach',
  restore: 'reattach',
  forward: 'baseline-switch',
};

export const fenceKeyOf = (contract: unknown, lineage: unknown, epoch: unknown, session: unknown): string =>
  [
    `contract:${text(contract) ?? 'none'}`,
    `lineage:${text(lineage) ?? 'none'}`,
    `epoch:${typeof epoch === 'number' ? epoch : 'none'}`,
    `session:${text(session) ?? 'none'}`,
  ].join('|');

export function resolveContractVerdict(input: VerdictInput): ContractVerdict {
  const baseline = input.baseline;
  const shape = baseline?.expectedOfferShape ?? null;
  const baselineContract = shape ? contractOfBaseline(shape) : null;
  const tuple = baselineTupleOf(input.ownerId, baseline);

  // 1. Baseline-bound: a teacher talking to a student under some baseline authority.
  const baselineBound =
    input.ownRole === 'teacher' &&
    input.peerRole === 'student' &&
    (baseline !== null || text(input.baselineAuthorityKey) !== null || text(input.contractSessionId) !== null);

  // 2. The requested contract.
  const explicit = normalizeContract(input.requestedContract);
  const alias = signalAliasContract(input.requestIntent, input.requestPeerRole);
  let requested: SessionContract | null;
  if (baselineBound) requested = explicit ?? baselineContract;
  else requested = explicit ?? (input.signalFallback === false ? null : alias);

  // 3. The session contract.
  const admitted = input.teacherShareAdmitted;
  let contract: SessionContract;
  if (requested === SHARE_CONTRACT && admitted === true) contract = SHARE_CONTRACT;
  else if (baselineContract) contract = baselineContract;
  else if (requested === SHARE_CONTRACT && admitted !== false) contract = SHARE_CONTRACT;
  else contract = requested ?? ASSIST_CONTRACT;
  const row = CONTRACTS[contract];

  // 4. Routes.
  const requestedRoute = requested ? CONTRACTS[requested].route : null;
  const route = row.route;

  // 5. Use case and attempt kind.
  const lifecycle = input.lifecycle ?? {};
  const currentBaseline = asBaseline(lifecycle.currentBaseline);
  const targetBaseline = asBaseline(lifecycle.targetBaseline);
  const transitionKind = text(lifecycle.transitionKind);
  let useCase = asUseCaseName(lifecycle.useCase);
  if (!useCase && targetBaseline) {
    useCase =
      currentBaseline === null ? 'initial-attach' : currentBaseline === targetBaseline ? 'reattach' : 'baseline-switch';
  }
  if (!useCase && !baselineBound) {
    if (input.surveillanceAttemptKind === 'restore') useCase = 'reattach';
    else if (input.surveillanceAttemptKind === 'startup') useCase = 'initial-attach';
    else if (transitionKind && TRANSITION_USE_CASE[transitionKind]) useCase = TRANSITION_USE_CASE[transitionKind];
  }
  const attemptKind: AttemptKind | null =
    input.surveillanceAttemptKind ?? (useCase === 'reattach' ? 'restore' : useCase ? 'startup' : null);

  // 6. The baseline tuple.
  const descriptorRequired = baselineBound && tuple === null;

  // 7. The two surveillance exceptions.
  const assist = contract === ASSIST_CONTRACT;
  const alignedRestore = assist && attemptKind === 'restore' && input.restoreBaselineAligned === true;
  const epochNumeric = typeof baseline?.epoch === 'number';
  const startupWithoutAdmission =
    assist &&
    attemptKind === 'startup' &&
    input.startupWithoutAdmissionForbidden !== true &&
    shape === 'dc-only' &&
    !!text(baseline?.lineageId) &&
    epochNumeric &&
    !descriptorRequired;
  const excepted = alignedRestore || startupWithoutAdmission;

  // 8. Stale reasons, in order.
  const reasons: string[] = [];
  const incomingSession = text(input.contractSessionId);
  const activeSession = text(input.activeSessions?.[route]);
  if (requested && requested !== contract) reasons.push(`contract_mismatch:${requested}->${contract}`);
  if (baselineBound && !explicit && alias && alias !== contract) {
    reasons.push(`baseline_bound_signal_alias_quarantined:${alias}->${contract}`);
  }
  if (descriptorRequired) reasons.push('baseline_authority_descriptor_required');
  if (requested === SHARE_CONTRACT && admitted === false) reasons.push('teacher_share_not_admitted');
  if (shape === 'video' && requested === ASSIST_CONTRACT) {
    reasons.push('stale_surveillance_request_offer_on_direct_baseline');
  }
  if (shape === 'dc-only' && requested === DIRECT_CONTRACT) {
    reasons.push('stale_direct_request_offer_on_surveillance_baseline');
  }
  if (activeSession && requested === contract && !incomingSession && !excepted)
    reasons.push('missing_contract_session');
  if (activeSession && incomingSession && activeSession !== incomingSession && !excepted) {
    reasons.push('session_mismatch');
  }
  const incomingKey = text(input.baselineAuthorityKey);
  if (incomingKey && tuple && incomingKey !== tuple.baselineAuthorityKey)
    reasons.push('baseline_authority_key_mismatch');
  if (contract === DIRECT_CONTRACT && tuple) {
    if (!incomingSession) reasons.push('missing_baseline_contract_session');
    else if (incomingSession !== tuple.contractSessionId) reasons.push('baseline_contract_session_mismatch');
  }
  const incomingLane = text(input.activeLaneId);
  const expectedLane = tuple?.activeLaneId ?? null;
  if (incomingLane && expectedLane && incomingLane !== expectedLane) reasons.push('active_lane_mismatch');
  if (assist && input.recvIngressExpectedPhase === 'REALTIME' && input.expectedPhase !== 'SURVEILLANCE') {
    reasons.push('teacher_recv_ingress_expects_realtime');
  }
  if (assist && attemptKind === 'restore' && !alignedRestore) {
    reasons.push('surveillance_restore_requires_baseline_aligned_authority');
  }
  if (assist && attemptKind) {
    if (!text(baseline?.lineageId)) reasons.push('baseline_lineage_required');
    if (!epochNumeric) reasons.push('baseline_epoch_required');
  }
  const incomingLineage = text(input.lineageId);
  const incomingEpoch = typeof input.generation === 'number' ? input.generation : null;
  if (baselineBound && incomingLineage && text(baseline?.lineageId) && incomingLineage !== baseline?.lineageId) {
    reasons.push('baseline_lineage_mismatch');
  }
  if (baselineBound && incomingEpoch !== null && epochNumeric && incomingEpoch !== baseline?.epoch) {
    reasons.push('baseline_epoch_mismatch');
  }
  if (assist && input.surveillanceAttemptKind && !useCase) reasons.push('use_case_required');
  if (useCase && attemptKind === 'startup' && useCase !== 'initial-attach' && useCase !== 'baseline-switch') {
    reasons.push(`use_case_mismatch:${useCase}->startup`);
  }
  if (useCase && attemptKind === 'restore' && useCase !== 'reattach')
    reasons.push(`use_case_mismatch:${useCase}->restore`);
  if (
    useCase &&
    transitionKind &&
    TRANSITION_USE_CASE[transitionKind] &&
    TRANSITION_USE_CASE[transitionKind] !== useCase
  ) {
    reasons.push(`use_case_transition_alias_mismatch:${useCase}<-${transitionKind}`);
  }
  const stale = reasons.length > 0;

  // 9. What each kind of ingress may do.
  const offerer = row.teacherRole === 'offerer';
  const quiesce = contract === DIRECT_CONTRACT ? 'quiesce' : 'allow';
  const allowedIngress: AllowedIngress = {
    requestOffer: stale ? 'invalidate-stale' : assist ? 'surveillance-only' : 'allow',
    reverseRequestOffer: stale || contract === SHARE_CONTRACT ? 'deny' : 'allow',
    localOffer: offerer ? 'allow' : 'deny',
    rememberLocalOffer: offerer ? 'allow' : 'deny',
    surveillanceStartup: assist && (!stale || startupWithoutAdmission) ? 'allow' : 'deny',
    surveillanceRestart: assist && !stale && (attemptKind !== 'restore' || alignedRestore) ? 'allow' : 'deny',
    nativeOwner: quiesce,
    nativeRearm: quiesce,
    nativeEmit: quiesce,
  };

  // 10. The verdict.
  const baselineLineage = baseline?.lineageId ?? null;
  const baselineEpoch = baseline?.epoch ?? null;
  return {
    sessionContract: contract,
    offerAuthority: row.offerAuthority,
    teacherRole: row.teacherRole,
    route,
    requestedRoute,
    invalidationRoute: stale ? requestedRoute : route,
    baseline: shape,
    allowedIngress,
    staleFenceKey: fenceKeyOf(contract, baselineLineage, baselineEpoch, activeSession),
    incomingFenceKey: requested ? fenceKeyOf(requested, baselineLineage, baselineEpoch, incomingSession) : null,
    baselineAuthorityKey: tuple?.baselineAuthorityKey ?? null,
    baselineContractSessionId: tuple?.contractSessionId ?? null,
    activeLaneId: tuple?.activeLaneId ?? incomingLane,
    expectedPhase: tuple?.expectedPhase ?? text(input.expectedPhase),
    currentBaseline,
    targetBaseline,
    useCase,
    transitionKind,
    requestedContract: requested,
    stale,
    staleReasons: reasons,
  };
}
