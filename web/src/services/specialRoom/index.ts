// Special rooms: shared classroom machines that sign in with their account's PIN.
export { createMessageKey, loginMessageKey, specialRoomErrorCode } from './errors';
export { isValidPin, PIN_MAX_LENGTH, pinFieldValue } from './pin';
export { buildSpecialRoomProfile } from './profile';
export { SpecialRoomService, type ResolveResult, type SpecialRoomServiceApi } from './specialRoomService';
export { type SpecialRoomTarget } from './targets';
