// @vitest-environment jsdom
// The page's HTTP layer against the classroom service stand-in: sign-in, the shared refresh with rotation, the
// token reply shapes, and the codes that the sign-in and session services act on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiGet, apiPost } from './api';
import { isHttpError, type HttpError } from './client';
import { StorageHelper } from '../storage/storageHelper';
import { startHarness, TEACHER, type Harness } from '../../testing/standinHarness';

let harness: Harness;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  harness = await startHarness();
});

afterEach(async () => {
  await harness.stop();
  vi.restoreAllMocks();
});

const failureOf = async (request: Promise<unknown>): Promise<HttpError> => {
  const error = await request.then(
    () => null,
    (thrown: unknown) => thrown,
  );
  if (!isHttpError(error)) throw new Error(`expected an HTTP error, got ${String(error)}`);
  return error;
};

interface SignIn {
  accessToken: string;
  refreshToken: string;
  activeLoginLeaseId?: string;
}

async function signIn(deviceId?: string): Promise<SignIn> {
  const reply = await apiPost<SignIn>('api', '/license/user/sign-in', {
    ...TEACHER,
    scope: 'teacher',
    ...(deviceId ? { deviceId } : {}),
  });
  await StorageHelper.setTeacherAutoLogin(reply.accessToken, reply.refreshToken, TEACHER.email);
  return reply;
}

const REFRESH = '/api/v1/license/token/refresh';
const STUDENT_SESSION = '/api/v1/license/student/session';
const student = {
  schoolName: '토반타초등학교',
  userName: '이학생',
  studentGrade: '5',
  studentClass: '1',
  studentNumber: '7',
};

describe('teacher sign-in and tokens', () => {
  it('signs in, reads the profile, and rotates the refresh token so the used one is refused afterwards', async () => {
    const first = await signIn('device-1');
    expect(first.activeLoginLeaseId).toMatch(/^[0-9a-f-]{36}$/);
    const expSeconds = JSON.parse(atob(first.accessToken.split('.')[1].replace(/-/g, '+').replace(/_/g, '/'))).exp;
    expect(expSeconds * 1000).toBe(harness.clock.now() + 3600_000);

    const profile = await apiGet<{ profile: Record<string, unknown> }>('api', '/license/user/get-profile');
    expect(profile.profile).toMatchObject({ UserID: 1, UserName: '김데모', SchoolName: '토반타초등학교' });

    harness.clock.advance(3601_000);
    await apiGet('api', '/license/user/get-profile');
    expect(harness.standin.stats.requests(REFRESH)).toBe(1);
    const rotated = await StorageHelper.getItem<string>('refreshToken');
    expect(rotated).not.toBe(first.refreshToken);

    const reuse = await failureOf(
      apiGet('api', '/license/token/refresh', undefined, { 'X-Refresh-Token': `Bearer ${first.refreshToken}` }),
    );
    expect(reuse.response?.status).toBe(401);
    expect((reuse.response?.data as { data: { code: string } }).data.code).toBe('INVALID_REFRESH_TOKEN');
  });

  it('five requests after the access token expired cause exactly one refresh, and all five succeed', async () => {
    await signIn();
    harness.clock.advance(3601_000);
    const replies = await Promise.all(
      Array.from({ length: 5 }, () => apiGet<{ success: boolean }>('api', '/license/user/get-profile')),
    );
    expect(replies.map((reply) => reply.success)).toEqual([true, true, true, true, true]);
    expect(harness.standin.stats.requests(REFRESH)).toBe(1);
    expect(harness.standin.stats.requests('/api/v1/license/user/get-profile')).toBe(10);
  });

  it.each(['camel', 'snake', 'nested'] as const)('the %s token reply shape yields the new pair', async (shape) => {
    await signIn();
    const before = await StorageHelper.getItem<string>('accessToken');
    harness.standin.control.setTokenReplies({ shape, accessSeconds: 60 });
    harness.clock.advance(3601_000);
    await apiGet('api', '/license/user/get-profile');
    const after = await StorageHelper.getItem<string>('accessToken');
    expect(after).not.toBe(before);
    expect(after?.split('.')).toHaveLength(3);
    // The new token carries the lifetime the control asked for.
    harness.clock.advance(61_000);
    await apiGet('api', '/license/user/get-profile');
    expect(harness.standin.stats.requests(REFRESH)).toBe(2);
  });

  it('a permission the teacher lacks is an error status, one the teacher has a 2xx', async () => {
    await signIn();
    await expect(apiGet('api', '/license/user/check-permission', { permission: 'room.create' })).resolves.toBeTruthy();
    const denied = await failureOf(apiGet('api', '/license/user/check-permission', { permission: 'school.admin' }));
    expect(denied.response?.status).toBe(403);
  });
});

