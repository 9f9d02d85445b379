import { describe, expect, it } from 'vitest';
import { drawPlan, reelPosition, ticketAt, REEL } from './draw';
import {
  configProblem,
  newPollConfig,
  optionPicture,
  pictureOrder,
  stepDuration,
  trimmedConfig,
  type PollConfig,
} from './model';
import { PollPreview, previewResult, PREVIEW_DURATION_MS } from './preview';

const withOptions = (titles: string[], extra: Partial<PollConfig> = {}): PollConfig => ({
  ...newPollConfig(),
  options: titles.map((title, i) => ({ id: `option-${i + 1}`, title, description: '' })),
  ...extra,
});

describe('poll configuration', () => {
  it('starts with three empty options and the default rules', () => {
    expect(newPollConfig()).toEqual({
      title: '',
      description: '',
      options: ['option-1', 'option-2', 'option-3'].map((id) => ({ id, title: '', description: '' })),
      anonymous: true,
      visibility: 'live',
      decision: 'majority',
      durationSeconds: 0,
      allowChange: true,
      allowAbstain: false,
      autoClose: false,
    });
  });

  it('moves the time limit in 10 s steps within 0..600 and refuses other values', () => {
    const cases: [number, -1 | 1, number][] = [
      [0, -1, 0],
      [0, 1, 10],
      [590, 1, 600],
      [600, 1, 600],
      [600, -1, 590],
    ];
    for (const [from, direction, to] of cases) expect(stepDuration(from, direction)).toBe(to);
    for (const bad of [5, -10, 610, 1.5]) expect(() => stepDuration(bad, 1)).toThrow('Invalid poll duration');
  });

  it('shuffles the default pictures by poll id into a fixed order, and falls back per option slot', () => {
    const order = pictureOrder('poll-fixed');
    expect(order).toEqual([5, 6, 8, 3, 7, 4, 1, 2].map((n) => `poll-default-0${n}`));
    expect(pictureOrder('poll-fixed')).toEqual(order);
    expect(pictureOrder('poll-other')).not.toEqual(order);
    const option = { id: 'o', title: 'x', description: '', imageUrl: 'https://e.test/a.png' };
    expect(optionPicture('poll-fixed', option, 9)).toBe('https://e.test/a.png');
    expect(optionPicture('poll-fixed', option, 9, true)).toBe('./poll/poll-default-06.jpg');
  });

  it('names what blocks a start and trims what it sends', () => {
    expect(configProblem(withOptions(['A', ' ']))).toBe('optionsRequired');
    const picture = (imageUrl: string) =>
      configProblem({ ...withOptions(['A', 'B']), options: [{ id: 'a', title: 'A', description: '', imageUrl }] });
    expect(picture('http://e.test/a.png')).toBe('httpsRequired');
    expect(picture('https://e.test/a b.png')).toBe('httpsRequired');
    expect(picture('HTTPS://e.test/a.png')).toBeNull();
    expect(picture('')).toBeNull();
    const sent = trimmedConfig(
      { ...withOptions([' A ', 'B']), title: '  ', description: ' why ' },
      { title: 'Poll', description: 'Vote' },
    );
    expect(sent).toMatchObject({ title: 'Poll', description: 'why' });
    expect(sent.options[0]).toEqual({ id: 'option-1', title: 'A', description: '' });
  });
});

