// Who a grid tile is: the display name, the roster order the grid, the student list and the pickers share, and the
// label level that says which part of "school, grade, class, number" tells the shown students apart.
export type RosterProfile = Record<string, unknown>;

export type LabelLevel = 'school' | 'grade' | 'class' | 'number';

const CLIENT_ID_LIKE = /^(?:student|teacher)-[a-z0-9][a-z0-9_-]*$/i;
const collator = new Intl.Collator('ko');

const text = (value: unknown): string =>
  typeof value === 'string' ? value.trim() : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';

/** A name that is really a client id counts as no name. */
const usable = (value: unknown): string => {
  const name = text(value);
  return name && !CLIENT_ID_LIKE.test(name) ? name : '';
};

export const isSpecialRoom = (profile: RosterProfile | null | undefined): boolean =>
  profile?.accountKind === 'special_room';

const isTeacher = (profile: RosterProfile | null | undefined): boolean => profile?.type === 'teacher';

function specialRoomName(profile: RosterProfile): string {
  const entered = usable(profile.enteredName);
  if (entered) return entered;
  const display = usable(profile.displayName);
  const room = text(profile.roomName);
  if (display && room && display.startsWith(room)) return display.slice(room.length).trim() || display;
  return display;
}

/** The name a tile shows: a special room's entered name, else the user name, the display name, the fallback. */
export function displayNameOf(profile: RosterProfile | null | undefined, fallback = ''): string {
  if (profile && isSpecialRoom(profile)) return specialRoomName(profile) || fallback;
  return usable(profile?.userName) || usable(profile?.displayName) || fallback;
}

/** Natural comparison: digit runs by value, the other runs by Korean collation. */
export function compareNatural(a: string, b: string): number {
  const left = a.match(/\d+|\D+/g) ?? [];
  const right = b.match(/\d+|\D+/g) ?? [];
  for (let i = 0; i < Math.min(left.length, right.length); i++) {
    const x = left[i];
    const y = right[i];
    const numeric = /^\d/.test(x) && /^\d/.test(y);
    const order = numeric ? Number(x) - Number(y) : collator.compare(x, y);
    if (order !== 0) return Math.sign(order);
  }
  return Math.sign(left.length - right.length);
}

const rank = (profile: RosterProfile | null | undefined) => (isTeacher(profile) ? 0 : isSpecialRoom(profile) ? 2 : 1);

/** Teachers, then students by school, grade, class and number, then special rooms by name. */
export function compareRoster(a: RosterProfile | null | undefined, b: RosterProfile | null | undefined): number {
  const byRank = rank(a) - rank(b);
  if (byRank !== 0) return byRank;
  if (rank(a) === 2) return compareNatural(displayNameOf(a), displayNameOf(b));
  for (const field of ['schoolName', 'studentGrade', 'studentClass', 'studentNumber']) {
    const order = compareNatural(text(a?.[field]), text(b?.[field]));
    if (order !== 0) return order;
  }
  return 0;
}

/** The coarsest part that tells the shown students (teachers aside) apart. */
export function labelLevelOf(profiles: readonly (RosterProfile | null | undefined)[]): LabelLevel {
  const shown = profiles.filter((profile) => !isTeacher(profile));
  if (shown.length <= 1) return 'number';
  const differ = (field: string) => new Set(shown.map((profile) => text(profile?.[field]))).size > 1;
  if (differ('schoolName')) return 'school';
  if (shown.filter((profile) => !isSpecialRoom(profile)).length <= 1) return 'number';
  if (differ('studentGrade')) return 'grade';
  if (differ('studentClass')) return 'class';
  return 'number';
}

const part = (value: unknown, unit: string) => `${text(value) || '?'}${unit}`;

/** The tile's label at a level, without the name. */
export function tileLabelOf(profile: RosterProfile | null | undefined, level: LabelLevel): string {
  const p = profile ?? {};
  if (isSpecialRoom(p)) {
    const room = text(p.roomName);
    return level === 'school' ? [text(p.schoolName), room].filter(Boolean).join(' ') : room;
  }
  const number = part(p.studentNumber, '번');
  if (level === 'number') return number;
  const klass = [part(p.studentClass, '반'), number];
  if (level === 'class') return klass.join(' ');
  const grade = [part(p.studentGrade, '학년'), ...klass];
  return level === 'grade' ? grade.join(' ') : [text(p.schoolName) || '?', ...grade].join(' ');
}

/** The name tag: at level "number" the label then the name, at the others the name, " · " and the label. */
export function nameTagOf(profile: RosterProfile | null | undefined, name: string, level: LabelLevel): string {
  const label = tileLabelOf(profile, level);
  if (isSpecialRoom(profile)) return [label, name].filter(Boolean).join(' ');
  if (level === 'number') return `${label} ${name}`;
  return `${name} · ${label}`;
}
