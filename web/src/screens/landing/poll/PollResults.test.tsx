// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { newPollConfig, type PollSnapshot } from '../../../services/poll/model';
import type { FrameClock } from '../tools/frames';
import { PollResults, type PollResultsProps } from './PollResults';

afterEach(cleanup);

class ManualFrames implements FrameClock {
  time = 0;
  reduced = false;
  private queued = new Map<number, () => void>();
  private next = 1;
  now = () => this.time;
  request = (callback: () => void) => {
    this.queued.set(this.next, callback);
    return this.next++;
  };
  cancel = (handle: unknown) => void this.queued.delete(handle as number);
  reducedMotion = () => this.reduced;
  run(ms: number) {
    for (let end = this.time + ms; this.time < end;) {
      this.time += 16;
      const due = [...this.queued.values()];
      this.queued.clear();
      act(() => due.forEach((callback) => callback()));
    }
  }
}

const t = (key: string, args?: unknown) =>
  args ? `${key}:${Object.values(args as Record<string, unknown>).join(',')}` : key;
const colors = { surface: '#fff', border: '#ccc', text: '#000', textSecondary: '#666', primary: '#00f', error: '#f00' };
const options = ['Red', 'Blue', 'Green'].map((title, i) => ({ id: `o${i + 1}`, title, description: '' }));

const snapshot = (fields: Partial<PollSnapshot> = {}): PollSnapshot => ({
  pollId: 'poll-a',
  roomId: 1,
  revision: 2,
  status: 'open',
  config: { ...newPollConfig(), options },
  startedAt: 0,
  serverTime: 0,
  participantCount: 3,
  respondedCount: 0,
  eligible: true,
  tallies: options.map((option) => ({ optionId: option.id, votes: 0 })),
  ...fields,
});

function view(props: Partial<PollResultsProps> & { snapshot: PollSnapshot }) {
  const handlers = { onRespond: vi.fn(), onClose: vi.fn(), onNew: vi.fn(), onHide: vi.fn() };
  const all: PollResultsProps = {
    arrivedAt: 0,
    isHost: false,
    busy: false,
    connected: true,
    error: null,
    now: () => 0,
    windowWidth: 1200,
    colors,
    t,
    ...handlers,
    ...props,
  };
  const rendered = render(<PollResults {...all} />);
  return {
    ...rendered,
    ...handlers,
    rerenderWith: (next: Partial<PollResultsProps>) => rendered.rerender(<PollResults {...all} {...next} />),
  };
}

it('lets an eligible student vote and abstain, and shows the spectator notice otherwise', () => {
  const abstaining = { ...newPollConfig(), options, allowAbstain: true };
  const { getByTestId, onRespond } = view({ snapshot: snapshot({ config: abstaining }) });
  fireEvent.click(getByTestId('poll-vote-1'));
  fireEvent.click(getByTestId('poll-abstain'));
  expect(onRespond.mock.calls).toEqual([[{ kind: 'option', optionId: 'o2' }], [{ kind: 'abstain' }]]);
  cleanup();
  const spectator = view({ snapshot: snapshot({ eligible: false }) });
  expect((spectator.getByTestId('poll-vote-0') as HTMLButtonElement).disabled).toBe(true);
  expect(spectator.getByTestId('poll-message').textContent).toBe('poll.spectating');
});

it('gives the teacher the early close with the count still missing, and a new poll once closed', () => {
  const { getByTestId, onClose, onNew, rerenderWith } = view({
    isHost: true,
    snapshot: snapshot({ respondedCount: 1 }),
  });
  expect(getByTestId('poll-teacher-button').textContent).toBe('poll.earlyClose:2');
  expect((getByTestId('poll-vote-0') as HTMLButtonElement).disabled).toBe(true);
  fireEvent.click(getByTestId('poll-teacher-button'));
  expect(onClose).toHaveBeenCalledTimes(1);
  rerenderWith({
    snapshot: snapshot({
      status: 'closed',
      result: { kind: 'no_votes', optionIds: [], closedAt: 1, reason: 'manual' },
    }),
  });
  expect(getByTestId('poll-status').textContent).toBe('poll.noVotes');
  fireEvent.click(getByTestId('poll-teacher-button'));
  expect(onNew).toHaveBeenCalledTimes(1);
});

it('runs the weighted reel to the winner, then plays the confetti once for the poll', () => {
  const frames = new ManualFrames();
  const weighted = { ...newPollConfig(), options, decision: 'weighted_random' as const };
  const closed = snapshot({
    pollId: 'poll-draw',
    status: 'closed',
    config: weighted,
    tallies: [3, 1, 1].map((votes, i) => ({ optionId: `o${i + 1}`, votes })),
    result: { kind: 'winner', optionIds: ['o1'], closedAt: 1, reason: 'manual' },
  });
  const { getByTestId, queryByTestId, unmount } = view({ isHost: true, snapshot: closed, frames });
  expect(getByTestId('poll-status').textContent).toBe('poll.drawing');
  expect(getByTestId('poll-reel').dataset.position).toBe('1');
  frames.run(5_000);
  expect(getByTestId('poll-status').textContent).toBe('poll.drawing');
  frames.run(6_200);
  expect(getByTestId('poll-reel').dataset).toMatchObject({ position: '25', optionId: 'o1' });
  expect(getByTestId('poll-status').textContent).toBe('poll.winner:Red');
  expect(queryByTestId('confetti')).not.toBeNull();
  unmount();
  // Shown again, the same poll's draw stands at its end without confetti.
  const again = view({ isHost: true, snapshot: closed, frames });
  expect(again.getByTestId('poll-reel').dataset.position).toBe('25');
  expect(again.queryByTestId('confetti')).toBeNull();
});

it('jumps straight to the result under reduced motion', () => {
  const frames = new ManualFrames();
  frames.reduced = true;
  const closed = snapshot({
    pollId: 'poll-reduced',
    status: 'closed',
    config: { ...newPollConfig(), options, decision: 'weighted_random' },
    tallies: [1, 2, 0].map((votes, i) => ({ optionId: `o${i + 1}`, votes })),
    result: { kind: 'winner', optionIds: ['o2'], closedAt: 1, reason: 'manual' },
  });
  const { getByTestId } = view({ snapshot: closed, frames });
  expect(getByTestId('poll-status').textContent).toBe('poll.winner:Blue');
  expect(getByTestId('poll-reel').dataset.optionId).toBe('o2');
});
