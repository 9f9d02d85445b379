// Student sessions on a fake clock over scripted service answers: the claim's retry rules and degraded reasons,
// the request body, the vault PIN records, the avatar upload; and the error helpers.
import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { networkFailure, serviceFailure, settle } from '../../testing/serviceFailures';
import {
  AccountInUseError,
  isAccountInUseError,
  retryAfterMs,
  StudentSessionUnavailableError,
  TestSchoolUnavailableError,
  toActiveLoginError,
  toTestSchoolError,
} from './errors';
import { StudentSessionService, type ClaimResult } from './studentSessionService';

const profile = {
  SchoolName: '토반타초등학교',
  UserName: '이학생',
  studentGrade: 5,
  studentClass: 1,
  studentNumber: 7,
  schoolId: 1,
  schoolCode: '7010001',
  neisOfficeCode: 'B10',
};
const claimed = {
  success: true,
  data: { sessionKey: 'ss_1', activeLoginId: 'ali_1', activeLoginLeaseId: 'lease-1', hasPinOnServer: true },
};
const unclaimed = { success: true, data: { sessionKey: 'ss_1', hasPinOnServer: true } };

function setup(answers: unknown[], deviceId: string | null = 'device-1') {
  const timers = new FakeTimers();
  const posts: { path: string; body: Record<string, unknown>; headers: Record<string, unknown> }[] = [];
  const removed: string[] = [];
  const warnings: string[] = [];
  const fetches: { url: string; init: RequestInit }[] = [];
  const service = new StudentSessionService({
    timers,
    get: async () => ({ success: true, data: [] }),
    post: async (path, body, headers) => {
      posts.push({ path, body: body as Record<string, unknown>, headers: headers as Record<string, unknown> });
      const answer = answers.shift();
      if (answer instanceof Error) throw answer;
      return answer;
    },
    delete: async () => ({ success: true }),
    fetch: async (url, init) => {
      fetches.push({ url, init });
      return new Response(JSON.stringify({ success: true, data: { avatarUrl: 'https://x/avatars/1' } }), {
        headers: { 'Content-Type': 'application/json' },
      });
    },
    licenseBaseUrl: () => 'https://service.test/api/v1/license',
    deviceId: () => deviceId,
    removeStored: async (key) => removed.push(key),
    record: () => undefined,
    log: { info: () => undefined, warn: (text: string) => warnings.push(text), error: () => undefined },
  });
  return { timers, service, posts, removed, warnings, fetches };
}

// Runs the claim and reports the times (on the fake clock) at which each attempt was sent.
async function claimTimeline(t: ReturnType<typeof setup>, steps = 30, stepMs = 500) {
  const start = t.timers.now();
  const sentAt: number[] = [];
  let result: ClaimResult | Error | undefined;
  t.service.claimSessionForLogin(profile).then(
    (value) => (result = value),
    (error: Error) => (result = error),
  );
  for (let i = 0; i <= steps && result === undefined; i++) {
    await settle();
    while (sentAt.length < t.posts.length) sentAt.push(t.timers.now() - start);
    if (result === undefined) t.timers.advance(stepMs);
  }
  await settle();
  return { result, sentAt: sentAt.slice(0, t.posts.filter((post) => post.body.claimActiveLogin).length) };
}

