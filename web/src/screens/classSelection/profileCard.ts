// The profile card of class selection and its dialogs' rules: the name shown, the lines under it, the teacher's
// changed fields and the password rule; the avatar change for every kind of profile. Page thread only.
import {
  isSpecialRoomAccount,
  isStudentProfile,
  isTeacherProfile,
  type Profile,
} from '../../services/auth/provider/profiles';

const MIN_PASSWORD_LENGTH = 8;
export const AVATAR_TEXTS = {
  noSessionKey: '세션 키가 없습니다. 다시 로그인해주세요.',
  uploadFailed: '아바타 업로드에 실패했습니다',
  deleteFailed: '아바타 삭제에 실패했습니다',
  unsupported: '지원하지 않는 프로필 유형입니다',
};

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value).trim());
const escape = (value: string) => value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The name on the card; null when there is none (the caller shows `common.unknown`).
export function displayNameOf(profile: Profile): string | null {
  const userName = text(profile.UserName);
  if (isSpecialRoomAccount(profile)) {
    const entered = text(profile.enteredName);
    if (entered) return entered;
    const roomName = text(profile.roomName);
    if (roomName && userName.startsWith(roomName)) {
      const rest = userName.replace(new RegExp(`^${escape(roomName)}[\\s._/·-]*`), '');
      if (rest) return rest;
    }
  }
  return userName || null;
}

export type CardLine =
  | { kind: 'school'; value: string }
  | { kind: 'room'; value: string }
  | { kind: 'gradeClass'; grade: string; cls: string; number: string }
  | { kind: 'subject'; value: string };

export function profileLinesOf(profile: Profile): CardLine[] {
  const lines: CardLine[] = [];
  const school = text(profile.SchoolName);
  if (school && school !== '-') lines.push({ kind: 'school', value: school });
  if (isSpecialRoomAccount(profile) && text(profile.roomName))
    lines.push({ kind: 'room', value: text(profile.roomName) });
  const grade = text(profile.studentGrade);
  if (isStudentProfile(profile) && grade && grade !== '0') {
    lines.push({ kind: 'gradeClass', grade, cls: text(profile.studentClass), number: text(profile.studentNumber) });
  }
  if (isTeacherProfile(profile) && text(profile.teacherSubject))
    lines.push({ kind: 'subject', value: text(profile.teacherSubject) });
  return lines;
}

export const passwordAcceptable = (password: string) => password.length >= MIN_PASSWORD_LENGTH;

export interface TeacherEdits {
  teacherSubject: string;
  teacherIntro: string;
  AvatarSource: string;
}

// Only the fields that differ from the profile.
export function changedTeacherFields(profile: Profile, edits: TeacherEdits): Partial<TeacherEdits> {
  const changed: Partial<TeacherEdits> = {};
  for (const key of ['teacherSubject', 'teacherIntro', 'AvatarSource'] as const) {
    if (edits[key] !== text(profile[key])) changed[key] = edits[key];
  }
  return changed;
}

export interface AvatarDeps {
  accessToken: string | null;
  teacherUpload(accessToken: string, dataUrl: string, mimeType: string): Promise<string>;
  teacherDelete(accessToken: string): Promise<void>;
  updateProfile(): Promise<unknown>;
  studentUpload(sessionKey: string, dataUrl: string, mimeType: string): Promise<string | null>;
  studentDelete(sessionKey: string): Promise<boolean>;
  storeAvatar(url: string): Promise<unknown>;
}

// A new picture (a data URL) or none (delete). Gives the new avatar address; throws with the text to show.
export async function changeAvatar(
  profile: Profile,
  picture: { dataUrl: string; mimeType?: string } | null,
  deps: AvatarDeps,
): Promise<string> {
  const mimeType = picture?.mimeType || 'image/jpeg';
  if (isTeacherProfile(profile)) {
    if (!deps.accessToken) throw new Error('No auth token');
    const url = picture ? await deps.teacherUpload(deps.accessToken, picture.dataUrl, mimeType) : '';
    if (!picture) await deps.teacherDelete(deps.accessToken);
    await deps.updateProfile();
    return url;
  }
  if (isSpecialRoomAccount(profile) || isStudentProfile(profile)) {
    const sessionKey = text(profile.sessionKey);
    if (!sessionKey) throw new Error(AVATAR_TEXTS.noSessionKey);
    if (picture) {
      const url = await deps.studentUpload(sessionKey, picture.dataUrl, mimeType);
      if (!url) throw new Error(AVATAR_TEXTS.uploadFailed);
      await deps.storeAvatar(url);
      return url;
    }
    if (!(await deps.studentDelete(sessionKey))) throw new Error(AVATAR_TEXTS.deleteFailed);
    await deps.storeAvatar('');
    return '';
  }
  throw new Error(AVATAR_TEXTS.unsupported);
}
