// The lease on a fake clock over scripted service answers: renewals, reclaim, the forced logout and release.
import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { serviceFailure, settle } from '../../testing/serviceFailures';
import type { MonitoringEventInput } from '../monitoring/monitoringLogger';
import { ActiveLoginService, RENEWAL_INTERVAL_MS } from './activeLoginService';

type Answer = unknown | Error | Promise<unknown>;

function setup(answers: Record<string, Answer[]> = {}) {
  const timers = new FakeTimers();
  const calls: { instance: string; path: string; body: Record<string, unknown>; headers: Record<string, unknown> }[] =
    [];
  const emitted: { name: string; detail: unknown }[] = [];
  const recorded: MonitoringEventInput[] = [];
  const warnings: unknown[][] = [];
  const service = new ActiveLoginService({
    timers,
    post: async (instance, path, body, headers) => {
      calls.push({
        instance,
        path,
        body: body as Record<string, unknown>,
        headers: headers as Record<string, unknown>,
      });
      const answer = answers[path]?.shift();
      const value = await answer;
      if (value instanceof Error) throw value;
      return value ?? { success: true, data: {} };
    },
    deviceId: () => 'device-1',
    emit: (name, detail) => emitted.push({ name, detail }),
    record: (event) => recorded.push(event),
    warn: (...args) => warnings.push(args),
  });
  const paths = () => calls.map((call) => call.path);
  return { timers, service, calls, paths, emitted, recorded, warnings };
}

const tick = async (timers: FakeTimers, ms = RENEWAL_INTERVAL_MS) => {
  timers.advance(ms);
  await settle();
};

