// @vitest-environment jsdom
// The start-up restore, one row per way it can end: the stored records are real (the storage layer over the fake
// bridge's native stores), the services around them are scripted.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../../testing/fakeNativeStores';
import { installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { AUTH_NOW, jwt, refused, ROTATED, scriptedAuthDeps } from '../../../testing/scriptedAuthDeps';
import { resetStorageHelperForTests, StorageHelper, StorageKeys } from '../../storage/storageHelper';
import { AccountInUseError } from '../errors';
import { AuthController } from './authController';
import type { AuthDeps } from './authDeps';
import { AuthMode } from './profiles';
import type { AuthTokens } from './tokenStore';

const SAVED: AuthTokens = { accessToken: jwt(3600, 'saved'), refreshToken: 'refresh-saved' };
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
  resetStorageHelperForTests({ now: () => AUTH_NOW, sleep: async () => undefined });
  events = [];
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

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
      profile: {
        receiverKind: 'whiteboard',
        SchoolName: '토반타초등학교',
        UserName: '3층 칠판',
        schoolId: 9,
        schoolCode: '7010057',
        deviceId: 'wb-1',
      },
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
    // A student machine started again after a crash: its kept sign-in comes back with a fresh session key and lease
    // (the class banner and the auto-connect need the key) and nothing of its session is cleared.
    name: 'student who kept the sign-in, started again',
    stored: async () => {
      await StorageHelper.setStudentAutoLogin(STUDENT);
      await StorageHelper.setStudentRuntimeSession(STUDENT);
    },
    state: {
      authMode: AuthMode.Student,
      isSaveLogin: true,
      profile: { ...STUDENT, sessionKey: 'ss_1', deviceId: 'device-1' },
    },
    events: ['vault', 'student lease sl-1', 'auth-login-success'],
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
    events: [
      'vault',
      /^warn \[Auth\] Auto-login failed/,
      'release lease',
      'reset auto-login-error',
      'error toast common.accountInUse',
    ],
    afterwards: 'none',
  },
  ...(['verify', 'setup'] as const).map((kind): Row => ({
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
  })),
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
    const auth = new AuthController(scriptedAuthDeps(events, row.deps ?? {}));
    await auth.restore();
    await auth.restore(); // runs once

    expect(auth.getState()).toMatchObject({ ...row.state, isInitializing: false });
    expect(events).toEqual(
      row.events.map((event) => (typeof event === 'string' ? event : expect.stringMatching(event))),
    );
    expect((await StorageHelper.getAutoLoginSnapshot()).mode).toBe(row.afterwards);
  });

  it('the teacher recovery pair is rotated with the refresh, and the runtime session of an expired student is gone', async () => {
    await StorageHelper.setTeacherSessionRecoveryAuth(SAVED.accessToken, SAVED.refreshToken);
    const auth = new AuthController(
      scriptedAuthDeps(events, { recovery: { getSession: async () => ({ roomCode: '1', userType: 'teacher' }) } }),
    );
    await auth.restore();
    expect(await StorageHelper.getTeacherSessionRecoveryAuth()).toEqual(ROTATED);
    expect(auth.tokenStore.getTokens()).toEqual(ROTATED);

    await StorageHelper.setStudentAutoLogin(STUDENT);
    await StorageHelper.setDeviceLoginExpiry('2000-01-01T00:00:00.000Z');
    await StorageHelper.setStudentRuntimeSession(STUDENT);
    await new AuthController(scriptedAuthDeps(events)).restore();
    expect(await StorageHelper.getItem(StorageKeys.studentRuntimeSession)).toBeNull();
  });
});
