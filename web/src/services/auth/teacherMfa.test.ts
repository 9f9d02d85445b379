// @vitest-environment jsdom
// The provider's answers to the MFA dialog over the page's storage and the fake native stores: what is stored,
// cleared and shown for a verification, its failures and a cancel; and the tests' own one-time-password function.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nativeStoresOf } from '../../testing/fakeNativeStores';
import { installFakeOrvel, type FakeOrvel } from '../../testing/fakeOrvel';
import { serviceFailure } from '../../testing/serviceFailures';
import { totpCode } from '../../testing/totp';
import { registerAuthTokenSource } from '../contracts/authTokenSource';
import { resetStorageHelperForTests, StorageHelper } from '../storage/storageHelper';
import { AccountInUseError } from './errors';
import {
  MFA_TEXTS,
  onMfaCancel,
  onMfaVerify,
  tokenPairOf,
  type MfaAnswerDeps,
  type MfaChallenge,
  type MfaSignInState,
} from './teacherMfa';

let fake: FakeOrvel;
let unregister: () => void;
const put: [string, string][] = [];

beforeEach(() => {
  localStorage.clear();
  fake = installFakeOrvel();
  // Hydration waits between its reads; on this clock they take no time.
  resetStorageHelperForTests({ now: () => 0, sleep: async () => undefined });
  put.length = 0;
  unregister = registerAuthTokenSource({
    currentPair: async () => ({ accessToken: null, refreshToken: null }),
    studentProfile: async () => null,
    putRefreshedPair: (access, refresh) => void put.push([access, refresh]),
    getFreshAuthToken: async () => null,
  });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  unregister();
  fake.uninstall();
  vi.restoreAllMocks();
});

function signInState(challenge: MfaChallenge | null) {
  const log: string[] = [];
  let current = challenge;
  const state: MfaSignInState = {
    challenge: () => current,
    closeDialog: () => {
      current = null;
      log.push('close');
    },
    setBusy: (busy) => log.push(`busy ${busy}`),
    setSaveLogin: (on) => log.push(`save ${on}`),
    setTeacherMode: () => log.push('mode teacher'),
    adoptTeacher: (pair) => log.push(`adopt ${pair.accessToken}`),
    clearSignIn: () => log.push('clear sign-in'),
    clearTokenStore: () => log.push('clear token store'),
    loadProfile: async () => void log.push('load profile'),
    toast: (kind, message) => log.push(`${kind}: ${message}`),
    text: (key) => `<${key}>`,
  };
  return { state, log };
}

function answerDeps(overrides: Partial<MfaAnswerDeps> = {}) {
  const log: string[] = [];
  const deps: MfaAnswerDeps = {
    lease: { activateTeacher: (id) => void log.push(`lease ${id}`), clear: () => void log.push('lease cleared') },
    claimLease: async () => 'lease-9',
    verify: async () => ({ accessToken: 'auto-access', refreshToken: 'auto-refresh' }),
    emit: (name) => void log.push(`emit ${name}`),
    ...overrides,
  };
  return { deps, log };
}

const resumed: MfaChallenge = {
  kind: 'verify',
  token: { accessToken: 'old-access', refreshToken: 'old-refresh' },
  email: 't@x',
  resumeAutoLogin: true,
};