describe('ActiveLoginService', () => {
  it('renews every 30 s with the lease body and the device header, on the instance of the role', async () => {
    const t = setup();
    t.service.activateTeacher('lease-t');
    await tick(t.timers, RENEWAL_INTERVAL_MS - 1);
    expect(t.calls).toHaveLength(0);
    await tick(t.timers, 1);
    expect(t.calls).toEqual([
      {
        instance: 'api',
        path: '/license/user/session/heartbeat',
        body: { deviceId: 'device-1', leaseId: 'lease-t', activeLoginId: null },
        headers: { 'X-Device-ID': 'device-1' },
      },
    ]);
    t.service.activateStudent('ali-1', 'lease-s', 'device-9');
    await settle();
    await tick(t.timers);
    expect(t.calls.at(-1)).toMatchObject({
      instance: 'license',
      path: '/student/session/heartbeat',
      body: { deviceId: 'device-9', leaseId: 'lease-s', activeLoginId: 'ali-1' },
    });
  });

  it('skips a renewal while one is in flight', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const t = setup({ '/license/user/session/heartbeat': [new Promise((resolve) => (answer = resolve))] });
    t.service.activateTeacher('lease-t');
    await tick(t.timers);
    await tick(t.timers);
    await tick(t.timers);
    expect(t.paths()).toEqual(['/license/user/session/heartbeat']);
    answer({ success: true });
    await settle();
    await tick(t.timers);
    expect(t.paths()).toHaveLength(2);
  });

  it('ACTIVE_LOGIN_LOST then a reclaim refused with ACCOUNT_IN_USE logs the user out with "account_in_use"', async () => {
    const t = setup({
      '/license/user/session/heartbeat': [serviceFailure(409, 'ACTIVE_LOGIN_LOST')],
      '/license/user/session/claim': [serviceFailure(409, 'ACCOUNT_IN_USE')],
    });
    t.service.activateTeacher('lease-t');
    await tick(t.timers);
    expect(t.paths()).toEqual(['/license/user/session/heartbeat', '/license/user/session/claim']);
    expect(t.recorded).toEqual([
      expect.objectContaining({
        module: 'auth',
        eventCode: 'AUTH_ACCOUNT_IN_USE',
        message: 'Active login lease lost: reclaim denied, forcing logout',
        context: expect.objectContaining({
          tags: { failure_reason: 'lease_lost_reclaim_denied' },
          extra: { kind: 'teacher', hasDeviceId: true, hasActiveLoginId: false },
        }),
      }),
    ]);
    expect(t.emitted).toEqual([{ name: 'auth-logout', detail: { reason: 'account_in_use' } }]);
    expect(t.service.getSession()).toBeNull();
    await tick(t.timers);
    expect(t.paths()).toHaveLength(2); // no more renewals
  });

  it('a reclaim that returns a new lease id keeps the user signed in with that id', async () => {
    const t = setup({
      '/student/session/heartbeat': [serviceFailure(409, 'ACTIVE_LOGIN_LOST')],
      '/student/session/claim': [{ success: true, data: { activeLoginLeaseId: 'lease-2', activeLoginId: 'ali-1' } }],
    });
    t.service.activateStudent('ali-1', 'lease-1');
    await tick(t.timers);
    expect(t.service.getSession()).toMatchObject({ kind: 'student', leaseId: 'lease-2', activeLoginId: 'ali-1' });
    expect(t.emitted).toEqual([]);
    await tick(t.timers);
    expect(t.calls.at(-1)?.body.leaseId).toBe('lease-2');
  });

  it.each([
    ['a reclaim reply without a lease id logs out', { success: true, data: {} }, true],
    ['another reclaim failure is ignored', serviceFailure(503), false],
  ])('%s', async (_, reclaimAnswer, loggedOut) => {
    const t = setup({
      '/license/user/session/heartbeat': [serviceFailure(409, 'ACTIVE_LOGIN_LOST')],
      '/license/user/session/claim': [reclaimAnswer],
    });
    t.service.activateTeacher('lease-t');
    await tick(t.timers);
    expect(t.emitted.length > 0).toBe(loggedOut);
    expect(t.service.getSession() === null).toBe(loggedOut);
  });

  it('other renewal failures, and a reclaim answered after a release, change nothing', async () => {
    let answerReclaim: (value: unknown) => void = () => undefined;
    const t = setup({
      '/license/user/session/heartbeat': [serviceFailure(500), serviceFailure(409, 'ACTIVE_LOGIN_LOST')],
      '/license/user/session/claim': [new Promise((resolve) => (answerReclaim = resolve))],
    });
    t.service.activateTeacher('lease-t');
    await tick(t.timers);
    expect(t.service.getSession()?.leaseId).toBe('lease-t');
    await tick(t.timers); // lost: the reclaim waits
    await t.service.release();
    answerReclaim({ success: true, data: {} }); // would log out, but the lease is gone
    await settle();
    expect(t.emitted).toEqual([]);
  });

  it('release forgets the lease before sending, carries the access token, and only warns on failure', async () => {
    const t = setup({ '/license/user/session/release': [serviceFailure(500)] });
    t.service.activateTeacher('lease-t');
    const releasing = t.service.release({ accessToken: 'access-1' });
    expect(t.service.getSession()).toBeNull();
    await releasing;
    expect(t.calls[0]).toMatchObject({
      instance: 'api',
      path: '/license/user/session/release',
      headers: { 'X-Device-ID': 'device-1', Authorization: 'Bearer access-1' },
    });
    expect(t.warnings[0][0]).toBe('[ActiveLogin] Release failed; lease will expire by TTL');
    expect(t.timers.count()).toBe(0);
  });

  it('activation rules: no id does nothing; another student or a teacher lease is released first', async () => {
    const t = setup();
    t.service.activateTeacher(null);
    t.service.activateStudent('ali-1', null);
    expect(t.service.getSession()).toBeNull();

    t.service.activateStudent('ali-1', 'lease-1');
    t.service.activateStudent('ali-1', 'lease-1b'); // same student: replaced without a release
    await settle();
    expect(t.paths()).toEqual([]);
    t.service.activateStudent('ali-2', 'lease-2'); // another student
    await settle();
    expect(t.calls).toEqual([
      expect.objectContaining({
        path: '/student/session/release',
        body: expect.objectContaining({ leaseId: 'lease-1b' }),
      }),
    ]);
    t.service.activateTeacher('lease-t'); // a student lease before a teacher's
    await settle();
    expect(t.paths().at(-1)).toBe('/student/session/release');
    expect(t.service.getSession()).toMatchObject({ kind: 'teacher', leaseId: 'lease-t' });
    expect(t.timers.count()).toBe(1);
  });
});
