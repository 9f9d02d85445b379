// The special-room targets a teacher's room can be bound to, read from the many shapes the service has answered
// with: each field under any of its spellings, the list at the top or under `data`, at most three levels deep.

export interface SpecialRoomTargetClass {
  grade: string;
  class: string;
  kind: 'special_room';
  id: string;
  name: string;
}

export interface SpecialRoomTarget {
  id: string;
  name: string;
  schoolCode: string;
  school_code: string;
  status: unknown;
  targetClass: SpecialRoomTargetClass;
}

type Fields = Record<string, unknown>;

const record = (value: unknown): Fields | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Fields) : null;

const first = (entry: Fields, names: string[]): unknown => {
  for (const name of names) if (entry[name] !== undefined && entry[name] !== null) return entry[name];
  return undefined;
};

const idText = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== ''
    ? value
    : typeof value === 'number' && Number.isFinite(value)
      ? String(value)
      : null;

const nameText = (value: unknown): string | null => (typeof value === 'string' && value.trim() !== '' ? value : null);

const plainText = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';

export function normalizeTarget(value: unknown): SpecialRoomTarget | null {
  const entry = record(value);
  if (!entry) return null;
  const id = idText(first(entry, ['id', 'specialRoomAccountId', 'special_room_account_id', 'accountId', 'account_id']));
  const name = nameText(first(entry, ['name', 'displayName', 'display_name', 'title']));
  if (id === null || name === null) return null;
  const schoolCode = plainText(first(entry, ['schoolCode', 'school_code']));
  const given = record(first(entry, ['targetClass', 'target_class'])) ?? {};
  return {
    id,
    name,
    schoolCode,
    school_code: schoolCode,
    status: entry.status,
    targetClass: {
      grade: plainText(given.grade),
      class: plainText(given.class),
      kind: 'special_room',
      id: idText(given.id) ?? id,
      name: nameText(given.name) ?? name,
    },
  };
}

const MAX_DEPTH = 3;

function listOf(answer: unknown, depth: number): unknown[] {
  if (Array.isArray(answer)) return answer;
  const object = record(answer);
  if (!object) return [];
  for (const name of ['targets', 'items', 'list']) if (Array.isArray(object[name])) return object[name] as unknown[];
  return depth < MAX_DEPTH ? listOf(object.data, depth + 1) : [];
}

export function normalizeTargets(answer: unknown): SpecialRoomTarget[] {
  return listOf(answer, 1)
    .map(normalizeTarget)
    .filter((target): target is SpecialRoomTarget => target !== null);
}
