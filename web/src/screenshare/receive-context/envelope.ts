// The receive-context records as they travel between a teacher and one student (handshakes of the WebRTC
// signalling message): the context itself, its acknowledgement, a student's request for one and a student's status.
// Building an envelope from a seed and reading one as received. Pure; any thread.
import {
  asUseCase,
  buildBaselineDescriptor,
  completionStateOf,
  normalizeBaseline,
  normalizeOptionalBaseline,
  surveillanceRestoreKeyOf,
  surveillanceStartupKeyOf,
  transitionKindOf,
  type Baseline,
  type BaselineDescriptor,
  type UseCase,
} from './descriptor';

export type ReentryIntent = 'normal' | 'teacher-rejoin' | 'fault-recovery' | 'permission-regained';
const REENTRY_INTENTS = new Set<string>(['normal', 'teacher-rejoin', 'fault-recovery', 'permission-regained']);

export const asReentryIntent = (value: unknown): ReentryIntent =>
  typeof value === 'string' && REENTRY_INTENTS.has(value) ? (value as ReentryIntent) : 'normal';

export interface TeacherReceiveContextEnvelope {
  subtype: 'teacher_receive_context';
  requestId: string;
  restoreAttemptId: string;
  studentId: string;
  sessionId: string;
  lineageId: string;
  epoch: number;
  useCase: UseCase;
  currentBaseline: Baseline | null;
  targetBaseline: Baseline;
  baselineAuthorityKey: string;
  contractSessionId: string;
  activeLaneId: string;
  expectedPhase: string;
  authorityOwnerId: string;
  reentryIntent: ReentryIntent;
  restartRequired: boolean;
  mode: 'surveillance' | 'realtime';
  expectedOfferShape: Baseline;
  reason: string;
}

export type TeacherReceiveContextAck = Omit<TeacherReceiveContextEnvelope, 'subtype'> & {
  subtype: 'teacher_receive_context_ack';
  duplicate: boolean;
};

export interface TeacherReceiveContextRequest {
  subtype: 'teacher_receive_context_request';
  requestId: string;
  studentId: string;
  sessionId: string;
  reason: string;
}

export interface TeacherReceiveContextStatus {
  subtype: 'teacher_receive_context_status';
  status: string;
  detail: string | null;
  nativeActiveOwnerState: string | null;
  requestId: string;
  lineageId: string;
  epoch: number;
}

// What the teacher's monitoring hands over for one student: who holds the authority, in which lineage and epoch, and
// which shape the student must offer.
export interface ReceiveSeed {
  teacherId: string;
  lineageId: string;
  epoch: number;
  targetBaseline: unknown;
  // Absent: no earlier baseline is known; a fresh participant's seed says null with "initial-attach".
  currentBaseline?: unknown;
  useCase?: unknown;
  reason?: string;
  reentryIntent?: ReentryIntent;
  restartRequired?: boolean;
}

export const defaultRequestId = (lineageId: string, epoch: number, studentId: string) =>
  `teacher-receive-context:${lineageId}:${epoch}:${studentId}`;

export interface EnvelopeInput {
  studentId: string;
  sessionId: string;
  seed: ReceiveSeed;
  requestId?: string;
  intent?: ReentryIntent;
  // The descriptor the teacher committed to this student before: a seed that names no current baseline comes from
  // its target (a switch) or repeats its transition; without one the seed is a fresh attach.
  previous?: Pick<BaselineDescriptor, 'currentBaseline' | 'targetBaseline' | 'useCase'> | null;
}

