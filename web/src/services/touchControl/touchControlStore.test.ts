import { describe, expect, it, vi } from 'vitest';
import { FakeTimers, runOnFakeTime } from '../../testing/fakeTimers';
import {
  LISTENER_ERROR,
  NO_LOCKS,
  NOT_DELIVERED,
  NOT_READY,
  TouchControlStore,
  type TouchControlPort,
} from './touchControlStore';

type Json = Record<string, unknown>;

function setup(port: Partial<TouchControlPort> | null = {}) {
  const timers = new FakeTimers();
  const log = { warn: vi.fn() };
  const record = vi.fn();
  const full: TouchControlPort | null = port && {
    setTouchControl: vi.fn(async () => ({ stateSaved: true, failedClientIds: [] })),
    patchAllTouchControl: vi.fn(async () => ({ stateSaved: true, failedClientIds: [] })),
    getTouchControlState: vi.fn(async () => ({ roomId: 1, revision: 0 })),
    ...port,
  };
  const store = new TouchControlStore({ timers, port: () => full, record, log });
  store.bindRoom(1);
  store.registerStudents(['a', 'b', 'c']);
  return { store, timers, log, record, port: full };
}

const locked = (extra: Json = {}) => ({ enabled: true, options: { ...NO_LOCKS, lockScreen: true, ...extra } });

