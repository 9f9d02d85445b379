// Acknowledgements of the teacher's receive-context handshake as the teacher's service collects them. They only open
// barriers: a late or repeated acknowledgement carries no lifecycle authority, and a barrier that times out decides
// nothing either. Identical acknowledgement logs are written at most once per window. Page thread; time injected.

export const ACK_LOG_WINDOW_MS = 15_000;
const TAG = '[OrvelTeacherNegotiationAuthorityFacade]';

export interface CollectedAck {
  studentId: string;
  requestId: string;
  restoreAttemptId: string;
  lineageId: string;
  epoch: number;
  mode: string;
  reason: string;
  useCase: string;
  targetBaseline: string;
  baselineAuthorityKey: string;
  contractSessionId: string;
  activeLaneId: string;
  authorityOwnerId: string;
  expectedPhase: string;
  duplicate: boolean;
}

const text = (value: unknown, fallback = ''): string => (typeof value === 'string' && value !== '' ? value : fallback);

export function normalizeReceiveContextAck(studentId: string, raw: Record<string, unknown>): CollectedAck {
  return {
    studentId,
    requestId: text(raw.requestId),
    restoreAttemptId: text(raw.restoreAttemptId),
    lineageId: text(raw.lineageId),
    epoch: typeof raw.epoch === 'number' && Number.isFinite(raw.epoch) ? raw.epoch : 0,
    mode: text(raw.mode, 'surveillance'),
    reason: text(raw.reason, 'teacher_receive_context_barrier_ack'),
    useCase: text(raw.useCase, 'baseline-switch'),
    targetBaseline: text(raw.targetBaseline, text(raw.expectedOfferShape)),
    baselineAuthorityKey: text(raw.baselineAuthorityKey),
    contractSessionId: text(raw.contractSessionId),
    activeLaneId: text(raw.activeLaneId),
    authorityOwnerId: text(raw.authorityOwnerId),
    expectedPhase: text(raw.expectedPhase, 'SURVEILLANCE'),
    duplicate: raw.duplicate === true,
  };
}

export class ReceiveContextAckCollector {
  private readonly lastLogged = new Map<string, number>();
  private readonly latest = new Map<string, CollectedAck>();

  constructor(private readonly deps: { now(): number; log: Pick<Console, 'info' | 'warn'> }) {}

  collect(studentId: string, raw: Record<string, unknown>): CollectedAck {
    const ack = normalizeReceiveContextAck(studentId, raw);
    this.latest.set(studentId, ack);
    const signature = JSON.stringify([
      ack.studentId,
      ack.requestId,
      ack.restoreAttemptId,
      ack.lineageId,
      ack.epoch,
      ack.useCase,
      ack.targetBaseline,
      ack.duplicate,
    ]);
    const now = this.deps.now();
    const last = this.lastLogged.get(signature);
    if (last === undefined || now - last >= ACK_LOG_WINDOW_MS) {
      this.lastLogged.set(signature, now);
      this.deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_ACK_BARRIER`, { ...ack });
    }
    for (const [key, at] of this.lastLogged) if (now - at >= ACK_LOG_WINDOW_MS) this.lastLogged.delete(key);
    return ack;
  }

  latestFor = (studentId: string) => this.latest.get(studentId) ?? null;

  barrierTimedOut(studentId: string, requestId: string): void {
    this.deps.log.warn(`${TAG} TEACHER_RECEIVE_CONTEXT_TIMEOUT_BARRIER_ONLY`, {
      studentId,
      requestId,
      timeoutBehavior: 'no_lifecycle_authority',
    });
  }

  forget(studentId: string): void {
    this.latest.delete(studentId);
  }

  clear(): void {
    this.latest.clear();
    this.lastLogged.clear();
  }
}
