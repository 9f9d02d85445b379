// Participant ids: every participant has one text id whose prefix tells its role. `shortHash36` keeps ids short
// and stable for the same person on every device. Pure functions; any thread.
import {
  isBrowserReceiverProfile,
  isSpecialRoomAccount,
  isStudentProfile,
  isTeacherProfile,
  isWhiteboardProfile,
  type Profile,
} from '../auth/provider/profiles';

export const CLIENT_ID_TEXTS = {
  teacherNeedsBackend: '선생님 모드에서는 백엔드 프로필이 필요합니다.',
  teacherNoUserId: '선생님 프로필에 UserID가 없습니다.',
  studentNoSchoolCode: '학생 프로필에 학교 코드(SD_SCHUL_CODE)가 없습니다.',
  studentBadSchoolCode: '학생 프로필의 학교 코드를 클라이언트 ID로 변환할 수 없습니다.',
  whiteboardNoDevice: '전자칠판 프로필에 기기 ID가 없습니다.',
  whiteboardNoTeacher: '전자칠판 등록 정보에 발급 교사 ID가 없습니다.',
  unsupported: '지원하지 않는 프로필입니다.',
};

export type ClientRole = 'teacher' | 'student' | 'whiteboard' | 'unknown';

/** A 32-bit rolling hash of the UTF-8 bytes, as 6 base-36 characters. */
export function shortHash36(text: string): string {
  let h = 0;
  for (const byte of new TextEncoder().encode(text)) h = ((h << 5) - h + byte) | 0;
  return Math.abs(h).toString(36).slice(0, 6).padStart(6, '0');
}

export function clientRoleOf(clientId: string | null | undefined): ClientRole {
  const id = typeof clientId === 'string' ? clientId : '';
  if (id.startsWith('teacher-')) return 'teacher';
  if (id.startsWith('student-') || id.startsWith('special-room-') || id.startsWith('browser-')) return 'student';
  if (id.startsWith('whiteboard-')) return 'whiteboard';
  return 'unknown';
}

const TEST_SCHOOL_CODE = /^TST\d{4,7}$/i;
const BROWSER_OWN_ID = /^browser-[A-Za-z0-9-]{1,128}$/;

const textOf = (value: unknown): string => (value === null || value === undefined ? '' : String(value).trim());

function studentClientId(profile: Profile): string {
  const schoolCode = textOf(profile.schoolCode);
  if (!schoolCode) throw new Error(CLIENT_ID_TEXTS.studentNoSchoolCode);
  const schoolId = textOf(profile.schoolId);
  const testSchool = textOf(profile.neisOfficeCode) === '__test__' || TEST_SCHOOL_CODE.test(schoolCode);
  let schoolPart: string;
  if (testSchool && schoolId) schoolPart = `s${schoolId}`;
  else {
    const digits = schoolCode.replace(/\D/g, '');
    if (!digits) throw new Error(CLIENT_ID_TEXTS.studentBadSchoolCode);
    schoolPart = digits;
  }
  const grade = textOf(profile.studentGrade);
  const klass = textOf(profile.studentClass);
  const number = textOf(profile.studentNumber);
  const classPart = /^[A-Za-z0-9]+$/.test(klass) ? klass : `c${shortHash36(klass)}`;
  const hash = shortHash36([schoolId || schoolCode, grade, klass, number, textOf(profile.UserName)].join('-'));
  return `student-${schoolPart}-${grade}-${classPart}-${number}-${hash}`;
}

function specialRoomClientId(profile: Profile): string {
  const school = textOf(profile.schoolCode) || textOf(profile.SchoolName) || 'unknown-school';
  const name = textOf(profile.UserName) || 'special-room';
  const schoolPart = school.replace(/[^A-Za-z0-9]/g, '') || 'school';
  return `special-room-${schoolPart}-${shortHash36(`${school}-${name}`)}`;
}

function whiteboardClientId(profile: Profile): string {
  const device = textOf(profile.deviceId).replace(/[^A-Za-z0-9._-]/g, '');
  if (!device) throw new Error(CLIENT_ID_TEXTS.whiteboardNoDevice);
  if (profile.whiteboardRole !== 'teacher_console') return `whiteboard-${shortHash36(device)}`;
  const teacherId = textOf(profile.issuedByTeacherId);
  if (!/^\d+$/.test(teacherId)) throw new Error(CLIENT_ID_TEXTS.whiteboardNoTeacher);
  return `teacher-${teacherId}-whiteboard-${shortHash36(device)}`;
}

/** The participant id of the signed-in profile; throws with the user-facing text when it cannot be formed. */
export function deriveClientId(profile: Profile, backendProfile?: Profile | null): string {
  const ownId = textOf(profile.ClientId);
  if (ownId.startsWith('student-simple-')) return ownId;
  if (isTeacherProfile(profile)) {
    if (!backendProfile) throw new Error(CLIENT_ID_TEXTS.teacherNeedsBackend);
    const userId = textOf(backendProfile.UserID);
    if (!userId) throw new Error(CLIENT_ID_TEXTS.teacherNoUserId);
    return `teacher-${userId}`;
  }
  if (isBrowserReceiverProfile(profile)) {
    if (BROWSER_OWN_ID.test(ownId)) return ownId;
    return `browser-${shortHash36(textOf(profile.UserName) || 'anonymous')}`;
  }
  if (isWhiteboardProfile(profile)) return whiteboardClientId(profile);
  if (isSpecialRoomAccount(profile)) return specialRoomClientId(profile);
  if (isStudentProfile(profile)) return studentClientId(profile);
  throw new Error(CLIENT_ID_TEXTS.unsupported);
}
