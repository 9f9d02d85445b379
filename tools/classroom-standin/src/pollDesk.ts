// The live classroom poll (message 22, one `action` per request), kept per room code in the database. A room has a
// generation that counts the polls started in it; a poll has a revision that counts its changes, the students that
// were in the room when it started (the eligible voters), and one response per voter with its own version. Every
// change is pushed to each member with that member's own view: the host always sees the tallies, a student only when
// the results are live or the poll is closed, and the voters' names only in a named poll.
import { randomInt, randomUUID } from 'node:crypto';
import type { Db } from './db.js';
import { idRecord, isObject, type Json } from './values.js';

export const POLL_MSG_TYPE = 22;

// The service's refusals: a code the clients map first, else a message they map word for word.
export const POLL_REFUSALS = {
  forbidden: { errorCode: 'poll_forbidden', message: '투표 권한이 없습니다' },
  invalid: { errorCode: 'poll_invalid', message: '투표 입력을 확인해 주세요' },
  notEligible: { errorCode: 'poll_not_eligible', message: '투표 대상이 아닙니다' },
  closed: { errorCode: 'poll_closed', message: '이미 종료된 투표입니다' },
  changeDisabled: { errorCode: 'poll_change_disabled', message: '투표를 변경할 수 없습니다' },
  abstainDisabled: { errorCode: 'poll_abstain_disabled', message: '기권할 수 없는 투표입니다' },
  staleResponse: { errorCode: 'poll_stale_response', message: '응답이 이미 변경되었습니다' },
  classNotStarted: { message: '수업을 시작한 뒤 투표를 진행해 주세요' },
  stateChanged: { message: '투표 상태가 변경되었습니다. 다시 열어 주세요' },
  activePoll: { message: '진행 중인 투표를 먼저 종료해 주세요' },
  noParticipants: { message: '참여할 학생이 없습니다' },
  noPoll: { message: '진행 중인 투표가 없습니다' },
} as const;

export class PollRefusal extends Error {
  constructor(
    readonly errorCode: string | undefined,
    message: string,
  ) {
    super(message);
  }
}

const refuse = (key: keyof typeof POLL_REFUSALS): never => {
  const refusal: { errorCode?: string; message: string } = POLL_REFUSALS[key];
  throw new PollRefusal(refusal.errorCode, refusal.message);
};

const LIMITS = { minOptions: 2, maxOptions: 6, duration: 600, title: 120, description: 1000 };
const OPTION_LIMITS = { title: 80, description: 200, image: 2048 };

type Choice = { kind: 'option'; optionId: string } | { kind: 'abstain' };

interface Voter {
  clientId: string;
  userName: string;
  studentNumber: string;
}

interface Poll {
  id: string;
  revision: number;
  status: 'open' | 'closed';
  config: Json & { options: { id: string }[] };
  startedAt: number;
  endsAt?: number;
  voters: Voter[];
  responses: Record<string, { choice: Choice; version: number }>;
  result?: { kind: 'winner' | 'tie' | 'no_votes'; optionIds: string[]; closedAt: number; reason: string };
}

interface RoomPoll {
  generation: number;
  poll: Poll | null;
}

/** What the desk sees of a room. */
export interface PollRoom {
  roomNumber: number;
  roomCode: string;
  hostId: string;
  classStarted: boolean;
  members: Map<string, { profile: Json }>;
}

export interface PollContext {
  room: PollRoom;
  now: number;
  // Sends the service's push to one member; false when it is not connected.
  push(clientId: string, data: Json): boolean;
}

const SCHEMA = `CREATE TABLE IF NOT EXISTS poll_rooms (
  room_code TEXT PRIMARY KEY, generation INTEGER NOT NULL, poll TEXT)`;

const isText = (value: unknown, max: number) => typeof value === 'string' && value.length <= max;
const isSwitch = (value: unknown) => typeof value === 'boolean';

// The configuration as the host sent it, checked against the limits the clients share.
function checkedConfig(config: unknown): Poll['config'] {
  if (!isObject(config)) return refuse('invalid');
  const { title, description, options, durationSeconds } = config;
  if (!isText(title, LIMITS.title) || !(title as string).trim() || !isText(description, LIMITS.description)) {
    refuse('invalid');
  }
  if (!Array.isArray(options) || options.length < LIMITS.minOptions || options.length > LIMITS.maxOptions) {
    return refuse('invalid');
  }
  const ids = new Set<string>();
  for (const option of options as unknown[]) {
    if (!isObject(option) || typeof option.id !== 'string' || !option.id || ids.has(option.id)) refuse('invalid');
    const { id, title: name, description: about, imageUrl } = option as Json;
    ids.add(id as string);
    if (!isText(name, OPTION_LIMITS.title) || !(name as string).trim()) refuse('invalid');
    if (about !== undefined && !isText(about, OPTION_LIMITS.description)) refuse('invalid');
    if (imageUrl !== undefined && imageUrl !== null && imageUrl !== '') {
      if (!isText(imageUrl, OPTION_LIMITS.image) || !/^https:\/\/\S+$/i.test(imageUrl as string)) refuse('invalid');
    }
  }
  if (!Number.isInteger(durationSeconds) || (durationSeconds as number) < 0) refuse('invalid');
  if ((durationSeconds as number) > LIMITS.duration || (durationSeconds as number) % 10 !== 0) refuse('invalid');
  if (config.visibility !== 'live' && config.visibility !== 'after_close') refuse('invalid');
  if (config.decision !== 'majority' && config.decision !== 'weighted_random') refuse('invalid');
  for (const key of ['anonymous', 'allowChange', 'allowAbstain', 'autoClose']) {
    if (!isSwitch(config[key])) refuse('invalid');
  }
  return config as Poll['config'];
}

