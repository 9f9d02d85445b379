import { describe, expect, it, vi } from 'vitest';
import { createAdmissionMemory } from '../../services/room/admissionSource';
import type { Identity } from './identity';
import {
  ALREADY_JOINING,
  createJoinFlow,
  createJoinIntents,
  JOIN_LOG,
  ROOM_GONE_MESSAGE,
  type JoinSource,
} from './joinFlow';
import {
  FakeRecoveryStore,
  FakeRoom,
  FakeTransport,
  flush,
  quietLog,
  student,
  teacher,
  TEACHER_PAIR,
} from '../../testing/classSelectionFakes';

function setup(options: { identity?: Identity; banner?: string[]; probe?: () => Promise<boolean> } = {}) {
  const transport = new FakeTransport();
  const room = new FakeRoom(transport);
  const store = new FakeRecoveryStore();
  const intents = createJoinIntents();
  const admission = createAdmissionMemory();
  const log = quietLog();
  const toasts: string[] = [];
  const discarded: string[] = [];
  const guarded: { roomCode: string | null; source: string | null }[] = [];
  const failures: { roomCode: string; source: JoinSource }[] = [];
  const busy: boolean[] = [];
  const transition = { start: vi.fn(), end: vi.fn() };
  const probe = vi.fn(options.probe ?? (async () => true));
  const flow = createJoinFlow({
    identity: () => options.identity ?? student(),
    room: () => room,
    joinRoom: room.joinRoom,
    transport: () => transport,
    recovery: store,
    intents,
    admission,
    bannerListsRoom: async (code) => (options.banner ?? []).includes(code),
    probeRoomExists: probe,
    discardTransport: async (reason) => void discarded.push(reason),
    routeGuard: async (state, source) => void guarded.push({ roomCode: state.roomCode, source }),
    transition,
    toast: (_type, key) => void toasts.push(key),
    recordJoinFailed: (extra) => void failures.push(extra),
    setAdmissionBusy: (on) => void busy.push(on),
    log,
  });
  return {
    flow,
    transport,
    room,
    store,
    intents,
    admission,
    log,
    toasts,
    discarded,
    guarded,
    failures,
    busy,
    transition,
    probe,
  };
}

describe('join intents', () => {
  it('a deep link for room A ignores an auto-connect of B and clears a recovery of B', async () => {
    const t = setup();
    t.intents.activate('AAAA');
    t.store.session = { roomCode: 'BBBB', userType: 'student' };
    t.store.attempting = 'BBBB';

    expect(await t.flow.join('BBBB', 'auto-connect')).toBeNull();
    expect(t.room.calls).toHaveLength(0);
    expect(t.store.clearSession).not.toHaveBeenCalled();

    expect(await t.flow.join('BBBB', 'recovery')).toBeNull();
    expect(t.room.calls).toHaveLength(0);
    expect(t.store.session).toBeNull();
    expect(t.store.attempting).toBeNull();
    expect(t.discarded).toEqual(['deep_link_admission_superseded_recovery']);

    // The deep link's own room and a join by hand still go through.
    expect(t.intents.decide('AAAA', 'auto-connect')).toBe('admit');
    expect(t.intents.decide('BBBB', 'manual-join')).toBe('admit');
  });

  it('a settled intent admits everything again; an older intent cannot settle a newer one', () => {
    const intents = createJoinIntents();
    const first = intents.activate('AAAA');
    const second = intents.activate('CCCC');
    intents.settle(first);
    expect(intents.decide('BBBB', 'recovery')).toBe('suppress-recovery');
    intents.settle(second);
    expect(intents.decide('BBBB', 'recovery')).toBe('admit');
  });
});

