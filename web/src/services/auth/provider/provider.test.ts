// @vitest-environment jsdom
// The authentication controller against the classroom service stand-in on 127.0.0.1, on the stand-in's fake clock,
// with the fake bridge holding the native stores and windows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '../../../testing/fakeTimers';
import { reply, failure } from '../../../testing/fakeOrvel';
import { totpCode } from '../../../testing/totp';
import { appEventBus } from '../../bridge/appEventBus';
import { registerAuthTokenSource } from '../../contracts/authTokenSource';
import { startHarness, TEACHER, type Harness } from '../../../testing/standinHarness';
import { apiGet, apiPost } from '../../http/api';
import { StorageHelper, StorageKeys } from '../../storage/storageHelper';
import { ActiveLoginService, pageActiveLoginDeps } from '../activeLoginService';
import { AccountInUseError } from '../errors';
import { pageStudentSessionDeps, StudentSessionService } from '../studentSessionService';
import { startOtpSetup, verifyMfa, verifyOtpSetup } from '../teacherMfa';
import { pageAccountCalls, type AccountCalls } from './accountCalls';
import { AuthController } from './authController';
import { pageAuthDeps, type AuthDeps } from './authDeps';
import { AuthMode } from './profiles';
import type { AuthTokens } from './tokenStore';

const API = '/api/v1/license';
const PATHS = {
  refresh: `${API}/token/refresh`,
  claim: `${API}/user/session/claim`,
  release: `${API}/user/session/release`,
  signOut: `${API}/user/sign-out`,
  profile: `${API}/user/get-profile`,
};

let harness: Harness;
let toasts: string[];
let warnings: string[];
let roomExits: string[];
let cleanups: (() => void)[];

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  harness = await startHarness();
  harness.fake.script('orvel_autoconnect_disable_completely', reply());
  toasts = [];
  roomExits = [];
  warnings = [];
  cleanups = [];
});

afterEach(async () => {
  for (const cleanup of cleanups.splice(0)) cleanup();
  await harness.stop();
  vi.restoreAllMocks();
});

function controller(overrides: Partial<AuthDeps> = {}): AuthController {
  const clock = harness.clock;
  const lease = new ActiveLoginService({ ...pageActiveLoginDeps(), timers: clock, record: () => undefined });
  const students = new StudentSessionService({ ...pageStudentSessionDeps(), timers: clock, record: () => undefined });
  const page = pageAuthDeps();
  const auth = new AuthController({
    ...page,
    timers: clock,
    lease,
    students,
    recovery: { getSession: async () => null },
    mfaAnswers: { ...page.mfaAnswers, lease },
    vaultStudentChange: async () => false,
    toast: (kind, message) => void toasts.push(`${kind}: ${message}`),
    text: (key) => key,
    roomExitCleanup: async (reason) => void roomExits.push(reason),
    log: {
      info: () => undefined,
      warn: (...args) => void warnings.push(args.map(String).join(' ')),
      error: () => undefined,
    },
    ...overrides,
  });
  cleanups.push(auth.attach(registerAuthTokenSource));
  cleanups.push(() => lease.clear());
  return auth;
}

async function signInPair(): Promise<AuthTokens> {
  const reply = await apiPost<AuthTokens>('api', '/license/user/sign-in', { ...TEACHER, scope: 'teacher' });
  return { accessToken: reply.accessToken, refreshToken: reply.refreshToken };
}

// A teacher enrolled in the second factor with a recent check on this device: the pair the check gave back.
async function enrolledTeacherPair(): Promise<AuthTokens> {
  const pair = await signInPair();
  const enrolment = await startOtpSetup(pair.accessToken, TEACHER.password);
  await verifyOtpSetup(pair.accessToken, totpCode(enrolment.secret, harness.clock.now()));
  return verifyMfa(pair.accessToken, totpCode(enrolment.secret, harness.clock.now()), false);
}

const requests = (path: string) => harness.standin.stats.requests(path);

