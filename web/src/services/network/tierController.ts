// The network tier that follows feedback in automatic mode: two bad samples in a row from one source go one tier
// down (at most once per 20 s), a minute of good samples goes one tier up (never within 2 min of a downgrade).
// Single page thread.
import { failureText, isSignificantFailure, type ReceiveFailure } from './receiveFailure';

export type NetworkTier = 'low' | 'normal' | 'high';
export const TIERS: readonly NetworkTier[] = ['low', 'normal', 'high'];

export interface FeedbackSample {
  atMs: number;
  source: string;
  lossPct?: number | null;
  rttMs?: number | null;
  failure?: ReceiveFailure | null;
}

const DOWNGRADE_SPACING_MS = 20_000;
const GOOD_RUN_MS = 60_000;
const CHANGE_SPACING_MS = 60_000;
const UPGRADE_AFTER_DOWNGRADE_MS = 120_000;

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const oneDecimal = (value: number | null) => (value === null ? '-' : String(Math.round(value * 10) / 10));

export class TierController {
  private streaks = new Map<string, number>();
  private goodSince: number | null = null;
  private lastChangeAt: number | null = null;
  private lastDowngradeAt: number | null = null;

  constructor(public tier: NetworkTier = 'normal') {}

  reset(tier: NetworkTier): void {
    this.tier = tier;
    this.streaks.clear();
    this.goodSince = null;
    this.lastDowngradeAt = null;
  }

  // Returns the reason of a tier change, or null when the tier stays.
  sample(sample: FeedbackSample): string | null {
    const loss = finite(sample.lossPct) ? sample.lossPct : null;
    const rtt = finite(sample.rttMs) ? sample.rttMs : null;
    const failure = sample.failure ?? null;
    if (loss === null && rtt === null && !failure) return null;
    const now = sample.atMs;
    const index = TIERS.indexOf(this.tier);

    const bad = (loss !== null && loss >= 5) || (rtt !== null && rtt >= 200) || isSignificantFailure(failure);
    if (bad) {
      const streak = (this.streaks.get(sample.source) ?? 0) + 1;
      this.streaks.set(sample.source, streak);
      this.goodSince = null;
      const recentDowngrade = this.lastDowngradeAt !== null && now - this.lastDowngradeAt < DOWNGRADE_SPACING_MS;
      if (streak < 2 || index === 0 || recentDowngrade) return null;
      this.lastDowngradeAt = now;
      return this.change(
        TIERS[index - 1],
        now,
        `down:${sample.source}:loss=${oneDecimal(loss)}:rtt=${oneDecimal(rtt)}:fail=${failureText(failure)}`,
      );
    }

    this.streaks.set(sample.source, 0);
    if (failure && failure.failing > 0) {
      this.goodSince = null;
      return null;
    }
    if (loss === null && rtt === null) return null;
    if ((loss !== null && loss >= 1) || (rtt !== null && rtt >= 80)) {
      this.goodSince = null;
      return null;
    }
    if (this.goodSince === null) this.goodSince = now;
    const upgradable =
      index < TIERS.length - 1 &&
      now - this.goodSince >= GOOD_RUN_MS &&
      (this.lastChangeAt === null || now - this.lastChangeAt >= CHANGE_SPACING_MS) &&
      (this.lastDowngradeAt === null || now - this.lastDowngradeAt >= UPGRADE_AFTER_DOWNGRADE_MS);
    return upgradable ? this.change(TIERS[index + 1], now, `up:${sample.source}`) : null;
  }

  private change(tier: NetworkTier, now: number, reason: string): string {
    this.tier = tier;
    this.streaks.clear();
    this.goodSince = null;
    this.lastChangeAt = now;
    return reason;
  }
}
