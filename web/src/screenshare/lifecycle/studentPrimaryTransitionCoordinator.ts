// `StudentPrimaryTransitionCoordinator`: one attempt record per participant for the moves of a student's picture
// between the thumbnail (surveillance) path and the direct realtime path. Several sources report progress at once
// (the teacher's own code, the native side's receipts, late acknowledgements of older attempts); each report is
// accepted only when it belongs to the current attempt and lane and moves the phase forward, so every attempt ends
// in exactly one terminal outcome. Single page thread; listeners run synchronously on every stored change.
import type { Timers } from '../../services/http/timers';

export const PHASES = [
  'surveillance-active',
  'transition-requested',
  'surveillance-quiesced',
  'executor-attached',
  'offer-created',
  'awaiting-answer',
  'answer-applied',
  'active',
  'fallback-active',
  'surveillance-restored',
  'failed-closed',
  'superseded',
] as const;
export type TransitionPhase = (typeof PHASES)[number];
export type TerminalOutcome = 'active' | 'fallback-active' | 'surveillance-restored' | 'failed-closed' | 'superseded';
export type AttemptKind = 'direct-primary' | 'surveillance-startup' | 'surveillance-restore';
export type AttemptLane = 'direct-primary-lane' | 'surveillance-receipt-lane';

const RANK = new Map<string, number>(PHASES.map((phase, rank) => [phase, rank]));
const TERMINAL = new Set<string>(['active', 'fallback-active', 'surveillance-restored', 'failed-closed', 'superseded']);
export const rankOf = (phase: string): number => RANK.get(phase) ?? -1;
export const isTerminalPhase = (phase: string): phase is TerminalOutcome => TERMINAL.has(phase);

export const PHASE_TIMEOUT_PREFIX = 'STUDENT_PRIMARY_PHASE_TIMEOUT:';
const DEFAULT_TAG = '[StudentPrimaryTransitionCoordinator]';

// The identity and report fields a record carries and a receipt or patch may set.
interface AttemptIdentity {
  teacherId: string | null;
  authorityKey: string | null;
  baselineAuthorityKey: string | null;
  baselineLineageId: string | null;
  baselineEpoch: number | null;
  expectedContract: string;
  expectedRoute: string;
  canonicalSource: string | null;
  baselineAuthorityId: string | null;
  contractSessionId: string | null;
  lineageId: string | null;
  epoch: number | null;
}

interface AttemptReport {
  detail: string | null;
  reason: string | null;
  offerSdp: string | null;
  nativePeerInstanceId: string | null;
  supersededByAttemptId: string | null;
}

export interface AttemptRecord extends AttemptIdentity, AttemptReport {
  attemptId: string;
  participantId: string;
  attemptKind: AttemptKind;
  phase: TransitionPhase;
  source: string;
  activeLane: AttemptLane;
  terminalOutcome: TerminalOutcome | null;
  receiptSeq: number;
  startedAt: number;
  updatedAt: number;
  startupCompletedAt: number | null;
  restoreCompletedAt: number | null;
  freshReceiptCommittedAt: number | null;
  answerAppliedAt: number | null;
  activeCommittedAt: number | null;
}

export type AttemptPatch = Partial<AttemptIdentity & AttemptReport>;

export interface BeginAttemptRequest extends AttemptPatch {
  attemptId: string;
  participantId: string;
  attemptKind?: AttemptKind;
  activeLane?: AttemptLane;
  skipRetireIfSameAuthority?: boolean;
}

export interface TransitionReceipt extends AttemptPatch {
  attemptId: string;
  participantId: string;
  phase: TransitionPhase;
  source?: string;
  eventLane?: AttemptLane;
  receiptSeq?: number;
  timestampMs?: number;
}

export interface ReceiptResult {
  accepted: boolean;
  duplicate: boolean;
  stale: boolean;
  record: AttemptRecord | null;
}

export interface ReportOptions {
  attemptId?: string;
  eventLane?: AttemptLane;
}

export interface AttemptFilter {
  attemptKind?: AttemptKind;
  expectedContract?: string;
  expectedRoute?: string;
  activeLane?: AttemptLane;
}