describe('start-up with a saved teacher', () => {
  it.each([
    { left: 61, refreshes: 0 },
    { left: 59, refreshes: 1 },
  ])('an access token with $left s left signs in after $refreshes refresh(es)', async ({ left, refreshes }) => {
    harness.standin.control.setTokenReplies({ accessSeconds: left });
    const saved = await enrolledTeacherPair();
    await StorageHelper.setTeacherAutoLogin(saved.accessToken, saved.refreshToken, TEACHER.email);
    harness.standin.control.setTokenReplies({ accessSeconds: 3600 });
    const refreshesBefore = requests(PATHS.refresh);

    const auth = controller();
    await auth.restore();

    const state = auth.getState();
    expect(requests(PATHS.refresh) - refreshesBefore).toBe(refreshes);
    expect(state).toMatchObject({ authMode: AuthMode.Teacher, isAuthenticated: true, isInitializing: false });
    expect(state.isSaveLogin).toBe(true);
    expect(requests(PATHS.claim)).toBe(1);
    const stored = await StorageHelper.getAutoLoginSnapshot();
    expect(stored.accessToken).toBe(state.token?.accessToken);
    if (refreshes === 0) expect(state.token).toEqual(saved);
    else expect(state.token?.refreshToken).not.toBe(saved.refreshToken);
    expect(auth.tokenStore.getTokens()).toEqual(state.token);
    await eventually(() => auth.getState().profile.UserName !== '', 'the profile loaded in the background');
  });

  it.each([
    { storedMeanwhile: 'unchanged', lateSaved: true },
    { storedMeanwhile: 'changed', lateSaved: false },
  ])(
    'a refresh answered after 12 s times out; the late pair is saved when the stored token is $storedMeanwhile',
    async ({ storedMeanwhile, lateSaved }) => {
      harness.standin.control.setTokenReplies({ accessSeconds: 59 });
      const saved = await signInPair();
      await StorageHelper.setTeacherAutoLogin(saved.accessToken, saved.refreshToken, TEACHER.email);
      let late: AuthTokens | null = null;
      const account: AccountCalls = {
        ...pageAccountCalls,
        refresh: (token) => {
          const answer = pageAccountCalls.refresh(token).then((pair) => (late = pair));
          return new Promise((resolve) => harness.clock.setTimeout(() => resolve(answer), 12_000));
        },
      };
      const auth = controller({ account });
      const restored = auth.restore();
      await eventually(() => late !== null, 'the service answering the refresh');
      harness.clock.advance(10_000);
      await restored;

      expect(warnings.some((line) => line.includes('Token refresh timeout'))).toBe(true);
      expect(auth.getState()).toMatchObject({
        isInitializing: false,
        isAuthenticated: false,
        authMode: AuthMode.Teacher,
      });
      expect(requests(PATHS.claim)).toBe(0);

      if (storedMeanwhile === 'changed') await StorageHelper.setItem(StorageKeys.refreshToken, 'rotated-elsewhere');
      harness.clock.advance(2_000);
      const expected = lateSaved ? late!.refreshToken : 'rotated-elsewhere';
      let storedRefresh: string | null = null;
      for (let tries = 0; tries < 100 && storedRefresh !== expected; tries++) {
        await new Promise((resolve) => setTimeout(resolve, 10));
        storedRefresh = await StorageHelper.getItem<string>(StorageKeys.refreshToken);
      }
      expect(storedRefresh).toBe(expected);
    },
  );
});

describe('crash recovery of a teacher', () => {
  it.each([
    { status: 503, kept: true },
    { status: 401, kept: false },
  ])('a recovery refresh failing with $status keeps the recovery pair: $kept', async ({ status, kept }) => {
    const pair = await signInPair();
    await StorageHelper.setTeacherSessionRecoveryAuth(pair.accessToken, pair.refreshToken);
    harness.standin.control.failNext(PATHS.refresh, 1, { status, code: 'REFRESH_FAILED' });
    const auth = controller({
      recovery: { getSession: async () => ({ roomCode: '123456', userType: 'teacher' }) },
    });
    await auth.restore();

    expect(auth.getState()).toMatchObject({ authMode: AuthMode.Teacher, isAuthenticated: false, isSaveLogin: false });
    expect(auth.tokenStore.getTokens()).toBeNull();
    expect(await StorageHelper.getTeacherSessionRecoveryAuth()).toEqual(
      kept ? pair : { accessToken: null, refreshToken: null },
    );
  });

  it('a recovery pair that refreshes signs the teacher in and becomes the new recovery pair', async () => {
    const pair = await signInPair();
    await StorageHelper.setTeacherSessionRecoveryAuth(pair.accessToken, pair.refreshToken);
    const auth = controller({
      recovery: { getSession: async () => ({ roomCode: '123456', userType: 'teacher' }) },
    });
    await auth.restore();
    const state = auth.getState();
    expect(state).toMatchObject({ authMode: AuthMode.Teacher, isAuthenticated: true, isSaveLogin: false });
    expect(await StorageHelper.getTeacherSessionRecoveryAuth()).toEqual(state.token);
    expect(state.token?.refreshToken).not.toBe(pair.refreshToken);
    expect(requests(PATHS.claim)).toBe(1);
  });
});

