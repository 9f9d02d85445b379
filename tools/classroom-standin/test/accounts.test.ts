// Teacher accounts over HTTP: rotation, password change, sign-out, the OTP enrolment and the auto-login MFA gate,
// and that tokens outlive a restart on the same database.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { totp } from '../src/index.js';
import { bearer, call, EMAIL, ManualClock, PASSWORD, signIn, standinWith } from './helpers.js';

const REFRESH = '/api/v1/license/token/refresh';

describe('tokens', () => {
  it('a refresh token works once; password change and sign-out retire the one they carry', async () => {
    const standin = await standinWith();
    const first = await signIn(standin);
    const refreshed = await call(standin, 'GET', REFRESH, undefined, {
      'X-Refresh-Token': `Bearer ${first.refreshToken}`,
    });
    expect(refreshed.status).toBe(200);
    expect(
      (await call(standin, 'GET', REFRESH, undefined, { 'X-Refresh-Token': `Bearer ${first.refreshToken}` })).status,
    ).toBe(401);

    const { accessToken, refreshToken } = refreshed.body;
    const changed = await call(
      standin,
      'POST',
      '/api/v1/license/user/change-password',
      { password: 'another-password' },
      { ...bearer(accessToken), 'X-Refresh-Token': `Bearer ${refreshToken}` },
    );
    expect(changed.status).toBe(200);
    expect(changed.body.refreshToken).not.toBe(refreshToken);
    expect(
      (await call(standin, 'POST', '/api/v1/license/user/sign-in', { email: EMAIL, password: PASSWORD })).status,
    ).toBe(401);

    const out = await call(standin, 'GET', '/api/v1/license/user/sign-out', undefined, {
      ...bearer(changed.body.accessToken),
      'X-Refresh-Token': changed.body.refreshToken, // the bare token, as the client sends it here
    });
    expect(out.status).toBe(200);
    const after = await call(standin, 'GET', REFRESH, undefined, {
      'X-Refresh-Token': `Bearer ${changed.body.refreshToken}`,
    });
    expect(after.status).toBe(401);
  });

  it('an access token past its exp is refused, and a forged signature too', async () => {
    const clock = new ManualClock();
    const standin = await standinWith({ clock });
    standin.control.setTokenReplies({ accessSeconds: 120 });
    const { accessToken } = await signIn(standin);
    expect(
      (await call(standin, 'GET', '/api/v1/license/user/get-profile', undefined, bearer(accessToken))).status,
    ).toBe(200);
    const [header, payload] = accessToken.split('.');
    const forged = `${header}.${payload}.${'A'.repeat(43)}`;
    expect((await call(standin, 'GET', '/api/v1/license/user/get-profile', undefined, bearer(forged))).status).toBe(
      401,
    );
    clock.advance(120_000);
    expect(
      (await call(standin, 'GET', '/api/v1/license/user/get-profile', undefined, bearer(accessToken))).status,
    ).toBe(401);
  });

  it('tokens outlive a restart on the same database', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'standin-'));
    try {
      const dbPath = join(folder, 'standin.sqlite');
      const before = await standinWith({ dbPath });
      const pair = await signIn(before);
      await before.close();
      const after = await standinWith({ dbPath });
      const reply = await call(after, 'GET', REFRESH, undefined, { 'X-Refresh-Token': `Bearer ${pair.refreshToken}` });
      expect(reply.status).toBe(200);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe('OTP enrolment and the auto-login MFA gate', () => {
  it('enrols, verifies a device for seven days, and takes each backup code once', async () => {
    const clock = new ManualClock();
    const standin = await standinWith({ clock });
    standin.control.setTokenReplies({ accessSeconds: 30 * 24 * 3600 });
    const { accessToken } = await signIn(standin);
    const auth = { ...bearer(accessToken), 'X-Device-ID': 'device-1' };
    const status = async () =>
      (
        await call(
          standin,
          'GET',
          '/api/v1/license/user/teacher-autologin-mfa/status?deviceId=device-1',
          undefined,
          auth,
        )
      ).body.data;
    expect(await status()).toEqual({ enabled: false, valid: false, reason: 'not_enrolled' });

    const wrong = await call(standin, 'POST', '/api/v1/license/user/otp/setup', { password: 'nope' }, auth);
    expect(wrong.status).toBe(400);
    expect(wrong.body.data.code).toBe('invalid_password');
    const setup = await call(standin, 'POST', '/api/v1/license/user/otp/setup', { password: PASSWORD }, auth);
    const { secret, otpauthUrl } = setup.body.data;
    expect(otpauthUrl).toContain(`secret=${secret}`);
    expect(
      (await call(standin, 'POST', '/api/v1/license/user/otp/verify-setup', { code: '000000' }, auth)).status,
    ).toBe(400);
    const enrolled = await call(
      standin,
      'POST',
      '/api/v1/license/user/otp/verify-setup',
      { code: totp(secret, clock.now()) },
      auth,
    );
    const backupCodes: string[] = enrolled.body.data.backupCodes;
    expect(backupCodes).toHaveLength(10);
    expect(backupCodes[0]).toMatch(/^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    expect(await status()).toEqual({ enabled: true, valid: false, reason: 'not_verified' });
    expect(
      (
        await call(
          standin,
          'POST',
          '/api/v1/license/user/teacher-autologin-mfa/exchange',
          { deviceId: 'device-1' },
          auth,
        )
      ).status,
    ).toBe(403);

    const verify = (code: string, useBackupCode = false) =>
      call(
        standin,
        'POST',
        '/api/v1/license/user/teacher-autologin-mfa/verify',
        { deviceId: 'device-1', code, useBackupCode },
        auth,
      );
    const verified = await verify(totp(secret, clock.now()));
    expect(verified.body.accessToken).toBeTruthy();
    expect(await status()).toMatchObject({ enabled: true, valid: true });
    const exchanged = await call(
      standin,
      'POST',
      '/api/v1/license/user/teacher-autologin-mfa/exchange',
      { deviceId: 'device-1' },
      auth,
    );
    expect(exchanged.body.refreshToken).toBeTruthy();

    clock.advance(7 * 24 * 3600 * 1000);
    expect(await status()).toEqual({ enabled: true, valid: false, reason: 'expired' });
    expect((await verify(backupCodes[3], true)).status).toBe(200);
    expect((await verify(backupCodes[3], true)).status).toBe(400);
  });
});

describe('permissions and errors', () => {
  it('answers a missing permission, an unknown path and a wrong method with error statuses', async () => {
    const standin = await standinWith();
    const { accessToken } = await signIn(standin);
    const check = (permission: string) =>
      call(
        standin,
        'GET',
        `/api/v1/license/user/check-permission?permission=${permission}`,
        undefined,
        bearer(accessToken),
      );
    expect((await check('room.create')).status).toBe(200);
    expect((await check('school.admin')).status).toBe(403);
    const unknown = await call(standin, 'GET', '/api/v1/no/such/path');
    expect(unknown.status).toBe(404);
    expect(unknown.body).toMatchObject({ success: false, data: { code: 'NOT_FOUND' } });
    expect((await call(standin, 'DELETE', '/api/v1/license/user/sign-in')).status).toBe(405);
  });

  it('fails the next N requests of a path as asked and counts every request', async () => {
    const standin = await standinWith();
    standin.control.failNext('/api/v1/license/user/sign-in', 2, { status: 503, retryAfterSeconds: 3 });
    const first = await call(standin, 'POST', '/api/v1/license/user/sign-in', { email: EMAIL, password: PASSWORD });
    expect(first.status).toBe(503);
    expect(first.body.data.retry_after_seconds).toBe(3);
    expect((await call(standin, 'POST', '/api/v1/license/user/sign-in', {})).status).toBe(503);
    expect(
      (await call(standin, 'POST', '/api/v1/license/user/sign-in', { email: EMAIL, password: PASSWORD })).status,
    ).toBe(200);
    expect(standin.stats.requests('/api/v1/license/user/sign-in')).toBe(3);
  });
});