interface SupersededAttempt {
  participantId: string;
  teacherId: string | null;
  attemptKind: AttemptKind;
  activeLane: AttemptLane;
  at: number;
  successorAttemptId: string;
  reason: string | null;
}

export type CoordinatorListener = (participantId: string, record: AttemptRecord | null) => void;

export interface CoordinatorDeps {
  timers: Pick<Timers, 'now' | 'setTimeout' | 'clearTimeout'>;
  log: Pick<Console, 'info' | 'warn'>;
  tag?: string;
}

// Identifiers and epochs appear in logs only as whether they are set.
export const summarizeId = (value: string | null | undefined): string =>
  typeof value === 'string' && value !== '' ? `set(len:${value.length})` : 'missing';
export const summarizeEpoch = (value: number | null | undefined): string =>
  typeof value === 'number' ? 'present' : 'missing';

const IDENTITY_FIELDS = [
  'teacherId',
  'authorityKey',
  'baselineAuthorityKey',
  'baselineLineageId',
  'baselineEpoch',
  'expectedContract',
  'expectedRoute',
  'canonicalSource',
  'baselineAuthorityId',
  'contractSessionId',
  'lineageId',
  'epoch',
] as const;
const REPORT_FIELDS = ['detail', 'reason', 'offerSdp', 'nativePeerInstanceId', 'supersededByAttemptId'] as const;
const PATCH_FIELDS = [...IDENTITY_FIELDS, ...REPORT_FIELDS];
// A receipt whose value of one of these differs from the record's belongs to another fence.
const FENCE_FIELDS = ['baselineAuthorityKey', 'authorityKey', 'contractSessionId', 'lineageId', 'epoch'] as const;

const given = (value: unknown) => value !== undefined && value !== null && value !== '';

function pickPatch(source: AttemptPatch): AttemptPatch {
  const patch: Record<string, unknown> = {};
  for (const field of PATCH_FIELDS) if (source[field] !== undefined) patch[field] = source[field];
  return patch as AttemptPatch;
}

// Whether anything other than `updatedAt` differs.
function meaningfullyChanged(before: AttemptRecord, after: AttemptRecord): boolean {
  return (Object.keys(after) as (keyof AttemptRecord)[]).some(
    (field) => field !== 'updatedAt' && before[field] !== after[field],
  );
}

interface Fence {
  authorityKey: string | null;
  contractSessionId: string | null;
  lineageId: string | null;
  epoch: number | null;
}

const fenceOf = (request: AttemptPatch): Fence => ({
  authorityKey: request.baselineAuthorityKey || request.authorityKey || null,
  contractSessionId: request.contractSessionId ?? null,
  lineageId: request.lineageId ?? null,
  epoch: request.epoch ?? null,
});

function fenceMatches(fence: Fence, attempt: AttemptRecord): boolean {
  const attemptKey = attempt.baselineAuthorityKey || attempt.authorityKey;
  if (!fence.authorityKey || !attemptKey || fence.authorityKey !== attemptKey) return false;
  if (given(fence.contractSessionId) && fence.contractSessionId !== attempt.contractSessionId) return false;
  if (given(fence.lineageId) && fence.lineageId !== attempt.lineageId) return false;
  return !(typeof fence.epoch === 'number' && fence.epoch !== attempt.epoch);
}

interface PhaseWaiter {
  attemptId: string;
  phase: TransitionPhase;
  resolve(record: AttemptRecord): void;
}

export class StudentPrimaryTransitionCoordinator {
  private readonly records = new Map<string, AttemptRecord>();
  private readonly superseded = new Map<string, SupersededAttempt>();
  private readonly listeners = new Set<CoordinatorListener>();
  private readonly waiters = new Map<string, Set<PhaseWaiter>>();
  private readonly tag: string;

  constructor(private readonly deps: CoordinatorDeps) {
    this.tag = deps.tag ?? DEFAULT_TAG;
  }

  private now = () => this.deps.timers.now();

