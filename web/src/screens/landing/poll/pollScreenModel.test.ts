import { describe, expect, it } from 'vitest';
import { newPollConfig, type PollSnapshot } from '../../../services/poll/model';
import { drawOf } from './PollResults';
import {
  canVote,
  candidateStudents,
  cardLayout,
  cardScale,
  markedOptions,
  remainingSeconds,
  statusLine,
  studentOption,
  teacherButton,
} from './pollScreenModel';
import { createActionQueue, errorKeyOf } from './useClassPoll';

const t = (key: string, args?: unknown) => (args ? `${key} ${JSON.stringify(args)}` : key);

const config = {
  ...newPollConfig(),
  options: ['A', 'B', 'C'].map((title, i) => ({ id: `o${i + 1}`, title, description: '' })),
};

const snap = (fields: Partial<PollSnapshot> = {}): PollSnapshot => ({
  pollId: 'p',
  roomId: 1,
  revision: 1,
  status: 'open',
  config,
  startedAt: 0,
  endsAt: 60_000,
  serverTime: 50_500,
  participantCount: 3,
  respondedCount: 1,
  eligible: true,
  tallies: [
    { optionId: 'o1', votes: 2 },
    { optionId: 'o2', votes: 2 },
    { optionId: 'o3', votes: 0 },
  ],
  ...fields,
});

describe('poll view rules', () => {
  it('counts down from the packet, never below 0', () => {
    expect(remainingSeconds(snap(), 1_000, 1_000)).toBe(10); // 9.5 s rounds up
    expect(remainingSeconds(snap(), 1_000, 3_000)).toBe(8);
    expect(remainingSeconds(snap(), 1_000, 99_000)).toBe(0);
    expect(remainingSeconds(snap(), 5_000, 1_000)).toBe(10); // a clock behind the arrival counts nothing
    expect(remainingSeconds(snap({ endsAt: undefined }), 0, 0)).toBeNull();
  });

  it('lets only an eligible student vote on an open poll in time, once unless changing is allowed', () => {
    const gate = { isHost: false, busy: false, connected: true, remaining: 5 };
    expect(canVote(snap(), gate)).toBe(true);
    expect(canVote(snap(), { ...gate, isHost: true })).toBe(false);
    expect(canVote(snap(), { ...gate, busy: true })).toBe(false);
    expect(canVote(snap(), { ...gate, connected: false })).toBe(false);
    expect(canVote(snap(), { ...gate, remaining: 0 })).toBe(false);
    expect(canVote(snap({ status: 'closed' }), gate)).toBe(false);
    expect(canVote(snap({ eligible: false }), gate)).toBe(false);
    const voted = { ownResponse: { kind: 'abstain' as const } };
    expect(canVote(snap(voted), gate)).toBe(true);
    expect(canVote(snap({ ...voted, config: { ...config, allowChange: false } }), gate)).toBe(false);
  });

  it('marks leaders while live and the result once closed', () => {
    expect(markedOptions(snap())).toEqual({ ids: ['o1', 'o2'], key: 'poll.currentLeader' });
    expect(markedOptions(snap({ config: { ...config, visibility: 'after_close' } }))).toBeNull();
    expect(markedOptions(snap({ tallies: [{ optionId: 'o1', votes: 0 }] }))).toBeNull();
    const closed = (kind: 'winner' | 'tie' | 'no_votes', optionIds: string[]) =>
      markedOptions(snap({ status: 'closed', result: { kind, optionIds, closedAt: 1, reason: 'manual' } }));
    expect(closed('winner', ['o2'])).toEqual({ ids: ['o2'], key: 'poll.finalResult' });
    expect(closed('tie', ['o1', 'o2'])).toEqual({ ids: ['o1', 'o2'], key: 'poll.tiedResult' });
    expect(closed('no_votes', [])).toBeNull();
  });

  it('words the status line and the teacher button', () => {
    const result = (kind: 'winner' | 'tie' | 'no_votes', optionIds: string[]) =>
      snap({ status: 'closed', result: { kind, optionIds, closedAt: 1, reason: 'manual' } });
    expect(statusLine(result('tie', ['o1', 'o3']), null, false, t)).toBe('poll.tie {"names":"A · C"}');
    expect(statusLine(result('winner', ['o2']), null, false, t)).toBe('poll.winner {"names":"B"}');
    expect(statusLine(result('winner', ['o2']), null, true, t)).toBe('poll.drawing');
    expect(statusLine(result('no_votes', []), null, false, t)).toBe('poll.noVotes');
    expect(statusLine(snap({ status: 'closed' }), null, false, t)).toBe('poll.checkingResults');
    expect(statusLine(snap(), 0, false, t)).toBe('poll.timeExpired');
    expect(statusLine(snap(), 3, false, t)).toBe('poll.livePoll');
    expect(statusLine(snap({ config: { ...config, visibility: 'after_close' } }), 3, false, t)).toBe('poll.inProgress');

    expect(teacherButton(snap(), false, false)).toMatchObject({ key: 'poll.earlyClose', args: { count: 2 } });
    expect(teacherButton(snap({ respondedCount: 3 }), false, false)).toMatchObject({
      key: 'poll.end',
      action: 'close',
    });
    expect(teacherButton(snap(), true, false)).toMatchObject({ key: 'poll.closing', disabled: true });
    expect(teacherButton(snap({ status: 'closed' }), false, false)).toMatchObject({ key: 'poll.new', action: 'new' });
    expect(teacherButton(snap({ status: 'closed' }), false, true)).toMatchObject({
      key: 'poll.drawing',
      disabled: true,
    });
  });

  it('sizes cards by option count and window width, and scales results above leaders', () => {
    const cases: [number, number, string, boolean][] = [
      [5, 1200, '48%', true],
      [6, 800, '100%', true],
      [4, 1050, '22%', false],
      [3, 1050, '31%', false],
      [3, 700, '46%', false],
      [2, 600, '100%', false],
    ];
    for (const [count, width, share, compact] of cases)
      expect(cardLayout(count, width)).toEqual({ width: share, compact });
    const base = { compact: false, windowWidth: 1200, fontScale: 1, result: false, leadingOrOwn: false };
    expect(cardScale({ ...base, result: true })).toBeCloseTo(1.05);
    expect(cardScale({ ...base, leadingOrOwn: true })).toBeCloseTo(1.025);
    expect(cardScale({ ...base, result: true, fontScale: 1.3 })).toBeCloseTo(1.02);
    expect(cardScale(base)).toBe(1);
  });

  it('plays a draw only for a closed weighted poll whose single winner holds votes', () => {
    const weighted = { ...config, decision: 'weighted_random' as const };
    const closed = (optionIds: string[], votes: number[]) =>
      snap({
        status: 'closed',
        config: weighted,
        tallies: votes.map((v, i) => ({ optionId: `o${i + 1}`, votes: v })),
        result: { kind: 'winner', optionIds, closedAt: 1, reason: 'manual' },
      });
    expect(drawOf(closed(['o1'], [3, 1, 1]))).toMatchObject({ start: 1, end: 25 });
    expect(drawOf(closed(['o3'], [3, 1, 0]))).toBeNull(); // the winner has no votes: the result shows at once
    expect(drawOf(closed(['o1', 'o2'], [2, 2, 0]))).toBeNull();
    expect(drawOf({ ...closed(['o1'], [3, 1, 1]), config })).toBeNull();
  });
});