describe('onMfaVerify', () => {
  it('saves the auto-login pair, claims and activates the lease for a resumed auto-login, then closes', async () => {
    const { state, log } = signInState(resumed);
    const { deps, log: depsLog } = answerDeps();
    await onMfaVerify(state, '123456', false, deps);
    expect(await StorageHelper.getAutoLoginSnapshot()).toMatchObject({
      mode: 'teacher',
      accessToken: 'auto-access',
      refreshToken: 'auto-refresh',
    });
    expect(await StorageHelper.getTeacherEmail()).toBe('t@x');
    expect(JSON.parse(nativeStoresOf(fake).teacherAutoLogin ?? '{}')).toMatchObject({ accessToken: 'auto-access' });
    expect(put).toEqual([['auto-access', 'auto-refresh']]);
    expect(log).toEqual([
      'busy true',
      'save true',
      'mode teacher',
      'adopt auto-access',
      'load profile',
      'close',
      `success: ${MFA_TEXTS.verified}`,
      'busy false',
    ]);
    expect(depsLog).toEqual(['lease lease-9', 'emit auth-login-success']);
  });

  it('a sign-in challenge only saves and closes', async () => {
    const { state, log } = signInState({ ...resumed, resumeAutoLogin: false });
    const { deps, log: depsLog } = answerDeps();
    await onMfaVerify(state, '123456', false, deps);
    expect(log).toEqual(['busy true', 'save true', 'close', `success: ${MFA_TEXTS.verified}`, 'busy false']);
    expect(depsLog).toEqual([]);
  });

  it.each([
    [
      'a wrong code',
      { verify: async () => Promise.reject(serviceFailure(400, 'invalid_code')) },
      MFA_TEXTS.verifyFailed,
      false,
    ],
    [
      'a claim refused with ACCOUNT_IN_USE',
      { claimLease: async () => Promise.reject(new AccountInUseError()) },
      '<common.accountInUse>',
      true,
    ],
  ])('%s keeps the dialog open with its toast', async (_, overrides, text, inUse) => {
    const { state, log } = signInState(resumed);
    const { deps, log: depsLog } = answerDeps(overrides as Partial<MfaAnswerDeps>);
    await onMfaVerify(state, '123456', false, deps);
    expect(state.challenge()).toBe(resumed);
    expect(log).toContain(`error: ${text}`);
    expect(log.includes('clear token store')).toBe(inUse);
    expect(depsLog.includes('lease cleared')).toBe(inUse);
    expect(log.at(-1)).toBe('busy false');
  });

  it('a failed save of the auto-login pair is a failure', async () => {
    fake.script('persist_teacher_autologin', { kind: 'failure', text: 'disk full' });
    const { state, log } = signInState(resumed);
    await onMfaVerify(state, '123456', false, answerDeps().deps);
    expect(log).toContain(`error: ${MFA_TEXTS.verifyFailed}`);
    expect(log).not.toContain('close');
  });
});

describe('onMfaCancel', () => {
  it('cancelling a resumed auto-login leaves no stored teacher tokens', async () => {
    await StorageHelper.setTeacherAutoLogin('old-access', 'old-refresh', 't@x');
    const { state, log } = signInState(resumed);
    await onMfaCancel(state);
    expect(await StorageHelper.getItem('accessToken')).toBeNull();
    expect(await StorageHelper.getItem('refreshToken')).toBeNull();
    expect(nativeStoresOf(fake).teacherAutoLogin).toBeNull();
    expect([...nativeStoresOf(fake).secrets.keys()]).toEqual([]);
    expect(log).toEqual(['close', 'save false', 'clear token store', 'clear sign-in', `info: ${MFA_TEXTS.cancelled}`]);
  });

  it('cancelling at sign-in keeps the session and only stops saving', async () => {
    await StorageHelper.setTeacherAutoLogin('old-access', 'old-refresh');
    const { state, log } = signInState({ ...resumed, resumeAutoLogin: false });
    await onMfaCancel(state);
    expect(await StorageHelper.getItem('accessToken')).toBe('old-access');
    expect(log).toEqual(['close', 'save false', `info: ${MFA_TEXTS.cancelled}`]);
  });
});

describe('helpers', () => {
  it.each([
    [{ success: true, data: { accessToken: 'a', refreshToken: 'r' } }],
    [{ access_token: 'a', refresh_token: 'r' }],
    [{ access_token: { accessToken: 'a', refreshToken: 'r' } }],
  ])('reads a token pair from %j', (reply) => {
    expect(tokenPairOf(reply)).toEqual({ accessToken: 'a', refreshToken: 'r' });
  });

  it('computes the RFC 6238 reference codes', () => {
    const secret = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ'; // "12345678901234567890"
    expect(totpCode(secret, 59_000)).toBe('287082');
    expect(totpCode(secret, 1_111_111_109_000)).toBe('081804');
    expect(totpCode(secret, 2_000_000_000_000)).toBe('279037');
  });
});
