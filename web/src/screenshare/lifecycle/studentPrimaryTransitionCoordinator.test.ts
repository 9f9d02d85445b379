// The transition coordinator: receipts move an attempt forward only on its own attempt, lane and fence; a new
// fence supersedes, the same one is kept; late reports of a superseded attempt change nothing; milestone times are
// set once; waits resolve on the phase and reject with the time-out text.
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import {
  StudentPrimaryTransitionCoordinator,
  type AttemptRecord,
  type BeginAttemptRequest,
  type TransitionReceipt,
} from './studentPrimaryTransitionCoordinator';

const S = 'student-1';
const fence = { baselineAuthorityKey: 'key-1', contractSessionId: 'cs-1', lineageId: 'lin-1', epoch: 1 };

let timers: FakeTimers;
let logs: { line: string; details: unknown }[];
let changes: (AttemptRecord | null)[];
let coordinator: StudentPrimaryTransitionCoordinator;

const begin = (request: Partial<BeginAttemptRequest> = {}) =>
  coordinator.beginAttempt({ attemptId: 'a1', participantId: S, teacherId: 'teacher-1', ...fence, ...request });

const receipt = (phase: TransitionReceipt['phase'], extra: Partial<TransitionReceipt> = {}): TransitionReceipt => ({
  attemptId: 'a1',
  participantId: S,
  phase,
  ...extra,
});

const verdictOf = (result: { accepted: boolean; duplicate: boolean; stale: boolean }) =>
  result.accepted ? 'accepted' : result.duplicate ? 'duplicate' : result.stale ? 'stale' : 'none';

beforeEach(() => {
  timers = new FakeTimers();
  logs = [];
  changes = [];
  const log = (line: string, details: unknown) => void logs.push({ line, details });
  coordinator = new StudentPrimaryTransitionCoordinator({ timers, log: { info: log, warn: log } });
  coordinator.subscribe((_id, record) => void changes.push(record));
});

describe('consumeReceipt', () => {
  // [case, reports before the receipt, the receipt, verdict, phase afterwards]
  const rows: [string, () => void, TransitionReceipt, string, string | null][] = [
    ['no record', () => undefined, receipt('offer-created'), 'stale', null],
    [
      'another attempt id',
      () => begin(),
      receipt('offer-created', { attemptId: 'a0' }),
      'stale',
      'transition-requested',
    ],
    [
      'another lane',
      () => begin(),
      receipt('offer-created', { eventLane: 'surveillance-receipt-lane' }),
      'stale',
      'transition-requested',
    ],
    [
      'nothing would change',
      () => begin(),
      receipt('transition-requested', { ...fence }),
      'duplicate',
      'transition-requested',
    ],
    [
      'a fence field that differs',
      () => begin(),
      receipt('offer-created', { contractSessionId: 'cs-2' }),
      'stale',
      'transition-requested',
    ],
    [
      'a lower sequence',
      () => (begin(), coordinator.consumeReceipt(receipt('offer-created', { receiptSeq: 3 }))),
      receipt('awaiting-answer', { receiptSeq: 2 }),
      'stale',
      'offer-created',
    ],
    [
      'an equal sequence with the same phase',
      () => (begin(), coordinator.consumeReceipt(receipt('offer-created', { receiptSeq: 3 }))),
      receipt('offer-created', { receiptSeq: 3, detail: 'again' }),
      'duplicate',
      'offer-created',
    ],
    [
      '"offer-created" after "answer-applied"',
      () => (begin(), coordinator.consumeReceipt(receipt('answer-applied'))),
      receipt('offer-created', { receiptSeq: 5 }),
      'stale',
      'answer-applied',
    ],
    [
      'a terminal record',
      () => (begin(), coordinator.finalize(S, 'failed-closed')),
      receipt('superseded', { receiptSeq: 9 }),
      'duplicate',
      'failed-closed',
    ],
    ['a forward receipt', () => begin(), receipt('offer-created', { ...fence }), 'accepted', 'offer-created'],
  ];

  it.each(rows)('%s: %s', (_case, arrange, given, verdict, phase) => {
    arrange();
    const before = changes.length;
    const result = coordinator.consumeReceipt(given);
    expect(verdictOf(result)).toBe(verdict);
    expect(coordinator.getSnapshot(S)?.phase ?? null).toBe(phase);
    expect(changes.length - before).toBe(verdict === 'accepted' ? 1 : 0);
  });

  it('logs a regressive receipt and summarises identifiers', () => {
    begin();
    coordinator.consumeReceipt(receipt('answer-applied'));
    coordinator.consumeReceipt(receipt('offer-created', { receiptSeq: 5 }));
    const entry = logs.find((l) => l.line === '[StudentPrimaryTransitionCoordinator] REGRESSIVE_RECEIPT_IGNORED');
    expect(entry?.details).toMatchObject({
      receiptPhase: 'offer-created',
      authorityKey: 'set(len:5)',
      lineageId: 'set(len:5)',
      epoch: 'present',
    });
    expect(JSON.stringify(logs)).not.toContain('key-1');
  });

  it('sets each milestone time once, on the attempt kind it belongs to', () => {
    begin();
    const t0 = timers.now();
    expect(coordinator.consumeReceipt(receipt('answer-applied')).accepted).toBe(true);
    timers.advance(500);
    expect(coordinator.consumeReceipt(receipt('answer-applied', { detail: 'replayed', receiptSeq: 2 })).accepted).toBe(
      true,
    );
    timers.advance(500);
    expect(coordinator.consumeReceipt(receipt('active')).record).toMatchObject({
      answerAppliedAt: t0,
      activeCommittedAt: t0 + 1_000,
      startupCompletedAt: null,
      terminalOutcome: 'active',
      source: 'native-receipt',
    });

    coordinator.beginAttempt({ attemptId: 'b1', participantId: S, attemptKind: 'surveillance-startup', ...fence });
    const startup = coordinator.emitSyntheticReceipt(S, 'active');
    expect(startup.record).toMatchObject({ startupCompletedAt: t0 + 1_000, source: 'js-synthetic', receiptSeq: 1 });

    coordinator.beginAttempt({
      attemptId: 'c1',
      participantId: S,
      attemptKind: 'surveillance-restore',
      activeLane: 'surveillance-receipt-lane',
      ...fence,
    });
    timers.advance(250);
    expect(coordinator.emitSyntheticReceipt(S, 'surveillance-restored').record).toMatchObject({
      restoreCompletedAt: t0 + 1_250,
      freshReceiptCommittedAt: t0 + 1_250,
      activeCommittedAt: null,
      terminalOutcome: 'surveillance-restored',
    });
  });
});

