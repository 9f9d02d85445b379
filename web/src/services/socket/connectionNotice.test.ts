import { beforeEach, describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { createConnectionNotice, type ConnectionNotice } from './connectionNotice';

describe('connectionNotice', () => {
  let timers: FakeTimers;
  let notice: ConnectionNotice;
  let changes: { at: number; visible: boolean }[];
  let errors: unknown[][];
  const start = Date.UTC(2026, 2, 2, 9, 0, 0);
  const at = (ms: number) => timers.advance(start + ms - timers.now());

  beforeEach(() => {
    timers = new FakeTimers(start);
    errors = [];
    notice = createConnectionNotice(timers, { error: (...args: unknown[]) => void errors.push(args) });
    changes = [];
    notice.subscribe((visible) => changes.push({ at: timers.now() - start, visible }));
    notice.setInRoom(true);
  });

  it('never shows for a socket that recovers within 1 s', () => {
    notice.setSocketDegraded(true);
    at(999);
    notice.setSocketDegraded(false);
    at(10_000);
    expect(changes).toEqual([]);
    expect(notice.getSnapshot()).toBe(false);
  });

  it.each([
    // recovered at, hidden at: at least 2 s after recovery and not before 3 s after it appeared
    [1_500, 4_000],
    [3_500, 5_500],
    [9_000, 11_000],
  ])('shown at 1 s and recovered at %i ms hides at %i ms', (recoveredAt, hiddenAt) => {
    notice.setRoomRecovering(true);
    at(recoveredAt);
    notice.setRoomRecovering(false);
    at(hiddenAt - 1);
    expect(notice.getSnapshot()).toBe(true);
    at(hiddenAt);
    expect(changes).toEqual([
      { at: 1_000, visible: true },
      { at: hiddenAt, visible: false },
    ]);
  });

  it('stays up when trouble returns before it hides', () => {
    notice.setSocketDegraded(true);
    at(1_500);
    notice.setSocketDegraded(false);
    at(3_000);
    notice.setRoomRecovering(true);
    at(20_000);
    expect(changes).toEqual([{ at: 1_000, visible: true }]);
  });

  it('hides at once when the room is left, and forgets the trouble', () => {
    notice.setSocketDegraded(true);
    notice.setRoomRecovering(true);
    at(1_200);
    notice.setInRoom(false);
    expect(changes).toEqual([
      { at: 1_000, visible: true },
      { at: 1_200, visible: false },
    ]);
    expect(notice.getInputs()).toEqual({
      inRoom: false,
      socketDegraded: false,
      roomRecovering: false,
      explicitLeave: false,
    });
    notice.setInRoom(true);
    at(5_000);
    expect(notice.getSnapshot()).toBe(false);
  });

  it('hides at once on an explicit leave and never shows during it', () => {
    notice.setSocketDegraded(true);
    at(1_000);
    notice.setExplicitLeave(true);
    notice.setRoomRecovering(true);
    at(5_000);
    expect(changes).toEqual([
      { at: 1_000, visible: true },
      { at: 1_000, visible: false },
    ]);
  });

  it('logs a throwing listener and still tells the others', () => {
    const seen: boolean[] = [];
    notice.subscribe(() => {
      throw new Error('banner gone');
    });
    const unsubscribe = notice.subscribe((visible) => seen.push(visible));
    notice.setSocketDegraded(true);
    at(1_000);
    expect(seen).toEqual([true]);
    expect(errors).toHaveLength(1);
    expect(errors[0][0]).toBe('[connectionNotice] listener failed:');
    unsubscribe();
    notice.setInRoom(false);
    expect(seen).toEqual([true]);
  });
});
