// How many failed attempts a caller may make at something guessable (room codes, PINs, one-time codes): failures
// inside a window count, each scope (a connection, an address, an account, a room) with its own limit; past a limit
// the attempt is refused with the time left until it clears. Nothing ever locks out callers beyond those scopes.
export interface BudgetScope {
  kind: string;
  key: string | number;
}

export const JOIN_WINDOW_MS = 60_000;
export const JOIN_FAILURES_PER_CONNECTION = 10;
export const JOIN_FAILURES_PER_ADDRESS = 30;
// Keys kept per kind: a flood of fresh keys forgets the oldest rather than growing without end.
const MAX_KEYS_PER_KIND = 10_000;

export class AttemptBudget {
  private readonly failures = new Map<string, Map<string | number, number[]>>();

  constructor(
    private readonly now: () => number,
    private readonly windowMs: number,
    private readonly limits: Readonly<Record<string, number>>,
  ) {}

  private recent(kind: string, key: string | number): number[] {
    const map = this.failures.get(kind);
    const since = this.now() - this.windowMs;
    const kept = (map?.get(key) ?? []).filter((at) => at > since);
    if (map && kept.length === 0) map.delete(key);
    return kept;
  }

  // Milliseconds until the next attempt may be made; 0 when it may be made now.
  waitFor(scopes: BudgetScope[]): number {
    let wait = 0;
    for (const { kind, key } of scopes) {
      const limit = this.limits[kind];
      const times = this.recent(kind, key);
      if (limit !== undefined && times.length >= limit)
        wait = Math.max(wait, times[times.length - limit] + this.windowMs - this.now());
    }
    return wait;
  }

  failed(scopes: BudgetScope[]): void {
    for (const { kind, key } of scopes) {
      const map = this.failures.get(kind) ?? new Map<string | number, number[]>();
      this.failures.set(kind, map);
      const times = [...this.recent(kind, key), this.now()];
      map.delete(key);
      map.set(key, times.slice(-(this.limits[kind] ?? 1)));
      if (map.size > MAX_KEYS_PER_KIND) map.delete(map.keys().next().value!);
    }
  }

  // A right answer clears the caller's own failures in the given scopes (never a shared scope such as a room).
  succeeded(scopes: BudgetScope[]): void {
    for (const { kind, key } of scopes) this.failures.get(kind)?.delete(key);
  }
}

// Room codes: guesses over the socket and through the HTTP check share one budget.
export const joinBudget = (now: () => number) =>
  new AttemptBudget(now, JOIN_WINDOW_MS, {
    connection: JOIN_FAILURES_PER_CONNECTION,
    address: JOIN_FAILURES_PER_ADDRESS,
  });
