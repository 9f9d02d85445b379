// The recovery's states on fake time, against a scripted room: the room-gone wait and its end, the teacher's
// recreation outcomes, the busy back-off and the host's own-join recovery.
import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { ROOM_GONE_GIVE_UP_MS, RoomRecovery, type RecoveryRoom } from './roomRecovery';
import { JoinRoomError, type JoinParams, type RoomRecoveryOutcome } from './roomServiceTypes';
import { RoomStateManager } from './roomState';

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

function setup(params: JoinParams, room: Pick<Partial<RecoveryRoom>, 'canRecreate' | 'recreate'> = {}) {
  const timers = new FakeTimers();
  const warnings: string[] = [];
  const changes = vi.fn();
  let current: JoinParams | null = params;
  const scripted = {
    joinParams: () => current,
    canRecreate: () => false,
    recreate: vi.fn(async (): Promise<RoomRecoveryOutcome> => 'failed'),
    rejoinGone: vi.fn(async (): Promise<unknown> => {
      throw new JoinRoomError('room_not_found', 'room_not_found');
    }),
    close: vi.fn(() => {
      current = null;
    }),
  };
  const overridden: RecoveryRoom = { ...scripted, ...room };
  const recovery = new RoomRecovery({
    timers,
    random: () => 0.5,
    warn: (...args) => void warnings.push(args.join(' ')),
    changed: changes,
    room: overridden,
  });
  return { timers, warnings, changes, recovery, room: scripted, leave: () => (current = null) };
}

const student: JoinParams = { clientId: 'student-a', roomCode: '123456', authToken: null, profile: {} };
const teacher: JoinParams = { clientId: 'teacher-1', roomCode: '123456', authToken: 'access', profile: {} };

describe('room-gone wait', () => {
  it('a student rejoins every 6 s and gives up after 120 s, closing the room once', async () => {
    const { timers, recovery, room, warnings } = setup(student);
    await recovery.handleRoomGone('room_gone_after_reconnect');
    expect(recovery.isRoomGoneWaitActive()).toBe(true);
    expect(recovery.isRecovering()).toBe(true);
    const started = timers.now();
    const joins: number[] = [];
    room.rejoinGone.mockImplementation(async () => {
      joins.push(timers.now() - started);
      throw new JoinRoomError('room_not_found', 'room_not_found');
    });
    for (let t = 0; t < ROOM_GONE_GIVE_UP_MS + 6_000; t += 1_000) {
      timers.advance(1_000);
      await flush();
    }
    expect(joins.slice(0, 3)).toEqual([6_000, 12_000, 18_000]);
    expect(joins.at(-1)).toBe(120_000);
    expect(room.close).toHaveBeenCalledTimes(1);
    expect(room.close).toHaveBeenCalledWith('room_gone_after_reconnect');
    expect(recovery.isRoomGoneWaitActive()).toBe(false);
    expect(timers.count()).toBe(0);
    expect(warnings.filter((w) => w.includes('ROOM_GONE_REJOIN_GAVE_UP'))).toHaveLength(1);
  });

  it('the room coming back, or the client leaving it, ends the wait and its timer', async () => {
    for (const end of ['back', 'left'] as const) {
      const { timers, recovery, room, warnings, changes, leave } = setup(student);
      await recovery.handleRoomGone('room_gone_on_join_failure');
      changes.mockClear();
      if (end === 'back') recovery.endRoomGoneWait();
      else leave();
      timers.advance(7_000);
      await flush();
      expect(recovery.isRoomGoneWaitActive()).toBe(false);
      expect(room.close).not.toHaveBeenCalled();
      expect(timers.count()).toBe(0);
      expect(warnings.some((w) => w.includes('ROOM_GONE_REJOIN_OK'))).toBe(end === 'back');
      if (end === 'back') expect(changes).toHaveBeenCalledTimes(1);
      else expect(room.rejoinGone).not.toHaveBeenCalled();
    }
  });

  it.each([
    { name: 'a teacher without the token leaves at once', token: false, outcome: null, closed: true, waiting: false },
    { name: 'a failed recreation closes the room', token: true, outcome: 'failed', closed: true, waiting: false },
    { name: 'a recreated room needs nothing more', token: true, outcome: 'done', closed: false, waiting: false },
    { name: 'a code still in use is waited for', token: true, outcome: 'room_exists', closed: false, waiting: true },
  ] as const)('$name', async ({ token, outcome, closed, waiting }) => {
    const recreate = vi.fn(async (): Promise<RoomRecoveryOutcome> => outcome ?? 'failed');
    const { recovery, room } = setup(teacher, { canRecreate: () => token, recreate });
    await recovery.handleRoomGone('room_gone_after_reconnect');
    expect(recreate).toHaveBeenCalledTimes(token ? 1 : 0);
    expect(room.close).toHaveBeenCalledTimes(closed ? 1 : 0);
    expect(recovery.isRoomGoneWaitActive()).toBe(waiting);
  });
});

