// Scripted surroundings of the authentication controller: every service answers as the test says, the storage
// layer is the real one over the fake bridge, and whatever the controller does is written to `events`.
import { FakeTimers } from './fakeTimers';
import { StorageHelper } from '../services/storage/storageHelper';
import type { AccountCalls } from '../services/auth/provider/accountCalls';
import type { AuthDeps } from '../services/auth/provider/authDeps';
import type { AuthTokens } from '../services/auth/provider/tokenStore';

export const AUTH_NOW = Date.UTC(2026, 2, 2, 9, 0, 0);
const base64url = (text: string) => btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

// A token whose payload expires `secondsLeft` after AUTH_NOW.
export const jwt = (secondsLeft: number, id: string) =>
  `${base64url('{"alg":"HS256"}')}.${base64url(JSON.stringify({ exp: AUTH_NOW / 1000 + secondsLeft, id }))}.sig`;

export const ROTATED: AuthTokens = { accessToken: jwt(3600, 'rotated'), refreshToken: 'refresh-rotated' };
export const TEACHER_PROFILE = { ClientId: '1', SchoolName: '토반타초등학교', UserName: '김선생', AvatarSource: '' };

export const refused = (status: number) => Object.assign(new Error(`HTTP ${status}`), { response: { status } });

export function scriptedAuthDeps(events: string[], overrides: Partial<AuthDeps> = {}): AuthDeps {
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
    timers: new FakeTimers(AUTH_NOW),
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
    mfaAnswers: {
      lease: { activateTeacher: () => undefined, clear: () => undefined },
      claimLease: unused,
      verify: unused,
      emit: () => undefined,
    },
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
