// The teacher and student auto-login records and the rules that the native auto-login stores also apply.

export interface TeacherAutoLoginRecord {
  accessToken: string;
  refreshToken: string;
  teacherEmail?: string;
}

export type StudentProfile = Record<string, unknown>;

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';
const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isSpecialRoomProfile(profile: unknown): boolean {
  return isPlainObject(profile) && profile.accountKind === 'special_room';
}

export function isValidStudentRecord(profile: unknown): profile is StudentProfile {
  if (!isPlainObject(profile)) return false;
  return isSpecialRoomProfile(profile) || nonBlank(profile.schoolCode) || nonBlank(profile.SchoolName);
}

export function isValidTeacherRecord(record: unknown): record is TeacherAutoLoginRecord {
  return isPlainObject(record) && nonEmpty(record.accessToken) && nonEmpty(record.refreshToken);
}

// The teacher record as stored: teacherEmail only when it is a non-empty text.
export function teacherRecord(accessToken: string, refreshToken: string, email?: unknown): TeacherAutoLoginRecord {
  return nonEmpty(email) ? { accessToken, refreshToken, teacherEmail: email } : { accessToken, refreshToken };
}

const field = (value: unknown) => (value === null || value === undefined ? '' : String(value));

// Tells two sign-ins of the same student from sign-ins of different students.
export function studentIdentityKey(profile: StudentProfile): string {
  if (isSpecialRoomProfile(profile)) {
    return `special_room|${field(profile.specialRoomAccountId ?? profile.accountId)}`;
  }
  return [
    'student',
    field(profile.schoolCode ?? profile.SchoolName),
    field(profile.studentGrade),
    field(profile.studentClass),
    field(profile.studentNumber),
    field(profile.UserName),
  ].join('|');
}
