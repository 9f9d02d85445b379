// `classroomNetworkBudget`: how many bits per second the teacher's share and each real-time student stream may use,
// from the network tier (fixed by the teacher or following feedback) and the number of students. Listeners hear
// of every change. Single page thread.
import { realTimers } from '../http/timers';
import { pageEventLog, type EventLog } from './networkLog';
import {
  EntryTracker,
  failureText,
  isSignificantFailure,
  summariseReceiveFailure,
  type ReceiveFailure,
} from './receiveFailure';
import { TierController, TIERS, type NetworkTier } from './tierController';

export type NetworkSelection = 'auto' | NetworkTier;

const CLASSROOM_BUDGET_BPS: Record<NetworkTier, number> = {
  low: 10_000_000,
  normal: 25_000_000,
  high: 50_000_000,
};
const REALTIME_CAP_BPS: Record<NetworkSelection, number> = {
  auto: 4_000_000,
  low: 1_500_000,
  normal: 2_500_000,
  high: 4_000_000,
};
const SHARE_CAP_BPS = 2_500_000;
const MIN_STUDENT_BPS = 300_000;

const FAILURE_LOG_GAP_MS = 30_000;
const FAILURE_GATE_KEYS = 256;

export interface NetworkSnapshot {
  selection: NetworkSelection;
  tier: NetworkTier;
  autoTier: NetworkTier;
  startTierReason: string | null;
  shareActive: boolean;
  shareStudentCount: number;
  realtimeStudentCount: number;
  shareBitrateBps: number;
  realtimeBitrateBps: number;
  realtimeSelection: NetworkSelection;
  realtimeTier: NetworkTier;
}

export type BudgetListener = (snapshot: NetworkSnapshot, reason: string) => void;

export interface BudgetFeedback {
  source: string;
  lossPct?: number | null;
  rttMs?: number | null;
  failure?: ReceiveFailure | null;
}

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function perStudentBitrate(input: {
  tier: NetworkTier;
  studentCount: unknown;
  maxBps: number;
  budgetShare?: number;
}): number {
  const share = finite(input.budgetShare) ? Math.min(1, Math.max(0.1, input.budgetShare)) : 1;
  const students = finite(input.studentCount) ? Math.max(1, Math.floor(input.studentCount)) : 1;
  const fair = (CLASSROOM_BUDGET_BPS[input.tier] * share) / students;
  return Math.round(Math.min(input.maxBps, Math.max(MIN_STUDENT_BPS, fair)));
}

export function selectionForQualityMode(mode: unknown): NetworkSelection {
  if (mode === 'performance') return 'low';
  if (mode === 'balanced') return 'normal';
  if (mode === 'quality') return 'high';
  return 'auto';
}

const asSelection = (value: unknown): NetworkSelection =>
  value === 'auto' || TIERS.includes(value as NetworkTier) ? (value as NetworkSelection) : 'auto';

export interface BudgetDeps {
  now(): number;
  log: EventLog;
  warn(...args: unknown[]): void;
}

