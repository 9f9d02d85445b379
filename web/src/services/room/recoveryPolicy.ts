// The small policies of the room service's recovery and logging: the busy back-off, the membership-recovery gate
// and the per-client flood guard for membership logs. Single page thread; time is handed in.

/** Delay before retrying a join the service deferred with "server_busy". `random` is in [0, 1). */
export function busyBackoffMs(retryAfterMs: number | null | undefined, attempt: number, random: number): number {
  const base = Math.max(1000, retryAfterMs ?? 1000);
  const cap = Math.min(8000, base * 2 ** attempt);
  const floor = Math.min(base, cap) / 2;
  return Math.round(floor + random * (cap - floor));
}

const MEMBERSHIP_RECOVERY_COALESCE_MS = 10_000;
const MEMBERSHIP_RECOVERY_MAX_REQUESTS = 3;

export type GateAnswer = 'allowed' | 'coalesced' | 'exhausted';

/** Lets a membership-recovery rejoin through at most every 10 s and 3 times per successful join. */
export class MembershipRecoveryGate {
  private lastRequestAt: number | null = null;
  private requests = 0;
  private exhaustedLogged = false;

  reset(): void {
    this.lastRequestAt = null;
    this.requests = 0;
    this.exhaustedLogged = false;
  }

  request(now: number): GateAnswer {
    if (this.lastRequestAt !== null && now - this.lastRequestAt < MEMBERSHIP_RECOVERY_COALESCE_MS) return 'coalesced';
    if (this.requests >= MEMBERSHIP_RECOVERY_MAX_REQUESTS) return 'exhausted';
    this.lastRequestAt = now;
    this.requests += 1;
    return 'allowed';
  }

  /** True once per exhaustion, so it is logged once. */
  takeExhaustedLog(): boolean {
    if (this.exhaustedLogged) return false;
    this.exhaustedLogged = true;
    return true;
  }
}

const MEMBERSHIP_LOG_WINDOW_MS = 5_000;
const MEMBERSHIP_LOG_MAX_PER_WINDOW = 5;
const MEMBERSHIP_LOG_MAX_CLIENTS = 200;

interface FloodEntry {
  windowStart: number;
  forwarded: number;
  suppressed: number;
}

/**
 * Per client id, at most five membership logs in a 5 s window; the suppressed count rides on the next one let
 * through. A reconnect storm of one client must not flood the log store.
 */
export class MembershipFloodGuard {
  private readonly entries = new Map<string, FloodEntry>();

  /** null when the event is not logged, else how many were suppressed since the last one logged. */
  admit(clientId: string, now: number): { suppressedSinceLast: number } | null {
    let entry = this.entries.get(clientId);
    if (!entry) {
      if (this.entries.size >= MEMBERSHIP_LOG_MAX_CLIENTS) {
        const oldest = this.entries.keys().next().value as string;
        this.entries.delete(oldest);
      }
      entry = { windowStart: now, forwarded: 0, suppressed: 0 };
      this.entries.set(clientId, entry);
    }
    if (now - entry.windowStart >= MEMBERSHIP_LOG_WINDOW_MS) {
      entry.windowStart = now;
      entry.forwarded = 0;
    }
    if (entry.forwarded >= MEMBERSHIP_LOG_MAX_PER_WINDOW) {
      entry.suppressed += 1;
      return null;
    }
    entry.forwarded += 1;
    const suppressedSinceLast = entry.suppressed;
    entry.suppressed = 0;
    return { suppressedSinceLast };
  }
}
