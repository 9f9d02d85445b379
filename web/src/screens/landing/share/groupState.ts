// A room's teams and tags: who is in which team (one each) and which tags a student carries, kept per room code in
// the storage layer. Operations are pure: each returns the next state.

export type GroupType = 'team' | 'tag';

export interface Group {
  id: string;
  name: string;
  type: GroupType;
  color: string;
  createdAt: number;
  order: number;
}

export interface GroupState {
  teams: Group[];
  tags: Group[];
  teamAssignments: Record<string, string>;
  tagAssignments: Record<string, string[]>;
}

export const GROUP_KEY_PREFIX = '@tovanta_groups_';
export const GROUP_COLORS = [
  '#FF6B6B',
  '#4ECDC4',
  '#45B7D1',
  '#96CEB4',
  '#FFEAA7',
  '#DDA0DD',
  '#98D8C8',
  '#F7DC6F',
  '#BB8FCE',
  '#85C1E9',
] as const;

export interface GroupEnv {
  now(): number;
  uuid(): string;
}

const colorAt = (index: number) => GROUP_COLORS[index % GROUP_COLORS.length];

function makeGroup(env: GroupEnv, type: GroupType, name: string, order: number): Group {
  return { id: env.uuid(), name, type, color: colorAt(order), createdAt: env.now(), order };
}

/** Two teams "1조" and "2조" when there are none. */
export function withDefaultTeams(state: GroupState, env: GroupEnv): GroupState {
  if (state.teams.length > 0) return state;
  return { ...state, teams: [makeGroup(env, 'team', '1조', 0), makeGroup(env, 'team', '2조', 1)] };
}

export const emptyGroupState = (): GroupState => ({ teams: [], tags: [], teamAssignments: {}, tagAssignments: {} });

const listOf = (state: GroupState, type: GroupType) => (type === 'team' ? state.teams : state.tags);
const withList = (state: GroupState, type: GroupType, list: Group[]): GroupState =>
  type === 'team' ? { ...state, teams: list } : { ...state, tags: list };

/** A new team is named by its position; a tag by the name given. */
export function addGroup(state: GroupState, env: GroupEnv, type: GroupType, name?: string): GroupState {
  const list = listOf(state, type);
  const order = list.length;
  const groupName = name?.trim() || (type === 'team' ? `${order + 1}조` : `${order + 1}`);
  return withList(state, type, [...list, makeGroup(env, type, groupName, order)]);
}

export function renameGroup(state: GroupState, id: string, name: string): GroupState {
  const apply = (list: Group[]) => list.map((g) => (g.id === id ? { ...g, name } : g));
  return { ...state, teams: apply(state.teams), tags: apply(state.tags) };
}

export function recolorGroup(state: GroupState, id: string, color: string): GroupState {
  const apply = (list: Group[]) => list.map((g) => (g.id === id ? { ...g, color } : g));
  return { ...state, teams: apply(state.teams), tags: apply(state.tags) };
}

/** Deleting a group also takes it off every student. */
export function deleteGroup(state: GroupState, id: string): GroupState {
  const teamAssignments = Object.fromEntries(Object.entries(state.teamAssignments).filter(([, team]) => team !== id));
  const tagAssignments: Record<string, string[]> = {};
  for (const [student, tags] of Object.entries(state.tagAssignments)) {
    const kept = tags.filter((tag) => tag !== id);
    if (kept.length > 0) tagAssignments[student] = kept;
  }
  return {
    teams: state.teams.filter((g) => g.id !== id),
    tags: state.tags.filter((g) => g.id !== id),
    teamAssignments,
    tagAssignments,
  };
}

/** A team replaces the student's team; a tag is added to its tags. Unknown groups change nothing. */
export function assignGroup(state: GroupState, studentId: string, groupId: string): GroupState {
  if (state.teams.some((g) => g.id === groupId))
    return { ...state, teamAssignments: { ...state.teamAssignments, [studentId]: groupId } };
  if (!state.tags.some((g) => g.id === groupId)) return state;
  const current = state.tagAssignments[studentId] ?? [];
  if (current.includes(groupId)) return state;
  return { ...state, tagAssignments: { ...state.tagAssignments, [studentId]: [...current, groupId] } };
}