describe('weighted draw', () => {
  it('over votes 3, 1, 1 won by the first starts at 1 and stops at 25 on the winner', () => {
    const plan = drawPlan([3, 1, 1], 0)!;
    expect(plan.tickets).toEqual([0, 1, 2, 0, 0]);
    expect([plan.start, plan.end]).toEqual([1, 25]);
    expect(ticketAt(plan, 25)).toBe(0);
    expect(reelPosition(plan, 0)).toBe(1);
    expect(reelPosition(plan, REEL.fadeMs + REEL.waitMs + REEL.runMs)).toBe(25);
  });

  it('has no draw when the winner has no tickets, and counts odd vote values as none', () => {
    expect(drawPlan([2, 0, 1], 1)).toBeNull();
    expect(drawPlan([1.5, -2, 'x', 1], 0)).toBeNull();
  });

  it('interleaves by weight and always stops on the winner', () => {
    const plan = drawPlan([1, 4, 2], 2)!;
    expect(plan.tickets.slice(0, 3)).toEqual([0, 1, 2]); // every option once first
    expect(plan.tickets.filter((t) => t === 1)).toHaveLength(4);
    expect(ticketAt(plan, plan.end)).toBe(2);
    const two = drawPlan([5, 1], 1)!;
    expect([two.start, two.end]).toEqual([0, 24]);
    expect(ticketAt(two, two.end)).toBe(1);
    expect(ticketAt(two, -1)).toBe(two.tickets[two.tickets.length - 1]);
  });
});

describe('preview', () => {
  const name = (k: number) => `Student ${k}`;

  it('decides at 20 s by the weighted thresholds or the majority', () => {
    const three = withOptions(['A', 'B', 'C'], { decision: 'weighted_random' });
    const two = withOptions(['A', 'B'], { decision: 'weighted_random' });
    // 10 votes: three options need more than 7, two options more than 2.
    expect(previewResult(three, [3, 4, 3]).optionIds).toEqual(['option-3']); // 7 is not above 7
    expect(previewResult(two, [2, 8]).optionIds).toEqual(['option-2']);
    expect(previewResult(two, [3, 7]).optionIds).toEqual(['option-1']);
    expect(previewResult(withOptions(['A', 'B']), [4, 4])).toEqual({
      kind: 'tie',
      optionIds: ['option-1', 'option-2'],
    });
    expect(previewResult(withOptions(['A', 'B']), [0, 0])).toEqual({ kind: 'no_votes', optionIds: [] });
  });

  it('plays the schedule for two and for three options with the user as the first voter', () => {
    const cases: [string[], Partial<PollConfig>, number[], string[]][] = [
      [['A', 'B'], {}, [13, 15], ['option-2']],
      [['A', 'B', 'C'], {}, [5, 6, 17], ['option-3']],
      [['A', 'B', 'C'], { decision: 'weighted_random' }, [5, 6, 17], ['option-3']],
    ];
    for (const [titles, extra, votes, winner] of cases) {
      const preview = new PollPreview(withOptions(titles, { anonymous: false, ...extra }), 1_000, name);
      expect(preview.respond({ kind: 'option', optionId: 'option-1' }, 1_000)).toBeNull();
      const early = preview.packet(1_000 + 1_200).view!.snapshot;
      expect(early.respondedCount).toBe(2); // the user and vote 2 at 1150 ms
      expect(early.tallies![0].voters![0]).toEqual({ userName: 'Student 1', studentNumber: '1' });
      const end = preview.packet(1_000 + PREVIEW_DURATION_MS).view!.snapshot;
      expect(end.tallies!.map((t) => t.votes)).toEqual(votes);
      expect(end).toMatchObject({ status: 'closed', respondedCount: 28, participantCount: 30 });
      expect(end.result).toMatchObject({ kind: 'winner', optionIds: winner, reason: 'deadline' });
    }
  });

  it('refuses late, changed, abstaining and unknown responses by the rules', () => {
    const preview = new PollPreview(withOptions(['A', 'B'], { allowChange: false }), 0, name);
    expect(preview.respond({ kind: 'abstain' }, 10)).toBe('poll.error.abstainDisabled');
    expect(preview.respond({ kind: 'option', optionId: 'nope' }, 10)).toBe('poll.error.invalid');
    expect(preview.respond({ kind: 'option', optionId: 'option-2' }, 10)).toBeNull();
    expect(preview.respond({ kind: 'option', optionId: 'option-1' }, 20)).toBe('poll.error.changeDisabled');
    expect(new PollPreview(withOptions(['A', 'B']), 0, name).respond({ kind: 'abstain' }, 20_000)).toBe(
      'poll.error.closed',
    );
  });
});