describe('picking students as options', () => {
  const clients = {
    s3: { type: 'student', userName: 'Dana', studentClass: '2', studentNumber: '10', avatarUrl: '/avatars/d.png' },
    s1: { type: 'student', userName: 'bora', studentClass: '2', studentNumber: '9', avatarUrl: 'http://x/b.png' },
    s2: { type: 'student', userName: 'Ari', studentClass: '1', studentNumber: '20' },
    t: { type: 'teacher', userName: 'Teacher' },
  };

  it('filters by name ignoring case and sorts by class, number (numeric) and name', () => {
    expect(candidateStudents(clients, '', 'en').map((s) => s.id)).toEqual(['s2', 's1', 's3']);
    expect(candidateStudents(clients, 'BO', 'en').map((s) => s.id)).toEqual(['s1']);
  });

  it('makes the option from the name, the class and number labels and an https avatar only', () => {
    const [ari, bora, dana] = candidateStudents(clients, '', 'en');
    expect(studentOption(dana, 'https://svc.example', t)).toEqual({
      title: 'Dana',
      description: 'poll.studentClass {"grade":"","cls":"2"} poll.studentNumber {"number":"10"}',
      imageUrl: 'https://svc.example/avatars/d.png',
    });
    expect(studentOption(bora, 'https://svc.example', t).imageUrl).toBeUndefined();
    expect(studentOption({ ...ari, name: 'x'.repeat(90) }, null, t).title).toHaveLength(80);
  });
});

describe('in-class actions', () => {
  it('shows poll keys as they are and anything else as a failure', () => {
    expect(errorKeyOf(new Error('poll.error.closed'))).toBe('poll.error.closed');
    expect(errorKeyOf(new Error('socket gone'))).toBe('poll.error.failed');
    expect(errorKeyOf(undefined)).toBe('poll.error.failed');
  });

  it('runs one action at a time, even after a failure', async () => {
    const queue = createActionQueue();
    const order: string[] = [];
    let release!: () => void;
    const first = queue(
      () =>
        new Promise<void>((resolve) => {
          order.push('first started');
          release = resolve;
        }),
    );
    const failing = queue(async () => {
      order.push('second');
      throw new Error('x');
    });
    const third = queue(async () => void order.push('third'));
    await Promise.resolve();
    expect(order).toEqual(['first started']);
    release();
    await first;
    await expect(failing).rejects.toThrow('x');
    await third;
    expect(order).toEqual(['first started', 'second', 'third']);
  });
});
