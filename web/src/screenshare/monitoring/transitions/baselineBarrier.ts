// The baseline switch barrier of a monitoring transition: the teacher's receive context for the target baseline
// ("video" for realtime, "dc-only" for thumbnails) goes to the students, their acknowledgements are awaited, the
// realtime readiness is checked for "video", and the seed to commit is chosen. Page thread.
import type { Baseline } from '../../receive-context/descriptor';
import type { ReceiveSeed } from '../../receive-context/envelope';
import { selectCanonicalTransitionIngress, type TransitionIngress } from './ingress';

export const BARRIER_ACK_TIMEOUT_MS = 2_000;

/** What a dispatch of one student's receive context reports. */
export interface BarrierDispatch {
  studentId: string;
  status: string;
  requestId: string | null;
  lineageId: string | null;
  epoch: number | null;
}

export type AckResult = 'acknowledged' | 'timed-out' | 'skipped' | 'other';

export interface AckSplit {
  acknowledged: string[];
  timedOut: string[];
  other: string[];
}

/** How the monitoring screen reaches the students; on the desktop the WebRTC service supplies it. */
export interface TransitionTransport {
  dispatchTeacherReceiveContextForStudents?(
    ids: string[],
    context: string,
    options: { seed: ReceiveSeed },
  ): BarrierDispatch[];
  dispatchTeacherReceiveContextForStudent?(
    id: string,
    context: string,
    options: { seed: ReceiveSeed },
  ): BarrierDispatch;
  waitForTeacherReceiveContextAcks?(dispatches: BarrierDispatch[], options: { timeoutMs: number }): Promise<AckSplit>;
  waitForTeacherReceiveContextAck?(dispatch: BarrierDispatch, timeoutMs: number): Promise<boolean>;
  evaluateRealtimeBaselineReadiness?(
    ids: string[],
    options: { context: string; targetBaseline: Baseline; seed: ReceiveSeed },
  ): Promise<{ ready: string[]; blocked: string[] }> | { ready: string[]; blocked: string[] };
  setSiblingThumbnailEmitHold(input: { hold: boolean; focusedClientId: string | null; source: string }): void;
  requestQualityControlForAll(mode: string, options: Record<string, unknown>): void;
  requestQualityControl(studentId: string, mode: string, options: Record<string, unknown>): boolean;
}

/** The monitoring service's teacher receive seeds for a transition. */
export interface TransitionSeeds {
  prepare(target: Baseline, reason: string): ReceiveSeed | null;
  // The seed to commit after the barrier, given the prepared one; null when none can be committed.
  forDispatchAfterBarrier(prepared: ReceiveSeed): ReceiveSeed | null;
}

export interface BarrierResult {
  targetBaseline: Baseline;
  preparedSeed: ReceiveSeed;
  committedSeed: ReceiveSeed;
  ingress: TransitionIngress;
  dispatches: BarrierDispatch[];
  results: Record<string, AckResult>;
  acknowledged: string[];
  pending: string[];
  blocked: string[];
  baselineReady: string[];
  baselineBlocked: string[];
}

export async function runBaselineSwitchBarrier(
  transport: TransitionTransport,
  seeds: TransitionSeeds,
  input: { context: string; targetBaseline: Baseline; studentIds: string[] },
): Promise<BarrierResult> {
  const { context, targetBaseline } = input;
  const prepared = seeds.prepare(targetBaseline, context);
  if (!prepared || prepared.targetBaseline !== targetBaseline) {
    throw new Error(`Teacher baseline prepared seed unavailable for ${targetBaseline}`);
  }
  selectCanonicalTransitionIngress(context, prepared);
  const ids = [...new Set(input.studentIds)];
  const dispatches = transport.dispatchTeacherReceiveContextForStudents
    ? transport.dispatchTeacherReceiveContextForStudents(ids, context, { seed: prepared })
    : ids.flatMap((id) => transport.dispatchTeacherReceiveContextForStudent?.(id, context, { seed: prepared }) ?? []);
  const results = await awaitAcks(transport, dispatches);
  const acknowledged = ids.filter((id) => results[id] === 'acknowledged');
  const pending = ids.filter((id) => results[id] === 'timed-out');
  const blocked = ids.filter((id) => results[id] !== 'acknowledged' && results[id] !== 'timed-out');
  let baselineReady = ids;
  let baselineBlocked: string[] = [];
  if (targetBaseline === 'video' && transport.evaluateRealtimeBaselineReadiness) {
    const readiness = await transport.evaluateRealtimeBaselineReadiness(ids, {
      context,
      targetBaseline,
      seed: prepared,
    });
    baselineReady = readiness.ready;
    baselineBlocked = readiness.blocked;
  }
  const committedSeed = seeds.forDispatchAfterBarrier(prepared) ?? prepared;
  return {
    targetBaseline,
    preparedSeed: prepared,
    committedSeed,
    ingress: selectCanonicalTransitionIngress(context, committedSeed),
    dispatches,
    results,
    acknowledged,
    pending,
    blocked,
    baselineReady,
    baselineBlocked,
  };
}

async function awaitAcks(transport: TransitionTransport, dispatches: BarrierDispatch[]) {
  const results: Record<string, AckResult> = {};
  const sent = dispatches.filter((d) => d.status === 'dispatched' || d.status === 'duplicate');
  for (const d of dispatches) if (!sent.includes(d)) results[d.studentId] = 'skipped';
  if (transport.waitForTeacherReceiveContextAcks) {
    const split = await transport.waitForTeacherReceiveContextAcks(sent, { timeoutMs: BARRIER_ACK_TIMEOUT_MS });
    for (const id of split.acknowledged) results[id] = 'acknowledged';
    for (const id of split.timedOut) results[id] = 'timed-out';
    for (const id of split.other) results[id] ??= 'other';
    return results;
  }
  const waits = sent.map(async (d) => {
    const acked = (await transport.waitForTeacherReceiveContextAck?.(d, BARRIER_ACK_TIMEOUT_MS)) ?? false;
    results[d.studentId] = acked ? 'acknowledged' : 'timed-out';
  });
  await Promise.all(waits);
  return results;
}
