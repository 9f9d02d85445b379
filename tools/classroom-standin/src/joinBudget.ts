// How many wrong room codes a connection and an address may try: six-digit codes fall to anyone allowed to guess
// fast. Failures inside a window count; past the limit the join is refused with the time left until it clears.
export const JOIN_WINDOW_MS = 60_000;
export const JOIN_FAILURES_PER_CONNECTION = 10;
export const JOIN_FAILURES_PER_ADDRESS = 30;

export class JoinBudget {
  private readonly byConnection = new Map<number, number[]>();
  private readonly byAddress = new Map<string, number[]>();

  constructor(private readonly now: () => number) {}

  private recent(map: Map<string | number, number[]>, key: string | number): number[] {
    const since = this.now() - JOIN_WINDOW_MS;
    const kept = (map.get(key) ?? []).filter((at) => at > since);
    if (kept.length > 0) map.set(key, kept);
    else map.delete(key);
    return kept;
  }

  // Milliseconds until the next attempt may be made; 0 when it may be made now.
  waitFor(connection: number, address: string): number {
    let wait = 0;
    const checks: [Map<string | number, number[]>, string | number, number][] = [
      [this.byConnection as Map<string | number, number[]>, connection, JOIN_FAILURES_PER_CONNECTION],
      [this.byAddress as Map<string | number, number[]>, address, JOIN_FAILURES_PER_ADDRESS],
    ];
    for (const [map, key, limit] of checks) {
      const times = this.recent(map, key);
      if (times.length >= limit) wait = Math.max(wait, times[times.length - limit] + JOIN_WINDOW_MS - this.now());
    }
    return wait;
  }

  failed(connection: number, address: string): void {
    this.byConnection.set(connection, [...(this.byConnection.get(connection) ?? []), this.now()]);
    this.byAddress.set(address, [...(this.byAddress.get(address) ?? []), this.now()]);
  }
}