  private summary(record: AttemptRecord | null) {
    if (!record) return null;
    return {
      participantId: record.participantId,
      attemptId: summarizeId(record.attemptId),
      attemptKind: record.attemptKind,
      phase: record.phase,
      activeLane: record.activeLane,
      receiptSeq: record.receiptSeq,
      authorityKey: summarizeId(record.baselineAuthorityKey ?? record.authorityKey),
      contractSessionId: summarizeId(record.contractSessionId),
      lineageId: summarizeId(record.lineageId),
      epoch: summarizeEpoch(record.epoch),
    };
  }

  private store(record: AttemptRecord): AttemptRecord {
    this.records.set(record.participantId, record);
    this.announce(record.participantId, record);
    return record;
  }

  private announce(participantId: string, record: AttemptRecord | null): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(participantId, record);
      } catch (error) {
        this.deps.log.warn(`${this.tag} Transition listener failed`, String(error));
      }
    }
    if (!record) return;
    const waiting = this.waiters.get(participantId);
    for (const waiter of [...(waiting ?? [])]) {
      if (waiter.attemptId === record.attemptId && this.reached(record, waiter.phase)) waiter.resolve(record);
    }
  }

  // An attempt has reached a phase when it is in it, or has gone past it without ending elsewhere.
  private reached(record: AttemptRecord, phase: TransitionPhase): boolean {
    if (record.phase === phase) return true;
    if (isTerminalPhase(phase) || rankOf(record.phase) < rankOf(phase)) return false;
    return !isTerminalPhase(record.phase) || record.phase === 'active';
  }

  // ---- attempts

  beginAttempt(request: BeginAttemptRequest): AttemptRecord {
    const { participantId } = request;
    const current = this.records.get(participantId) ?? null;
    const fence = fenceOf(request);
    if (request.skipRetireIfSameAuthority && current && !current.terminalOutcome && fenceMatches(fence, current)) {
      this.deps.log.info(`${this.tag} BEGIN_ATTEMPT_DEDUPED_SAME_BASELINE_TOKEN`, {
        ...this.summary(current),
        requestedAttemptId: summarizeId(request.attemptId),
      });
      return current;
    }
    const now = this.now();
    if (current && !current.terminalOutcome) {
      const retired: AttemptRecord = {
        ...current,
        phase: 'superseded',
        terminalOutcome: 'superseded',
        supersededByAttemptId: request.attemptId,
        updatedAt: now,
      };
      this.superseded.set(current.attemptId, {
        participantId,
        teacherId: current.teacherId,
        attemptKind: current.attemptKind,
        activeLane: current.activeLane,
        at: now,
        successorAttemptId: request.attemptId,
        reason: request.reason ?? null,
      });
      this.deps.log.info(`${this.tag} Attempt superseded`, {
        ...this.summary(retired),
        successorAttemptId: summarizeId(request.attemptId),
      });
      this.store(retired);
    }
    const authorityKey = request.authorityKey ?? null;
    const lineageId = request.lineageId ?? null;
    const epoch = request.epoch ?? null;
    const record: AttemptRecord = {
      attemptId: request.attemptId,
      participantId,
      teacherId: request.teacherId ?? null,
      attemptKind: request.attemptKind ?? 'direct-primary',
      authorityKey,
      baselineAuthorityKey: request.baselineAuthorityKey ?? authorityKey,
      baselineLineageId: request.baselineLineageId ?? lineageId,
      baselineEpoch: request.baselineEpoch ?? epoch,
      expectedContract: request.expectedContract ?? 'student-uplink-primary',
      expectedRoute: request.expectedRoute ?? 'realtime',
      canonicalSource: request.canonicalSource ?? request.reason ?? null,
      baselineAuthorityId: request.baselineAuthorityId ?? null,
      contractSessionId: request.contractSessionId ?? null,
      lineageId,
      epoch,
      phase: 'transition-requested',
      source: 'begin-attempt',
      activeLane: request.activeLane ?? 'direct-primary-lane',
      terminalOutcome: null,
      receiptSeq: 0,
      startedAt: now,
      updatedAt: now,
      detail: request.detail ?? null,
      reason: request.reason ?? null,
      offerSdp: request.offerSdp ?? null,
      nativePeerInstanceId: request.nativePeerInstanceId ?? null,
      supersededByAttemptId: null,
      startupCompletedAt: null,
      restoreCompletedAt: null,
      freshReceiptCommittedAt: null,
      answerAppliedAt: null,
      activeCommittedAt: null,
    };
    this.deps.log.info(`${this.tag} Attempt begun`, this.summary(record));
    return this.store(record);
  }

  // Why a report naming `attemptId` on `lane` does not belong to `current`, or null when it does.
  private foreignReport(
    current: AttemptRecord,
    attemptId: string,
    lane: AttemptLane,
    what: string,
  ): 'attempt' | 'lane' | null {
    if (attemptId !== current.attemptId) {
      const earlier = this.superseded.get(attemptId);
      const skippedDirect =
        current.activeLane === 'surveillance-receipt-lane' &&
        lane === 'direct-primary-lane' &&
        (!earlier || (earlier.attemptKind === 'direct-primary' && earlier.successorAttemptId === current.attemptId));
      this.deps.log.info(
        `${this.tag} ${skippedDirect ? 'Superseded direct execution skipped' : 'Stale attempt report ignored'}`,
        { what, reportedAttemptId: summarizeId(attemptId), ...this.summary(current) },
      );
      return 'attempt';
    }
    if (lane !== current.activeLane) {
      this.deps.log.info(
        `${this.tag} ${
          lane === 'surveillance-receipt-lane'
            ? 'Stale surveillance acknowledgement ignored'
            : 'Superseded direct execution skipped'
        }`,
        { what, eventLane: lane, ...this.summary(current) },
      );
      return 'lane';
    }
    return null;
  }

  markPhase(
    participantId: string,
    phase: TransitionPhase,
    patch: AttemptPatch = {},
    options: ReportOptions = {},
  ): AttemptRecord | null {
    const current = this.records.get(participantId) ?? null;
    if (!current) return null;
    const lane = options.eventLane ?? current.activeLane;
    if (this.foreignReport(current, options.attemptId ?? current.attemptId, lane, `phase:${phase}`)) return current;
    if (current.terminalOutcome) return current;
    if (rankOf(phase) < rankOf(current.phase)) {
      this.deps.log.info(`${this.tag} Regressive phase report ignored`, {
        reportedPhase: phase,
        ...this.summary(current),
      });
      return current;
    }
    const next: AttemptRecord = { ...current, ...pickPatch(patch), phase, updatedAt: this.now() };
    if (isTerminalPhase(phase)) next.terminalOutcome = phase;
    return meaningfullyChanged(current, next) ? this.store(next) : current;
  }

  finalize(
    participantId: string,
    terminalOutcome: TerminalOutcome,
    patch: AttemptPatch = {},
    options: ReportOptions = {},
  ): AttemptRecord | null {
    return this.markPhase(participantId, terminalOutcome, patch, options);
  }

  // ---- receipts

  consumeReceipt(receipt: TransitionReceipt): ReceiptResult {
    const current = this.records.get(receipt.participantId) ?? null;
    const result = (verdict: 'accepted' | 'duplicate' | 'stale', record: AttemptRecord | null): ReceiptResult => ({
      accepted: verdict === 'accepted',
      duplicate: verdict === 'duplicate',
      stale: verdict === 'stale',
      record,
    });
    if (!current) return result('stale', null);
    const lane = receipt.eventLane ?? current.activeLane;
    if (this.foreignReport(current, receipt.attemptId, lane, `receipt:${receipt.phase}`)) {
      return result('stale', current);
    }
    const patch = pickPatch(receipt);
    const fields = Object.keys(patch) as (keyof AttemptPatch)[];
    if (receipt.phase === current.phase && fields.every((field) => patch[field] === current[field])) {
      return result('duplicate', current);
    }
    const foreign = FENCE_FIELDS.find((field) => given(patch[field]) && patch[field] !== current[field]);
    if (foreign) {
      this.deps.log.info(`${this.tag} Receipt of another fence ignored`, { field: foreign, ...this.summary(current) });
      return result('stale', current);
    }
    const seq = receipt.receiptSeq ?? current.receiptSeq + 1;
    if (seq < current.receiptSeq) return result('stale', current);
    if (seq === current.receiptSeq && receipt.phase === current.phase) return result('duplicate', current);
    if (rankOf(receipt.phase) < rankOf(current.phase)) {
      this.deps.log.info(`${this.tag} REGRESSIVE_RECEIPT_IGNORED`, {
        receiptPhase: receipt.phase,
        ...this.summary(current),
      });
      return result('stale', current);
    }
    if (current.terminalOutcome) return result('duplicate', current);

    const at = receipt.timestampMs ?? this.now();
    const next: AttemptRecord = {
      ...current,
      ...patch,
      phase: receipt.phase,
      source: receipt.source ?? 'native-receipt',
      activeLane: lane,
      receiptSeq: seq,
      updatedAt: at,
    };
    if (isTerminalPhase(receipt.phase)) next.terminalOutcome = receipt.phase;
    if (receipt.phase === 'active') {
      if (current.attemptKind === 'surveillance-startup') next.startupCompletedAt ??= at;
      next.activeCommittedAt ??= at;
    }
    if (receipt.phase === 'surveillance-restored' && current.attemptKind === 'surveillance-restore') {
      next.restoreCompletedAt ??= at;
      next.freshReceiptCommittedAt = at;
    }
    if (receipt.phase === 'answer-applied') next.answerAppliedAt ??= at;
    if (!meaningfullyChanged(current, next)) return result('duplicate', current);
    return result('accepted', this.store(next));
  }

  // A receipt of this page's own making for the current attempt, next in sequence.
  emitSyntheticReceipt(
    participantId: string,
    phase: TransitionPhase,
    patch: AttemptPatch & { eventLane?: AttemptLane } = {},
  ): ReceiptResult {
    const current = this.records.get(participantId);
    if (!current) return { accepted: false, duplicate: false, stale: true, record: null };
    const { eventLane, ...fields } = patch;
    return this.consumeReceipt({
      ...fields,
      attemptId: current.attemptId,
      participantId,
      teacherId: fields.teacherId ?? current.teacherId,
      phase,
      source: 'js-synthetic',
      eventLane: eventLane ?? current.activeLane,
      receiptSeq: current.receiptSeq + 1,
      timestampMs: this.now(),
    });
  }

  // ---- waiting and reading

  waitForPhase(
    participantId: string,
    attemptId: string,
    phase: TransitionPhase,
    timeoutMs: number,
  ): Promise<AttemptRecord> {
    const current = this.records.get(participantId);
    if (current && current.attemptId === attemptId && this.reached(current, phase)) return Promise.resolve(current);
    return new Promise((resolve, reject) => {
      const waiting = this.waiters.get(participantId) ?? new Set<PhaseWaiter>();
      this.waiters.set(participantId, waiting);
      const done = () => {
        this.deps.timers.clearTimeout(timer);
        waiting.delete(waiter);
        if (waiting.size === 0 && this.waiters.get(participantId) === waiting) this.waiters.delete(participantId);
      };
      const waiter: PhaseWaiter = {
        attemptId,
        phase,
        resolve: (record) => {
          done();
          resolve(record);
        },
      };
      const timer = this.deps.timers.setTimeout(() => {
        done();
        reject(new Error(`${PHASE_TIMEOUT_PREFIX}${phase}`));
      }, timeoutMs);
      waiting.add(waiter);
    });
  }

  getSnapshot(participantId: string): AttemptRecord | null {
    const record = this.records.get(participantId);
    return record ? { ...record } : null;
  }

  getActiveAttempt(participantId: string, filter: AttemptFilter = {}): AttemptRecord | null {
    const record = this.records.get(participantId);
    if (!record || record.terminalOutcome) return null;
    const differs = (Object.keys(filter) as (keyof AttemptFilter)[]).some(
      (field) => filter[field] !== undefined && filter[field] !== record[field],
    );
    return differs ? null : { ...record };
  }

  getSupersededAttempt(attemptId: string): SupersededAttempt | null {
    return this.superseded.get(attemptId) ?? null;
  }

  clearParticipant(participantId: string): void {
    const had = this.records.delete(participantId);
    for (const [attemptId, entry] of [...this.superseded]) {
      if (entry.participantId === participantId) this.superseded.delete(attemptId);
    }
    if (had) this.announce(participantId, null);
  }

  subscribe(listener: CoordinatorListener): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }
}
