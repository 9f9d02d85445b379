// The start-up restore, one row per way it can end: the stored records are real (the storage layer over the fake
// bridge's native stores), the services around them are scripted.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../../testing/fakeNativeStores';
import { installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { FakeTimers } from '../../../testing/fakeTimers';
import { resetStorageHelperForTests, StorageHelper, StorageKeys } from '../../storage/storageHelper';
import { AccountInUseError } from '../errors';
import type { AccountCalls } from './accountCalls';
import { AuthController } from './authController';
import type { AuthDeps } from './authDeps';
import { AuthMode } from './profiles';
import type { AuthTokens } from './tokenStore';

const NOW = Date.UTC(2026, 2, 2, 9, 0, 0);
const base64url = (text: string) => btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const jwt = (secondsLeft: number, id: string) =>
  `${base64url('{"alg":"HS256"}')}.${base64url(JSON.stringify({ exp: NOW / 1000 + secondsLeft, id }))}.sig`;

const SAVED: AuthTokens = { accessToken: jwt(3600, 'saved'), refreshToken: 'refresh-saved' };
const ROTATED: AuthTokens = { accessToken: jwt(3600, 'rotated'), refreshToken: 'refresh-rotated' };
const TEACHER_PROFILE = { ClientId: '1', SchoolName: '토반타초등학교', UserName: '김선생', AvatarSource: '' };
const STUDENT = {
  SchoolName: '토반타초등학교',
  UserName: '이학생',
  studentGrade: 5,
  studentClass: 1,
  studentNumber: 7,
  schoolCode: '7010057',
  accountKind: 'student',
};
const SPECIAL_ROOM = { accountKind: 'special_room', accountId: 'sr-1', UserName: '특별실', roomName: '과학실' };

let fake: FakeOrvel;
let events: string[];

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  localStorage.clear();
  fake = installFakeOrvel();
  resetStorageHelperForTests({ now: () => NOW, sleep: async () => undefined });
  events = [];
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

const refused = (status: number) => Object.assign(new Error(`HTTP ${status}`), { response: { status } });

function scriptedDeps(overrides: Partial<AuthDeps>): AuthDeps {
  const unused = () => Promise.reject(new Error('not expected here'));
  const account: AccountCalls = {
    signIn: unused,
    refresh: async () => ROTATED,
    getProfile: async () => TEACHER_PROFILE,
    setProfile: unused,
    changePassword: unused,
    signOut: unused,
    checkPermission: unused,
  };
  return {
    timers: new FakeTimers(NOW),
    storage: StorageHelper,
    lease: {
      activateTeacher: (id) => void events.push(`teacher lease ${id}`),
      activateStudent: (_, leaseId) => void events.push(`student lease ${leaseId}`),
      release: async () => void events.push('release lease'),
      clear: () => void events.push('forget lease'),
    },
    students: {
      claimSessionForLogin: async () => ({
        status: 'claimed',
        session: { sessionKey: 'ss_1', deviceId: 'device-1', activeLoginId: 'al-1', activeLoginLeaseId: 'sl-1' },
      }),
      saveSession: unused,
    },
    recovery: { getSession: async () => null },
    account,
    claimTeacherLease: async () => 'tl-1',
    sharedRefresh: unused,
    mfaGate: async () => ({ allowed: true }),
    mfaExchange: unused,
    mfaAnswers: { lease: { activateTeacher: () => undefined, clear: () => undefined }, claimLease: unused, verify: unused, emit: () => undefined },
    vaultStudentChange: async () => void events.push('vault'),
    whiteboard: { validSession: async () => null },
    registration: { registrationRequired: async () => false },
    deviceId: () => 'device-1',
    toast: (kind, message) => void events.push(`${kind} toast ${message}`),
    text: (key) => key,
    emit: (name) => void events.push(name),
    on: () => () => undefined,
    destroyWindow: async () => undefined,
    disableWatcher: async () => undefined,
    log: {
      info: (_text, detail) => void events.push(`reset ${(detail as { source: string }).source}`),
      warn: (...args) => void events.push(`warn ${args.map(String).join(' ')}`),
      error: () => undefined,
    },
    ...overrides,
  };
}

interface Row {
  name: string;
  stored(): Promise<unknown>;
  deps?: Partial<AuthDeps>;
  state: Record<string, unknown>;
  events: (string | RegExp)[];
  afterwards: 'teacher' | 'student' | 'none';
}

const gate = (kind: 'verify' | 'setup') => async (pair: AuthTokens) => {
  await StorageHelper.clearAllAutoLoginData();
  return { allowed: false as const, challenge: { kind, token: pair, resumeAutoLogin: true } };
};

const ROWS: Row[] = [
  {
    name: 'whiteboard session',
    stored: () => StorageHelper.setTeacherAutoLogin(SAVED.accessToken, SAVED.refreshToken),
    deps: {
      whiteboard: {
        validSession: async () => ({
          schoolName: '토반타초등학교',
          displayName: '3층 칠판',
          schoolId: 9,
          schoolNeisCode: '7010057',
          deviceId: 'wb-1',
        }),
      },
    },
    state: {
      authMode: AuthMode.Whiteboard,
      isSaveLogin: false,
      token: null,
      profile: { receiverKind: 'whiteboard', SchoolName: '토반타초등학교', UserName: '3층 칠판', schoolId: 9, schoolCode: '7010057', deviceId: 'wb-1' },
    },
    events: ['auth-login-success'],
    afterwards: 'teacher',
  },
  {
    name: 'teacher recovery',
    stored: () => StorageHelper.setTeacherSessionRecoveryAuth(SAVED.accessToken, SAVED.refreshToken),
    deps: { recovery: { getSession: async () => ({ roomCode: '123456', userType: 'teacher' }) } },
    state: { authMode: AuthMode.Teacher, isSaveLogin: false, isAuthenticated: true, token: ROTATED },
    events: ['teacher lease tl-1', 'auth-login-success'],
    afterwards: 'none',
  },
  {
    name: 'teacher recovery of the saved auto-login',
    async stored() {
      await StorageHelper.setTeacherAutoLogin(SAVED.accessToken, SAVED.refreshToken, 'kim@school.example');
      await StorageHelper.setTeacherSessionRecoveryAuth(SAVED.accessToken, SAVED.refreshToken);
    },
    deps: { recovery: { getSession: async () => ({ roomCode: '123456', userType: 'teacher' }) } },
    state: { authMode: AuthMode.Teacher, isSaveLogin: true, isAuthenticated: true, token: ROTATED },
    events: ['teacher lease tl-1', 'auth-login-success'],
    afterwards: 'teacher',
  },
  {
    name: 'expired student',
    async stored() {
      await StorageHelper.setStudentAutoLogin(STUDENT);
      await StorageHelper.setDeviceLoginExpiry('2000-01-01T00:00:00.000Z');
      await StorageHelper.setStudentRuntimeSession(STUDENT);
    },
    state: { authMode: AuthMode.Student, isSaveLogin: false, isAuthenticated: false },
    events: ['reset device-login-expired'],
    afterwards: 'none',
  },
  {
    name: 'special room',
    stored: () => StorageHelper.setStudentAutoLogin(SPECIAL_ROOM),
    state: { authMode: AuthMode.Student, isSaveLogin: true, profile: SPECIAL_ROOM },
    events: ['auth-login-success'],
    afterwards: 'student',
  },
  {
    name: 'student with a degraded claim',
    stored: () => StorageHelper.setStudentAutoLogin(STUDENT),
    deps: {
      students: {
        claimSessionForLogin: async () => ({
          status: 'degraded',
          reason: 'server_error',
          session: { sessionKey: 'ss_2', deviceId: 'device-1', avatarUrl: 'http://avatar/1.png' },
        }),
        saveSession: async () => null,
      },
    },
    state: {
      authMode: AuthMode.Student,
      isSaveLogin: true,
      profile: { ...STUDENT, sessionKey: 'ss_2', deviceId: 'device-1', AvatarSource: 'http://avatar/1.png' },
    },
    events: ['vault', /^warn \[Auth\] Student session degraded: server_error/, 'auth-login-success'],
    afterwards: 'student',
  },
  {
    name: 'student whose account another device holds',
    stored: () => StorageHelper.setStudentAutoLogin(STUDENT),
    deps: {
      students: {
        claimSessionForLogin: () => Promise.reject(new AccountInUseError()),
        saveSession: async () => null,
      },
    },
    state: { authMode: AuthMode.Student, isSaveLogin: false, isAuthenticated: false },
    events: ['vault', /^warn \[Auth\] Auto-login failed/, 'release lease', 'reset auto-login-error', 'error toast common.accountInUse'],
    afterwards: 'none',
  },
  ...(['verify', 'setup'] as const).map(
    (kind): Row => ({
      name: `teacher whose MFA asks for "${kind}"`,
      stored: () => StorageHelper.setTeacherAutoLogin(SAVED.accessToken, SAVED.refreshToken),
      deps: { mfaGate: gate(kind) },
      state: {
        authMode: AuthMode.Teacher,
        isSaveLogin: false,
        isAuthenticated: false,
        mfaChallenge: { kind, token: SAVED, resumeAutoLogin: true },
      },
      events: [],
      afterwards: 'none',
    }),
  ),
  {
    name: 'MFA status 401',
    stored: () => StorageHelper.setTeacherAutoLogin(SAVED.accessToken, SAVED.refreshToken),
    deps: { mfaGate: () => Promise.reject(refused(401)) },
    state: { authMode: AuthMode.Student, isSaveLogin: false, isAuthenticated: false, token: null },
    events: [
      'warn [Auth] Teacher auto-login failed: Teacher MFA status rejected by server',
      'release lease',
      /^warn \[Auth\] Stored teacher pair refused again: Teacher MFA status rejected by server/,
      'release lease',
    ],
    afterwards: 'none',
  },
  {
    name: 'MFA status unreachable',
    stored: () => StorageHelper.setTeacherAutoLogin(SAVED.accessToken, SAVED.refreshToken),
    deps: { mfaGate: () => Promise.reject(refused(502)) },
    state: { authMode: AuthMode.Teacher, isSaveLogin: true, isAuthenticated: false, token: null },
    events: ['warn [Auth] Teacher MFA status unavailable, keeping stored auto-login'],
    afterwards: 'teacher',
  },
  {
    name: 'no data',
    stored: async () => undefined,
    state: { authMode: AuthMode.Student, isSaveLogin: false, isAuthenticated: false, token: null },
    events: ['reset no-auto-login-data'],
    afterwards: 'none',
  },
];

describe('start-up restore', () => {
  it.each(ROWS)('$name', async (row) => {
    await row.stored();
    const auth = new AuthController(scriptedDeps(row.deps ?? {}));
    await auth.restore();
    await auth.restore(); // runs once

    expect(auth.getState()).toMatchObject({ ...row.state, isInitializing: false });
    expect(events).toEqual(row.events.map((event) => (typeof event === 'string' ? event : expect.stringMatching(event))));
    expect((await StorageHelper.getAutoLoginSnapshot()).mode).toBe(row.afterwards);
  });

  it('the teacher recovery pair is rotated with the refresh, and the runtime session of an expired student is gone', async () => {
    await StorageHelper.setTeacherSessionRecoveryAuth(SAVED.accessToken, SAVED.refreshToken);
    const auth = new AuthController(
      scriptedDeps({ recovery: { getSession: async () => ({ roomCode: '1', userType: 'teacher' }) } }),
    );
    await auth.restore();
    expect(await StorageHelper.getTeacherSessionRecoveryAuth()).toEqual(ROTATED);
    expect(auth.tokenStore.getTokens()).toEqual(ROTATED);

    await StorageHelper.setStudentAutoLogin(STUDENT);
    await StorageHelper.setDeviceLoginExpiry('2000-01-01T00:00:00.000Z');
    await StorageHelper.setStudentRuntimeSession(STUDENT);
    await new AuthController(scriptedDeps({})).restore();
    expect(await StorageHelper.getItem(StorageKeys.studentRuntimeSession)).toBeNull();
  });
});