describe('claimSessionForLogin', () => {
  it('a claim answered 503 three times waits 1 s and 3 s, then degrades with reason "503"', async () => {
    const t = setup([serviceFailure(503), serviceFailure(503), serviceFailure(503), unclaimed]);
    const { result, sentAt } = await claimTimeline(t);
    expect(sentAt).toEqual([0, 1_000, 4_000]);
    expect(result).toEqual({ status: 'degraded', reason: '503', session: unclaimed.data });
    expect(t.posts[3].body.claimActiveLogin).toBe(false);
    expect(t.warnings).toContain('[StudentSessionService] active-login claim failed, retrying in 1000ms (attempt 1/2)');
    expect(t.warnings).toContain(
      '[StudentSessionService] ACTIVE_LOGIN_NOT_ENFORCED — 점유를 확인하지 못했지만 로그인은 계속한다',
    );
  });

  it.each([
    ['Retry-After "8" is not retried', '8', [0]],
    ['Retry-After "2" is retried after 2 s', '2', [0, 2_000, 5_000]],
  ])('a 429 with %s', async (_, after, expected) => {
    const limited = () => serviceFailure(429, 'RATE_LIMITED', { headers: { 'retry-after': after } });
    const t = setup([limited(), serviceFailure(502), limited()]);
    const { result, sentAt } = await claimTimeline(t);
    expect(sentAt).toEqual(expected);
    // The last failure was a 429: no unclaimed save follows and the session is null.
    expect(result).toEqual({ status: 'degraded', reason: '429:RATE_LIMITED', session: null });
    expect(t.posts).toHaveLength(expected.length);
  });

  it.each([
    ['a claimed reply', [claimed], { status: 'claimed', session: claimed.data }, 1],
    ['a reply without ids', [unclaimed, unclaimed], { status: 'degraded', reason: 'no-lease-in-response' }, 2],
    ['a 400', [serviceFailure(400, 'INVALID_REQUEST'), unclaimed], { reason: '400:INVALID_REQUEST' }, 2],
    [
      'no answer at all',
      [networkFailure(), networkFailure(), networkFailure(), unclaimed],
      { reason: 'network-unreachable' },
      4,
    ],
  ])('%s', async (_, answers, expected, posts) => {
    const t = setup(answers as unknown[]);
    const { result } = await claimTimeline(t);
    expect(result).toMatchObject(expected);
    expect(t.posts).toHaveLength(posts);
  });

  it('an account in use is thrown at once; a test-school refusal becomes the test-school error', async () => {
    const inUse = setup([serviceFailure(409, 'ACCOUNT_IN_USE', { message: '다른 기기' })]);
    const first = (await claimTimeline(inUse)).result;
    expect(first).toBeInstanceOf(AccountInUseError);
    expect((first as Error).message).toBe('다른 기기');
    expect(inUse.posts).toHaveLength(1);

    const expired = setup([serviceFailure(403, 'TEST_SCHOOL_EXPIRED')]);
    const second = (await claimTimeline(expired)).result as TestSchoolUnavailableError;
    expect(second).toBeInstanceOf(TestSchoolUnavailableError);
    expect([second.code, second.message, second.serverCode]).toEqual([
      'TEST_SCHOOL_UNAVAILABLE',
      '사용 기간이 끝난 테스트 학교입니다.',
      'TEST_SCHOOL_EXPIRED',
    ]);
  });
});

describe('saveSession', () => {
  it('sends the profile with defaults and the device header, and keeps optional fields out when absent', async () => {
    const t = setup([unclaimed, unclaimed], null);
    await t.service.saveSession(profile);
    expect(t.posts[0]).toEqual({
      path: '/student/session',
      body: {
        schoolName: '토반타초등학교',
        userName: '이학생',
        studentGrade: '5',
        studentClass: '1',
        studentNumber: '7',
        claimActiveLogin: false,
        schoolId: 1,
        neisOfficeCode: 'B10',
        neisSchoolCode: '7010001',
      },
      headers: {},
    });
    await t.service.saveSession({ UserName: '김' });
    expect(t.posts[1].body).toEqual({
      schoolName: '-',
      userName: '김',
      studentGrade: '0',
      studentClass: '0',
      studentNumber: '0',
      claimActiveLogin: false,
    });
  });

  it('removes the local vault PIN unless the service holds one', async () => {
    const t = setup([unclaimed, { success: true, data: { sessionKey: 'ss_1' } }]);
    await t.service.saveSession(profile);
    expect(t.removed).toEqual([]);
    await t.service.saveSession(profile);
    expect(t.removed).toEqual(['browser_autologin_pin_hash', 'browser_autologin_pin_salt']);
  });

  it('a claim without ids or an unsuccessful reply is unavailable when the claim is required, else null', async () => {
    const t = setup([unclaimed, { success: false }, { success: false }, serviceFailure(500)]);
    await expect(t.service.saveSession(profile, { requireActiveLoginClaim: true })).rejects.toBeInstanceOf(
      StudentSessionUnavailableError,
    );
    await expect(t.service.saveSession(profile, { requireActiveLoginClaim: true })).rejects.toThrow(
      '학생 로그인 상태를 확인할 수 없습니다.',
    );
    await expect(t.service.saveSession(profile)).resolves.toBeNull();
    await expect(t.service.saveSession(profile)).resolves.toBeNull();
  });

  it('uploads the avatar as a file named after the MIME subtype with the session key headers', async () => {
    const t = setup([]);
    const url = await t.service.uploadAvatar('ss_1', `data:image/png;base64,${btoa('\x89PNG')}`, 'image/png');
    expect(url).toBe('https://x/avatars/1');
    const { url: sentTo, init } = t.fetches[0];
    expect(sentTo).toBe('https://service.test/api/v1/license/student/profile/avatar');
    expect(init.headers).toMatchObject({ Authorization: 'Bearer ss_1', 'X-Session-Key': 'ss_1' });
    const form = init.body as FormData;
    const file = form.get('avatar') as File;
    expect([file.name, file.type, file.size, form.get('sessionKey')]).toEqual(['avatar.png', 'image/png', 4, 'ss_1']);
  });
});

