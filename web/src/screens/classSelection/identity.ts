// Who is on the class-selection screen, and what the room service gets from it: the participant id and the room
// profile. Pure functions.
import {
  AuthMode,
  buildSocketProfile,
  isSpecialRoomAccount,
  type Profile,
} from '../../services/auth/provider/profiles';
import { deriveClientId } from '../../services/room/clientId';

type IdentityKind = 'teacher' | 'student' | 'special-room' | 'other';

export interface Identity {
  kind: IdentityKind;
  profile: Profile;
  accessToken: string | null;
  // The teacher's pair for recovering a class; handed only to the recovery record.
  recoveryTokens: { accessToken: string; refreshToken: string } | null;
}

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));

export function identityOf(
  authMode: AuthMode,
  isAuthenticated: boolean,
  profile: Profile,
  token: { accessToken: string; refreshToken: string } | null,
): Identity {
  const base = { profile, accessToken: token?.accessToken ?? null, recoveryTokens: token ? { ...token } : null };
  if (authMode === AuthMode.Teacher && isAuthenticated) return { kind: 'teacher', ...base };
  if (isSpecialRoomAccount(profile)) return { kind: 'special-room', ...base };
  if (authMode === AuthMode.Student && text(profile.UserName).trim() !== '') return { kind: 'student', ...base };
  return { kind: 'other', ...base };
}

// The teacher as the service's profile reply names it: the numeric id from `ClientId` (0 when it is none).
function teacherRecord(profile: Profile, withSchoolId: boolean): Profile {
  const id = Number.parseInt(text(profile.ClientId), 10);
  return {
    UserID: Number.isFinite(id) ? id : 0,
    ...(withSchoolId ? { SchoolID: profile.schoolId } : {}),
    SchoolName: profile.SchoolName,
    UserName: profile.UserName,
    TeacherSubject: profile.teacherSubject,
    TeacherIntro: profile.teacherIntro,
    AvatarSource: profile.AvatarSource,
  };
}

export function clientIdOf(identity: Identity, purpose: 'join' | 'create' = 'join'): string {
  if (identity.kind === 'teacher')
    return deriveClientId(identity.profile, teacherRecord(identity.profile, purpose === 'create'));
  return deriveClientId(identity.profile);
}

// A teacher's room profile carries the school id only when creating a room.
export function roomProfileOf(identity: Identity, purpose: 'join' | 'create'): Record<string, unknown> {
  const profile = identity.profile;
  if (identity.kind !== 'teacher') return buildSocketProfile(profile, 'student');
  return {
    type: 'teacher',
    schoolName: profile.SchoolName,
    userName: profile.UserName,
    teacherSubject: profile.teacherSubject,
    teacherIntro: profile.teacherIntro,
    ...(purpose === 'create' ? { schoolId: profile.schoolId } : {}),
    avatarUrl: profile.AvatarSource,
  };
}
