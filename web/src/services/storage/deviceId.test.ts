// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getDeviceId, makeUuidV4, redactIdentifier, resetDeviceIdForTests } from './deviceId';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

beforeEach(() => {
  localStorage.clear();
  resetDeviceIdForTests(0);
});

afterEach(() => vi.restoreAllMocks());

describe('device identifier', () => {
  it('makes a version-4 UUID once and keeps it in "deviceId"', () => {
    const id = getDeviceId();
    expect(id).toMatch(UUID_V4);
    expect(localStorage.getItem('deviceId')).toBe(id);
    expect(getDeviceId()).toBe(id);
    // The variant digit comes from the top bits only: every random digit gives one of 8, 9, a, b.
    expect(new Set(Array.from({ length: 16 }, (_, d) => makeUuidV4(() => d)[19]))).toEqual(new Set('89ab'));
  });

  it('falls back to one UUID per page and logs it redacted when storage fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const id = getDeviceId();
    expect(getDeviceId()).toBe(id);
    expect(warn).toHaveBeenCalledWith('[DeviceIdHelper] Using fallback UUID:', redactIdentifier(id, 'device id'));
    expect(JSON.stringify(warn.mock.calls)).not.toContain(id);
  });
});

describe('redactIdentifier', () => {
  it.each([
    [null, '<no device id>'],
    ['', '<empty device id>'],
    // seed 0: r = 131071 * (0 + 97) = 12713887 = 0x00c1ff9f
    ['a', '<redacted 1ch #00c1ff9f>'],
    // the same step again, computed with BigInt
    ['ab', `<redacted 2ch #${(((12713887n + 98n) * 131071n) % 2n ** 32n).toString(16).padStart(8, '0')}>`],
  ])('%j gives %s', (value, expected) => {
    expect(redactIdentifier(value, 'device id')).toBe(expected);
  });
});
