// The settings lock's decisions against a fake service and store: the cached answer when the service is away, the
// answers of the password and QR checks, and the teacher QR's countdown line.
import { describe, expect, it, vi } from 'vitest';
import {
  isSettingsLocked,
  issueSettingsQr,
  lockApplies,
  lockCacheKey,
  qrStatusLine,
  secondsUntil,
  verifyLockPassword,
  verifyLockQr,
  type LockDeps,
  type LockReply,
} from './settingsLock';

const SCHOOL = { schoolName: '토반타초등학교', officeCode: 'B10', schoolCode: '7011001' };
const KEY = '@settings_lock_required:B10:7011001:토반타초등학교';

function fakeDeps(answer: () => Promise<LockReply>, cached: Record<string, string> = {}) {
  const store = { ...cached };
  const post = vi.fn((_path: string, _body: Record<string, unknown>) => answer());
  const deps: LockDeps = {
    post,
    store: {
      getItem: async (key) => store[key] ?? null,
      setItem: async (key, value) => void (store[key] = value),
    },
    log: { warn: () => undefined },
  };
  return { deps, store, post };
}

const reply =
  (body: unknown, status = 200) =>
  async () => ({ status, body });
const offline = async (): Promise<LockReply> => {
  throw new Error('network down');
};

describe('settings lock check', () => {
  it.each([
    ['answer true, cached', reply({ password_required: true }), {}, true, '1'],
    ['answer false, cached', reply({ password_required: false }), { [KEY]: '1' }, false, '0'],
    ['offline with cache "0" unlocks', offline, { [KEY]: '0' }, false, '0'],
    ['offline with cache "1" locks', offline, { [KEY]: '1' }, true, '1'],
    ['offline without cache locks', offline, {}, true, undefined],
    ['answer without a boolean uses the cache', reply({ password_required: 'no' }), { [KEY]: '0' }, false, '0'],
    ['a 500 uses the cache', reply({ password_required: false }, 500), {}, true, undefined],
  ] as const)('%s', async (_name, answer, cached, locked, stored) => {
    const { deps, store, post } = fakeDeps(answer, cached);
    expect(await isSettingsLocked(deps, SCHOOL)).toBe(locked);
    expect(store[KEY]).toBe(stored);
    expect(post).toHaveBeenCalledWith('/license/student/check-settings-password', {
      school_name: '토반타초등학교',
      neis_office_code: 'B10',
      neis_school_code: '7011001',
    });
  });

  it('applies to students and special rooms of a named school only', () => {
    expect(lockCacheKey(SCHOOL)).toBe(KEY);
    expect(lockApplies(true, '토반타초등학교')).toBe(true);
    expect(lockApplies(true, '-')).toBe(false);
    expect(lockApplies(true, '')).toBe(false);
    expect(lockApplies(false, '토반타초등학교')).toBe(false);
  });
});

describe('unlocking', () => {
  it.each([
    ['right password', reply({ success: true }), { unlocked: true }],
    [
      'wrong password clears the field',
      reply({ success: false }),
      { text: 'settings.pin.incorrect', clearField: true },
    ],
    ['rate limited', reply({}, 429), { text: 'settings.pin.rateLimited', clearField: false }],
    ['service failure', reply({}, 500), { text: 'settings.pin.error', clearField: false }],
    ['offline', offline, { text: 'settings.pin.error', clearField: false }],
  ] as const)('password: %s', async (_name, answer, expected) => {
    const { deps, post } = fakeDeps(answer);
    expect(await verifyLockPassword(deps, SCHOOL, '482913')).toMatchObject(expected);
    expect(post.mock.calls[0][1]).toMatchObject({ password: '482913', neis_school_code: '7011001' });
  });

  it.each([
    ['typed code', 'ab12cd', false, reply({ success: true }), { unlocked: true }, 'ab12cd'],
    [
      'scanned QR',
      '{"type":"settings-unlock","token":"tok"}',
      true,
      reply({ success: true }),
      { unlocked: true },
      'tok',
    ],
    ['unreadable scan', 'not json', true, reply({ success: true }), { text: '유효하지 않은 QR 코드입니다' }, null],
    [
      'school not found',
      'X',
      false,
      reply({ success: false, reason: 'school_not_found' }),
      { text: '학교 정보를 확인할 수 없습니다. 선생님께 문의해주세요' },
      'X',
    ],
    [
      'expired',
      'X',
      false,
      reply({ success: false, reason: 'expired' }),
      { text: 'QR 코드가 만료되었거나 이미 사용되었습니다' },
      'X',
    ],
    ['rate limited', 'X', false, reply({}, 429), { text: 'settings.pin.rateLimited', isKey: true }, 'X'],
    ['offline', 'X', false, offline, { text: 'QR 코드 검증 실패' }, 'X'],
  ] as const)('QR: %s', async (_name, input, scanned, answer, expected, sent) => {
    const { deps, post } = fakeDeps(answer);
    expect(await verifyLockQr(deps, SCHOOL, input, scanned)).toMatchObject(expected);
    if (sent === null) expect(post).not.toHaveBeenCalled();
    else
      expect(post.mock.calls[0]).toEqual([
        '/license/student/verify-settings-qr',
        expect.objectContaining({ token: sent }),
      ]);
  });
});

describe('teacher unlock QR', () => {
  it.each([
    [61, 0, true, '1:01 남음'],
    [61, 3, true, '1:01 남음 · 3명 사용됨'],
    [180, 0, true, '3:00 남음'],
    [9, 1, false, '사용할 수 없는 QR입니다 — 다시 발급해주세요 (1명 사용됨)'],
    [9, 0, false, '사용할 수 없는 QR입니다 — 다시 발급해주세요'],
    [0, 4, true, '만료됨 — 다시 발급해주세요'],
  ])('%i s left, %i uses, active %s: "%s"', (left, uses, active, line) => {
    expect(qrStatusLine(left, uses, active)).toBe(line);
  });

  it('counts whole seconds up to the expiry and never below zero', () => {
    expect(secondsUntil(61_000, 0)).toBe(61);
    expect(secondsUntil(61_000, 500)).toBe(61);
    expect(secondsUntil(61_000, 70_000)).toBe(0);
  });

  it('issues with the service answer upper-cased, or names the failure', async () => {
    const issued = await issueSettingsQr(
      {
        generate: async () => ({
          success: true,
          data: { token: 't', short_code: 'ab12cd', expires_at: '2026-03-02T09:03:00.000Z', uses: 0 },
        }),
        status: async () => null,
      },
      SCHOOL,
    );
    expect(issued).toEqual({
      ok: true,
      qr: { token: 't', shortCode: 'AB12CD', expiresAt: Date.parse('2026-03-02T09:03:00.000Z'), uses: 0 },
    });
    const refused = (generate: () => Promise<unknown>) =>
      issueSettingsQr({ generate, status: async () => null }, SCHOOL);
    expect(await refused(async () => ({ success: false, error: '권한 없음' }))).toEqual({
      ok: false,
      title: 'QR 발급 실패',
      message: '권한 없음',
    });
    expect(await refused(async () => ({ success: false }))).toMatchObject({
      message: 'QR 코드 발급에 실패했습니다. 다시 시도해주세요.',
    });
    expect(await refused(async () => Promise.reject(new Error('x')))).toEqual({
      ok: false,
      title: '오류',
      message: 'QR 코드 발급 중 오류가 발생했습니다.',
    });
  });
});
