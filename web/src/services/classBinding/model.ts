// The class-binding records as the service and the application exchange them, and the keys by which targets and
// students are told apart. A student's session key is how the service matches the student; it is never logged.

export interface GradeClass {
  grade: string;
  class: string;
}

/** A whole class, or a special room (from its target's class). */
export type BindTarget =
  | { grade: string; class: string; kind: 'regular' }
  | { grade: string; class: string; kind: 'special_room'; id: string; name: string };

export interface TargetStudent {
  grade?: string;
  class?: string;
  studentNumber?: string;
  userName?: string;
  sessionKey?: string;
  deviceId?: string;
  accountKind?: 'student' | 'special_room';
  displayName?: string;
}

export interface ClassFavourite {
  id: string;
  name: string;
  schoolCode: string;
  schoolName: string;
  targetClasses: GradeClass[];
  createdAt: string;
}

export interface ClassPreset {
  id: string;
  name: string;
  scope?: string;
  schoolCode?: string;
  school_code?: string;
  students: TargetStudent[];
  own?: boolean;
}

export interface CustomGroup {
  id: number;
  name: string;
  scope: 'private' | 'school';
  schoolCode: string;
  school_code: string;
  members: TargetStudent[];
  createdAt: string;
  created_at: string;
  updatedAt: string;
  updated_at: string;
  canDelete: boolean;
}

export type NewCustomGroup = Pick<CustomGroup, 'name' | 'scope' | 'schoolCode' | 'members'>;

export const MAX_CLASS_FAVOURITES = 10;

export function targetKey(target: BindTarget): string {
  if (target.kind === 'special_room') return `special_room:${target.id || target.name || ''}`;
  return `regular:${target.grade}:${target.class}`;
}

/** The session key, else the device id, else grade, class, number and user name (those present) joined by ":". */
export function studentKey(student: TargetStudent): string {
  if (student.sessionKey) return student.sessionKey;
  if (student.deviceId) return student.deviceId;
  return [student.grade, student.class, student.studentNumber, student.userName].filter((part) => !!part).join(':');
}

/** Each student once by its key, in first-seen order. */
export function uniqueStudents(students: TargetStudent[]): TargetStudent[] {
  const seen = new Set<string>();
  return students.filter((student) => {
    const key = studentKey(student);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

type Fields = Record<string, unknown>;

export const record = (value: unknown): Fields | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Fields) : null;

const textOf = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() !== ''
    ? value
    : typeof value === 'number' && Number.isFinite(value)
      ? String(value)
      : undefined;

const nameOf = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() !== '' ? value : undefined;

const pick = (entry: Fields, ...names: string[]): unknown => {
  for (const name of names) if (entry[name] !== undefined && entry[name] !== null) return entry[name];
  return undefined;
};

/**
 * A group member or preset student as the service sends it, or null when it cannot be bound: it needs a text user
 * name and a session key or device id (what a special room is matched by), or else a text grade and class.
 */
export function readMember(value: unknown): TargetStudent | null {
  const entry = record(value);
  if (!entry) return null;
  const userName = nameOf(pick(entry, 'userName', 'user_name', 'displayName', 'display_name'));
  if (!userName) return null;
  const sessionKey = nameOf(pick(entry, 'sessionKey', 'session_key'));
  const deviceId = nameOf(pick(entry, 'deviceId', 'device_id'));
  const grade = nameOf(entry.grade);
  const cls = nameOf(entry.class);
  if (!sessionKey && !deviceId && !(grade && cls)) return null;
  const special = pick(entry, 'accountKind', 'account_kind') === 'special_room';
  const student: TargetStudent = { userName, accountKind: special ? 'special_room' : 'student' };
  if (grade) student.grade = grade;
  if (cls) student.class = cls;
  const number = textOf(pick(entry, 'studentNumber', 'student_number'));
  if (number) student.studentNumber = number;
  if (sessionKey) student.sessionKey = sessionKey;
  if (deviceId) student.deviceId = deviceId;
  const displayName = nameOf(pick(entry, 'displayName', 'display_name'));
  if (displayName) student.displayName = displayName;
  return student;
}

export const readMembers = (value: unknown): TargetStudent[] =>
  (Array.isArray(value) ? value : []).map(readMember).filter((member): member is TargetStudent => member !== null);

/**
 * A room participant's profile as a target student, or null for a teacher, a receiver or a student who cannot be
 * bound (the member rule). Students name their grade and class as `studentGrade` and `studentClass`.
 */
export function participantStudent(profile: Record<string, unknown> | undefined): TargetStudent | null {
  if (!profile || profile.type === 'teacher' || typeof profile.clientKind === 'string') return null;
  const special = profile.accountKind === 'special_room';
  return readMember({
    userName: profile.userName ?? profile.displayName,
    grade: special ? undefined : (profile.studentGrade ?? profile.grade),
    class: special ? undefined : (profile.studentClass ?? profile.class),
    studentNumber: special ? undefined : profile.studentNumber,
    sessionKey: profile.sessionKey,
    deviceId: profile.deviceId,
    accountKind: special ? 'special_room' : 'student',
    displayName: profile.displayName,
  });
}
