import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import {
  createJoinedNavigator,
  createRouteGuard,
  JOINED_NAV_FAILED,
  JOINED_NAV_ROUNDS,
  type JoinedRoute,
  type JoinedRouteParams,
} from './joinedNavigation';
import { flush } from '../../testing/classSelectionFakes';

// A navigator whose stack takes a reset only when `accepts` says so.
function setup(accepts: (resets: number) => boolean) {
  const timers = new FakeTimers();
  let current: { name: string; params?: unknown } = { name: 'ClassSelection' };
  let resets = 0;
  const navigate = vi.fn();
  const navigator = createJoinedNavigator({
    timers,
    currentRoute: () => current,
    roomState: () => ({ roomId: null, roomCode: null }),
    reset: (route: JoinedRoute, params: JoinedRouteParams) => {
      resets += 1;
      if (accepts(resets)) current = { name: route, params };
    },
    navigate,
  });
  const run = async (ms: number) => {
    for (let t = 0; t < ms; t += 50) {
      timers.advance(50);
      await flush(5);
    }
  };
  return {
    timers,
    navigator,
    navigate,
    run,
    resets: () => resets,
    setCurrent: (r: typeof current) => void (current = r),
  };
}

const params = { roomId: 42, roomCode: 'ROOM1', clientId: 'student-1', admissionSource: 'manual-join' };

describe('joined-class navigation', () => {
  it('a route that never becomes current fails after twenty rounds and one plain navigate', async () => {
    const t = setup(() => false);
    const result = t.navigator.navigateToJoinedClass('WaitingRoom', params);
    const settled = result.then(
      () => 'resolved',
      (error: Error) => error.message,
    );
    await t.run(JOINED_NAV_ROUNDS * 1_700);
    expect(await settled).toBe(`${JOINED_NAV_FAILED}WaitingRoom`);
    expect(t.resets()).toBe(JOINED_NAV_ROUNDS);
    expect(t.navigate).toHaveBeenCalledTimes(1);
  });

  it('is "navigated" once a reset takes, and at once when already in the class', async () => {
    const t = setup((resets) => resets === 3);
    const result = t.navigator.navigateToJoinedClass('WaitingRoom', params);
    await t.run(6_000);
    expect(await result).toBe('navigated');
    expect(t.resets()).toBe(3);

    // Already in the running class of that room: the waiting room is not wanted any more.
    t.setCurrent({ name: 'Landing', params: { roomCode: 'ROOM1' } });
    expect(await t.navigator.navigateToJoinedClass('WaitingRoom', params)).toBe('navigated');
    expect(t.resets()).toBe(3);
    // Another room's waiting room is not "there".
    expect(t.navigator.isThere('WaitingRoom', { ...params, roomCode: 'ROOM2' })).toBe(false);
  });

  it('is "settled" when only the plain navigate lands', async () => {
    const t = setup(() => false);
    t.navigate.mockImplementation((route: string, p: unknown) => t.setCurrent({ name: route, params: p }));
    const result = t.navigator.navigateToJoinedClass('Landing', { ...params, classStarted: true });
    await t.run(JOINED_NAV_ROUNDS * 1_700);
    expect(await result).toBe('settled');
  });
});

describe('route guard', () => {
  it('navigates once per room, class phase and client, and again after a failure', async () => {
    const navigateToJoinedClass = vi.fn(async () => 'navigated' as const);
    const log = { warn: vi.fn() };
    const guard = createRouteGuard({ navigator: { navigateToJoinedClass }, log });
    const waiting = { roomId: 42, roomCode: 'ROOM1', classStarted: false, currentClientId: 'student-1' };

    await guard.check(waiting, true, true, 'auto-connect');
    await guard.check(waiting, true, true, 'auto-connect');
    expect(navigateToJoinedClass.mock.calls).toEqual([
      ['WaitingRoom', { roomId: 42, roomCode: 'ROOM1', clientId: 'student-1', admissionSource: 'auto-connect' }],
    ]);

    await guard.check({ ...waiting, classStarted: true }, true, true, null);
    expect(navigateToJoinedClass.mock.calls[1]).toEqual([
      'Landing',
      { roomId: 42, roomCode: 'ROOM1', clientId: 'student-1', admissionSource: null, classStarted: true },
    ]);

    // No profile or a disconnected socket: nothing.
    await guard.check({ ...waiting, roomId: 43 }, false, true, null);
    await guard.check({ ...waiting, roomId: 43 }, true, false, null);
    expect(navigateToJoinedClass).toHaveBeenCalledTimes(2);

    navigateToJoinedClass.mockRejectedValueOnce(new Error(`${JOINED_NAV_FAILED}WaitingRoom`));
    await guard.check({ ...waiting, roomId: 44 }, true, true, null);
    expect(log.warn).toHaveBeenCalledWith(
      '[ClassSelection] Route guard navigation failed:',
      `${JOINED_NAV_FAILED}WaitingRoom`,
    );
    await guard.check({ ...waiting, roomId: 44 }, true, true, null);
    expect(navigateToJoinedClass).toHaveBeenCalledTimes(4);
  });
});
