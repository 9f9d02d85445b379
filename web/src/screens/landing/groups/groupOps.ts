// What the group dialog does to the room's teams and tags, as pure steps over the group state: the number of teams,
// placing several students at once, emptying a group, and a new tag in its default colour.
import { addGroup, assignGroup, deleteGroup, unassignGroup, type GroupEnv, type GroupState } from '../share/groupState';

export const TEAM_COUNT_MIN = 1;
export const TEAM_COUNT_MAX = 10;
export const TEAM_COLORS = ['#FF6B6B', '#FF8E53', '#FFA37E', '#FFD93D', '#6BCB77', '#4D96FF', '#9B59B6', '#FEC9D5'];
export const TAG_DEFAULT_COLOR = '#4D96FF';

const byOrder = <T extends { order: number }>(list: readonly T[]) => [...list].sort((a, b) => a.order - b.order);

export const orderedTeams = (state: GroupState) => byOrder(state.teams);
export const orderedTags = (state: GroupState) => byOrder(state.tags);

/** Adds teams or removes the last ones (their members become unassigned) until there are `count`, 1 to 10. */
export function setTeamCount(state: GroupState, env: GroupEnv, count: number): GroupState {
  const wanted = Math.min(TEAM_COUNT_MAX, Math.max(TEAM_COUNT_MIN, Math.floor(count)));
  let next = state;
  while (next.teams.length < wanted) next = addGroup(next, env, 'team');
  for (const team of orderedTeams(next).slice(wanted)) next = deleteGroup(next, team.id);
  return next;
}

export function assignAll(state: GroupState, placements: readonly (readonly [string, string])[]): GroupState {
  return placements.reduce((s, [studentId, groupId]) => assignGroup(s, studentId, groupId), state);
}

/** Takes every student off the group. */
export function emptyGroup(state: GroupState, groupId: string): GroupState {
  const members = new Set([
    ...Object.entries(state.teamAssignments)
      .filter(([, team]) => team === groupId)
      .map(([id]) => id),
    ...Object.entries(state.tagAssignments)
      .filter(([, tags]) => tags.includes(groupId))
      .map(([id]) => id),
  ]);
  return [...members].reduce((s, id) => unassignGroup(s, id, groupId), state);
}

export function createTag(state: GroupState, env: GroupEnv, name: string): GroupState {
  const next = addGroup(state, env, 'tag', name);
  const created = next.tags[next.tags.length - 1];
  return { ...next, tags: next.tags.map((tag) => (tag === created ? { ...tag, color: TAG_DEFAULT_COLOR } : tag)) };
}
