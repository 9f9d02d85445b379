// The students' settings lock: the school's password with its wrong-try limit, and the teacher's unlock QR codes
// (short code, three-minute life, use count).
import { describe, expect, it } from 'vitest';
import { SETTINGS_QR_LIFETIME_MS } from '../src/settingsLock.js';
import { bearer, call, ManualClock, signIn, standinWith } from './helpers.js';

const BASE = '/api/v1/license';
const SCHOOL = { school_name: '토반타초등학교', neis_office_code: 'B10', neis_school_code: '7011001' };

describe('settings lock', { timeout: 20_000 }, () => {
  it('is required only once the school has a password, and counts wrong passwords up to a 429', async () => {
    const standin = await standinWith();
    const check = () => call(standin, 'POST', `${BASE}/student/check-settings-password`, SCHOOL);
    expect((await check()).body).toEqual({ password_required: false });
    expect(standin.control.setSettingsPassword('7011001', '482913')).toBe(true);
    expect(standin.control.setSettingsPassword('0000000', '482913')).toBe(false);
    expect((await check()).body).toEqual({ password_required: true });
    const unknown = await call(standin, 'POST', `${BASE}/student/check-settings-password`, {
      ...SCHOOL,
      neis_school_code: '9999999',
    });
    expect(unknown.body).toEqual({ password_required: false });

    const verify = (password: unknown) =>
      call(standin, 'POST', `${BASE}/student/verify-settings-password`, { ...SCHOOL, password });
    expect((await verify('482913')).body).toEqual({ success: true });
    for (const wrong of ['000000', '48291', 482913, '4829134', '111111']) {
      const reply = await verify(wrong);
      expect([reply.status, reply.body]).toEqual([200, { success: false }]);
    }
    // Five wrong tries: even the right one is refused now.
    const limited = await verify('482913');
    expect(limited.status).toBe(429);
  });

  it('after the limit resets when the window passes, and a right password clears the count', async () => {
    const clock = new ManualClock();
    const standin = await standinWith({ clock });
    standin.control.setSettingsPassword('7011001', '123456');
    const verify = (password: string) =>
      call(standin, 'POST', `${BASE}/student/verify-settings-password`, { ...SCHOOL, password });
    for (let i = 0; i < 4; i++) expect((await verify('000000')).body.success).toBe(false);
    expect((await verify('123456')).body).toEqual({ success: true });
    for (let i = 0; i < 5; i++) expect((await verify('000000')).status).toBe(200);
    expect((await verify('123456')).status).toBe(429);
    clock.advance(5 * 60 * 1000);
    expect((await verify('123456')).body).toEqual({ success: true });
  });

  it('QR codes are issued by a teacher of the school, open by token or typed short code, and expire', async () => {
    const clock = new ManualClock();
    const standin = await standinWith({ clock });
    const { accessToken } = await signIn(standin);
    const teacher = bearer(accessToken);
    expect((await call(standin, 'POST', `${BASE}/admin/generate-settings-qr`, SCHOOL)).status).toBe(401);
    const other = await call(
      standin,
      'POST',
      `${BASE}/admin/generate-settings-qr`,
      { ...SCHOOL, neis_school_code: '9999999' },
      teacher,
    );
    expect(other.body.success).toBe(false);

    const bySchoolName = await call(
      standin,
      'POST',
      `${BASE}/admin/generate-settings-qr`,
      { school_name: SCHOOL.school_name, neis_office_code: '', neis_school_code: '' },
      teacher,
    );
    expect(bySchoolName.body.success).toBe(true);
    const issued = await call(standin, 'POST', `${BASE}/admin/generate-settings-qr`, SCHOOL, teacher);
    const { token, short_code: shortCode, expires_at: expiresAt, uses } = issued.body.data;
    expect(shortCode).toMatch(/^[A-Z0-9]{6}$/);
    expect(Date.parse(expiresAt)).toBe(clock.now() + SETTINGS_QR_LIFETIME_MS);
    expect(uses).toBe(0);

    const verify = (body: Record<string, unknown>) =>
      call(standin, 'POST', `${BASE}/student/verify-settings-qr`, { ...SCHOOL, ...body });
    const status = async () =>
      (await call(standin, 'GET', `${BASE}/admin/settings-qr/status`, undefined, teacher)).body.data;
    expect((await verify({ token })).body).toEqual({ success: true });
    expect((await verify({ token: shortCode.toLowerCase() })).body).toEqual({ success: true });
    expect(await status()).toEqual({ uses: 2, active: true });
    expect((await verify({ token: 'nonsense' })).body).toEqual({ success: false, reason: 'invalid_token' });
    expect((await verify({ token, neis_school_code: '9999999' })).body).toEqual({
      success: false,
      reason: 'school_not_found',
    });

    clock.advance(SETTINGS_QR_LIFETIME_MS);
    expect((await verify({ token })).body).toEqual({ success: false, reason: 'expired' });
    expect(await status()).toEqual({ uses: 2, active: false });
  });
});
