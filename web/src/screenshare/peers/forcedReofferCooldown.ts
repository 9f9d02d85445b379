// Forced re-offers with a growing cool-down per recovery key (peer, phase, lineage, generation): one running at a
// time per key, and the gap before the next one doubles from the base up to the maximum. Page thread; time injected.
import { negotiationCounters, type NegotiationCounters } from './negotiationCounters';

export interface ForceReofferRequest {
  peerId: string;
  phase?: string | null;
  lineageId?: string | null;
  generation?: number | null;
  reason?: string;
}

export interface CooldownOptions {
  reoffer(request: ForceReofferRequest): Promise<unknown> | unknown;
  baseCooldownMs?: number;
  maxCooldownMs?: number;
  now?: () => number;
  counters?: NegotiationCounters;
}

interface KeyState {
  running: boolean;
  lastTriggerAt: number | null;
  cooldownMs: number;
}

export function recoveryKey(
  request: Pick<ForceReofferRequest, 'peerId' | 'phase' | 'lineageId' | 'generation'>,
): string {
  return [request.peerId, request.phase || 'UNSCOPED', request.lineageId || 'legacy', request.generation ?? 'any'].join(
    '|',
  );
}

export class ForcedReofferCooldown {
  private readonly states = new Map<string, KeyState>();
  private readonly base: number;
  private readonly max: number;
  private readonly now: () => number;
  private readonly counters: NegotiationCounters;

  constructor(private readonly options: CooldownOptions) {
    this.base = options.baseCooldownMs ?? 1_000;
    this.max = options.maxCooldownMs ?? 30_000;
    this.now = options.now ?? Date.now;
    this.counters = options.counters ?? negotiationCounters;
  }

  // True when the re-offer ran and succeeded; false when refused. A failing re-offer rejects.
  async requestForceReoffer(request: ForceReofferRequest): Promise<boolean> {
    const key = recoveryKey(request);
    const state = this.states.get(key) ?? { running: false, lastTriggerAt: null, cooldownMs: 0 };
    this.states.set(key, state);
    if (state.running) return false;
    if (state.lastTriggerAt !== null && this.now() - state.lastTriggerAt < state.cooldownMs) return false;
    state.running = true;
    try {
      await this.options.reoffer(request);
      state.lastTriggerAt = this.now();
      state.cooldownMs = Math.min(this.max, Math.max(this.base, state.cooldownMs * 2));
      this.counters.recordRecoveryAction();
      return true;
    } finally {
      state.running = false;
    }
  }

  // Forgets the peer's keys, or only those of the given phase and/or lineage.
  reset(peerId: string, phase?: string | null, lineageId?: string | null): void {
    for (const key of [...this.states.keys()]) {
      const [peer, keyPhase, keyLineage] = key.split('|');
      if (peer !== peerId) continue;
      if (phase && keyPhase !== phase) continue;
      if (lineageId && keyLineage !== lineageId) continue;
      this.states.delete(key);
    }
  }
}
