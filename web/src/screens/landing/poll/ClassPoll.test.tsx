// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { newPollConfig, type PollPacket, type PollSnapshot } from '../../../services/poll/model';
import { FakeTimers } from '../../../testing/fakeTimers';
import { useInClassPoll } from './ClassPoll';
import type { ClassPollService } from './useClassPoll';

afterEach(cleanup);

const options = ['Red', 'Blue'].map((title, i) => ({ id: `o${i + 1}`, title, description: '' }));
const packet = (status: PollSnapshot['status']): PollPacket => ({
  roomId: 1,
  generation: 1,
  view: {
    ownResponseVersion: 0,
    snapshot: {
      pollId: 'poll-a',
      roomId: 1,
      revision: status === 'open' ? 1 : 2,
      status,
      config: { ...newPollConfig(), title: 'Lunch', options },
      startedAt: 0,
      serverTime: 0,
      participantCount: 2,
      respondedCount: 0,
      eligible: true,
      tallies: options.map((option) => ({ optionId: option.id, votes: 0 })),
    },
  },
});

function StudentPoll({ service }: { service: ClassPollService }) {
  const { entry, layer } = useInClassPoll({
    service,
    roomId: 1,
    clients: {},
    isHost: false,
    connected: true,
    timers: new FakeTimers(),
    confirm: async () => true,
    active: { subscribe: () => () => undefined },
    locale: 'ko',
    colors: {},
    t: (key) => key,
  });
  return (
    <>
      <header data-testid="header">{entry}</header>
      {layer}
    </>
  );
}

it("a student's header offers the way back to a put-away poll while it is open, and not after it closed", () => {
  let push: (next: PollPacket | null) => void = () => undefined;
  const service: ClassPollService = {
    subscribe: (listener) => {
      push = listener;
      return () => undefined;
    },
    sync: async () => undefined,
    start: async () => undefined,
    respond: async () => undefined,
    close: async () => undefined,
  };
  const view = render(<StudentPoll service={service} />);
  act(() => push(packet('open')));
  expect(view.queryByTestId('poll-return')).toBeNull();
  fireEvent.click(view.getByTestId('poll-view-close'));
  expect(view.getByTestId('header').querySelector('[data-testid="poll-return"]')?.textContent).toBe('Lunch');
  act(() => push(packet('closed')));
  expect(view.queryByTestId('poll-return')).toBeNull();
});
