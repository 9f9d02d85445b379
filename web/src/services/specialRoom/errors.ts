// Failures of the special-room calls carry the service's code; the screens turn a code into a catalogue key.

export class SpecialRoomLoginError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = 'SpecialRoomLoginError';
  }
}

export class SpecialRoomCreateError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = 'SpecialRoomCreateError';
  }
}

export const UNKNOWN_CODE = 'unknown';

const record = (value: unknown): Record<string, unknown> | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

const nonEmpty = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

// An answer's `error`: the text itself, or the `code` of an object.
export const answerErrorCode = (error: unknown): string | null => nonEmpty(error) ?? nonEmpty(record(error)?.code);

// The code of any failure: a text is its own code; a failed HTTP request names it in its answer's `error`; any
// other object gives its `code`.
export function specialRoomErrorCode(error: unknown): string {
  if (typeof error === 'string') return error || UNKNOWN_CODE;
  const object = record(error);
  if (!object) return UNKNOWN_CODE;
  const response = record(object.response);
  if (response) return answerErrorCode(record(response.data)?.error) ?? UNKNOWN_CODE;
  return nonEmpty(object.code) ?? UNKNOWN_CODE;
}

const PIN_PREFIX = 'screen.auth.specialRoomPin.';
const LOGIN_MESSAGES: Record<string, string> = {
  invalid_pin_format: 'error.invalidPinFormat',
  invalid_pin: 'error.invalidPin',
  invalid_code: 'error.invalidPin',
  invalid_code_format: 'error.invalidPin',
  invalid_special_room_login_code: 'error.invalidPin',
  invalid_or_expired_code: 'error.invalidPin',
  invalid_logout_pin: 'logout.error.invalidPin',
  inactive_special_room: 'error.inactiveAccount',
  inactive_account: 'error.inactiveAccount',
  name_required: 'error.nameRequired',
  name_already_in_use: 'error.nameAlreadyInUse',
  device_id_required: 'error.deviceIdRequired',
};

export const loginMessageKey = (code: string): string =>
  PIN_PREFIX + (Object.hasOwn(LOGIN_MESSAGES, code) ? LOGIN_MESSAGES[code] : 'error.generic');

const CREATE_PREFIX = 'settings.specialRoomCreate.error.';
const CREATE_MESSAGES: Record<string, string> = {
  display_name_conflict: 'nameConflict',
  display_name_required: 'nameRequired',
  display_name_too_long: 'nameTooLong',
  no_school_assigned: 'noSchool',
  school_id_required: 'noSchool',
  school_not_found: 'noSchool',
};

export const createMessageKey = (code: string): string =>
  CREATE_PREFIX + (Object.hasOwn(CREATE_MESSAGES, code) ? CREATE_MESSAGES[code] : 'generic');