function votesOf(poll: Poll): Map<string, number> {
  const votes = new Map(poll.config.options.map((option) => [option.id, 0]));
  for (const { choice } of Object.values(poll.responses)) {
    if (choice.kind === 'option') votes.set(choice.optionId, (votes.get(choice.optionId) ?? 0) + 1);
  }
  return votes;
}

/** The decision: the most voted options, or one option drawn with a chance weighted by its votes. */
export function decide(
  poll: Poll,
  draw: (below: number) => number = randomInt,
): Pick<Poll['result'] & {}, 'kind' | 'optionIds'> {
  const votes = votesOf(poll);
  const total = [...votes.values()].reduce((sum, count) => sum + count, 0);
  if (total === 0) return { kind: 'no_votes', optionIds: [] };
  if (poll.config.decision === 'weighted_random') {
    let ticket = draw(total);
    for (const [id, count] of votes) {
      if (ticket < count) return { kind: 'winner', optionIds: [id] };
      ticket -= count;
    }
  }
  const top = Math.max(...votes.values());
  const leaders = [...votes].filter(([, count]) => count === top).map(([id]) => id);
  return { kind: leaders.length === 1 ? 'winner' : 'tie', optionIds: leaders };
}

export class PollDesk {
  constructor(private readonly db: Db) {
    db.exec(SCHEMA);
  }

  private load(code: string): RoomPoll {
    const pollWithIdRecords = (poll: Poll): Poll => ({ ...poll, responses: idRecord(poll.responses) });
    const row = this.db.prepare('SELECT generation, poll FROM poll_rooms WHERE room_code = ?').get(code) as
      { generation: number; poll: string | null } | undefined;
    return row
      ? { generation: row.generation, poll: row.poll ? pollWithIdRecords(JSON.parse(row.poll) as Poll) : null }
      : { generation: 0, poll: null };
  }

  private store(code: string, state: RoomPoll): void {
    this.db
      .prepare('INSERT OR REPLACE INTO poll_rooms (room_code, generation, poll) VALUES (?, ?, ?)')
      .run(code, state.generation, state.poll ? JSON.stringify(state.poll) : null);
  }

  /** A new room under a code: whatever an earlier room of that code held is gone (a recovered room keeps it). */
  roomCreated(code: string, recovered: boolean): void {
    if (!recovered) this.db.prepare('DELETE FROM poll_rooms WHERE room_code = ?').run(code);
  }

  private snapshotFor(room: PollRoom, poll: Poll, clientId: string, now: number): Json {
    const isHost = clientId === room.hostId;
    const own = poll.responses[clientId];
    const showTallies = isHost || poll.status === 'closed' || poll.config.visibility === 'live';
    const votes = votesOf(poll);
    const votersOf = (optionId: string) =>
      poll.voters
        .filter((voter) => {
          const choice = poll.responses[voter.clientId]?.choice;
          return choice?.kind === 'option' && choice.optionId === optionId;
        })
        .map(({ userName, studentNumber }) => ({ userName, studentNumber }));
    return {
      pollId: poll.id,
      roomId: room.roomNumber,
      revision: poll.revision,
      status: poll.status,
      config: poll.config,
      startedAt: poll.startedAt,
      ...(poll.endsAt !== undefined ? { endsAt: poll.endsAt } : {}),
      serverTime: now,
      participantCount: poll.voters.length,
      respondedCount: poll.voters.filter((voter) => poll.responses[voter.clientId]).length,
      eligible: !isHost && poll.voters.some((voter) => voter.clientId === clientId),
      ...(own ? { ownResponse: own.choice } : {}),
      ...(showTallies
        ? {
            tallies: poll.config.options.map((option) => ({
              optionId: option.id,
              votes: votes.get(option.id) ?? 0,
              ...(poll.config.anonymous ? {} : { voters: votersOf(option.id) }),
            })),
          }
        : {}),
      ...(poll.result ? { result: poll.result } : {}),
    };
  }

