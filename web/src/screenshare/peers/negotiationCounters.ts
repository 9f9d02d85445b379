// Process-wide negotiation counters: attempts by outcome, stale answers, m-line mismatches and recovery actions.
// Page thread.
import type { ValidateAnswerResult } from '../teacher-share/validateAnswer';

export type AttemptOutcome = 'success' | 'stale' | 'rejected';
export type MlineMismatchReason = 'mline-count-mismatch' | 'mline-id-mismatch';

export interface NegotiationCounterSnapshot {
  attempts: Record<AttemptOutcome, number>;
  staleAnswers: number;
  mlineMismatches: Record<MlineMismatchReason, number>;
  recoveryActions: number;
}

const empty = (): NegotiationCounterSnapshot => ({
  attempts: { success: 0, stale: 0, rejected: 0 },
  staleAnswers: 0,
  mlineMismatches: { 'mline-count-mismatch': 0, 'mline-id-mismatch': 0 },
  recoveryActions: 0,
});

export class NegotiationCounters {
  private counts = empty();

  recordAttempt(outcome: AttemptOutcome): void {
    this.counts.attempts[outcome] += 1;
    if (outcome === 'stale') this.counts.staleAnswers += 1;
  }

  recordMlineMismatch(reason: MlineMismatchReason): void {
    this.counts.mlineMismatches[reason] += 1;
  }

  recordRecoveryAction(): void {
    this.counts.recoveryActions += 1;
  }

  // One attempt per validated answer; a failed validation is logged.
  recordAnswerValidation(result: ValidateAnswerResult, log: Pick<Console, 'warn'> = console): void {
    const outcome: AttemptOutcome = result.ok ? 'success' : result.stale ? 'stale' : 'rejected';
    this.recordAttempt(outcome);
    if (!result.ok) log.warn('[NegotiationCounters] Answer validation failed:', result.reason, result.details);
  }

  snapshot(): NegotiationCounterSnapshot {
    return structuredClone(this.counts);
  }

  reset(): void {
    this.counts = empty();
  }
}

export const negotiationCounters = new NegotiationCounters();
