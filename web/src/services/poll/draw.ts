// The weighted draw as the reel shows it: one ticket per vote, spread so that every option appears early and the
// rest interleave by weight, with the winner's ticket moved to where the reel stops.

export const REEL = { fadeMs: 300, waitMs: 800, runMs: 9000, cards: 9, spin: 24 } as const;

export interface DrawPlan {
  /** Option index of each ticket, in reel order. */
  tickets: number[];
  start: number;
  end: number;
}

const ticketsOf = (votes: unknown) => (Number.isInteger(votes) && (votes as number) > 0 ? (votes as number) : 0);

/** The reel for a weighted poll won by option `winner`; null when the winner holds no ticket (no draw). */
export function drawPlan(votes: readonly unknown[], winner: number): DrawPlan | null {
  const remaining = votes.map(ticketsOf);
  if (!(remaining[winner] > 0)) return null;
  const tickets: number[] = [];
  let firstPass = 0;
  remaining.forEach((count, i) => {
    if (count <= 0) return;
    tickets.push(i);
    remaining[i] -= 1;
    firstPass += 1;
  });
  // Smooth weighted round robin over what is left.
  const weights = [...remaining];
  const total = weights.reduce((sum, w) => sum + w, 0);
  const current = weights.map(() => 0);
  for (let n = 0; n < total; n++) {
    let chosen = -1;
    for (let i = 0; i < weights.length; i++) {
      current[i] += weights[i];
      if (remaining[i] > 0 && (chosen < 0 || current[i] > current[chosen])) chosen = i;
    }
    current[chosen] -= total;
    remaining[chosen] -= 1;
    tickets.push(chosen);
  }
  const start = firstPass >= 3 ? 1 : 0;
  const end = start + REEL.spin;
  const stop = end % tickets.length;
  const last = tickets.lastIndexOf(winner);
  [tickets[stop], tickets[last]] = [tickets[last], tickets[stop]];
  return { tickets, start, end };
}

/** The option index shown at reel position `p`. */
export function ticketAt(plan: DrawPlan, p: number): number {
  const n = plan.tickets.length;
  return plan.tickets[((Math.round(p) % n) + n) % n];
}

/** The reel position `elapsed` ms after the draw began (fade and wait first, then a cubic ease-out). */
export function reelPosition(plan: DrawPlan, elapsed: number): number {
  const run = elapsed - REEL.fadeMs - REEL.waitMs;
  if (run <= 0) return plan.start;
  const u = Math.min(1, run / REEL.runMs);
  return plan.start + (plan.end - plan.start) * (1 - (1 - u) ** 3);
}

export const drawDurationMs = REEL.fadeMs + REEL.waitMs + REEL.runMs;

/** Whether every ticket is the same option (the reel then jumps to its end). */
export const singleOption = (plan: DrawPlan) => plan.tickets.every((ticket) => ticket === plan.tickets[0]);
