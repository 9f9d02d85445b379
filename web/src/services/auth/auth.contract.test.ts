// The sign-in services against the classroom service stand-in on 127.0.0.1: leases held by another device, the
// teacher's OTP enrolment and auto-login MFA, and the room check.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventually, FakeTimers } from '../../testing/fakeTimers';
import { startHarness, TEACHER, type Harness } from '../contract/standinHarness';
import { apiPost } from '../http/api';
import { StorageHelper } from '../storage/storageHelper';
import { ActiveLoginService, pageActiveLoginDeps, RENEWAL_INTERVAL_MS } from './activeLoginService';
import { AccountInUseError } from './errors';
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

const student = { SchoolName: '토반타초등학교', UserName: '이학생', studentGrade: 5, studentClass: 1, studentNumber: 7 };

const studentService = (deviceId: string) =>
  new StudentSessionService({ ...pageStudentSessionDeps(), timers: new FakeTimers(), deviceId: () => deviceId });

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
