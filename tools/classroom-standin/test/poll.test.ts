// The live poll: who may start, vote and close it, each member's own view (tallies, voters), response versions, the
// change and abstain rules, the three ways a poll closes, the decisions, and the pushes to every member.
import { expect, it, vi } from 'vitest';
import { MsgType } from '../src/index.js';
import { POLL_REFUSALS as R, decide } from '../src/pollDesk.js';
import { ManualClock, standinWith } from './helpers.js';
import { classroom, type Client, type Envelope } from './socketClients.js';

vi.setConfig({ testTimeout: 30_000 });

const POLL = 22;
type Data = Record<string, any>; // views are checked field by field

let serial = 0;
async function poll(client: Client, action: string, fields: Record<string, unknown> = {}): Promise<Envelope> {
  const requestId = `poll-1-${++serial}`;
  const from = client.received.length;
  client.send(POLL, { action, roomId: 1, requestId, ...fields }, requestId);
  return client.next((e) => e.msgType === POLL && e.requestId === requestId, from);
}

// The snapshot a pushed or replied envelope carries.
const snap = (e: Envelope): Data | undefined => (e.data as Data | undefined)?.view?.snapshot;

const ok = async (reply: Promise<Envelope>): Promise<Data> => {
  const envelope = await reply;
  expect(envelope.status, envelope.message).toBe('success');
  return envelope.data as Data;
};

const config = (overrides: Record<string, unknown> = {}) => ({
  title: 'Next game',
  description: 'Pick one',
  options: [
    { id: 'a', title: 'Football', description: '' },
    { id: 'b', title: 'Tag', description: '' },
    { id: 'c', title: 'Relay', description: '' },
  ],
  anonymous: true,
  visibility: 'live',
  decision: 'majority',
  durationSeconds: 0,
  allowChange: true,
  allowAbstain: false,
  autoClose: false,
  ...overrides,
});

async function startedClass(ids = ['student-1', 'student-2', 'student-3'], clock = new ManualClock()) {
  const standin = await standinWith({ clock });
  const room = await classroom(standin, ids);
  expect((await room.host.ask(MsgType.START_CLASS, {})).status).toBe('success');
  return { standin, clock, ...room };
}

async function launch(host: Client, overrides: Record<string, unknown> = {}) {
  const { generation } = await ok(poll(host, 'sync'));
  return ok(poll(host, 'start', { expectedGeneration: generation, config: config(overrides) }));
}

async function vote(client: Client, optionId: string | null, version = 0) {
  const synced = await ok(poll(client, 'sync'));
  const choice = optionId === null ? { kind: 'abstain' } : { kind: 'option', optionId };
  return poll(client, 'respond', {
    pollId: synced.view.snapshot.pollId,
    expectedResponseVersion: version,
    choice,
  });
}

it('refuses a start before the class, from a student, at a stale generation, with bad input and while open', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1']);
  const start = (client: Client, overrides: Record<string, unknown> = {}, expectedGeneration = 0) =>
    poll(client, 'start', { expectedGeneration, config: config(overrides) });
  expect(await start(host)).toMatchObject({ status: 'error', message: R.classNotStarted.message });
  await host.ask(MsgType.START_CLASS, {});
  expect(await start(students[0])).toMatchObject({ status: 'error', errorCode: 'poll_forbidden' });
  expect(await start(host, {}, 4)).toMatchObject({ status: 'error', message: R.stateChanged.message });
  for (const bad of [
    { options: [{ id: 'a', title: 'Only' }] },
    { durationSeconds: 15 },
    { durationSeconds: 610 },
    { visibility: 'sometimes' },
    {
      options: [
        { id: 'a', title: 'A', imageUrl: 'http://x/y.png' },
        { id: 'b', title: 'B' },
      ],
    },
    {
      options: [
        { id: 'a', title: ' ' },
        { id: 'b', title: 'B' },
      ],
    },
  ]) {
    expect(await start(host, bad)).toMatchObject({ status: 'error', errorCode: 'poll_invalid' });
  }
  const started = await ok(start(host));
  expect(started.generation).toBe(1);
  expect(started.view.snapshot).toMatchObject({ status: 'open', participantCount: 1, eligible: false });
  expect(await start(host, {}, 1)).toMatchObject({ status: 'error', message: R.activePoll.message });
});

it('refuses a poll without students in the room', async () => {
  const { host } = await startedClass([]);
  expect(await poll(host, 'start', { expectedGeneration: 0, config: config() })).toMatchObject({
    status: 'error',
    message: R.noParticipants.message,
  });
});