describe('touch-control store', () => {
  it('takes a snapshot only when it is not older than what was sent, and resolves overrides over the default', async () => {
    const { store } = setup({ setTouchControl: async () => ({ revision: 5, failedClientIds: [] }) });
    expect(
      store.applySnapshot({
        roomId: 1,
        revision: 3,
        defaultState: { enabled: true, options: { focusMode: true } },
        overrides: { b: locked() },
        applied: { b: { status: 'applied', enabled: true, revision: 3 } },
      }),
    ).toBe(true);
    expect(store.optionsOf('a').focusMode).toBe(true);
    expect(store.optionsOf('b')).toMatchObject({ lockScreen: true, focusMode: false });
    expect(store.appliedOf('b')?.status).toBe('applied');
    expect(store.appliedOf('a')?.status).toBe('pending');

    await store.setTouchControl(1, false, ['b']);
    expect(store.applySnapshot({ roomId: 1, revision: 4, overrides: { b: locked() } })).toBe(false);
    expect(store.optionsOf('b').lockScreen).toBe(false);
    // Another room's snapshot is not this room's.
    expect(store.applySnapshot({ roomId: 2, revision: 9 })).toBe(false);
  });

  it('marks a student listed as failed "disconnected", the others pending', async () => {
    const { store } = setup({ setTouchControl: async () => ({ stateSaved: true, failedClientIds: ['b'] }) });
    await store.setTouchControl(1, true, ['a', 'b'], { lockScreen: true });
    expect(store.appliedOf('a')).toMatchObject({ status: 'pending', error: null });
    expect(store.appliedOf('b')).toMatchObject({ status: 'disconnected', error: NOT_DELIVERED });
    expect(store.optionsOf('b')).toMatchObject({ lockScreen: true, blockTouch: true, blockMouse: true });
    expect(store.optionsOf('c').lockScreen).toBe(false);
  });

  it('marks the failed students also when the socket rejects an undelivered command', async () => {
    const error = new Error('Touch control request was not delivered to all target students. Failed clients: c');
    const { store } = setup({ patchAllTouchControl: async () => Promise.reject(error) });
    await expect(store.patchAllTouchControl(1, { focusMode: true })).rejects.toBe(error);
    expect(store.appliedOf('c')?.status).toBe('disconnected');
    expect(store.appliedOf('a')?.status).toBe('pending');
    expect(store.optionsOf('a').focusMode).toBe(true);
  });

  it('groups a patch by the resulting option sets: three students, two sets, two commands', async () => {
    const { store, port, record } = setup();
    store.applySnapshot({ roomId: 1, revision: 1, overrides: { a: locked() } });
    await store.patchTouchControl(1, ['a', 'b', 'c'], { focusMode: true });
    const calls = vi.mocked(port!.setTouchControl).mock.calls;
    expect(calls).toHaveLength(2);
    expect(calls.map(([, enabled, ids, options]) => [enabled, ids, options.lockScreen, options.focusMode])).toEqual([
      [true, ['a'], true, true],
      [true, ['b', 'c'], false, true],
    ]);
    expect(record).toHaveBeenCalledTimes(2);
    record.mockClear();
    await store.patchTouchControl(1, ['a'], { lockScreen: false }, 'presentation');
    expect(record).not.toHaveBeenCalled();
  });

  it('announces every command the service took, with the values asked for, and none that failed', async () => {
    const { store, port } = setup();
    const heard: unknown[] = [];
    store.onPatchApplied((patch) => heard.push(patch));
    await store.patchTouchControl(1, ['a'], { blockKeyboard: true });
    await store.patchAllTouchControl(1, { focusMode: true });
    vi.mocked(port!.setTouchControl).mockRejectedValueOnce(new Error('gone'));
    await expect(store.patchTouchControl(1, ['b'], { lockScreen: true })).rejects.toThrow('gone');
    expect(heard).toEqual([
      { roomId: 1, clientIds: ['a'], values: { blockKeyboard: true } },
      { roomId: 1, clientIds: ['a', 'b', 'c'], values: { focusMode: true } },
    ]);
  });

  it('a patch for all merges into the default and every override', async () => {
    const { store } = setup();
    store.applySnapshot({ roomId: 1, revision: 1, overrides: { a: locked() } });
    await store.patchAllTouchControl(1, { focusMode: true });
    expect(store.optionsOf('a')).toMatchObject({ lockScreen: true, focusMode: true });
    expect(store.optionsOf('b')).toMatchObject({ lockScreen: false, focusMode: true });
    expect(store.anyHas(['b', 'c'], 'focusMode')).toBe(true);
  });

  it('ignores a per-student result with a lower positive revision', async () => {
    const { store } = setup({ setTouchControl: async () => ({ revision: 4 }) });
    await store.setTouchControl(1, true, ['a'], { lockScreen: true });
    expect(store.applyResult({ roomId: 1, clientId: 'a', revision: 3, success: false, error: 'old' })).toBe(false);
    expect(store.appliedOf('a')?.status).toBe('pending');
    expect(store.applyResult({ roomId: 1, clientId: 'a', revision: 4, success: true, enabled: true })).toBe(true);
    expect(store.appliedOf('a')?.status).toBe('applied');
    expect(store.applyResult({ roomId: 1, clientId: 'a', revision: 0, success: false, error: 'blocker' })).toBe(true);
    expect(store.appliedOf('a')).toMatchObject({ status: 'error', error: 'blocker' });
    expect(store.applyResult({ roomId: 2, clientId: 'a', success: true })).toBe(false);
  });

  it("takes a relayed result's reporter from the relay's stamp, over any id the body names", async () => {
    const { store } = setup({ setTouchControl: async () => ({ revision: 2 }) });
    await store.setTouchControl(1, true, ['a', 'b'], { lockScreen: true });
    // A student's own result carries no id: only the relay's stamp says whose it is.
    expect(store.applyResult({ roomId: 1, fromId: 'a', revision: 2, success: true, enabled: true })).toBe(true);
    expect(store.appliedOf('a')?.status).toBe('applied');
    expect(store.applyResult({ roomId: 1, fromId: 'b', clientId: 'a', revision: 2, success: false, error: 'x' })).toBe(
      true,
    );
    expect([store.appliedOf('a')?.status, store.appliedOf('b')?.status]).toEqual(['applied', 'error']);
    expect(store.applyResult({ roomId: 1, revision: 2, success: true })).toBe(false);
  });

  it('refuses commands before the socket is there, and a new room starts from nothing', async () => {
    const { store } = setup(null);
    await expect(store.setTouchControl(1, true, ['a'])).rejects.toThrow(NOT_READY);
    store.applySnapshot({ roomId: 1, revision: 1, overrides: { a: locked() } });
    store.bindRoom(2);
    expect(store.optionsOf('a').lockScreen).toBe(false);
    expect(store.knownStudents()).toEqual([]);
  });

  it('a failing listener is logged and does not stop the others', () => {
    const { store, log } = setup();
    const other = vi.fn();
    store.subscribe(() => {
      throw new Error('boom');
    });
    store.subscribe(other);
    store.registerStudents(['d']);
    expect(other).toHaveBeenCalled();
    expect(log.warn).toHaveBeenCalledWith(LISTENER_ERROR, expect.any(Error));
  });

  it('syncs the state in three attempts, 500 ms and then 1000 ms apart', async () => {
    const getTouchControlState = vi.fn();
    const { store, timers, log } = setup({ getTouchControlState });
    const waits: number[] = [];
    const schedule = timers.setTimeout;
    timers.setTimeout = (fn, ms) => {
      waits.push(ms);
      return schedule(fn, ms);
    };
    const down = async () => Promise.reject(new Error('Touch control state request timeout'));
    getTouchControlState
      .mockImplementationOnce(down)
      .mockImplementationOnce(down)
      .mockImplementationOnce(async () => ({ roomId: 1, revision: 2, overrides: { c: locked() } }));
    expect(await runOnFakeTime(timers, store.syncServerState(1))).toBe(true);
    expect(waits).toEqual([500, 1_000]);
    expect(store.optionsOf('c').lockScreen).toBe(true);
    expect(log.warn).not.toHaveBeenCalled();

    getTouchControlState.mockImplementation(down);
    expect(await runOnFakeTime(timers, store.syncServerState(1))).toBe(false);
    expect(getTouchControlState).toHaveBeenCalledTimes(6);
    expect(log.warn).toHaveBeenCalledTimes(1);
  });
});
