import { describe, expect, it, vi } from 'vitest';
import { isHardFailure } from '../../services/auth/sessionRecoveryHelper';
import { FakeTimers } from '../../testing/fakeTimers';
import type { Identity } from './identity';
import {
  CHECKING_END_DELAY_MS,
  discardRecoverableTransport,
  runRecoveryCheck,
  runTeacherRecovery,
  type PromptChoice,
} from './recovery';
import { FakeRecoveryStore, FakeTransport, flush, quietLog, student, teacher } from '../../testing/classSelectionFakes';

function setup(identity: Identity = student()) {
  const timers = new FakeTimers();
  const store = new FakeRecoveryStore();
  const transport = new FakeTransport();
  const gate = { kind: 'none', getSnapshot: () => ({ kind: gate.kind }), close: vi.fn() };
  const discarded: string[] = [];
  const toasts: string[] = [];
  const prompts: PromptChoice[] = [];
  const join = vi.fn(async () => undefined as unknown);
  const endChecking = vi.fn();
  const entering: boolean[] = [];
  const deps = {
    identity: () => identity,
    store,
    gate,
    transport: () => transport,
    busy: () => false,
    joinInFlightFor: () => false,
    join,
    discard: async (reason: string) => void discarded.push(reason),
    isHardFailure,
    prompt: (choice: PromptChoice) => void prompts.push(choice),
    toast: (_type: string, key: string) => void toasts.push(key),
    endChecking,
    setEntering: (on: boolean) => void entering.push(on),
    timers,
    log: quietLog(),
  };
  return { deps, timers, store, transport, gate, discarded, toasts, prompts, join, endChecking, entering };
}

describe('recovery on entering class selection', () => {
  it.each([
    [
      'a teacher session for a signed-in student is cleared',
      student(),
      'teacher',
      null,
      'user-type-mismatch',
      ['abnormal_session_user_type_mismatch'],
    ],
    [
      'a dismissed room discards the transport',
      student(),
      'student',
      'dismissed',
      'dismissed',
      ['reconnect_previously_dismissed'],
    ],
    ['a room already being reconnected is left alone', student(), 'student', 'attempting', 'already-reconnecting', []],
    ['a teacher session is left to the teacher recovery', teacher(), 'teacher', null, 'teacher', []],
    ['a student session rejoins at once', student(), 'student', null, 'student-join', []],
  ] as const)('%s', async (_name, identity, userType, marker, outcome, reasons) => {
    const t = setup(identity);
    t.store.session = { roomCode: 'ROOM1', userType };
    if (marker === 'dismissed') t.store.dismissed = 'ROOM1';
    if (marker === 'attempting') t.store.attempting = 'ROOM1';
    expect(await runRecoveryCheck(t.deps)).toBe(outcome);
    expect(t.discarded).toEqual(reasons);
    expect(t.join.mock.calls).toEqual(outcome === 'student-join' ? [['ROOM1', 'recovery']] : []);
    if (outcome === 'user-type-mismatch') expect(t.store.session).toBeNull();
    t.timers.advance(CHECKING_END_DELAY_MS);
    expect(t.endChecking).toHaveBeenCalled();
  });

  it('skips while the end was explicit or the transport is connected, resetting a stale one first', async () => {
    const t = setup();
    t.store.session = { roomCode: 'ROOM1', userType: 'student' };
    t.gate.kind = 'explicit-terminal';
    expect(await runRecoveryCheck(t.deps)).toBe('skipped');
    t.gate.kind = 'none';
    t.transport.connected = true;
    expect(await runRecoveryCheck(t.deps)).toBe('skipped');
    expect(t.transport.resetStaleState).not.toHaveBeenCalled();
    t.transport.connected = false;
    t.transport.roomCode = 'OLD';
    expect(await runRecoveryCheck(t.deps)).toBe('student-join');
    expect(t.transport.resetStaleState).toHaveBeenCalledTimes(1);
  });

  it('the prompt reconnects, or dismisses the room and clears the session', async () => {
    const other: Identity = { ...student(), kind: 'other' };
    const t = setup(other);
    t.store.session = { roomCode: 'ROOM1', userType: 'student' };
    expect(await runRecoveryCheck(t.deps)).toBe('prompt');
    t.prompts[0].onReconnect();
    await flush();
    expect(t.discarded).toEqual(['before_reconnect_join']);
    expect(t.join).toHaveBeenCalledWith('ROOM1', 'recovery');
    expect(t.store.markReconnectAttempting).toHaveBeenCalledWith('ROOM1');
    expect(t.store.attempting).toBeNull();
    expect(t.toasts).toEqual(['classSelection.joinSuccess']);

    t.prompts[0].onDismiss();
    await flush();
    expect(t.store.dismissed).toBe('ROOM1');
    expect(t.store.session).toBeNull();
    expect(t.discarded).toEqual(['before_reconnect_join', 'reconnect_prompt_dismissed']);
  });

  it('a failed reconnect: a hard failure clears the session, anything else dismisses the room', async () => {
    const other: Identity = { ...student(), kind: 'other' };
    for (const [error, toast] of [
      [new Error('room_not_found'), 'reconnect.sessionEndedSearching'],
      [new Error('JOIN_ROOM_RESPONSE_TIMEOUT'), 'reconnect.timeout'],
    ] as const) {
      const t = setup(other);
      t.store.session = { roomCode: 'ROOM1', userType: 'student' };
      t.join.mockRejectedValueOnce(error);
      await runRecoveryCheck(t.deps);
      t.prompts[0].onReconnect();
      await flush();
      expect(t.toasts).toEqual([toast]);
      expect(t.store.attempting).toBeNull();
      if (toast === 'reconnect.timeout') {
        expect(t.store.dismissed).toBe('ROOM1');
        expect(t.store.session).not.toBeNull();
      } else {
        expect(t.store.session).toBeNull();
      }
    }
  });
});

