import { describe, expect, it, vi } from 'vitest';
import { RoomStateManager, isEmptyRoomState, keepValue } from './roomState';

describe('keep rule', () => {
  it.each<[string, unknown, boolean, string | null]>([
    ['missing keeps', undefined, false, 'old'],
    ['blank text keeps', '   ', false, 'old'],
    ['blank text keeps even when clearing is allowed', '  ', true, 'old'],
    ['null keeps without allowClearFields', null, false, 'old'],
    ['null clears with allowClearFields', null, true, null],
    ['text is trimmed', ' teacher-9 ', false, 'teacher-9'],
  ])('%s', (_name, incoming, allowClear, expected) => {
    expect(keepValue('old', incoming, allowClear)).toBe(expected);
  });

  it('applies through updateRoom only to the named fields', () => {
    const m = new RoomStateManager();
    m.updateRoom({ hostId: 'teacher-1', startedBy: 'teacher-1', startedAt: '2026-01-01T00:00:00Z' });
    m.updateRoom({ hostId: null, startedBy: '', startedAt: null }, { allowClearFields: ['hostId'] });
    const s = m.getState();
    expect([s.hostId, s.startedBy, s.startedAt]).toEqual([null, 'teacher-1', '2026-01-01T00:00:00Z']);
  });
});

describe('RoomStateManager', () => {
  it('merges a join with the old roster and keeps the binding only for the same room', () => {
    const m = new RoomStateManager();
    m.setCurrentClient('student-1');
    m.updateRoom({ clients: { 'teacher-1': { type: 'teacher' } }, clientCount: 5, hostId: 'teacher-1' });
    m.rememberBinding({
      roomId: 7,
      schoolCode: 'S1',
      targetClasses: ['3-1'],
      targetStudents: null,
      targetGroupNames: null,
    });
    m.handleRoomJoined({
      roomId: 7,
      roomCode: 'ABC123',
      hostId: '  ',
      isHost: false,
      clientCount: 2,
      classStarted: false,
      startedBy: 'teacher-1',
      clients: { 'student-1': { type: 'student' } },
      joinedAt: '2026-01-01T00:00:00Z',
    });
    let s = m.getState();
    expect(s.clientIds.sort()).toEqual(['student-1', 'teacher-1']);
    expect(s.clientCount).toBe(5);
    expect(s.hostId).toBe('teacher-1');
    expect(s.startedBy).toBeNull();
    expect(s.roomType).toBe('normal');
    expect([s.schoolCode, s.targetClasses, s.schoolBindingSynced]).toEqual(['S1', ['3-1'], true]);
    expect([s.isConnected, s.currentClientId, s.browserAccessAllowed]).toEqual([true, 'student-1', true]);

    m.handleRoomJoined({ roomId: 8, roomCode: 'X', isHost: false, classStarted: false, joinedAt: null });
    s = m.getState();
    expect([s.schoolCode, s.targetClasses, s.schoolBindingSynced]).toEqual([null, null, false]);
  });

  it('leaving resets all but the connection and own id, and does nothing when already empty', () => {
    const m = new RoomStateManager();
    const seen = vi.fn();
    m.subscribe(seen);
    expect(seen).toHaveBeenCalledTimes(1);
    m.handleRoomLeft();
    expect(seen).toHaveBeenCalledTimes(1);
    m.setCurrentClient('teacher-1');
    m.handleRoomJoined({
      roomId: 1,
      roomCode: 'C',
      isHost: true,
      classStarted: true,
      startedBy: 'teacher-1',
      joinedAt: null,
    });
    m.handleRoomLeft();
    const s = m.getState();
    expect(isEmptyRoomState(s)).toBe(true);
    expect([s.isConnected, s.currentClientId]).toEqual([true, 'teacher-1']);
    expect(m.getBinding()).toBeNull();
  });

  it('notifies as each setter promises and survives a throwing listener', () => {
    const m = new RoomStateManager();
    m.subscribe(() => {
      throw new Error('screen fault');
    });
    const seen = vi.fn();
    const off = m.subscribe(seen);
    m.setHostConnectionLost(false); // no change
    m.setHostConnectionLost(true);
    m.setConnectionStatus(false); // always tells
    m.setCurrentClient('x'); // tells nobody
    expect(seen).toHaveBeenCalledTimes(3);
    off();
    m.setConnectionStatus(true);
    expect(seen).toHaveBeenCalledTimes(3);
  });

  it('hands out copies', () => {
    const m = new RoomStateManager();
    m.updateRoom({ clients: { a: { n: 1 } } });
    const s = m.getState();
    s.clients.a.n = 2;
    s.clientIds.push('b');
    expect(m.getState().clients.a.n).toBe(1);
    expect(m.getState().clientIds).toEqual(['a']);
  });

  it('class status keeps values on start and clears them on end', () => {
    const m = new RoomStateManager();
    m.updateClassStatus(true, 'teacher-1', 't0');
    m.updateClassStatus(true, '', undefined);
    expect([m.getState().startedBy, m.getState().startedAt]).toEqual(['teacher-1', 't0']);
    m.updateClassStatus(false);
    expect([m.getState().classStarted, m.getState().startedBy, m.getState().startedAt]).toEqual([false, null, null]);
  });
});
