import { describe, expect, it } from 'vitest';
import { RoomStateManager } from './roomState';
import { RosterRevision, mergeRoomStateUpdate } from './roomStateUpdate';

function room(currentClientId = 'student-1') {
  const manager = new RoomStateManager();
  manager.setCurrentClient(currentClientId);
  manager.handleRoomJoined({
    roomId: 5,
    roomCode: 'ABC123',
    hostId: 'teacher-1',
    isHost: false,
    classStarted: true,
    startedBy: 'teacher-1',
    startedAt: 't0',
    clients: { 'teacher-1': { type: 'teacher' }, 'student-1': { type: 'student' } },
    joinedAt: null,
  });
  return { manager, roster: new RosterRevision() };
}

describe('roster merge', () => {
  it('applies a delta that jumps from revision 4 to 7 and reports the gap', () => {
    const { manager, roster } = room();
    mergeRoomStateUpdate(
      manager,
      {
        eventType: 'join',
        roomId: 5,
        clientId: 'student-2',
        client: { type: 'student' },
        rosterMode: 'delta',
        revision: 4,
      },
      roster,
    );
    const result = mergeRoomStateUpdate(
      manager,
      { eventType: 'leave', roomId: 5, clientId: 'student-1', rosterMode: 'delta', revision: 7, clientCount: 9 },
      roster,
    );
    expect(result.outOfOrder).toMatch(/gap/);
    expect(manager.getState().clientIds.sort()).toEqual(['student-2', 'teacher-1']);
    expect(manager.getState().clientCount).toBe(9);
    expect(roster.revision).toBe(7);
  });

  it('ignores a full roster with a lower revision and takes one with a higher', () => {
    const { manager, roster } = room();
    mergeRoomStateUpdate(
      manager,
      { eventType: 'join', roomId: 5, clientId: 'student-2', client: {}, rosterMode: 'delta', revision: 6 },
      roster,
    );
    const stale = mergeRoomStateUpdate(
      manager,
      { eventType: 'roster', roomId: 5, rosterMode: 'full', revision: 5, clients: { 'teacher-1': {} } },
      roster,
    );
    expect(stale.outOfOrder).toMatch(/stale/);
    expect(manager.getState().clientIds).toHaveLength(3);
    mergeRoomStateUpdate(
      manager,
      { eventType: 'roster', roomId: 5, rosterMode: 'full', revision: 8, clients: { 'teacher-1': {} } },
      roster,
    );
    expect(manager.getState().clientIds).toEqual(['teacher-1']);
    expect(manager.getState().clientCount).toBe(1);
    expect(roster.revision).toBe(8);
  });

  it('starts the revision over when the room number changes', () => {
    const { manager, roster } = room();
    mergeRoomStateUpdate(
      manager,
      { eventType: 'join', roomId: 5, clientId: 'a', client: {}, rosterMode: 'delta', revision: 9 },
      roster,
    );
    const other = mergeRoomStateUpdate(
      manager,
      { eventType: 'roster', roomId: 6, rosterMode: 'full', revision: 1, clients: { b: {} } },
      roster,
    );
    expect(other.outOfOrder).toBeNull();
    expect(manager.getState().clientIds).toEqual(['b']);
  });
});

describe('host and class fields', () => {
  it('a host leave without host fields clears hostId and a later event leaves it null', () => {
    const { manager, roster } = room('teacher-1');
    manager.updateRoom({ isHost: true });
    mergeRoomStateUpdate(
      manager,
      { eventType: 'leave', roomId: 5, clientId: 'teacher-1', rosterMode: 'delta' },
      roster,
    );
    expect([manager.getState().hostId, manager.getState().isHost]).toEqual([null, false]);
    mergeRoomStateUpdate(manager, { eventType: 'settings', roomId: 5, sameNetworkOnly: true }, roster);
    expect(manager.getState().hostId).toBeNull();
    mergeRoomStateUpdate(
      manager,
      {
        eventType: 'join',
        roomId: 5,
        clientId: 'teacher-1',
        newHostClientId: 'teacher-1',
        rosterMode: 'delta',
        client: {},
      },
      roster,
    );
    expect([manager.getState().hostId, manager.getState().isHost]).toEqual(['teacher-1', true]);
  });

  it('an empty startedBy keeps the stored one; classEnd clears and reports the end', () => {
    const { manager, roster } = room();
    mergeRoomStateUpdate(manager, { eventType: 'update', roomId: 5, classStarted: true, startedBy: '  ' }, roster);
    expect(manager.getState().startedBy).toBe('teacher-1');
    const end = mergeRoomStateUpdate(manager, { eventType: 'classEnd', roomId: 5, clientId: 'teacher-1' }, roster);
    expect(end.classEnded).toBe(true);
    const s = manager.getState();
    expect([s.classStarted, s.startedBy, s.startedAt]).toEqual([false, null, null]);
    mergeRoomStateUpdate(
      manager,
      { eventType: 'classStart', roomId: 5, clientId: 'teacher-1', updatedAt: 't9' },
      roster,
    );
    expect([manager.getState().startedBy, manager.getState().startedAt]).toEqual(['teacher-1', 't9']);
  });

  it('remembers the binding of the event and keeps a hand-off only when available', () => {
    const { manager, roster } = room();
    mergeRoomStateUpdate(
      manager,
      {
        eventType: 'binding',
        roomId: 5,
        schoolCode: 'S1',
        targetClasses: [],
        targetStudents: [{ userName: '가', sessionKey: 'k1' }, 'not-a-record'],
        teacherHandoff: { available: false },
      },
      roster,
    );
    const s = manager.getState();
    expect([s.schoolCode, s.targetClasses, s.targetStudents, s.schoolBindingSynced, s.teacherHandoff]).toEqual([
      'S1',
      null,
      [{ userName: '가', sessionKey: 'k1' }],
      true,
      null,
    ]);
    expect(manager.getBinding()?.targetStudents).toEqual([{ userName: '가', sessionKey: 'k1' }]);
    mergeRoomStateUpdate(manager, { eventType: 'x', roomId: 5, teacherHandoff: { available: true, by: 'w' } }, roster);
    expect(manager.getState().teacherHandoff).toEqual({ available: true, by: 'w' });
  });
});
