// Special rooms: shared classroom machines that sign in with their account's PIN.
export {
  createMessageKey,
  loginMessageKey,
  SpecialRoomCreateError,
  SpecialRoomLoginError,
  specialRoomErrorCode,
} from './errors';
export { isValidPin, normalizePin, PIN_MAX_LENGTH, pinFieldValue } from './pin';
export { buildSpecialRoomProfile } from './profile';
export {
  createSpecialRoomService,
  SpecialRoomService,
  type ResolveResult,
  type SpecialRoomLogin,
  type SpecialRoomServiceApi,
} from './specialRoomService';
export { normalizeTargets, type SpecialRoomTarget, type SpecialRoomTargetClass } from './targets';
