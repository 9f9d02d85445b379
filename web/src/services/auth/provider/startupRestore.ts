// The start-up restore: the previous sign-in comes back without asking, from the whiteboard grant, the crash-recovery
// record, or the stored auto-login records. Runs once per page; every failure ends in a known state.
import type { AutoLoginSnapshot } from '../../storage/storageHelper';
import { StorageKeys } from '../../storage/storageHelper';
import { isAccountInUseError, TestSchoolUnavailableError } from '../errors';
import { AccountCallError, failureStatus, isTransientHttpFailure, TimeoutError } from './accountCalls';
import type { AuthDeps } from './authDeps';
import type { AuthState } from './authState';
import { AuthMode, defaultProfile, isSpecialRoomAccount, type Profile } from './profiles';
import type { AuthTokens, AuthTokenStore } from './tokenStore';
import { isFreshToken } from './tokenLifetime';

const REFRESH_RACE_MS = 10_000;

const RESTORE_TEXTS = {
  recoveryTimeout: 'Teacher recovery token refresh timeout',
  refreshTimeout: 'Token refresh timeout',
  mfaRejected: 'Teacher MFA status rejected by server',
  mfaUnavailable: '[Auth] Teacher MFA status unavailable, keeping stored auto-login',
  rotatedNotSaved: '[Auth] 회전된 토큰 쌍 저장 실패 — 다음 실행에서 자동로그인이 실패할 수 있습니다',
} as const;

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

// What the restore asks of the sign-in controller it runs for.
export interface RestoreHost {
  readonly deps: AuthDeps;
  readonly tokenStore: AuthTokenStore;
  update(patch: Partial<AuthState>): void;
  now(): number;
  text(key: string): string;
  withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T>;
  resetStudentSession(source: string): Promise<boolean>;
  adoptTeacherPair(pair: AuthTokens): void;
  loadTeacherProfileInBackground(accessToken: string): void;
  tellVault(profile: Profile): Promise<void>;
  claimAndActivateTeacherLease(accessToken: string): Promise<void>;
}

export async function runStartupRestore(auth: RestoreHost): Promise<void> {
  const { storage } = auth.deps;
  try {
    await storage.ensureTeacherAutoLoginSidecarHydrated();
    const snapshot = await storage.getAutoLoginSnapshot();
    if (await restoreWhiteboard(auth)) return;

    const record = await auth.deps.recovery.getSession();
    if (record?.userType === 'teacher') {
      await recoverTeacher(auth, snapshot);
      return;
    }

    const profile = snapshot.studentProfile;
    if (snapshot.mode === 'student') {
      if (!profile) {
        await auth.resetStudentSession('student-auto-login-profile-missing');
        auth.update({ authMode: AuthMode.Student });
        return;
      }
      if (isSpecialRoomAccount(profile)) {
        auth.update({ authMode: AuthMode.Student, profile, isSaveLogin: true });
        auth.tokenStore.setStudentProfile(profile);
        auth.deps.emit('auth-login-success');
        return;
      }
      if ((await storage.checkDeviceLoginExpiry()) === 'expired') {
        await storage.clearAllAutoLoginData();
        await auth.resetStudentSession('device-login-expired');
        return;
      }
      await restoreStudent(auth, profile);
      return;
    }

    if (snapshot.mode === 'teacher' && snapshot.accessToken && snapshot.refreshToken) {
      await restoreTeacher(auth, { accessToken: snapshot.accessToken, refreshToken: snapshot.refreshToken });
      return;
    }

    await auth.resetStudentSession('no-auto-login-data');
    auth.update({ authMode: AuthMode.Student });
  } catch (error) {
    await restoreFailed(auth, error);
  }
}

async function restoreWhiteboard(auth: RestoreHost): Promise<boolean> {
  try {
    const session = await auth.deps.whiteboard.validSession();
    if (!session) return false;
    auth.update({
      authMode: AuthMode.Whiteboard,
      isSaveLogin: false,
      token: null,
      isAuthenticated: false,
      profile: {
        receiverKind: 'whiteboard',
        SchoolName: session.schoolName,
        UserName: session.displayName,
        schoolId: session.schoolId,
        schoolCode: session.schoolNeisCode,
        deviceId: session.deviceId,
      },
    });
    auth.deps.emit('auth-login-success');
    return true;
  } catch (error) {
    auth.deps.log.warn('[Auth] Whiteboard session check failed:', message(error));
    return false;
  }
}