describe('error helpers', () => {
  it.each([
    ['1m30s', 90_000],
    ['2h', 600_000],
    ['1.5s', 1_500],
    ['8', 8_000],
    ['2, 30', 2_000],
    ['0', null],
    ['soon', null],
  ])('Retry-After "%s" gives %s', (header, expected) => {
    expect(retryAfterMs(serviceFailure(429, undefined, { headers: { 'Retry-After': header } }))).toBe(expected);
  });

  it('falls back to the body field and caps it', () => {
    expect(retryAfterMs(serviceFailure(429, undefined, { extra: { retry_after_seconds: 12 } }))).toBe(12_000);
    expect(retryAfterMs(serviceFailure(429, undefined, { extra: { retry_after_seconds: '2m' } }))).toBe(120_000);
    expect(retryAfterMs(serviceFailure(429, undefined, { extra: { retry_after_seconds: 9999 } }))).toBe(600_000);
    expect(retryAfterMs(serviceFailure(429))).toBeNull();
    expect(retryAfterMs(new Error('plain'))).toBeNull();
  });

  it.each([
    ['TST12345', undefined, 400, 'INVALID_SCHOOL_ID', true],
    ['tst1234', undefined, 400, 'INVALID_SCHOOL_ID', true],
    ['7010001', '__test__', 400, 'INVALID_SCHOOL_ID', true],
    ['7010001', 'B10', 400, 'INVALID_SCHOOL_ID', false],
    ['TST123', undefined, 400, 'INVALID_SCHOOL_ID', false],
    ['7010001', 'B10', 403, 'TEST_SCHOOL_EXPIRED', true],
  ])('school %s / office %s answered %s %s is a test-school error: %s', (schoolCode, office, status, code, is) => {
    const error = toTestSchoolError(serviceFailure(status, code), { schoolCode, neisOfficeCode: office });
    expect(error !== null).toBe(is);
  });

  it('recognises account-in-use errors in their three forms', () => {
    const http = serviceFailure(409, 'ACCOUNT_IN_USE');
    expect(isAccountInUseError(http)).toBe(true);
    expect(isAccountInUseError({ code: 'ACCOUNT_IN_USE' })).toBe(true);
    expect(isAccountInUseError(new AccountInUseError())).toBe(true);
    expect(isAccountInUseError(serviceFailure(409, 'ACTIVE_LOGIN_LOST'))).toBe(false);
    const converted = toActiveLoginError(serviceFailure(409, 'ACCOUNT_IN_USE', { message: '' })) as AccountInUseError;
    expect(converted.message).toBe(
      '이 계정은 다른 기기에서 사용 중입니다. 기존 기기에서 로그아웃한 후 다시 시도해 주세요.',
    );
  });
});