describe('signing out', () => {
  it('a teacher signing out releases the lease, calls sign-out, clears the stores and destroys the tool bar', async () => {
    harness.fake.addWindow('floatingBar');
    const auth = controller();
    await auth.restore();
    expect(await auth.signIn(TEACHER.email, TEACHER.password, false)).toBe(true);
    expect(auth.getState()).toMatchObject({ authMode: AuthMode.Teacher, isAuthenticated: true });
    expect(auth.getState().profile.UserName).not.toBe('');
    await StorageHelper.setTeacherAutoLogin('a.b.c', 'd.e.f', TEACHER.email);

    const completed: unknown[] = [];
    const listener = (detail: unknown) => void completed.push(detail);
    appEventBus.on('auth-logout-completed', listener);
    cleanups.push(() => void appEventBus.off('auth-logout-completed', listener));
    expect(await auth.signOut()).toBe(true);

    expect(harness.fake.windows.has('floatingBar')).toBe(false);
    expect(requests(PATHS.release)).toBe(1);
    expect(requests(PATHS.signOut)).toBe(1);
    expect(completed).toEqual([{ reason: 'manual-sign-out' }]);
    expect((await StorageHelper.getAutoLoginSnapshot()).mode).toBe('none');
    expect(auth.getState()).toMatchObject({ token: null, isAuthenticated: false, isSaveLogin: false });
    expect(harness.fake.callsOf('orvel_autoconnect_disable_completely')).toHaveLength(1);
    expect(toasts).toEqual(['success: common.logoutSuccess']);
    // Whatever room the user was in is left behind with its stored data.
    expect(roomExits).toEqual(['sign_out']);
  });

  it.each([
    { reason: 'device_login_expired', toast: 'info: common.loginExpired' },
    { reason: 'account_in_use', toast: 'error: common.accountInUse' },
    { reason: undefined, toast: 'success: common.logoutSuccess' },
  ])('an auth-logout with reason $reason toasts "$toast"', async ({ reason, toast }) => {
    const auth = controller();
    await auth.restore();
    await auth.signIn(TEACHER.email, TEACHER.password, false);
    const completed: unknown[] = [];
    const listener = (detail: unknown) => void completed.push(detail);
    appEventBus.on('auth-logout-completed', listener);
    cleanups.push(() => void appEventBus.off('auth-logout-completed', listener));

    appEventBus.emit('auth-logout', reason ? { reason } : {});
    await eventually(() => toasts.length > 0, 'the logout toast');
    expect(toasts).toEqual([toast]);
    expect(completed).toEqual([{ reason: reason ?? 'unspecified' }]);
    expect(requests(PATHS.release)).toBe(1);
    expect(requests(PATHS.signOut)).toBe(0);
    expect(auth.getState().isAuthenticated).toBe(false);
    expect(roomExits).toEqual([`auth_logout:${reason ?? 'unspecified'}`]);
  });

  it('retries a failing clean-up after 250 and 750 ms and reports the failure', async () => {
    harness.fake.script('orvel_autoconnect_disable_completely', failure('watcher busy'));
    const auth = controller();
    await auth.restore();
    const done = auth.signOut();
    await eventually(() => harness.fake.callsOf('orvel_autoconnect_disable_completely').length === 1, 'first try');
    harness.clock.advance(249);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(harness.fake.callsOf('orvel_autoconnect_disable_completely')).toHaveLength(1);
    harness.clock.advance(1);
    await eventually(() => harness.fake.callsOf('orvel_autoconnect_disable_completely').length === 2, 'second try');
    harness.clock.advance(750);
    await done;
    expect(harness.fake.callsOf('orvel_autoconnect_disable_completely')).toHaveLength(3);
    expect(toasts).toEqual(['error: errors.auth.logoutError']);
  });
});