// A teacher who was in a class room when the application ended: the recovery pair signs in again, without keeping
// the sign-in unless the stored auto-login was this same pair.
async function recoverTeacher(auth: RestoreHost, snapshot: AutoLoginSnapshot): Promise<void> {
  const { deps } = auth;
  const held = await deps.storage.getTeacherSessionRecoveryAuth();
  auth.update({ authMode: AuthMode.Teacher, isSaveLogin: false });
  if (!held.refreshToken) {
    auth.update({ isAuthenticated: false });
    return;
  }
  let wroteRecoveryPair = false;
  try {
    const pair = await auth.withTimeout(
      deps.account.refresh(held.refreshToken),
      REFRESH_RACE_MS,
      RESTORE_TEXTS.recoveryTimeout,
    );
    auth.tokenStore.setTokens(pair.accessToken, pair.refreshToken);
    wroteRecoveryPair = await deps.storage.setTeacherSessionRecoveryAuth(pair.accessToken, pair.refreshToken);
    let saved = false;
    if (snapshot.mode === 'teacher' && snapshot.refreshToken === held.refreshToken) {
      const email = await deps.storage.getTeacherEmail();
      saved = await deps.storage.setTeacherAutoLogin(pair.accessToken, pair.refreshToken, email ?? undefined);
      if (!saved) deps.log.warn(RESTORE_TEXTS.rotatedNotSaved);
    }
    auth.update({ isSaveLogin: saved });
    await auth.claimAndActivateTeacherLease(pair.accessToken);
    auth.adoptTeacherPair(pair);
    auth.loadTeacherProfileInBackground(pair.accessToken);
    deps.emit('auth-login-success');
  } catch (error) {
    deps.log.warn('[Auth] Teacher recovery failed:', message(error));
    const inStore = auth.tokenStore.getTokens();
    await deps.lease.release();
    auth.tokenStore.clearTokens();
    if (isAccountInUseError(error)) deps.toast('error', auth.text('common.accountInUse'));
    // A failure that may pass keeps a usable pair for the next start: the rotated one when it had been written,
    // else the stored one as it is.
    if (isTransientHttpFailure(error)) {
      if (inStore && wroteRecoveryPair) {
        await deps.storage.setTeacherSessionRecoveryAuth(inStore.accessToken, inStore.refreshToken);
      }
    } else {
      await deps.storage.clearTeacherSessionRecoveryAuth();
    }
    auth.update({ authMode: AuthMode.Teacher, isSaveLogin: false, token: null, isAuthenticated: false });
  }
}

async function restoreStudent(auth: RestoreHost, profile: Profile): Promise<void> {
  const { deps } = auth;
  await auth.tellVault(profile);
  if (profile.neisOfficeCode && profile.schoolCode) {
    try {
      if (await deps.registration.registrationRequired(profile)) {
        auth.update({ isAuthenticated: false, isSaveLogin: false });
        await auth.resetStudentSession('device-registration-required');
        return;
      }
    } catch (error) {
      deps.log.warn('[Auth] Device registration check failed:', message(error));
    }
  }
  const result = await deps.students.claimSessionForLogin(profile);
  if (result.status === 'degraded') deps.log.warn('[Auth] Student session degraded:', result.reason);
  const session = result.session;
  const restored: Profile = {
    ...profile,
    ...(session?.sessionKey ? { sessionKey: session.sessionKey } : {}),
    ...(session?.deviceId ? { deviceId: session.deviceId } : {}),
    ...(session?.avatarUrl ? { AvatarSource: session.avatarUrl } : {}),
  };
  if (session?.activeLoginId && session.activeLoginLeaseId) {
    deps.lease.activateStudent(session.activeLoginId, session.activeLoginLeaseId, session.deviceId ?? null);
  }
  auth.update({ authMode: AuthMode.Student, profile: restored, isSaveLogin: true });
  auth.tokenStore.setStudentProfile(restored);
  if (session?.avatarUrl) await deps.storage.setStudentAutoLogin(restored);
  deps.emit('auth-login-success');
}