describe('rejoin after a reconnect', () => {
  it('busy refusals back off longer each time; the rejoin that goes through reports attempt and downtime', () => {
    const { timers, recovery } = setup(student);
    recovery.noteDisconnect();
    const fired: number[] = [];
    const start = timers.now();
    for (let i = 0; i < 3; i += 1) {
      expect(recovery.beginRejoin()).toBe(true);
      expect(recovery.beginRejoin()).toBe(false); // one rejoin at a time
      recovery.scheduleBusyRetry(null, () => fired.push(timers.now() - start));
      recovery.endRejoin();
      expect(recovery.isRecovering()).toBe(true);
      timers.advance(10_000);
    }
    // Random 0.5: halfway from half the 1 s base to a cap of 1 s, then 2 s, then 4 s.
    expect(fired).toEqual([750, 10_000 + 1_250, 20_000 + 2_250]);
    expect(recovery.isRecovering()).toBe(false);
    expect(recovery.rejoined()).toEqual({ downtimeMs: 30_000, attempt: 4 });
    expect(recovery.rejoined()).toEqual({ downtimeMs: 0, attempt: 1 });
  });

  it('retryWhileBusy sleeps the back-off between busy refusals and passes any other failure through', async () => {
    const { timers, recovery } = setup(student);
    const join = vi
      .fn<() => Promise<string>>()
      .mockRejectedValueOnce(new JoinRoomError('server_busy', 'server_busy', true, 4_000))
      .mockResolvedValueOnce('joined');
    const result = recovery.retryWhileBusy(join);
    await flush();
    timers.advance(2_999);
    await flush();
    expect(join).toHaveBeenCalledTimes(1);
    timers.advance(1);
    await expect(result).resolves.toBe('joined');
    await expect(recovery.retryWhileBusy(() => Promise.reject(new Error('closed')))).rejects.toThrow('closed');
  });
});

describe('recreation and the host own-join', () => {
  it('a recreation under way is shared, and the state says recovering until it settles', async () => {
    const { recovery, changes } = setup(teacher);
    let finish: (outcome: RoomRecoveryOutcome) => void = () => undefined;
    const run = vi.fn(() => new Promise<RoomRecoveryOutcome>((resolve) => (finish = resolve)));
    const first = recovery.recreate(run);
    expect(recovery.recreate(run)).toBe(first);
    expect(run).toHaveBeenCalledTimes(1);
    expect(recovery.isRecovering()).toBe(true);
    finish('done');
    await expect(first).resolves.toBe('done');
    expect(recovery.isRecovering()).toBe(false);
    expect(changes).toHaveBeenCalledTimes(2);
  });

  it('the host own-join recovery runs once per membership, and again after a reconnect rejoin', async () => {
    const { recovery } = setup(teacher);
    const state = new RoomStateManager();
    state.setCurrentClient('teacher-1');
    const joined = { roomId: 7, roomCode: '123456', hostId: 'teacher-1', isHost: true, classStarted: true };
    state.handleRoomJoined({ ...joined, joinedAt: null });
    state.updateRoom({ clientIds: ['teacher-1', 'student-b', 'student-a', 'teacher-2'] });
    const peers = { dispatchTeacherRejoinContextForStudents: vi.fn(), recoverTeacherShareAfterOwnRejoin: vi.fn() };
    const run = () => recovery.recoverHostOwnJoin(state.getState(), 'teacher-1', [], peers, () => undefined);
    run();
    run();
    await flush();
    expect(peers.dispatchTeacherRejoinContextForStudents.mock.calls).toEqual([
      [['student-a', 'student-b'], 'RoomService.hostOwnJoinRecovery'],
    ]);
    recovery.beginRejoin();
    run();
    await flush();
    expect(peers.recoverTeacherShareAfterOwnRejoin).toHaveBeenCalledTimes(2);
  });
});