describe('leases', () => {
  it('refuses a second device with ACCOUNT_IN_USE, and the first gets ACTIVE_LOGIN_LOST after a takeover', async () => {
    const first = await signIn('device-1');
    const refused = await failureOf(
      apiPost('api', '/license/user/sign-in', { ...TEACHER, scope: 'teacher', deviceId: 'device-2' }),
    );
    expect(refused.response?.status).toBe(409);
    expect((refused.response?.data as { data: { code: string } }).data.code).toBe('ACCOUNT_IN_USE');

    // The first device stops renewing; once its lease has run out the second device may claim.
    harness.clock.advance(91_000);
    await apiPost('api', '/license/user/session/claim', { deviceId: 'device-2' }, { 'X-Device-ID': 'device-2' });
    const lost = await failureOf(
      apiPost(
        'api',
        '/license/user/session/heartbeat',
        { deviceId: 'device-1', leaseId: first.activeLoginLeaseId, activeLoginId: null },
        { 'X-Device-ID': 'device-1' },
      ),
    );
    expect((lost.response?.data as { data: { code: string } }).data.code).toBe('ACTIVE_LOGIN_LOST');
  });
});

describe('student sessions', () => {
  it.each([
    ['an expired test school', { neisSchoolCode: 'TST0001', neisOfficeCode: '__test__' }, 403, 'TEST_SCHOOL_EXPIRED'],
    ['an unknown school id', { schoolId: 424242 }, 400, 'INVALID_SCHOOL_ID'],
    ['an unknown test school code', { neisSchoolCode: 'TST99999' }, 400, 'INVALID_SCHOOL_ID'],
  ])('%s is refused with its code and not sent to the fallback', async (_, school, status, code) => {
    const error = await failureOf(apiPost('license', '/student/session', { ...student, ...school }));
    expect(error.response?.status).toBe(status);
    expect((error.response?.data as { data: { code: string } }).data.code).toBe(code);
    expect(harness.standin.stats.requests('/api/v1/student/session')).toBe(0);
  });

  it.each(['2', '1m30s'])('a 429 carries Retry-After "%s" to the caller and skips the fallback', async (after) => {
    harness.standin.control.failNext(STUDENT_SESSION, 1, { status: 429, code: 'RATE_LIMITED', retryAfter: after });
    const error = await failureOf(apiPost('license', '/student/session', student));
    expect(error.response?.status).toBe(429);
    expect(error.response?.headers['retry-after']).toBe(after);
    expect(harness.standin.stats.requests('/api/v1/student/session')).toBe(0);
  });

  it('a 503 of the license host is served by the account fallback', async () => {
    harness.standin.control.failNext(STUDENT_SESSION, 1, { status: 503 });
    const reply = await apiPost<{ success: boolean; data: { sessionKey: string } }>(
      'license',
      '/student/session',
      student,
    );
    expect(reply.success).toBe(true);
    expect(reply.data.sessionKey).toMatch(/^ss_/);
    expect(harness.standin.stats.requests(STUDENT_SESSION)).toBe(1);
    expect(harness.standin.stats.requests('/api/v1/student/session')).toBe(1);
  });

  it('claims the student lease once per device and refuses a second device', async () => {
    const claim = (deviceId: string) =>
      apiPost<{ data: { activeLoginLeaseId: string; activeLoginId: string } }>(
        'license',
        '/student/session',
        { ...student, deviceId, claimActiveLogin: true },
        { 'X-Device-ID': deviceId },
      );
    const first = await claim('device-1');
    expect(first.data.activeLoginLeaseId).toBeTruthy();
    expect(first.data.activeLoginId).toBeTruthy();
    const refused = await failureOf(claim('device-2'));
    expect((refused.response?.data as { data: { code: string } }).data.code).toBe('ACCOUNT_IN_USE');
  });
});
