import { expect, it } from 'vitest';
import { base32Encode, hotp, totp, verifyTotp } from '../src/totp.js';

// The SHA-1 vectors of RFC 6238 (its secret is the ASCII text "12345678901234567890"), six-digit form.
const SECRET = base32Encode(Buffer.from('12345678901234567890'));

it.each([
  [59, '287082'],
  [1111111109, '081804'],
  [1111111111, '050471'],
  [1234567890, '005924'],
  [2000000000, '279037'],
])('at %i s the code is %s', (seconds, code) => {
  expect(totp(SECRET, seconds * 1000)).toBe(code);
});

it('accepts one step of clock drift either way and nothing further', () => {
  const now = 1234567890_000;
  expect(verifyTotp(SECRET, hotp(SECRET, 41152262), now)).toBe(true); // one step early
  expect(verifyTotp(SECRET, hotp(SECRET, 41152264), now)).toBe(true); // one step late
  expect(verifyTotp(SECRET, hotp(SECRET, 41152265), now)).toBe(false);
  expect(verifyTotp(SECRET, '12345', now)).toBe(false);
});