export function unassignGroup(state: GroupState, studentId: string, groupId: string): GroupState {
  if (state.teamAssignments[studentId] === groupId) {
    const teamAssignments = { ...state.teamAssignments };
    delete teamAssignments[studentId];
    return { ...state, teamAssignments };
  }
  const current = state.tagAssignments[studentId];
  if (!current?.includes(groupId)) return state;
  const tagAssignments = { ...state.tagAssignments };
  const kept = current.filter((tag) => tag !== groupId);
  if (kept.length > 0) tagAssignments[studentId] = kept;
  else delete tagAssignments[studentId];
  return { ...state, tagAssignments };
}

/** Members of a group among the given students ("all": every one of them). */
export function membersOf(state: GroupState, groupId: string, studentIds: readonly string[]): string[] {
  if (groupId === 'all') return [...studentIds];
  return studentIds.filter(
    (id) => state.teamAssignments[id] === groupId || (state.tagAssignments[id] ?? []).includes(groupId),
  );
}

export interface GroupMenuEntry {
  id: string;
  name: string;
  type: 'all' | GroupType;
  color: string | null;
  count: number;
}

/** The menu's list: "all" with the room's student count, then the teams, then the tags, each with its member count. */
export function groupMenu(state: GroupState, studentIds: readonly string[]): GroupMenuEntry[] {
  const entry = (g: Group): GroupMenuEntry => ({
    id: g.id,
    name: g.name,
    type: g.type,
    color: g.color,
    count: membersOf(state, g.id, studentIds).length,
  });
  const byOrder = (a: Group, b: Group) => a.order - b.order;
  return [
    { id: 'all', name: '전체', type: 'all', color: null, count: studentIds.length },
    ...[...state.teams].sort(byOrder).map(entry),
    ...[...state.tags].sort(byOrder).map(entry),
  ];
}

const isGroup = (value: unknown): value is Group => {
  const g = value as Group;
  return !!g && typeof g.id === 'string' && typeof g.name === 'string' && (g.type === 'team' || g.type === 'tag');
};

/** A stored value as a state; anything unreadable is left out, and null stands for nothing usable. */
export function parseGroupState(value: unknown): GroupState | null {
  if (!value || typeof value !== 'object') return null;
  const raw = value as Partial<Record<keyof GroupState, unknown>>;
  const groups = (list: unknown) => (Array.isArray(list) ? list.filter(isGroup) : []);
  const teamAssignments: Record<string, string> = {};
  if (raw.teamAssignments && typeof raw.teamAssignments === 'object')
    for (const [student, team] of Object.entries(raw.teamAssignments))
      if (typeof team === 'string') teamAssignments[student] = team;
  const tagAssignments: Record<string, string[]> = {};
  if (raw.tagAssignments && typeof raw.tagAssignments === 'object')
    for (const [student, tags] of Object.entries(raw.tagAssignments))
      if (Array.isArray(tags)) tagAssignments[student] = tags.filter((tag): tag is string => typeof tag === 'string');
  return { teams: groups(raw.teams), tags: groups(raw.tags), teamAssignments, tagAssignments };
}

export interface GroupStorage {
  getItem(key: string): Promise<unknown>;
  setItem(key: string, value: unknown): Promise<unknown>;
}

export interface GroupStoreDeps extends GroupEnv {
  storage: GroupStorage;
  log: Pick<Console, 'error'>;
}

export const groupKey = (roomCode: string) => `${GROUP_KEY_PREFIX}${roomCode}`;

/** The room's stored state with its default teams; a failed read is logged and gives the default. */
export async function loadGroupState(deps: GroupStoreDeps, roomCode: string): Promise<GroupState> {
  try {
    const parsed = parseGroupState(await deps.storage.getItem(groupKey(roomCode)));
    return withDefaultTeams(parsed ?? emptyGroupState(), deps);
  } catch (error) {
    deps.log.error('[useGroupState] Failed to load state:', error);
    return withDefaultTeams(emptyGroupState(), deps);
  }
}

export async function saveGroupState(deps: GroupStoreDeps, roomCode: string, state: GroupState): Promise<void> {
  try {
    const saved = await deps.storage.setItem(groupKey(roomCode), state);
    if (saved === false) throw new Error('storage unavailable');
  } catch (error) {
    deps.log.error('[useGroupState] Failed to save state:', error);
  }
}