it('counts votes with versions, pushes every member its own view and names voters only in named polls', async () => {
  const { host, students } = await startedClass();
  await launch(host, { anonymous: false, visibility: 'after_close' });
  const first = await ok(vote(students[0], 'a'));
  expect(first.view).toMatchObject({ ownResponseVersion: 1, snapshot: { eligible: true, respondedCount: 1 } });
  expect(first.view.snapshot.ownResponse).toEqual({ kind: 'option', optionId: 'a' });
  expect(first.view.snapshot.tallies).toBeUndefined(); // after_close: students see no tallies while open
  expect(await vote(students[0], 'b', 0)).toMatchObject({ errorCode: 'poll_stale_response' });
  expect((await ok(vote(students[0], 'b', 1))).view.ownResponseVersion).toBe(2);
  await ok(vote(students[1], 'b'));

  const hostView = (await ok(poll(host, 'sync'))).view.snapshot;
  expect(hostView.tallies).toEqual([
    { optionId: 'a', votes: 0, voters: [] },
    {
      optionId: 'b',
      votes: 2,
      voters: [
        { userName: 'student-1', studentNumber: '' },
        { userName: 'student-2', studentNumber: '' },
      ],
    },
    { optionId: 'c', votes: 0, voters: [] },
  ]);
  // The third student was told of each change without asking.
  await students[2].next((e) => e.msgType === POLL && e.requestId === undefined && snap(e)?.respondedCount === 2);

  expect(await poll(students[0], 'close', { pollId: hostView.pollId })).toMatchObject({ errorCode: 'poll_forbidden' });
  const closed = (await ok(poll(host, 'close', { pollId: hostView.pollId }))).view.snapshot;
  expect(closed.result).toMatchObject({ kind: 'winner', optionIds: ['b'], reason: 'manual' });
  const seen = await students[2].next((e) => e.msgType === POLL && snap(e)?.status === 'closed');
  expect(snap(seen)!.tallies[1].votes).toBe(2);
  expect(await vote(students[2], 'a')).toMatchObject({ errorCode: 'poll_closed' });
});

it('applies the change and abstain rules and refuses unknown options and outsiders', async () => {
  const { host, students } = await startedClass();
  await launch(host, { allowChange: false });
  await ok(vote(students[0], 'a'));
  expect(await vote(students[0], 'b', 1)).toMatchObject({ errorCode: 'poll_change_disabled' });
  expect(await vote(students[1], null)).toMatchObject({ errorCode: 'poll_abstain_disabled' });
  expect(await vote(students[1], 'zzz')).toMatchObject({ errorCode: 'poll_invalid' });
  expect(await vote(host, 'a')).toMatchObject({ errorCode: 'poll_not_eligible' });
  expect(await poll(students[1], 'respond', { pollId: 'other', expectedResponseVersion: 0, choice: {} })).toMatchObject(
    { message: R.stateChanged.message },
  );
});

it('closes at the deadline and, with auto close, once every voter responded', async () => {
  const { standin, clock, host, students } = await startedClass(['student-1', 'student-2']);
  const timed = await launch(host, { durationSeconds: 30 });
  expect(timed.view.snapshot.endsAt - timed.view.snapshot.startedAt).toBe(30_000);
  await ok(vote(students[0], 'c'));
  clock.advance(30_000);
  standin.control.tickPolls();
  const pushed = await students[1].next((e) => e.msgType === POLL && snap(e)?.status === 'closed');
  expect(snap(pushed)!.result).toMatchObject({ kind: 'winner', optionIds: ['c'], reason: 'deadline' });

  await launch(host, { autoClose: true, allowAbstain: true });
  await ok(vote(students[0], null));
  const last = (await ok(vote(students[1], null))).view.snapshot;
  expect(last).toMatchObject({
    status: 'closed',
    result: { kind: 'no_votes', optionIds: [], reason: 'all_responded' },
  });
});

it('decides ties by majority and draws a weighted winner among the voted options', () => {
  const of = (decision: string, counts: number[]) => ({
    config: { ...config({ decision }), options: counts.map((_, i) => ({ id: `o${i}` })) },
    responses: Object.fromEntries(
      counts.flatMap((count, i) =>
        Array.from({ length: count }, (_, k) => [
          `s${i}-${k}`,
          { choice: { kind: 'option', optionId: `o${i}` }, version: 1 },
        ]),
      ),
    ),
  });
  const poll = (decision: string, counts: number[]) => of(decision, counts) as unknown as Parameters<typeof decide>[0];
  expect(decide(poll('majority', [2, 2, 1]))).toEqual({ kind: 'tie', optionIds: ['o0', 'o1'] });
  expect(decide(poll('majority', [0, 0]))).toEqual({ kind: 'no_votes', optionIds: [] });
  // Tickets in option order: o0 holds 0..2, o1 none, o2 holds 3.
  expect(decide(poll('weighted_random', [3, 0, 1]), () => 3)).toEqual({ kind: 'winner', optionIds: ['o2'] });
  expect(decide(poll('weighted_random', [3, 0, 1]), () => 2)).toEqual({ kind: 'winner', optionIds: ['o0'] });
});
