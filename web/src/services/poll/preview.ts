// The teacher's local preview: the results view runs against a simulated poll of 30 students and 20 s whose votes
// arrive on a fixed schedule, the first vote being the previewing user's own.
import type { PollChoice, PollConfig, PollPacket, PollResult, PollSnapshot } from './model';

export const PREVIEW_POLL_ID = 'local-poll-preview';
export const PREVIEW_PARTICIPANTS = 30;
export const PREVIEW_DURATION_MS = 20_000;

const VOTE_TIMES = [
  600, 1150, 1950, 2800, 3450, 3900, 4650, 5400, 6100, 6450, 7100, 7900, 8650, 9300, 9750, 10500, 11400, 12100, 12750,
  13300, 14100, 14750, 15350, 15900, 16700, 17450, 18200, 19200,
];
const TWO_OPTIONS = [0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1];
const MORE_OPTIONS = [0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 0, 2, 1, 2, 2, 2, 0, 2, 2, 1, 2, 2, 2, 2];

/** The preview's refusals, as the service words them for a live poll. */
export type PreviewRefusal =
  'poll.error.closed' | 'poll.error.changeDisabled' | 'poll.error.abstainDisabled' | 'poll.error.invalid';

/** The result at the close: a weighted draw picks by running totals, a majority takes every top option. */
export function previewResult(config: PollConfig, votes: number[]): Pick<PollResult, 'kind' | 'optionIds'> {
  const total = votes.reduce((sum, v) => sum + v, 0);
  if (total === 0) return { kind: 'no_votes', optionIds: [] };
  if (config.decision === 'weighted_random') {
    const threshold = Math.floor(total * (config.options.length >= 3 ? 0.7 : 0.22));
    let running = 0;
    for (let i = 0; i < votes.length; i++) {
      running += votes[i];
      if (running > threshold) return { kind: 'winner', optionIds: [config.options[i].id] };
    }
  }
  const top = Math.max(...votes);
  const ids = config.options.filter((_, i) => votes[i] === top).map((option) => option.id);
  return { kind: ids.length === 1 ? 'winner' : 'tie', optionIds: ids };
}

export class PollPreview {
  private own: PollChoice | null = null;
  private version = 0;

  constructor(
    private readonly config: PollConfig,
    private readonly startedAt: number,
    private readonly name: (k: number) => string,
  ) {}

  private closed(now: number) {
    return now - this.startedAt >= PREVIEW_DURATION_MS;
  }

  respond(choice: PollChoice, now: number): PreviewRefusal | null {
    if (this.closed(now)) return 'poll.error.closed';
    if (this.own && !this.config.allowChange) return 'poll.error.changeDisabled';
    if (choice.kind === 'abstain' && !this.config.allowAbstain) return 'poll.error.abstainDisabled';
    if (choice.kind === 'option' && !this.config.options.some((option) => option.id === choice.optionId)) {
      return 'poll.error.invalid';
    }
    this.own = choice;
    this.version += 1;
    return null;
  }

  /** The simulated packet at `now`. */
  packet(now: number): PollPacket {
    const elapsed = Math.min(now - this.startedAt, PREVIEW_DURATION_MS);
    const closed = this.closed(now);
    const table = this.config.options.length === 2 ? TWO_OPTIONS : MORE_OPTIONS;
    const votes = this.config.options.map(() => 0);
    const voters = this.config.options.map((): { userName: string; studentNumber: string }[] => []);
    let responded = 0;
    const cast = (k: number, index: number) => {
      votes[index] += 1;
      voters[index].push({ userName: this.name(k), studentNumber: String(k) });
    };
    if (this.own) {
      responded += 1;
      if (this.own.kind === 'option') {
        const optionId = this.own.optionId;
        cast(
          1,
          this.config.options.findIndex((option) => option.id === optionId),
        );
      }
    }
    for (let k = 2; k <= VOTE_TIMES.length; k++) {
      if (VOTE_TIMES[k - 1] > elapsed) break;
      responded += 1;
      cast(k, Math.min(table[k - 1], this.config.options.length - 1));
    }
    const snapshot: PollSnapshot = {
      pollId: PREVIEW_POLL_ID,
      roomId: 0,
      revision: responded + (closed ? 1 : 0),
      status: closed ? 'closed' : 'open',
      config: this.config,
      startedAt: this.startedAt,
      endsAt: this.startedAt + PREVIEW_DURATION_MS,
      serverTime: now,
      participantCount: PREVIEW_PARTICIPANTS,
      respondedCount: responded,
      eligible: true,
      ...(this.own ? { ownResponse: this.own } : {}),
      ...(this.config.visibility === 'live' || closed
        ? {
            tallies: this.config.options.map((option, i) => ({
              optionId: option.id,
              votes: votes[i],
              ...(this.config.anonymous ? {} : { voters: voters[i] }),
            })),
          }
        : {}),
      ...(closed
        ? {
            result: {
              ...previewResult(this.config, votes),
              closedAt: this.startedAt + PREVIEW_DURATION_MS,
              reason: 'deadline',
            },
          }
        : {}),
    };
    return { roomId: 0, generation: 0, view: { snapshot, ownResponseVersion: this.version } };
  }
}