describe('profiles and tokens', () => {
  it('a whiteboard profile without a device id is refused and nothing changes', async () => {
    const auth = controller();
    await auth.restore();
    await auth.signIn(TEACHER.email, TEACHER.password, false);
    const before = auth.getState();
    const tokens = auth.tokenStore.getTokens();
    const profile = { UserName: '칠판', schoolCode: '7010057', schoolId: 1, SchoolName: '토반타초등학교' };
    expect(await auth.setWhiteboardProfile({ ...profile, deviceId: '  ' })).toBe(false);
    expect(auth.getState()).toBe(before);
    expect(auth.tokenStore.getTokens()).toEqual(tokens);
    expect(requests(PATHS.release)).toBe(0);

    expect(await auth.setWhiteboardProfile({ ...profile, deviceId: 'wb-1' })).toBe(true);
    expect(auth.getState()).toMatchObject({
      authMode: AuthMode.Whiteboard,
      token: null,
      profile: { receiverKind: 'whiteboard', deviceId: 'wb-1' },
    });
    expect(requests(PATHS.release)).toBe(1);
  });

  it('ensureFreshAuthToken beside a request answered 401 makes one refresh for both', async () => {
    harness.standin.control.setTokenReplies({ accessSeconds: 59 });
    const auth = controller();
    await auth.restore();
    await auth.signIn(TEACHER.email, TEACHER.password, false);
    const signedIn = auth.getState().token!;
    harness.standin.control.setTokenReplies({ accessSeconds: 3600 });
    harness.standin.control.failNext(PATHS.profile, 1, { status: 401, code: 'TOKEN_EXPIRED' });
    const refreshesBefore = requests(PATHS.refresh);

    const [fresh, profile] = await Promise.all([
      auth.ensureFreshAuthToken(),
      apiGet<{ success: boolean }>('api', '/license/user/get-profile'),
    ]);
    expect(profile.success).toBe(true);
    expect(requests(PATHS.refresh) - refreshesBefore).toBe(1);
    expect(fresh.refreshToken).not.toBe(signedIn.refreshToken);
    expect(auth.getState().token).toEqual(fresh);
    expect(auth.tokenStore.getTokens()).toEqual(fresh);
    // A fresh token needs no refresh at all.
    expect(await auth.ensureFreshAuthToken()).toEqual(fresh);
    expect(requests(PATHS.refresh) - refreshesBefore).toBe(1);
  });

  it('a student profile with a required claim opens a session and a lease at the service', async () => {
    const auth = controller();
    await auth.restore();
    const student = {
      SchoolName: '토반타초등학교',
      UserName: '이학생',
      studentGrade: 5,
      studentClass: 1,
      studentNumber: 7,
    };
    expect(await auth.setProfile(student, { requireActiveLoginClaim: true })).toBe(true);
    const profile = auth.getState().profile;
    expect(profile.sessionKey).toMatch(/^ss_/);
    expect(auth.tokenStore.getStudentProfile()).toEqual(profile);
    // The lease is held at the service: another device cannot take the same student.
    const other = new StudentSessionService({
      ...pageStudentSessionDeps(),
      timers: harness.clock,
      deviceId: () => 'device-2',
      record: () => undefined,
    });
    await expect(other.claimSessionForLogin(student)).rejects.toBeInstanceOf(AccountInUseError);
  });

  it('signing in with saveLogin asks for MFA set-up and saves nothing', async () => {
    const auth = controller();
    await auth.restore();
    await auth.signIn(TEACHER.email, TEACHER.password, true);
    expect(auth.getState()).toMatchObject({
      isAuthenticated: true,
      isSaveLogin: false,
      mfaChallenge: { kind: 'setup', resumeAutoLogin: false, email: TEACHER.email },
    });
    expect((await StorageHelper.getAutoLoginSnapshot()).mode).toBe('none');
  });
});
