import { describe, expect, it, vi } from 'vitest';
import {
  addGroup,
  assignGroup,
  deleteGroup,
  GROUP_COLORS,
  groupMenu,
  loadGroupState,
  membersOf,
  saveGroupState,
  unassignGroup,
  type GroupStoreDeps,
} from './groupState';

function deps(storage: Partial<GroupStoreDeps['storage']> = {}) {
  const stored = new Map<string, unknown>();
  let n = 0;
  const log = { error: vi.fn() };
  const d: GroupStoreDeps = {
    storage: {
      getItem: async (key) => structuredClone(stored.get(key) ?? null),
      setItem: async (key, value) => {
        stored.set(key, structuredClone(value));
        return true;
      },
      ...storage,
    },
    now: () => 1_700_000_000_000,
    uuid: () => `id-${++n}`,
    log,
  };
  return { d, stored, log };
}

describe('group state', () => {
  it('a room without teams gets "1조" and "2조"; a new team is named by its position and the colours cycle', async () => {
    const { d } = deps();
    let state = await loadGroupState(d, 'ROOM1');
    expect(state.teams.map((g) => [g.name, g.color])).toEqual([
      ['1조', GROUP_COLORS[0]],
      ['2조', GROUP_COLORS[1]],
    ]);
    for (let i = 0; i < 9; i++) state = addGroup(state, d, 'team');
    expect(state.teams.at(-1)).toMatchObject({ name: '11조', color: GROUP_COLORS[0], order: 10, type: 'team' });
  });

  it('saves under the room code and loads the same state back', async () => {
    const { d, stored } = deps();
    let state = await loadGroupState(d, 'ROOM1');
    state = addGroup(state, d, 'tag', '발표');
    const [team1, team2] = state.teams;
    const tag = state.tags[0];
    state = assignGroup(state, 's1', team1.id);
    state = assignGroup(state, 's1', team2.id);
    state = assignGroup(state, 's1', tag.id);
    state = assignGroup(state, 's2', tag.id);
    await saveGroupState(d, 'ROOM1', state);
    expect([...stored.keys()]).toEqual(['@tovanta_groups_ROOM1']);
    const loaded = await loadGroupState(d, 'ROOM1');
    expect(loaded).toEqual(state);
    expect(loaded.teamAssignments).toEqual({ s1: team2.id });
    expect(membersOf(loaded, tag.id, ['s1', 's2', 's3'])).toEqual(['s1', 's2']);
    expect(await loadGroupState(d, 'ROOM2')).not.toEqual(state);
  });

  it('a failed load is logged and gives the default; a failed save is logged', async () => {
    const { d, log } = deps({
      getItem: async () => {
        throw new Error('disk gone');
      },
      setItem: async () => false,
    });
    const state = await loadGroupState(d, 'ROOM1');
    expect(state.teams.map((g) => g.name)).toEqual(['1조', '2조']);
    expect(state.tags).toEqual([]);
    expect(log.error).toHaveBeenCalledWith('[useGroupState] Failed to load state:', expect.any(Error));
    await saveGroupState(d, 'ROOM1', state);
    expect(log.error).toHaveBeenCalledWith('[useGroupState] Failed to save state:', expect.any(Error));
  });

  it('deleting and unassigning take the group off the students; the menu counts members', async () => {
    const { d } = deps();
    let state = addGroup(await loadGroupState(d, 'R'), d, 'tag', '발표');
    const [team1, team2] = state.teams;
    const tag = state.tags[0];
    state = assignGroup(assignGroup(assignGroup(state, 's1', team1.id), 's2', team1.id), 's1', tag.id);
    expect(groupMenu(state, ['s1', 's2', 's3']).map((e) => [e.name, e.count])).toEqual([
      ['전체', 3],
      ['1조', 2],
      ['2조', 0],
      ['발표', 1],
    ]);
    state = unassignGroup(state, 's1', tag.id);
    expect(state.tagAssignments).toEqual({});
    state = deleteGroup(state, team1.id);
    expect(state.teamAssignments).toEqual({});
    expect(state.teams.map((g) => g.id)).toEqual([team2.id]);
  });
});