  private packet(room: PollRoom, state: RoomPoll, clientId: string, now: number): Json {
    const poll = state.poll;
    return {
      roomId: room.roomNumber,
      generation: state.generation,
      view: poll
        ? {
            snapshot: this.snapshotFor(room, poll, clientId, now),
            ownResponseVersion: poll.responses[clientId]?.version ?? 0,
          }
        : null,
    };
  }

  private pushAll(context: PollContext, state: RoomPoll, except?: string): void {
    for (const id of context.room.members.keys()) {
      if (id !== except) context.push(id, this.packet(context.room, state, id, context.now));
    }
  }

  private close(poll: Poll, now: number, reason: string): void {
    poll.status = 'closed';
    poll.revision += 1;
    poll.result = { ...decide(poll), closedAt: now, reason };
  }

  // Time and the responses close a poll by themselves: at its deadline, or (auto close) once every voter responded.
  private advance(poll: Poll | null, now: number): boolean {
    if (!poll || poll.status !== 'open') return false;
    if (poll.endsAt !== undefined && now >= poll.endsAt) {
      this.close(poll, poll.endsAt, 'deadline');
      return true;
    }
    if (poll.config.autoClose && poll.voters.every((voter) => poll.responses[voter.clientId])) {
      this.close(poll, now, 'all_responded');
      return true;
    }
    return false;
  }

  /** The clock's turn for a live room: pushes a close at the deadline. */
  tick(context: PollContext): void {
    const state = this.load(context.room.roomCode);
    if (!this.advance(state.poll, context.now)) return;
    this.store(context.room.roomCode, state);
    this.pushAll(context, state);
  }

  /** Answers one request; a refusal throws `PollRefusal`. */
  handle(context: PollContext, sender: string, body: Json): Json {
    const { room, now } = context;
    const state = this.load(room.roomCode);
    let changed = this.advance(state.poll, now);
    try {
      changed = this.act(context, state, sender, body) || changed;
    } finally {
      if (changed) {
        this.store(room.roomCode, state);
        this.pushAll(context, state, sender);
      }
    }
    return this.packet(room, state, sender, now);
  }

  // True when the poll changed.
  private act(context: PollContext, state: RoomPoll, sender: string, body: Json): boolean {
    const { room, now } = context;
    const isHost = sender === room.hostId;
    const current = (): Poll => {
      if (!state.poll) return refuse('noPoll');
      if (body.pollId !== state.poll.id) return refuse('stateChanged');
      return state.poll;
    };
    switch (body.action) {
      case 'sync':
        return false;
      case 'start': {
        if (!isHost) refuse('forbidden');
        if (!room.classStarted) refuse('classNotStarted');
        if (state.poll?.status === 'open') refuse('activePoll');
        if (body.expectedGeneration !== state.generation) refuse('stateChanged');
        const config = checkedConfig(body.config);
        const voters = [...room.members].filter(([id]) => id !== room.hostId).map(([id, m]) => voterOf(id, m.profile));
        if (voters.length === 0) refuse('noParticipants');
        const duration = config.durationSeconds as number;
        state.generation += 1;
        state.poll = {
          id: `poll-${randomUUID()}`,
          revision: 1,
          status: 'open',
          config,
          startedAt: now,
          ...(duration > 0 ? { endsAt: now + duration * 1000 } : {}),
          voters,
          responses: idRecord(),
        };
        return true;
      }
      case 'respond': {
        const poll = current();
        if (poll.status !== 'open') refuse('closed');
        if (!poll.voters.some((voter) => voter.clientId === sender)) refuse('notEligible');
        const own = poll.responses[sender];
        if (body.expectedResponseVersion !== (own?.version ?? 0)) refuse('staleResponse');
        if (own && !poll.config.allowChange) refuse('changeDisabled');
        const choice = body.choice;
        let next: Choice;
        if (isObject(choice) && choice.kind === 'abstain') {
          if (!poll.config.allowAbstain) refuse('abstainDisabled');
          next = { kind: 'abstain' };
        } else if (
          isObject(choice) &&
          choice.kind === 'option' &&
          poll.config.options.some((option) => option.id === choice.optionId)
        ) {
          next = { kind: 'option', optionId: choice.optionId as string };
        } else {
          return refuse('invalid');
        }
        poll.responses[sender] = { choice: next, version: (own?.version ?? 0) + 1 };
        poll.revision += 1;
        this.advance(poll, now);
        return true;
      }
      case 'close': {
        if (!isHost) refuse('forbidden');
        const poll = current();
        if (poll.status !== 'open') return false;
        this.close(poll, now, 'manual');
        return true;
      }
      default:
        return refuse('invalid');
    }
  }
}

function voterOf(clientId: string, profile: Json): Voter {
  const number = profile.studentNumber ?? profile.number;
  return {
    clientId,
    userName: typeof profile.userName === 'string' && profile.userName ? profile.userName : clientId,
    studentNumber: typeof number === 'string' || typeof number === 'number' ? String(number) : '',
  };
}
