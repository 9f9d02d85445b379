// What became of each attempt of the transition coordinator: its kind, when it began and every terminal outcome it
// was announced with (more than one would be a switch that ended twice). An attempt whose participant is cleared
// while it is open is marked cleared. Keeps the latest attempts only. Page thread.
import type { AttemptKind, StudentPrimaryTransitionCoordinator } from './studentPrimaryTransitionCoordinator';

export const LEDGER_LIMIT = 200;

export interface LedgerEntry {
  attemptId: string;
  participantId: string;
  teacherId: string | null;
  attemptKind: AttemptKind;
  startedAt: number;
  phase: string;
  outcomes: string[];
  cleared: boolean;
}

export class AttemptLedger {
  private readonly entries = new Map<string, LedgerEntry>();

  constructor(coordinator: Pick<StudentPrimaryTransitionCoordinator, 'subscribe'>) {
    coordinator.subscribe((participantId, record) => {
      if (!record) {
        for (const entry of this.entries.values())
          if (entry.participantId === participantId && entry.outcomes.length === 0) entry.cleared = true;
        return;
      }
      let entry = this.entries.get(record.attemptId);
      if (!entry) {
        entry = {
          attemptId: record.attemptId,
          participantId,
          teacherId: record.teacherId,
          attemptKind: record.attemptKind,
          startedAt: record.startedAt,
          phase: record.phase,
          outcomes: [],
          cleared: false,
        };
        this.entries.set(record.attemptId, entry);
        if (this.entries.size > LEDGER_LIMIT) this.entries.delete(this.entries.keys().next().value!);
      }
      entry.phase = record.phase;
      const last = entry.outcomes.at(-1) ?? null;
      if (record.terminalOutcome && record.terminalOutcome !== last) entry.outcomes.push(record.terminalOutcome);
    });
  }

  snapshot(): LedgerEntry[] {
    return [...this.entries.values()].map((entry) => ({ ...entry, outcomes: [...entry.outcomes] }));
  }
}