export function createClassroomNetworkBudget(deps: BudgetDeps) {
  let selection: NetworkSelection = 'auto';
  let realtimeSelection: NetworkSelection = 'auto';
  const controller = new TierController('normal');
  let startTierReason: string | null = null;
  let shareActive = false;
  let shareStudentCount = 0;
  let realtimeIds: string[] = [];
  const realtimeEntries = new EntryTracker();
  const failureGate = new Map<string, number>();
  const listeners = new Set<BudgetListener>();

  function buildSnapshot(): NetworkSnapshot {
    const tier = selection === 'auto' ? controller.tier : selection;
    const realtimeTier = realtimeSelection === 'auto' ? tier : realtimeSelection;
    const budgetShare = realtimeIds.length > 0 && shareActive ? 0.5 : 1;
    return {
      selection,
      tier,
      autoTier: controller.tier,
      startTierReason,
      shareActive,
      shareStudentCount,
      realtimeStudentCount: realtimeIds.length,
      shareBitrateBps: perStudentBitrate({ tier, studentCount: shareStudentCount, maxBps: SHARE_CAP_BPS, budgetShare }),
      realtimeBitrateBps: perStudentBitrate({
        tier: realtimeTier,
        studentCount: realtimeIds.length,
        maxBps: REALTIME_CAP_BPS[realtimeSelection],
        budgetShare,
      }),
      realtimeSelection,
      realtimeTier,
    };
  }

  let snapshot = buildSnapshot();

  const WATCHED: (keyof NetworkSnapshot)[] = [
    'tier',
    'shareBitrateBps',
    'realtimeBitrateBps',
    'shareActive',
    'realtimeStudentCount',
    'selection',
    'realtimeSelection',
  ];

  function update(reason: string, forced = false): void {
    const previous = snapshot;
    snapshot = buildSnapshot();
    if (!forced && WATCHED.every((key) => previous[key] === snapshot[key])) return;
    const state = { reason, ...snapshot };
    deps.log('warn', {
      module: 'ClassroomNetwork',
      eventCode: 'CLASSROOM_NETWORK_TIER_STATE',
      message: JSON.stringify(state),
      origin: 'js-network',
      sinks: { backend: 'none' },
      context: { extra: state },
    });
    for (const listener of [...listeners]) {
      try {
        listener(snapshot, reason);
      } catch (error) {
        deps.warn('[ClassroomNetwork] LISTENER_FAILED', reason, error instanceof Error ? error.message : String(error));
      }
    }
  }

  // One receive-failure log per source per 30 s; expired keys are forgotten, and never more than 256 are kept.
  function failureLogAllowed(source: string, now: number): boolean {
    const last = failureGate.get(source);
    if (last !== undefined && now - last < FAILURE_LOG_GAP_MS) return false;
    failureGate.delete(source);
    failureGate.set(source, now);
    if (failureGate.size > FAILURE_GATE_KEYS) {
      for (const [key, at] of failureGate) if (now - at >= FAILURE_LOG_GAP_MS) failureGate.delete(key);
      while (failureGate.size > FAILURE_GATE_KEYS) failureGate.delete(failureGate.keys().next().value as string);
    }
    return true;
  }

  return {
    getSnapshot: (): NetworkSnapshot => ({ ...snapshot }),
    subscribe(listener: BudgetListener): () => void {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    setSelection(next: NetworkSelection): void {
      selection = asSelection(next);
      update(`selection:${selection}`);
    },
    setRealtimeSelection(next: NetworkSelection): void {
      realtimeSelection = asSelection(next);
      update(`realtime-selection:${realtimeSelection}`);
    },
    setStartTier({ tier, reason }: { tier: NetworkTier; reason: string }): void {
      controller.reset(TIERS.includes(tier) ? tier : 'normal');
      startTierReason = reason;
      update(`start-tier:${reason}`, true);
    },
    hasStartTier: (): boolean => startTierReason !== null,
    setShareState({ active, studentCount }: { active: boolean; studentCount?: number }): void {
      shareActive = !!active;
      if (!shareActive) shareStudentCount = 0;
      else if (finite(studentCount)) shareStudentCount = Math.floor(studentCount);
      update(`share:${shareActive ? 'on' : 'off'}:${shareStudentCount}`);
    },
    setRealtimeStudents(ids: readonly string[]): void {
      const next = [...new Set(ids.map(String))].sort();
      const changed = next.length !== realtimeIds.length || next.some((id, i) => id !== realtimeIds[i]);
      realtimeIds = next;
      realtimeEntries.update(next, deps.now());
      update(`realtime:${next.length}`, changed);
    },
    getRealtimeStudentIds: (): string[] => [...realtimeIds],
    resetClassState(): void {
      realtimeEntries.clear();
      if (shareActive || shareStudentCount > 0 || realtimeIds.length > 0) {
        shareActive = false;
        shareStudentCount = 0;
        realtimeIds = [];
      }
      update('class-ended');
    },
    resolveRealtimeReceiveFailure(failingIds: readonly string[]): ReceiveFailure | null {
      return summariseReceiveFailure({
        expectedIds: realtimeIds,
        judgedIds: realtimeEntries.judged(deps.now()),
        failingIds,
      });
    },
    observe(feedback: BudgetFeedback): void {
      const now = deps.now();
      const failure = feedback.failure ?? null;
      if (isSignificantFailure(failure) && failureLogAllowed(feedback.source, now)) {
        const details = {
          source: feedback.source,
          fail: failureText(failure),
          lossPct: feedback.lossPct ?? null,
          rttMs: feedback.rttMs ?? null,
          selection,
          tier: snapshot.tier,
        };
        deps.log('warn', {
          module: 'ClassroomNetwork',
          eventCode: 'CLASSROOM_NETWORK_RECEIVE_FAILURE',
          message: JSON.stringify(details),
          origin: 'js-network',
          sinks: { backend: 'none' },
          context: { extra: details },
        });
      }
      // A tier the teacher fixed never moves by feedback.
      if (selection !== 'auto') return;
      const reason = controller.sample({ atMs: now, ...feedback, failure });
      if (reason) update(`feedback:${reason}`);
    },
  };
}

export type ClassroomNetworkBudget = ReturnType<typeof createClassroomNetworkBudget>;

export const classroomNetworkBudget: ClassroomNetworkBudget = createClassroomNetworkBudget({
  now: realTimers.now,
  log: pageEventLog,
  warn: (...args) => console.warn(...args),
});
