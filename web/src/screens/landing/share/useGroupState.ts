// The room's teams and tags for the share panel and the tile menu: loaded per room code, every change saved.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { StorageHelper } from '../../../services/storage/storageHelper';
import {
  addGroup,
  assignGroup,
  deleteGroup,
  emptyGroupState,
  groupMenu,
  loadGroupState,
  membersOf,
  recolorGroup,
  renameGroup,
  saveGroupState,
  unassignGroup,
  withDefaultTeams,
  type GroupState,
  type GroupStoreDeps,
  type GroupType,
} from './groupState';

const pageGroupDeps: GroupStoreDeps = {
  storage: StorageHelper,
  now: () => Date.now(),
  uuid: () => crypto.randomUUID(),
  log: console,
};

export function useGroupState(roomCode: string | null, studentIds: readonly string[], deps = pageGroupDeps) {
  const [state, setState] = useState<GroupState>(() => withDefaultTeams(emptyGroupState(), deps));
  const loadedFor = useRef<string | null>(null);

  useEffect(() => {
    if (!roomCode) return;
    let live = true;
    loadedFor.current = null;
    void loadGroupState(deps, roomCode).then((loaded) => {
      if (!live) return;
      loadedFor.current = roomCode;
      setState(loaded);
    });
    return () => {
      live = false;
    };
  }, [roomCode, deps]);

  // Every change goes to storage, but only once the room's own state came in (never the default over it).
  const update = useCallback(
    (change: (current: GroupState) => GroupState) => {
      setState((current) => {
        const next = change(current);
        if (next !== current && roomCode && loadedFor.current === roomCode) void saveGroupState(deps, roomCode, next);
        return next;
      });
    },
    [roomCode, deps],
  );

  const menu = useMemo(() => groupMenu(state, studentIds), [state, studentIds]);
  return {
    teams: state.teams,
    tags: state.tags,
    teamAssignments: state.teamAssignments,
    tagAssignments: state.tagAssignments,
    menu,
    membersOf: useCallback((groupId: string) => membersOf(state, groupId, studentIds), [state, studentIds]),
    addGroup: (type: GroupType, name?: string) => update((s) => addGroup(s, deps, type, name)),
    renameGroup: (id: string, name: string) => update((s) => renameGroup(s, id, name)),
    recolorGroup: (id: string, color: string) => update((s) => recolorGroup(s, id, color)),
    deleteGroup: (id: string) => update((s) => deleteGroup(s, id)),
    assign: (studentId: string, groupId: string) => update((s) => assignGroup(s, studentId, groupId)),
    unassign: (studentId: string, groupId: string) => update((s) => unassignGroup(s, studentId, groupId)),
    /** Any change of the state in one step (the group dialog's moves). */
    apply: update,
    state,
  };
}
