// `shareNetworkFeedback`: turns the native broadcast's statistics into feedback for the classroom network budget
// (student count, loss, round trip and students whose video stopped). Single page thread.
import { realTimers } from '../http/timers';
import { classroomNetworkBudget, type ClassroomNetworkBudget } from './classroomNetworkBudget';
import { EntryTracker, summariseReceiveFailure, type ReceiveFailure } from './receiveFailure';

const SESSION_GRACE_MS = 30_000;
const REJOIN_SUPPRESSION_MS = 60_000;

export interface ShareExpectation {
  expectedStudentIds?: readonly string[];
  stalledStudentIds?: readonly string[];
}

type Stats = Record<string, unknown> | null | undefined;

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

// The statistics arrive with camelCase or snake_case keys.
export function pick(source: unknown, camel: string): unknown {
  if (!source || typeof source !== 'object') return undefined;
  const record = source as Record<string, unknown>;
  if (record[camel] !== undefined) return record[camel];
  return record[camel.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`)];
}

export function createShareNetworkFeedback(deps: { now(): number; budget: ClassroomNetworkBudget }) {
  let lastSampledAtMs: unknown = undefined;
  let sessionStartedAt: number | null = null;
  let suppressedUntil = 0;
  const entries = new EntryTracker();

  return {
    startSession(): void {
      sessionStartedAt = deps.now();
      lastSampledAtMs = undefined;
      entries.clear();
    },
    reset(): void {
      sessionStartedAt = null;
      lastSampledAtMs = undefined;
      suppressedUntil = 0;
      entries.clear();
    },
    suppressFailureForTeacherRejoin(): void {
      suppressedUntil = Math.max(suppressedUntil, deps.now() + REJOIN_SUPPRESSION_MS);
    },
    observe(stats: Stats, expectation?: ShareExpectation): void {
      const now = deps.now();
      const connectedRaw = pick(stats, 'connectedPeerCount');
      const connected = finite(connectedRaw) ? connectedRaw : 0;
      const expectedIds = [...new Set((expectation?.expectedStudentIds ?? []).map(String))];
      const students = Math.max(connected, expectedIds.length);
      if (students > 0) deps.budget.setShareState({ active: true, studentCount: students });

      let failure: ReceiveFailure | null = null;
      if (expectation) {
        entries.update(expectedIds, now);
        const inGrace = sessionStartedAt !== null && now - sessionStartedAt < SESSION_GRACE_MS;
        if (!inGrace && now >= suppressedUntil) {
          failure = summariseReceiveFailure({
            expectedIds,
            judgedIds: entries.judged(now),
            failingIds: (expectation.stalledStudentIds ?? []).map(String),
            anonymousFailingCount: pick(stats, 'weakPeerCount'),
            connectedCount: finite(connectedRaw) ? connectedRaw : undefined,
          });
        }
      }

      const summary = pick(stats, 'peerNetworkSummary');
      const sampledAt = pick(summary, 'sampledAtMs');
      if (sampledAt !== undefined && sampledAt !== null && sampledAt !== lastSampledAtMs) {
        lastSampledAtMs = sampledAt;
        const loss = pick(summary, 'lossPctMedian');
        const rtt = pick(summary, 'rttMsMedian');
        deps.budget.observe({
          source: 'share',
          lossPct: finite(loss) ? loss : null,
          rttMs: finite(rtt) ? rtt : null,
          failure,
        });
      } else if (failure) {
        deps.budget.observe({ source: 'share', failure });
      }
    },
  };
}

export type ShareNetworkFeedback = ReturnType<typeof createShareNetworkFeedback>;

export const shareNetworkFeedback: ShareNetworkFeedback = createShareNetworkFeedback({
  now: realTimers.now,
  budget: classroomNetworkBudget,
});
