// The special-room PIN: 8 to 12 upper-case Latin letters and digits.

export const PIN_MAX_LENGTH = 12;
const PIN_FORM = /^[A-Z0-9]{8,12}$/;

export const normalizePin = (value: string): string =>
  String(value ?? '')
    .trim()
    .toUpperCase();

export const isValidPin = (value: string): boolean => PIN_FORM.test(normalizePin(value));

// What the PIN field keeps of a typed text: its letters upper-cased and its digits, at most 12 of them.
export const pinFieldValue = (typed: string): string =>
  typed
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '')
    .slice(0, PIN_MAX_LENGTH);
