// @vitest-environment jsdom
// The sign-in services against the classroom service stand-in on 127.0.0.1: leases held by another device, the
// teacher's OTP enrolment and auto-login MFA, and the room check.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventually, FakeTimers } from '../../testing/fakeTimers';
import { startHarness, TEACHER, type Harness } from '../../testing/standinHarness';
import { apiPost } from '../http/api';
import { StorageHelper } from '../storage/storageHelper';
import { ActiveLoginService, claimTeacherLease, pageActiveLoginDeps, RENEWAL_INTERVAL_MS } from './activeLoginService';
import { AccountInUseError, serviceCodeOf } from './errors';
import { totpCode } from '../../testing/totp';
import {
  checkTeacherAutoLoginMfa,
  exchangeForAutoLogin,
  onMfaVerify,
  startOtpSetup,
  verifyMfa,
  verifyOtpSetup,
  type MfaChallenge,
  type MfaSignInState,
} from './teacherMfa';
import { pageStudentSessionDeps, StudentSessionService } from './studentSessionService';

let harness: Harness;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  harness = await startHarness();
});

afterEach(async () => {
  await harness.stop();
  vi.restoreAllMocks();
});

const student = {
  SchoolName: '토반타초등학교',
  UserName: '이학생',
  studentGrade: 5,
  studentClass: 1,
  studentNumber: 7,
};

const studentService = (deviceId: string) =>
  new StudentSessionService({ ...pageStudentSessionDeps(), timers: new FakeTimers(), deviceId: () => deviceId });