describe('attempts', () => {
  it('keeps the attempt in force for a second begin with the same fence and skipRetireIfSameAuthority', () => {
    const first = begin();
    const again = begin({ attemptId: 'a2', skipRetireIfSameAuthority: true });
    expect(again.attemptId).toBe('a1');
    expect(coordinator.getSnapshot(S)).toEqual(first);
    expect(logs.map((l) => l.line)).toContain(
      '[StudentPrimaryTransitionCoordinator] BEGIN_ATTEMPT_DEDUPED_SAME_BASELINE_TOKEN',
    );
    // Without the flag, or with another epoch, the first attempt is retired.
    expect(begin({ attemptId: 'a3', epoch: 2, skipRetireIfSameAuthority: true }).attemptId).toBe('a3');
  });

  it('retires the attempt in force as "superseded" naming its successor', () => {
    begin();
    const next = begin({ attemptId: 'a2', baselineAuthorityKey: 'key-2' });
    const retired = changes.find((record) => record?.attemptId === 'a1' && record.phase === 'superseded');
    expect(retired).toMatchObject({ terminalOutcome: 'superseded', supersededByAttemptId: 'a2' });
    expect(next).toMatchObject({
      attemptId: 'a2',
      phase: 'transition-requested',
      receiptSeq: 0,
      source: 'begin-attempt',
    });
    expect(coordinator.getSupersededAttempt('a1')).toMatchObject({
      successorAttemptId: 'a2',
      attemptKind: 'direct-primary',
    });
    coordinator.clearParticipant(S);
    expect(coordinator.getSnapshot(S)).toBeNull();
    expect(coordinator.getSupersededAttempt('a1')).toBeNull();
  });

  it('ignores a late report of the superseded direct attempt once a surveillance restore began', () => {
    begin();
    coordinator.beginAttempt({
      attemptId: 'r1',
      participantId: S,
      attemptKind: 'surveillance-restore',
      activeLane: 'surveillance-receipt-lane',
      ...fence,
    });
    const restore = coordinator.getSnapshot(S);
    const count = changes.length;
    const direct = { attemptId: 'a1', eventLane: 'direct-primary-lane' } as const;
    expect(coordinator.markPhase(S, 'active', {}, direct)).toEqual(restore);
    expect(coordinator.finalize(S, 'failed-closed', {}, direct)).toEqual(restore);
    expect(verdictOf(coordinator.consumeReceipt(receipt('answer-applied', direct)))).toBe('stale');
    // Its own lane's report from the direct lane is no better.
    expect(coordinator.markPhase(S, 'surveillance-restored', {}, { eventLane: 'direct-primary-lane' })).toEqual(
      restore,
    );
    expect(changes.length).toBe(count);
    expect(logs.filter((l) => l.line.endsWith('Superseded direct execution skipped'))).toHaveLength(4);
  });

  it('markPhase stores only a meaningful forward change; getActiveAttempt filters', () => {
    begin();
    const count = changes.length;
    timers.advance(10);
    coordinator.markPhase(S, 'transition-requested');
    expect(changes.length).toBe(count);
    coordinator.markPhase(S, 'executor-attached', { detail: 'native' });
    expect(coordinator.getSnapshot(S)).toMatchObject({ phase: 'executor-attached', detail: 'native' });
    coordinator.markPhase(S, 'surveillance-quiesced');
    expect(coordinator.getSnapshot(S)?.phase).toBe('executor-attached');
    expect(coordinator.getActiveAttempt(S, { attemptKind: 'direct-primary' })?.attemptId).toBe('a1');
    expect(coordinator.getActiveAttempt(S, { activeLane: 'surveillance-receipt-lane' })).toBeNull();
    coordinator.finalize(S, 'fallback-active');
    expect(coordinator.getActiveAttempt(S)).toBeNull();
    expect(coordinator.getSnapshot(S)?.terminalOutcome).toBe('fallback-active');
  });
});

describe('waitForPhase', () => {
  it('resolves at once when reached, later on the receipt, and rejects with its text after the time-out', async () => {
    begin();
    coordinator.consumeReceipt(receipt('offer-created'));
    await expect(coordinator.waitForPhase(S, 'a1', 'offer-created', 1_000)).resolves.toMatchObject({
      phase: 'offer-created',
    });

    const later = coordinator.waitForPhase(S, 'a1', 'answer-applied', 1_000);
    timers.advance(400);
    coordinator.consumeReceipt(receipt('answer-applied'));
    await expect(later).resolves.toMatchObject({ phase: 'answer-applied' });

    const never = coordinator.waitForPhase(S, 'a1', 'surveillance-restored', 1_000);
    timers.advance(999);
    coordinator.consumeReceipt(receipt('active'));
    timers.advance(1);
    await expect(never).rejects.toThrow(new Error('STUDENT_PRIMARY_PHASE_TIMEOUT:surveillance-restored'));
  });
});
