// The profile a special-room sign-in stores: the login's answer first, the resolved room's facts where it is silent.
import type { Profile } from '../auth/provider/profiles';
import { deriveClientId } from '../room/clientId';
import type { SpecialRoomLogin } from './specialRoomService';

const present = (value: unknown): boolean => value !== undefined && value !== null && value !== '';
const pick = (...values: unknown[]): unknown => values.find(present);

export function buildSpecialRoomProfile({
  login,
  room,
  enteredName,
}: {
  login: SpecialRoomLogin;
  room: Record<string, unknown> | null;
  enteredName: string;
}): Profile {
  const profile: Profile = {
    SchoolName: pick(login.schoolName, room?.schoolName) ?? '-',
    UserName: pick(login.userName, enteredName) ?? '',
    AvatarSource: '',
    accountKind: 'special_room',
    accountId: login.accountId,
    specialRoomAccountId: pick(login.specialRoomAccountId, room?.specialRoomAccountId, login.accountId),
    roomName: pick(login.roomName, room?.roomName),
    enteredName,
    schoolCode: pick(login.schoolCode, room?.schoolCode),
    sessionKey: login.sessionKey,
    deviceId: login.deviceId,
  };
  return { ClientId: deriveClientId(profile), ...profile };
}