describe('student sessions against the stand-in', () => {
  it('uploads an avatar through the shell with the session key, reads the session back and deletes the avatar', async () => {
    const service = studentService('device-1');
    const session = await service.saveSession(student);
    const key = session?.sessionKey as string;
    expect(key).toMatch(/^ss_/);
    const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
    const url = await service.uploadAvatar(key, `data:image/png;base64,${pixel}`, 'image/png');
    expect(url).toMatch(/\/api\/v1\/avatars\//);
    expect((await service.getSessionByKey(key))?.avatarUrl).toBe(url);
    // A device id alone proves nothing: the service lists no session's key for it.
    expect(await service.getSessionsByDevice()).toEqual([]);
    expect(await service.deleteAvatar(key)).toBe(true);
    expect((await service.getSessionByKey(key))?.avatarUrl).toBeNull();
    expect(await service.deleteSession(key)).toBe(true);
    expect(await service.getSessionByKey(key)).toBeNull();
  });
});

describe('leases against the stand-in', () => {
  it('a second device claiming the same student gets ACCOUNT_IN_USE', async () => {
    const first = await studentService('device-1').claimSessionForLogin(student);
    expect(first.status).toBe('claimed');
    await expect(studentService('device-2').claimSessionForLogin(student)).rejects.toBeInstanceOf(AccountInUseError);
  });

  it('a teacher whose account another device claimed is logged out at the next renewal', async () => {
    const reply = await apiPost<{ accessToken: string; refreshToken: string; activeLoginLeaseId: string }>(
      'api',
      '/license/user/sign-in',
      { ...TEACHER, scope: 'teacher', deviceId: 'device-1' },
    );
    await StorageHelper.setTeacherAutoLogin(reply.accessToken, reply.refreshToken, TEACHER.email);
    const timers = new FakeTimers();
    const emitted: unknown[] = [];
    const lease = new ActiveLoginService({
      ...pageActiveLoginDeps(),
      timers,
      deviceId: () => 'device-1',
      emit: (name, detail) => emitted.push({ name, detail }),
      record: () => undefined,
    });
    lease.activateTeacher(reply.activeLoginLeaseId);

    // The first device went quiet long enough for its lease to run out; the second claims the account.
    harness.clock.advance(91_000);
    await apiPost('api', '/license/user/session/claim', { deviceId: 'device-2' }, { 'X-Device-ID': 'device-2' });

    timers.advance(RENEWAL_INTERVAL_MS);
    await eventually(() => emitted.length > 0, 'the forced logout');
    expect(emitted).toEqual([{ name: 'auth-logout', detail: { reason: 'account_in_use' } }]);
    expect(lease.getSession()).toBeNull();
    expect(harness.standin.stats.requests('/api/v1/license/user/session/heartbeat')).toBe(1);
    expect(harness.standin.stats.requests('/api/v1/license/user/session/claim')).toBe(2);
  });
});

async function teacherSignIn(deviceId?: string) {
  const reply = await apiPost<{ accessToken: string; refreshToken: string; activeLoginLeaseId: string }>(
    'api',
    '/license/user/sign-in',
    { ...TEACHER, scope: 'teacher', ...(deviceId ? { deviceId } : {}) },
  );
  return reply;
}

describe('teacher MFA against the stand-in', () => {
  it('enrols with the right password, and the first code check yields an auto-login pair', async () => {
    const pair = await teacherSignIn();
    await StorageHelper.setTeacherAutoLogin(pair.accessToken, pair.refreshToken, TEACHER.email);

    // Not enrolled: the start-up gate asks for set-up and drops the stored auto-login.
    const gate = await checkTeacherAutoLoginMfa(pair);
    expect(gate).toMatchObject({ allowed: false, challenge: { kind: 'setup', resumeAutoLogin: true } });
    expect((await StorageHelper.getAutoLoginSnapshot()).mode).toBe('none');

    const wrong = await startOtpSetup(pair.accessToken, 'not-the-password').catch((error: unknown) => error);
    expect(serviceCodeOf(wrong)).toBe('invalid_password');
    const enrolment = await startOtpSetup(pair.accessToken, TEACHER.password);
    expect(enrolment.otpauthUrl).toContain(`secret=${enrolment.secret}`);
    const backupCodes = await verifyOtpSetup(pair.accessToken, totpCode(enrolment.secret, harness.clock.now()));
    expect(backupCodes.length).toBeGreaterThan(0);
    expect(backupCodes[0]).toMatch(/^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/);

    // The first check, for the resumed auto-login: pair saved, lease claimed, signed in.
    let challenge: MfaChallenge | null = { kind: 'verify', token: pair, email: TEACHER.email, resumeAutoLogin: true };
    const events: string[] = [];
    const state: MfaSignInState = {
      challenge: () => challenge,
      closeDialog: () => (challenge = null),
      setBusy: () => undefined,
      setSaveLogin: (on) => events.push(`save ${on}`),
      setTeacherMode: () => undefined,
      adoptTeacher: () => events.push('adopted'),
      clearSignIn: () => undefined,
      clearTokenStore: () => undefined,
      loadProfile: () => undefined,
      toast: (kind, message) => events.push(`${kind}: ${message}`),
      text: (key) => key,
    };
    const activated: string[] = [];
    await onMfaVerify(state, totpCode(enrolment.secret, harness.clock.now()), false, {
      lease: { activateTeacher: (id) => void (id && activated.push(id)), clear: () => undefined },
      claimLease: (token) => claimTeacherLease(token, 'device-1'),
      verify: verifyMfa,
      emit: (name) => void events.push(name),
    });
    expect(events).toEqual([
      'save true',
      'adopted',
      'auth-login-success',
      'success: 자동로그인 MFA 인증이 완료되었습니다.',
    ]);
    expect(activated).toHaveLength(1);
    const saved = await StorageHelper.getAutoLoginSnapshot();
    expect(saved.mode).toBe('teacher');
    expect(saved.accessToken).not.toBe(pair.accessToken);
    expect(challenge).toBeNull();

    // The check is recent now: the gate admits the saved pair and a kept sign-in exchanges its pair.
    expect(
      await checkTeacherAutoLoginMfa({ accessToken: saved.accessToken!, refreshToken: saved.refreshToken! }),
    ).toEqual({ allowed: true });
    const exchanged = await exchangeForAutoLogin(pair, TEACHER.email);
    expect(exchanged.saved).toBe(true);

    // A backup code works once.
    const backup = await verifyMfa(pair.accessToken, backupCodes[0], true);
    expect(backup.accessToken).toBeTruthy();
    const reused = await verifyMfa(pair.accessToken, backupCodes[0], true).catch((error: unknown) => error);
    expect(serviceCodeOf(reused)).toBe('invalid_code');
  });
});