describe('join flow', () => {
  it('refuses a second auto-connect while the first runs, and then counts the room as satisfied', async () => {
    const t = setup({ banner: ['ROOM1'] });
    const first = t.flow.join('ROOM1', 'auto-connect');
    await flush();
    await expect(t.flow.join('ROOM1', 'auto-connect')).rejects.toThrow(ALREADY_JOINING);
    t.room.succeed();
    await first;
    expect(await t.flow.isRoomSatisfied('ROOM1')).toBe(true);
    // A third discovery now only routes into the room: no second JOIN_ROOM.
    await t.flow.join('ROOM1', 'auto-connect');
    expect(t.room.calls).toHaveLength(1);
    expect(t.guarded.map((g) => g.source)).toEqual(['auto-connect', 'auto-connect']);
  });

  it('saves the recovery record only after the service accepted the join', async () => {
    const t = setup({ banner: ['ROOM1'] });
    const joining = t.flow.join('ROOM1', 'manual-join');
    await flush();
    expect(t.store.saved).toHaveLength(0);
    t.room.fail(new Error('socket closed'));
    await expect(joining).rejects.toThrow('socket closed');
    expect(t.store.saveSession).not.toHaveBeenCalled();
    expect(t.toasts).toEqual(['classSelection.classRoomModal.joinError']);
    expect(t.log.error).toHaveBeenCalledWith(JOIN_LOG.failed, 'socket closed');
    expect(t.transition.end).toHaveBeenCalledTimes(1);
    expect(t.flow.isJoining()).toBe(false);
  });

  it('a manual join saves the student session with its source and remembers the room as entered by hand', async () => {
    const t = setup({ banner: ['ROOM1'] });
    const joining = t.flow.join('ROOM1', 'manual-join');
    await flush();
    expect(t.transition.start).toHaveBeenCalledWith('classSelection.classRoomModal.joining', '', 'cosmic');
    t.room.succeed();
    await joining;
    const call = t.room.calls[0];
    expect(call.token).toBeNull();
    expect(call.clientId).toMatch(/^student-7011001-5-1-7-/);
    expect(call.profile).toMatchObject({ type: 'student', studentGrade: '5', sessionKey: 'sk-1' });
    expect(t.store.saved).toEqual([
      {
        roomCode: 'ROOM1',
        roomId: 42,
        userType: 'student',
        clientId: call.clientId,
        profile: call.profile,
        admissionSource: 'manual-join',
      },
    ]);
    expect(t.admission.wasManuallyJoined('ROOM1')).toBe(true);
    expect(t.admission.read('ROOM1')).toBe('manual-join');
    expect(t.busy).toEqual([false]);
  });

  it('a teacher recovery joins with the token, hands the pair only to the record and keeps the saved source', async () => {
    const t = setup({ identity: teacher() });
    t.store.session = { roomCode: 'ROOM9', userType: 'teacher', admissionSource: 'auto-connect' };
    const joining = t.flow.join('ROOM9', 'recovery');
    await flush();
    t.room.succeed();
    await joining;
    expect(t.room.calls[0]).toMatchObject({ clientId: 'teacher-17', token: 'access-1', source: 'recovery' });
    expect(t.room.calls[0].profile).toEqual({
      type: 'teacher',
      schoolName: '토반타초등학교',
      userName: '김선생',
      teacherSubject: '과학',
      teacherIntro: '안녕하세요',
      avatarUrl: '',
    });
    expect(t.store.saved[0]).toMatchObject({
      userType: 'teacher',
      teacherRecoveryAuth: TEACHER_PAIR,
      admissionSource: 'auto-connect',
    });
    expect(JSON.stringify(t.log.info.mock.calls) + JSON.stringify(t.log.warn.mock.calls)).not.toContain('refresh-1');
  });

  it('a teacher recovery without a token fails before JOIN_ROOM', async () => {
    const t = setup({ identity: { ...teacher(), accessToken: null } });
    await expect(t.flow.join('ROOM9', 'recovery')).rejects.toThrow('No auth token');
    expect(t.room.calls).toHaveLength(0);
  });

  it.each([
    [
      'auto-connect joins an unlisted room after the existence probe',
      'auto-connect',
      async (): Promise<boolean> => true,
      1,
    ],
    ['auto-connect of a room that does not exist fails', 'auto-connect', async (): Promise<boolean> => false, 0],
    [
      'recovery joins when the probe itself fails',
      'recovery',
      async (): Promise<boolean> => Promise.reject(new Error('offline')),
      1,
    ],
    ['manual join of an unlisted room fails without a probe', 'manual-join', async (): Promise<boolean> => true, 0],
  ] as const)('%s', async (_name, source, probe, joins) => {
    const t = setup({ banner: [], probe });
    const joining = t.flow.join('ROOM5', source);
    await flush();
    if (joins) {
      t.room.succeed();
      await joining;
    } else {
      await expect(joining).rejects.toThrow(ROOM_GONE_MESSAGE);
      expect(t.failures).toEqual([{ roomCode: 'ROOM5', source }]);
      expect(t.toasts).toEqual(['classSelection.classRoomModal.joinError']);
      expect(t.transition.start).not.toHaveBeenCalled();
    }
    expect(t.room.calls).toHaveLength(joins);
    expect(t.probe).toHaveBeenCalledTimes(source === 'manual-join' ? 0 : 1);
    if (source === 'recovery') expect(t.log.warn).toHaveBeenCalledWith(JOIN_LOG.probeFailed, 'offline');
  });

  it('a busy service asks a person to press again, and sets the busy cover for automatic joins', async () => {
    const busyError = Object.assign(new Error('server_busy'), { serverBusy: true });
    const manual = setup({ banner: ['ROOM1'] });
    const pressed = manual.flow.join('ROOM1', 'manual-join');
    await flush();
    manual.room.fail(busyError);
    await expect(pressed).rejects.toBe(busyError);
    expect(manual.toasts).toEqual(['classSelection.classRoomModal.joinBusy']);
    expect(manual.busy).toEqual([]);

    const auto = setup({ banner: ['ROOM1'] });
    const found = auto.flow.join('ROOM1', 'auto-connect');
    await flush();
    auto.room.fail(busyError);
    await expect(found).rejects.toBe(busyError);
    expect(auto.toasts).toEqual([]);
    expect(auto.busy).toEqual([true]);
    expect(auto.log.warn).toHaveBeenCalledWith(JOIN_LOG.busy, busyError);
  });

  it('an automatic join that fails while the room is satisfied after all ignores the error', async () => {
    const t = setup({ banner: ['ROOM1'] });
    const found = t.flow.join('ROOM1', 'auto-connect');
    await flush();
    t.transport.connected = true;
    t.transport.roomCode = 'ROOM1';
    t.room.fail(new Error('duplicate join'));
    expect(await found).toBeNull();
    expect(t.toasts).toEqual([]);
    expect(t.log.info).toHaveBeenCalledWith(JOIN_LOG.satisfiedIgnored, 'duplicate join');
  });

  it('a flagged reconnect of the saved room counts as satisfied', async () => {
    const t = setup();
    t.transport.connected = true;
    t.store.session = { roomCode: 'ROOM3', userType: 'student' };
    expect(await t.flow.isRoomSatisfied('ROOM3')).toBe(false);
    t.store.attempting = 'ROOM3';
    expect(await t.flow.isRoomSatisfied('ROOM3')).toBe(true);
    t.transport.connected = false;
    expect(await t.flow.isRoomSatisfied('ROOM3')).toBe(false);
  });
});