// The stored teacher pair: used as it is while fresh, else refreshed first (bounded by 10 s; a late answer is still
// kept when nothing replaced the stored refresh token meanwhile).
async function pairForResume(auth: RestoreHost, stored: AuthTokens): Promise<AuthTokens> {
  const { deps } = auth;
  if (isFreshToken(stored.accessToken, auth.now())) {
    await deps.storage.persistTeacherAutoLoginSidecarFromLocal();
    return stored;
  }
  const saveRotated = async (pair: AuthTokens) => {
    const email = await deps.storage.getTeacherEmail();
    if (!(await deps.storage.setTeacherAutoLogin(pair.accessToken, pair.refreshToken, email ?? undefined))) {
      deps.log.warn(RESTORE_TEXTS.rotatedNotSaved);
    }
  };
  const refreshing = deps.account.refresh(stored.refreshToken);
  let pair: AuthTokens;
  try {
    pair = await auth.withTimeout(refreshing, REFRESH_RACE_MS, RESTORE_TEXTS.refreshTimeout);
  } catch (error) {
    if (error instanceof TimeoutError) {
      refreshing
        .then(async (late) => {
          if ((await deps.storage.getItem<string>(StorageKeys.refreshToken)) === stored.refreshToken) {
            await saveRotated(late);
          }
        })
        .catch(() => undefined);
    }
    throw error;
  }
  await saveRotated(pair);
  return pair;
}

// Signs the teacher in with the pair when the second factor allows it; true when signed in.
async function resumeTeacher(auth: RestoreHost, pair: AuthTokens): Promise<boolean> {
  const { deps } = auth;
  let gate;
  try {
    gate = await deps.mfaGate(pair);
  } catch (error) {
    const status = failureStatus(error);
    if (status === 401 || status === 403) throw new AccountCallError(RESTORE_TEXTS.mfaRejected, status);
    deps.log.warn(RESTORE_TEXTS.mfaUnavailable);
    return false;
  }
  if (!gate.allowed) {
    await deps.storage.clearAllAutoLoginData();
    auth.update({ isSaveLogin: false, mfaChallenge: gate.challenge });
    return false;
  }
  auth.tokenStore.setTokens(pair.accessToken, pair.refreshToken);
  await auth.claimAndActivateTeacherLease(pair.accessToken);
  auth.adoptTeacherPair(pair);
  auth.loadTeacherProfileInBackground(pair.accessToken);
  deps.emit('auth-login-success');
  return true;
}

async function restoreTeacher(auth: RestoreHost, stored: AuthTokens): Promise<void> {
  const { deps } = auth;
  auth.update({ authMode: AuthMode.Teacher, isSaveLogin: true });
  let used = stored;
  try {
    used = await pairForResume(auth, stored);
    await resumeTeacher(auth, used);
    return;
  } catch (error) {
    deps.log.warn('[Auth] Teacher auto-login failed:', message(error));
    await deps.lease.release();
    auth.tokenStore.clearTokens();
    auth.update({ token: null, isAuthenticated: false });
    if (isAccountInUseError(error)) deps.toast('error', auth.text('common.accountInUse'));
    const status = failureStatus(error);
    if (status !== 401 && status !== 403) return;
  }
  // The service refused the pair: the stored one once more while it is fresh, then whatever the native store holds
  // now (another window may have rotated it).
  if (isFreshToken(stored.accessToken, auth.now())) {
    try {
      if (await resumeTeacher(auth, stored)) return;
    } catch (error) {
      deps.log.warn('[Auth] Stored teacher pair refused again:', message(error));
      await deps.lease.release();
      auth.tokenStore.clearTokens();
    }
  }
  await deps.storage.reloadTeacherAutoLoginSidecar();
  const reloaded = await deps.storage.getAutoLoginSnapshot();
  if (
    reloaded.mode === 'teacher' &&
    reloaded.accessToken &&
    reloaded.refreshToken &&
    (reloaded.accessToken !== used.accessToken || reloaded.refreshToken !== used.refreshToken)
  ) {
    await resumeTeacher(auth, { accessToken: reloaded.accessToken, refreshToken: reloaded.refreshToken });
    return;
  }
  await deps.storage.clearAllAutoLoginData();
  auth.update({ authMode: AuthMode.Student, isSaveLogin: false });
}

async function restoreFailed(auth: RestoreHost, error: unknown): Promise<void> {
  const { deps } = auth;
  deps.log.warn('[Auth] Auto-login failed:', message(error));
  await deps.lease.release();
  await auth.resetStudentSession('auto-login-error');
  auth.tokenStore.clearAll();
  auth.update({ profile: defaultProfile(), token: null, isAuthenticated: false, isSaveLogin: false });
  if (isAccountInUseError(error)) {
    await deps.storage.clearAllAutoLoginData();
    deps.toast('error', auth.text('common.accountInUse'));
  } else if (error instanceof TestSchoolUnavailableError) {
    await deps.storage.clearAllAutoLoginData();
    deps.toast('error', auth.text('common.testSchoolUnavailable'));
  } else {
    deps.toast('error', auth.text('common.loginError'));
  }
  auth.update({ authMode: AuthMode.Student });
}
