// Scheduled rebuilds of a surveillance lane. Beginning a schedule cancels the passes of the previous one and moves
// the epoch on; each pass carries the epoch it was scheduled in, so a pass of an abandoned schedule does nothing.
import { realTimers, type Timers } from '../../services/http/timers';
import type { LaneStateSnapshot } from './laneRuntime';

export type RebuildDecision =
  'skip-stale-epoch' | 'restart' | 'skip-generation-mismatch' | 'rebuild' | 'skip-already-open';

export interface RebuildPassInput {
  passEpoch: number;
  currentEpoch: number;
  requestedGeneration: number;
  currentGeneration: number | null;
  force: boolean;
  laneOpen: boolean;
}

export function decideRebuild(input: RebuildPassInput): RebuildDecision {
  if (input.passEpoch !== input.currentEpoch) return 'skip-stale-epoch';
  if (input.currentGeneration === null) return 'restart';
  if (input.currentGeneration !== input.requestedGeneration) return 'skip-generation-mismatch';
  if (input.force || !input.laneOpen) return 'rebuild';
  return 'skip-already-open';
}

// Open at the requested generation with no offer authority held locally for it: nothing to rebuild.
export const isLaneEstablished = (
  snapshot: LaneStateSnapshot | null,
  requestedGeneration: number,
  holdsOfferAuthority: boolean,
): boolean => snapshot?.state === 'open' && snapshot.generation === requestedGeneration && !holdsOfferAuthority;

export interface RebuildLaneView {
  currentGeneration: number | null;
  laneOpen: boolean;
}

export class LaneRebuildScheduler {
  private epoch = 0;
  private readonly timers = new Set<unknown>();

  constructor(private readonly clock: Timers = realTimers) {}

  get currentEpoch(): number {
    return this.epoch;
  }

  begin(): number {
    this.cancel();
    return ++this.epoch;
  }

  // A pass after `delayMs` that reads the lane then and hands its decision to `run`.
  schedule(
    delayMs: number,
    request: { generation: number; force?: boolean },
    read: () => RebuildLaneView,
    run: (decision: RebuildDecision) => void,
  ): void {
    const passEpoch = this.epoch;
    const handle = this.clock.setTimeout(() => {
      this.timers.delete(handle);
      const view = read();
      run(
        decideRebuild({
          passEpoch,
          currentEpoch: this.epoch,
          requestedGeneration: request.generation,
          currentGeneration: view.currentGeneration,
          force: request.force === true,
          laneOpen: view.laneOpen,
        }),
      );
    }, delayMs);
    this.timers.add(handle);
  }

  cancel(): void {
    for (const handle of this.timers) this.clock.clearTimeout(handle);
    this.timers.clear();
  }
}