export function buildEnvelope(input: EnvelopeInput): TeacherReceiveContextEnvelope {
  const { seed, studentId } = input;
  const descriptor = buildBaselineDescriptor({
    root: { teacherId: seed.teacherId, lineageId: seed.lineageId, epoch: seed.epoch },
    targetBaseline: seed.targetBaseline,
    previous: input.previous ?? null,
    currentBaseline: seed.currentBaseline === undefined && !input.previous ? null : seed.currentBaseline,
    useCase: seed.useCase,
  });
  const requestId = input.requestId || defaultRequestId(seed.lineageId, seed.epoch, studentId);
  const key = descriptor.baselineAuthorityKey;
  return {
    subtype: 'teacher_receive_context',
    requestId,
    restoreAttemptId: descriptor.useCase === 'reattach' ? surveillanceRestoreKeyOf(key) : surveillanceStartupKeyOf(key),
    studentId,
    sessionId: input.sessionId,
    lineageId: descriptor.lineageId,
    epoch: descriptor.epoch,
    useCase: descriptor.useCase,
    currentBaseline: descriptor.currentBaseline,
    targetBaseline: descriptor.targetBaseline,
    baselineAuthorityKey: key,
    contractSessionId: descriptor.contractSessionId,
    activeLaneId: descriptor.activeLaneId,
    expectedPhase: descriptor.expectedPhase,
    authorityOwnerId: descriptor.authorityOwnerId,
    reentryIntent: input.intent ?? seed.reentryIntent ?? 'normal',
    restartRequired: seed.restartRequired === true,
    mode: descriptor.targetBaseline === 'video' ? 'realtime' : 'surveillance',
    expectedOfferShape: descriptor.expectedOfferShape,
    reason: seed.reason || 'teacher_receive_context',
  };
}

export function ackOf(context: Omit<TeacherReceiveContextEnvelope, 'subtype'>, duplicate: boolean) {
  const ack: TeacherReceiveContextAck = { ...context, subtype: 'teacher_receive_context_ack', duplicate };
  return ack;
}

const text = (value: unknown, fallback = ''): string => (typeof value === 'string' && value !== '' ? value : fallback);
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// A context (or its acknowledgement) as received: every field present, with the defaults a sender may leave out.
// `newRequestId` names a context that came without one.
export function normalizeContext(
  raw: Record<string, unknown>,
  newRequestId: () => string,
): Omit<TeacherReceiveContextEnvelope, 'subtype'> {
  return {
    requestId: text(raw.requestId) || newRequestId(),
    restoreAttemptId: text(raw.restoreAttemptId),
    studentId: text(raw.studentId),
    sessionId: text(raw.sessionId),
    lineageId: text(raw.lineageId),
    epoch: count(raw.epoch),
    useCase: asUseCase(raw.useCase) ?? 'baseline-switch',
    currentBaseline: normalizeOptionalBaseline(raw.currentBaseline),
    targetBaseline: normalizeBaseline(raw.targetBaseline),
    baselineAuthorityKey: text(raw.baselineAuthorityKey),
    contractSessionId: text(raw.contractSessionId),
    activeLaneId: text(raw.activeLaneId),
    expectedPhase: text(raw.expectedPhase, 'SURVEILLANCE'),
    authorityOwnerId: text(raw.authorityOwnerId),
    reentryIntent: asReentryIntent(raw.reentryIntent),
    restartRequired: raw.restartRequired === true,
    mode: raw.mode === 'realtime' ? 'realtime' : 'surveillance',
    expectedOfferShape: normalizeBaseline(raw.expectedOfferShape),
    reason: text(raw.reason, 'teacher_receive_context'),
  };
}

// The descriptor a received context carries, field for field; the lifecycle checks it against its own keys.
export function descriptorOfContext(context: Omit<TeacherReceiveContextEnvelope, 'subtype'>): BaselineDescriptor {
  const video = context.targetBaseline === 'video';
  return {
    authorityOwnerId: context.authorityOwnerId,
    lineageId: context.lineageId,
    epoch: context.epoch,
    baselineAuthorityKey: context.baselineAuthorityKey,
    contractSessionId: context.contractSessionId,
    activeLaneSessionContract: video ? 'student-uplink-primary' : 'teacher-stream-recv-assist',
    activeLaneId: context.activeLaneId,
    route: video ? 'direct' : 'surveillance',
    // Kept as received: a phase that does not fit the target is the mismatch the lifecycle reports.
    expectedPhase: context.expectedPhase as BaselineDescriptor['expectedPhase'],
    nativeOwnerTarget: video ? 'expect-realtime' : 'quiesce-thumbnail',
    currentBaseline: context.currentBaseline,
    targetBaseline: context.targetBaseline,
    useCase: context.useCase,
    expectedOfferShape: context.expectedOfferShape,
    transitionKind: transitionKindOf(context.useCase),
    completionState: completionStateOf(context.useCase),
  };
}
