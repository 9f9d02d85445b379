// Who is signed in, by role: the modes, the profile records (their key names are part of the stored records and of
// the socket profile), the recognisers and the profile the room service sends over the socket.

export enum AuthMode {
  Teacher = 0,
  Student = 1,
  Whiteboard = 2,
  BrowserReceiver = 3,
}

export type Profile = Record<string, unknown>;

export const defaultProfile = (): Profile => ({
  ClientId: '',
  SchoolName: '',
  UserName: '',
  AvatarSource: '',
  studentGrade: '',
  studentClass: '',
  studentNumber: 0,
});

const has = (profile: Profile | null | undefined, key: string) =>
  !!profile && profile[key] !== undefined && profile[key] !== null;

export const isSpecialRoomAccount = (profile: Profile | null | undefined): boolean =>
  profile?.accountKind === 'special_room';

export const isTeacherProfile = (profile: Profile | null | undefined): boolean =>
  has(profile, 'teacherSubject') && has(profile, 'teacherIntro');

export const isStudentProfile = (profile: Profile | null | undefined): boolean =>
  !isSpecialRoomAccount(profile) &&
  has(profile, 'studentGrade') &&
  has(profile, 'studentClass') &&
  has(profile, 'studentNumber');

export const isWhiteboardProfile = (profile: Profile | null | undefined): boolean =>
  profile?.receiverKind === 'whiteboard';

export const isBrowserReceiverProfile = (profile: Profile | null | undefined): boolean =>
  profile?.receiverKind === 'browser';

const text = (value: unknown): string => (value === null || value === undefined ? '' : String(value));

// The service's get-profile reply (an object or a text holding one; its "profile" member when it has one) as the
// teacher profile.
export function teacherProfileOfReply(reply: unknown): Profile {
  let body = reply;
  if (typeof body === 'string') {
    try {
      body = JSON.parse(body);
    } catch {
      body = {};
    }
  }
  let record = typeof body === 'object' && body !== null ? (body as Record<string, unknown>) : {};
  if (typeof record.data === 'object' && record.data !== null && !('UserID' in record)) {
    record = record.data as Record<string, unknown>;
  }
  if (typeof record.profile === 'object' && record.profile !== null) record = record.profile as Record<string, unknown>;
  return {
    ClientId: String(record.UserID ?? 0),
    SchoolName: text(record.SchoolName),
    UserName: text(record.UserName),
    AvatarSource: text(record.AvatarSource),
    teacherSubject: text(record.TeacherSubject),
    teacherIntro: text(record.TeacherIntro),
    schoolId: text(record.SchoolID ?? record.schoolId ?? record.school_id),
  };
}

export type SocketProfileType = 'teacher' | 'student' | 'whiteboard';

export function buildSocketProfile(profile: Profile, type: SocketProfileType): Record<string, unknown> {
  const browser = isBrowserReceiverProfile(profile);
  const whiteboard = isWhiteboardProfile(profile);
  const special = isSpecialRoomAccount(profile);
  const socket: Record<string, unknown> = {
    type,
    ...(browser ? { clientKind: 'browser_receiver' } : whiteboard ? { clientKind: 'whiteboard_receiver' } : {}),
    schoolName: profile.SchoolName,
    userName: profile.UserName,
    avatarUrl: profile.AvatarSource,
    accountKind: profile.accountKind,
  };
  if (type === 'teacher') {
    Object.assign(socket, {
      teacherSubject: profile.teacherSubject,
      teacherIntro: profile.teacherIntro,
      schoolId: profile.schoolId,
    });
  } else if (whiteboard) {
    Object.assign(socket, {
      schoolId: profile.schoolId,
      schoolCode: profile.schoolCode,
      deviceId: profile.deviceId,
      displayName: profile.UserName,
    });
  } else if (special) {
    Object.assign(socket, {
      sessionKey: profile.sessionKey,
      deviceId: profile.deviceId,
      accountKind: 'special_room',
      displayName: profile.UserName,
      roomName: profile.roomName,
      enteredName: profile.enteredName,
      accountId: profile.accountId,
      specialRoomAccountId: profile.specialRoomAccountId ?? profile.accountId,
    });
  } else if (type === 'student') {
    Object.assign(socket, {
      studentGrade: profile.studentGrade,
      studentClass: profile.studentClass,
      studentNumber: profile.studentNumber === undefined ? undefined : String(profile.studentNumber),
      schoolId: profile.schoolId,
      schoolCode: profile.schoolCode,
      sessionKey: profile.sessionKey,
      deviceId: profile.deviceId,
      accountKind: profile.accountKind ?? 'student',
    });
  }
  return socket;
}
