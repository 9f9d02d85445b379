// The teacher's receive baseline for one student and everything derived from it: the offer shape the student must
// send ("dc-only" thumbnails or "video"), the keys that name the authority, its lane and contract, the use case and
// the transition it asks of the student's lifecycle, and how an incoming authority compares with the current one.
// Pure; any thread.

export type Baseline = 'dc-only' | 'video';
export type UseCase = 'initial-attach' | 'reattach' | 'baseline-switch' | 'terminate';
export type TransitionKind = 'startup' | 'restore' | 'forward';
export type CompletionState = 'startup-complete' | 'restore-complete' | 'forward-complete';

const VIDEO_SHAPES = new Set(['video', 'video-capable', 'native-uplink']);
const USE_CASES = new Set<string>(['initial-attach', 'reattach', 'baseline-switch', 'terminate']);

export const normalizeBaseline = (shape: unknown): Baseline =>
  typeof shape === 'string' && VIDEO_SHAPES.has(shape) ? 'video' : 'dc-only';

// An absent current baseline stays absent: it is what makes an attach the first one.
export const normalizeOptionalBaseline = (shape: unknown): Baseline | null =>
  shape === null || shape === undefined || shape === '' ? null : normalizeBaseline(shape);

export const asUseCase = (value: unknown): UseCase | null =>
  typeof value === 'string' && USE_CASES.has(value) ? (value as UseCase) : null;

export interface AuthorityRoot {
  teacherId: string;
  lineageId: string;
  epoch: number;
}

export interface BaselineDescriptor {
  authorityOwnerId: string;
  lineageId: string;
  epoch: number;
  baselineAuthorityKey: string;
  contractSessionId: string;
  activeLaneSessionContract: 'student-uplink-primary' | 'teacher-stream-recv-assist';
  activeLaneId: string;
  route: 'direct' | 'surveillance';
  expectedPhase: 'REALTIME' | 'SURVEILLANCE';
  nativeOwnerTarget: 'expect-realtime' | 'quiesce-thumbnail';
  currentBaseline: Baseline | null;
  targetBaseline: Baseline;
  useCase: UseCase;
  expectedOfferShape: Baseline;
  transitionKind: TransitionKind | null;
  completionState: CompletionState | null;
}

export function isConsistentUseCase(useCase: UseCase, current: Baseline | null, target: Baseline): boolean {
  switch (useCase) {
    case 'initial-attach':
      return current === null;
    case 'reattach':
      return current === target;
    case 'baseline-switch':
      return current !== null && current !== target;
    case 'terminate':
      return true;
  }
}

export function inferUseCase(current: Baseline | null, target: Baseline): UseCase {
  if (current === null) return 'initial-attach';
  return current === target ? 'reattach' : 'baseline-switch';
}

// A use case handed in holds only while it fits the baselines; otherwise the baselines decide.
export function resolveUseCase(given: unknown, current: Baseline | null, target: Baseline): UseCase {
  const useCase = asUseCase(given);
  return useCase && isConsistentUseCase(useCase, current, target) ? useCase : inferUseCase(current, target);
}

const TRANSITIONS: Record<UseCase, [TransitionKind, CompletionState] | null> = {
  'initial-attach': ['startup', 'startup-complete'],
  reattach: ['restore', 'restore-complete'],
  'baseline-switch': ['forward', 'forward-complete'],
  terminate: null,
};

export const transitionKindOf = (useCase: UseCase): TransitionKind | null => TRANSITIONS[useCase]?.[0] ?? null;
export const completionStateOf = (useCase: UseCase): CompletionState | null => TRANSITIONS[useCase]?.[1] ?? null;

const identity = (root: AuthorityRoot) => `${root.teacherId}:${root.lineageId}:${root.epoch}`;

export const baselineAuthorityKeyOf = (root: AuthorityRoot, target: Baseline) =>
  `teacher-baseline:${identity(root)}:${target}`;

export interface DescriptorInput {
  root: AuthorityRoot;
  targetBaseline: unknown;
  // The descriptor committed before this one, if any.
  previous?: Pick<BaselineDescriptor, 'currentBaseline' | 'targetBaseline' | 'useCase'> | null;
  // Overrides the current baseline the previous descriptor implies (null: a fresh attach).
  currentBaseline?: unknown;
  useCase?: unknown;
}

export function buildBaselineDescriptor(input: DescriptorInput): BaselineDescriptor {
  const { root, previous } = input;
  const target = normalizeBaseline(input.targetBaseline);
  let current: Baseline | null = null;
  let given = input.useCase;
  if (input.currentBaseline !== undefined) {
    current = normalizeOptionalBaseline(input.currentBaseline);
  } else if (previous) {
    if (previous.targetBaseline !== target) {
      current = previous.targetBaseline;
    } else {
      // The same target again: the earlier transition still describes where the student comes from.
      current = previous.currentBaseline;
      given ??= previous.useCase;
    }
  }
  const useCase = resolveUseCase(given, current, target);
  const contract = target === 'video' ? 'student-uplink-primary' : 'teacher-stream-recv-assist';
  const direct = contract === 'student-uplink-primary';
  const transition = TRANSITIONS[useCase];
  return {
    authorityOwnerId: root.teacherId,
    lineageId: root.lineageId,
    epoch: root.epoch,
    baselineAuthorityKey: baselineAuthorityKeyOf(root, target),
    contractSessionId: `teacher-stream-recv-assist:${identity(root)}:${target}`,
    activeLaneSessionContract: contract,
    activeLaneId: `teacher-active-lane:${contract}:${identity(root)}`,
    route: direct ? 'direct' : 'surveillance',
    expectedPhase: target === 'video' ? 'REALTIME' : 'SURVEILLANCE',
    nativeOwnerTarget: direct ? 'expect-realtime' : 'quiesce-thumbnail',
    currentBaseline: current,
    targetBaseline: target,
    useCase,
    expectedOfferShape: target,
    transitionKind: transition?.[0] ?? null,
    completionState: transition?.[1] ?? null,
  };
}

export const commitAuthoritySourceOf = (route: BaselineDescriptor['route']) =>
  route === 'surveillance' ? 'teacher_baseline_commit_surveillance' : 'teacher_baseline_commit_direct';

export const surveillanceRestoreKeyOf = (baselineAuthorityKey: string) =>
  `surveillance-restore:${baselineAuthorityKey}`;
export const surveillanceStartupKeyOf = (baselineAuthorityKey: string) =>
  `surveillance-startup:${baselineAuthorityKey}`;

// ---- classification of an incoming authority against the current one of the same teacher

export type AuthorityClass = 'initial' | 'duplicate' | 'stale' | 'superseding';

export interface AuthorityClassification {
  result: AuthorityClass;
  reason: 'initial' | 'duplicate-authority-key' | 'older-epoch-authority' | 'superseding-authority-key';
}

interface AuthorityIdentity {
  baselineAuthorityKey: string;
  epoch: number;
}

export function classifyAuthority(
  current: AuthorityIdentity | null,
  incoming: AuthorityIdentity,
): AuthorityClassification {
  if (!current) return { result: 'initial', reason: 'initial' };
  if (current.baselineAuthorityKey === incoming.baselineAuthorityKey) {
    return { result: 'duplicate', reason: 'duplicate-authority-key' };
  }
  if (incoming.epoch < current.epoch) return { result: 'stale', reason: 'older-epoch-authority' };
  return { result: 'superseding', reason: 'superseding-authority-key' };
}