describe('teacher recovery', () => {
  it('clears a gone room keeping the recovery tokens', async () => {
    const t = setup(teacher());
    t.store.session = { roomCode: 'ROOM1', userType: 'teacher' };
    t.store.roomExists = false;
    expect(await runTeacherRecovery(t.deps, () => true)).toBe('room-gone');
    expect(t.store.clears).toEqual([{ preserveTeacherRecoveryAuth: true }]);
    expect(t.prompts).toHaveLength(0);
  });

  it('offers the room: rejoin under the entering cover, or a hard failure clears and discards', async () => {
    const t = setup(teacher());
    t.store.session = { roomCode: 'ROOM1', userType: 'teacher' };
    expect(await runTeacherRecovery(t.deps, () => true)).toBe('prompt');
    expect(t.discarded).toEqual(['teacher_recovery_offer']);
    t.prompts[0].onReconnect();
    await flush();
    expect(t.entering[0]).toBe(true);
    expect(t.discarded).toEqual(['teacher_recovery_offer', 'teacher_recovery_rejoin']);
    expect(t.join).toHaveBeenCalledWith('ROOM1', 'recovery');

    t.join.mockRejectedValueOnce(new Error('class ended'));
    t.prompts[0].onReconnect();
    await flush();
    expect(t.store.clears).toEqual([{ preserveTeacherRecoveryAuth: true }]);
    expect(t.discarded.at(-1)).toBe('teacher_recovery_hard_failure');

    // Once the screen is gone the offer is withdrawn.
    const late = setup(teacher());
    late.store.session = { roomCode: 'ROOM1', userType: 'teacher' };
    expect(await runTeacherRecovery(late.deps, () => false)).toBe('withdrawn');
    expect(late.prompts).toHaveLength(0);
  });
});

describe('discarding a recoverable transport', () => {
  it.each([
    ['down', { connected: false, reconnecting: false, kind: 'none' }, true],
    ['reconnecting', { connected: true, reconnecting: true, kind: 'none' }, true],
    ['abnormally ended', { connected: true, reconnecting: false, kind: 'abnormal-recoverable' }, true],
    ['healthy', { connected: true, reconnecting: false, kind: 'none' }, false],
  ])('%s', async (_name, state, cleaned) => {
    const transport = new FakeTransport();
    transport.connected = state.connected;
    transport.reconnecting = state.reconnecting;
    const gate = { getSnapshot: () => ({ kind: state.kind }), close: vi.fn() };
    const cleanupForFreshAttempt = vi.fn(async () => ({ success: false, failedItems: ['connection'] }));
    const log = { warn: vi.fn() };
    await discardRecoverableTransport({ transport: () => transport, gate, cleanupForFreshAttempt, log }, 'reason_x');
    expect(cleanupForFreshAttempt.mock.calls).toEqual(cleaned ? [['fresh_attempt']] : []);
    if (cleaned) expect(log.warn).toHaveBeenCalledWith(expect.any(String), 'reason_x', ['connection']);
    expect(gate.close).toHaveBeenCalledWith('reason_x');
  });
});
