// The state of who is signed in on this page and every operation that changes it: sign-in and sign-out, student and
// receiver profiles, mode switches, fresh tokens, and the forced logout the services ask for. Free of React: the
// provider component renders its state. Page thread only; tokens and session keys are never logged.
import type { AuthTokenSource } from '../../contracts/authTokenSource';
import { StorageKeys } from '../../storage/storageHelper';
import { isAccountInUseError, TestSchoolUnavailableError, toActiveLoginError, toTestSchoolError } from '../errors';
import { onMfaCancel, onMfaVerify, type MfaSignInState, type MfaTokenPair } from '../teacherMfa';
import { TeacherLeaseMissingError } from '../activeLoginService';
import type { StudentSession } from '../studentSessionService';
import { AccountCallError, TimeoutError } from './accountCalls';
import type { AuthDeps } from './authDeps';
import type { AuthState } from './authState';
import { AuthMode, defaultProfile, type Profile } from './profiles';
import { AuthTokenStore, type AuthTokens } from './tokenStore';
import { isFreshToken } from './tokenLifetime';
import { runStartupRestore } from './startupRestore';

const AUTH_PROVIDER_TEXTS = {
  mfaUnavailable: 'MFA 상태를 확인할 수 없어 자동로그인을 저장하지 않았습니다.',
} as const;

const CLEANUP_RETRY_DELAYS_MS = [250, 750] as const;
const FRESH_TOKEN_WAIT_MS = 5_000;

export type { AuthState };

export interface SetProfileOptions {
  requireActiveLoginClaim?: boolean;
}

const blank = (value: unknown) => value === null || value === undefined || String(value).trim() === '';
const hasStudentFields = (profile: Profile) =>
  !blank(profile.studentGrade) && !blank(profile.studentClass) && !blank(profile.studentNumber);

export class AuthController {
  readonly tokenStore = new AuthTokenStore();
  private state: AuthState = {
    isSaveLogin: false,
    authMode: AuthMode.Student,
    profile: defaultProfile(),
    token: null,
    isAuthenticated: false,
    isInitializing: true,
    mfaChallenge: null,
    mfaBusy: false,
  };
  private readonly listeners = new Set<() => void>();
  private restoring: Promise<void> | null = null;
  private refreshing: Promise<AuthTokens> | null = null;
  private loggingOut = false;

  constructor(readonly deps: AuthDeps) {}

  // ---- state

  getState = (): AuthState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  update(patch: Partial<AuthState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  // ---- small shared steps

  now(): number {
    return this.deps.timers.now();
  }

  text(key: string): string {
    return this.deps.text(key);
  }

  sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, ms));
  }

  // The promise, or a TimeoutError with the text once `ms` have passed.
  withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const timer = this.deps.timers.setTimeout(() => reject(new TimeoutError(message)), ms);
      work.then(
        (value) => {
          this.deps.timers.clearTimeout(timer);
          resolve(value);
        },
        (error: unknown) => {
          this.deps.timers.clearTimeout(timer);
          reject(error);
        },
      );
    });
  }

  // A clean-up tried at once, then after 250 ms and after 750 ms, until it reports success.
  async retried(cleanup: () => Promise<boolean>): Promise<boolean> {
    for (let attempt = 0; ; attempt++) {
      try {
        if (await cleanup()) return true;
      } catch {
        // counted as a failed attempt
      }
      if (attempt >= CLEANUP_RETRY_DELAYS_MS.length) return false;
      await this.sleep(CLEANUP_RETRY_DELAYS_MS[attempt]);
    }
  }

  resetStudentSession(source: string): Promise<boolean> {
    this.deps.log.info('[Auth] Clearing student runtime session', { source });
    return this.retried(() => this.deps.storage.clearStudentRuntimeSession());
  }

  adoptTeacherPair(pair: AuthTokens): void {
    this.tokenStore.setTokens(pair.accessToken, pair.refreshToken);
    this.update({ token: { ...pair }, isAuthenticated: true });
  }

  async loadTeacherProfile(accessToken: string): Promise<Profile> {
    const profile = await this.deps.account.getProfile(accessToken);
    if (blank(profile.UserName) || blank(profile.SchoolName)) throw new Error(this.text('errors.auth.profileMissing'));
    this.update({ profile });
    return profile;
  }

  loadTeacherProfileInBackground(accessToken: string): void {
    this.loadTeacherProfile(accessToken).catch((error: unknown) =>
      this.deps.log.warn('[Auth] Profile load failed:', error instanceof Error ? error.message : error),
    );
  }

  async tellVault(profile: Profile): Promise<void> {
    try {
      await this.deps.vaultStudentChange(profile);
    } catch (error) {
      this.deps.log.warn('[Auth] Vault owner check failed:', error instanceof Error ? error.message : error);
    }
  }

  // The teacher's lease for a pair that came without one.
  async claimAndActivateTeacherLease(accessToken: string): Promise<void> {
    const leaseId = await this.deps.claimTeacherLease(accessToken);
    if (!leaseId) throw new TeacherLeaseMissingError();
    this.deps.lease.activateTeacher(leaseId);
  }

  // ---- start-up

  restore(): Promise<void> {
    this.restoring ??= runStartupRestore(this).finally(() => this.update({ isInitializing: false }));
    return this.restoring;
  }

  // ---- teacher sign-in

  async signIn(email: string, password: string, saveLogin: boolean): Promise<true> {
    const { deps } = this;
    let activated = false;
    let pair: AuthTokens;
    try {
      const reply = await deps.account.signIn(email, password, deps.deviceId());
      if (!reply.activeLoginLeaseId) throw new TeacherLeaseMissingError();
      deps.lease.activateTeacher(reply.activeLoginLeaseId);
      activated = true;
      pair = { accessToken: reply.accessToken, refreshToken: reply.refreshToken };
      this.update({ authMode: AuthMode.Teacher, isSaveLogin: false });
      this.adoptTeacherPair(pair);
      try {
        await this.loadTeacherProfile(pair.accessToken);
      } catch (error) {
        const missing = error instanceof Error && error.message === this.text('errors.auth.profileMissing');
        throw new Error(missing ? error.message : this.text('errors.auth.profileUpdateFailed'), { cause: error });
      }
      await deps.storage.clearTeacherSessionRecoveryAuth();
    } catch (error) {
      if (activated) await deps.lease.release();
      this.tokenStore.clearTokens();
      this.update({ token: null, isAuthenticated: false });
      if (isAccountInUseError(error)) throw error;
      deps.log.warn('[Auth] Teacher sign-in failed:', error instanceof Error ? error.message : error);
      throw new Error(this.text('common.loginError'), { cause: error });
    }
    if (saveLogin) await this.keepTeacherSignIn(pair, email);
    return true;
  }

  // Keeping the sign-in needs a recent second factor: with one the pair becomes an auto-login pair, else the dialog
  // asks for it. The sign-in stands either way.
  private async keepTeacherSignIn(pair: AuthTokens, email: string): Promise<void> {
    try {
      const result = await this.deps.mfaExchange(pair, email);
      if (result.saved) {
        this.adoptTeacherPair(result.pair);
        this.update({ isSaveLogin: true });
      } else {
        this.update({ isSaveLogin: false, mfaChallenge: result.challenge });
      }
    } catch (error) {
      this.deps.log.warn('[Auth] Auto-login not kept:', error instanceof Error ? error.message : error);
      this.update({ isSaveLogin: false });
      this.deps.toast('warning', AUTH_PROVIDER_TEXTS.mfaUnavailable);
    }
  }

  // ---- student and profile edits

  async setProfile(profile: Profile, options: SetProfileOptions = {}): Promise<boolean> {
    const { deps } = this;
    const claimRequired = options.requireActiveLoginClaim === true;
    const student = profile.accountKind === 'student' || hasStudentFields(profile);
    const merged = student ? { ...defaultProfile(), ...profile } : { ...this.state.profile, ...profile };
    this.update({ profile: merged });
    let leaseActivated = false;
    try {
      if (student || this.state.authMode === AuthMode.Student) {
        await this.tellVault(merged);
        let session: StudentSession | null = null;
        try {
          session = claimRequired
            ? (await deps.students.claimSessionForLogin(merged)).session
            : await deps.students.saveSession(merged);
        } catch (error) {
          const known = isAccountInUseError(error) ? toActiveLoginError(error) : toTestSchoolError(error, merged);
          if (known) throw known;
          deps.log.warn('[Auth] Student session not saved:', error instanceof Error ? error.message : error);
        }
        if (session?.activeLoginId && session.activeLoginLeaseId) {
          deps.lease.activateStudent(session.activeLoginId, session.activeLoginLeaseId, session.deviceId ?? null);
          leaseActivated = true;
        }
        const completed: Profile = {
          ...merged,
          ...(session?.sessionKey ? { sessionKey: session.sessionKey } : {}),
          ...(session?.deviceId ? { deviceId: session.deviceId } : {}),
          AvatarSource: !blank(profile.AvatarSource) ? profile.AvatarSource : (session?.avatarUrl ?? ''),
        };
        this.tokenStore.setStudentProfile(completed);
        this.update({ profile: completed });
        if (this.state.isSaveLogin) await deps.storage.setStudentAutoLogin(completed);
        return true;
      }
      const token = this.currentTokens();
      if (!token) throw new Error(this.text('errors.auth.loginRequired'));
      await deps.account.setProfile(token.accessToken, profile);
      return true;
    } catch (error) {
      const inUse = isAccountInUseError(error);
      const testSchool = error instanceof TestSchoolUnavailableError;
      if (claimRequired || inUse) {
        if (leaseActivated) await deps.lease.release();
        else deps.lease.clear();
        this.tokenStore.setStudentProfile(null);
        this.update({ profile: defaultProfile() });
        await this.resetStudentSession(
          inUse
            ? 'student-login-account-in-use'
            : testSchool
              ? 'student-login-test-school-unavailable'
              : 'student-login-failed',
        );
      }
      const key = inUse
        ? 'common.accountInUse'
        : testSchool
          ? 'common.testSchoolUnavailable'
          : claimRequired
            ? 'common.loginError'
            : 'errors.auth.profileSetFailed';
      deps.toast('error', this.text(key));
      return false;
    }
  }

  async setBrowserReceiverProfile(profile: Profile): Promise<boolean> {
    const name = blank(profile.UserName) ? '' : String(profile.UserName).trim();
    if (!name) return false;
    await this.deps.lease.release();
    this.tokenStore.clearAll();
    this.update({
      isSaveLogin: false,
      token: null,
      isAuthenticated: false,
      authMode: AuthMode.BrowserReceiver,
      profile: { receiverKind: 'browser', UserName: name },
    });
    return true;
  }

  async setWhiteboardProfile(profile: Profile): Promise<boolean> {
    if (blank(profile.UserName) || blank(profile.schoolCode) || blank(profile.deviceId) || blank(profile.schoolId)) {
      return false;
    }
    await this.deps.lease.release();
    this.tokenStore.clearAll();
    this.update({
      isSaveLogin: false,
      token: null,
      isAuthenticated: false,
      authMode: AuthMode.Whiteboard,
      profile: {
        receiverKind: 'whiteboard',
        SchoolName: profile.SchoolName ?? '',
        UserName: String(profile.UserName).trim(),
        schoolId: profile.schoolId,
        schoolCode: String(profile.schoolCode).trim(),
        deviceId: String(profile.deviceId).trim(),
      },
    });
    return true;
  }

  async setSpecialRoomProfile(profile: Profile): Promise<boolean> {
    try {
      const account: Profile = {
        ...profile,
        accountKind: 'special_room',
        specialRoomAccountId: profile.specialRoomAccountId ?? profile.accountId,
      };
      this.tokenStore.clearTokens();
      this.tokenStore.setStudentProfile(account);
      this.update({
        authMode: AuthMode.Student,
        isSaveLogin: true,
        token: null,
        isAuthenticated: false,
        profile: account,
      });
      if (!(await this.deps.storage.setStudentAutoLogin(account))) throw new Error('special room profile not stored');
      return true;
    } catch (error) {
      this.deps.log.warn('[Auth] Special room profile failed:', error instanceof Error ? error.message : error);
      this.deps.toast('error', this.text('errors.auth.profileSetFailed'));
      return false;
    }
  }

  async setMode(mode: AuthMode): Promise<void> {
    if (mode === this.state.authMode) return;
    this.update({ authMode: mode });
    if (mode === AuthMode.Student) {
      this.tokenStore.clearTokens();
      this.update({ token: null, isAuthenticated: false });
      return;
    }
    if (mode === AuthMode.Teacher) {
      this.tokenStore.setStudentProfile(null);
      await this.resetStudentSession('switch-to-teacher');
    } else {
      this.tokenStore.clearAll();
      await this.resetStudentSession(
        mode === AuthMode.Whiteboard ? 'switch-to-whiteboard' : 'switch-to-browser-receiver',
      );
    }
    await this.deps
      .disableWatcher()
      .catch((error: unknown) =>
        this.deps.log.warn('[Auth] Auto-connect watcher not disabled:', error instanceof Error ? error.message : error),
      );
  }

  async updateProfile(pair?: AuthTokens | null, mode?: AuthMode): Promise<boolean> {
    if ((mode ?? this.state.authMode) === AuthMode.Student) return true;
    const tokens = pair ?? this.currentTokens();
    try {
      if (!tokens) throw new Error(this.text('errors.auth.loginRequired'));
      if (pair) this.adoptTeacherPair(pair);
      await this.loadTeacherProfile(tokens.accessToken);
      return true;
    } catch (error) {
      this.deps.log.warn('[Auth] Profile update failed:', error instanceof Error ? error.message : error);
      if (!pair) this.deps.toast('error', this.text('errors.auth.profileUpdateFailed'));
      return false;
    }
  }

  // ---- tokens

  currentTokens(): AuthTokens | null {
    return this.tokenStore.getTokens() ?? this.state.token;
  }

  async ensureFreshAuthToken(): Promise<AuthTokens> {
    const store = this.tokenStore.getTokens();
    const accessToken =
      store?.accessToken ??
      this.state.token?.accessToken ??
      (await this.deps.storage.getItem<string>(StorageKeys.accessToken));
    const refreshToken =
      store?.refreshToken ??
      this.state.token?.refreshToken ??
      (await this.deps.storage.getItem<string>(StorageKeys.refreshToken));
    if (!refreshToken) throw new Error(this.text('errors.noAuthToken'));
    if (accessToken && isFreshToken(accessToken, this.now())) {
      const pair = { accessToken, refreshToken };
      if (store?.accessToken !== accessToken || store.refreshToken !== refreshToken) {
        this.tokenStore.setTokens(accessToken, refreshToken);
      }
      if (this.state.token?.accessToken !== accessToken) this.update({ token: pair });
      return pair;
    }
    this.refreshing ??= this.refreshShared().finally(() => {
      this.refreshing = null;
    });
    return this.refreshing;
  }

  private async refreshShared(): Promise<AuthTokens> {
    const outcome = await this.deps.sharedRefresh();
    if (!outcome.ok) throw new AccountCallError(outcome.reason, outcome.status ?? null);
    const pair = { accessToken: outcome.accessToken, refreshToken: outcome.refreshToken };
    this.tokenStore.setTokens(pair.accessToken, pair.refreshToken);
    this.update({ token: pair });
    if (this.state.isSaveLogin) await this.deps.storage.persistRotatedTeacherAuth(pair.accessToken, pair.refreshToken);
    else await this.deps.storage.replaceTeacherSessionRecoveryAuthIfStored(pair.accessToken, pair.refreshToken);
    return pair;
  }

  // An access token good for a while, or null after `timeoutMs` (the socket's reconnect).
  async getFreshAuthToken(timeoutMs = FRESH_TOKEN_WAIT_MS): Promise<string | null> {
    try {
      const pair = await this.withTimeout(this.ensureFreshAuthToken(), timeoutMs, 'Fresh token timeout');
      return pair.accessToken;
    } catch {
      return null;
    }
  }

  // The token contract the HTTP layer, the socket, the recovery records and the vault read.
  tokenSource(): AuthTokenSource {
    return {
      currentPair: async () => {
        const tokens = this.currentTokens();
        return { accessToken: tokens?.accessToken ?? null, refreshToken: tokens?.refreshToken ?? null };
      },
      studentProfile: async () => this.tokenStore.getStudentProfile(),
      putRefreshedPair: (accessToken, refreshToken) => {
        this.tokenStore.setTokens(accessToken, refreshToken);
        if (this.state.token) this.update({ token: { accessToken, refreshToken } });
      },
      getFreshAuthToken: (timeoutMs) => this.getFreshAuthToken(timeoutMs),
      storesRotatedPair: () => this.state.isSaveLogin,
    };
  }

  async changePassword(password: string): Promise<boolean> {
    const tokens = this.currentTokens();
    try {
      if (!tokens) throw new Error(this.text('errors.auth.loginRequired'));
      const pair = await this.deps.account.changePassword(tokens, password);
      this.adoptTeacherPair(pair);
      if (this.state.isSaveLogin)
        await this.deps.storage.persistRotatedTeacherAuth(pair.accessToken, pair.refreshToken);
      return true;
    } catch (error) {
      this.deps.log.warn('[Auth] Password change failed:', error instanceof Error ? error.message : error);
      this.deps.toast('error', this.text('errors.passwordChangeFailed'));
      return false;
    }
  }

  // Any answer of the service grants the permission.
  async hasPermission(permission: string): Promise<boolean> {
    const tokens = this.currentTokens();
    try {
      if (!tokens) throw new Error(this.text('errors.auth.loginRequired'));
      await this.deps.account.checkPermission(tokens.accessToken, permission);
      return true;
    } catch {
      this.deps.toast('error', this.text('errors.auth.permissionDenied'));
      return false;
    }
  }

  // ---- sign-out and the forced logout

  async signOut(): Promise<true> {
    await this.logout({ reason: 'manual-sign-out', manual: true });
    return true;
  }

  // The services' "auth-logout" {reason}; one at a time.
  async forcedLogout(detail: unknown): Promise<void> {
    if (this.loggingOut) return;
    const given = typeof detail === 'object' && detail !== null ? (detail as { reason?: unknown }).reason : undefined;
    const reason = typeof given === 'string' && given !== '' ? given : 'unspecified';
    await this.logout({ reason, manual: false });
  }

  private async logout({ reason, manual }: { reason: string; manual: boolean }): Promise<void> {
    const { deps } = this;
    this.loggingOut = true;
    try {
      const tokens = this.currentTokens();
      const wasTeacher = this.state.authMode === AuthMode.Teacher && tokens !== null;
      this.tokenStore.clearAll();
      this.update({ isSaveLogin: false, token: null, isAuthenticated: false, profile: defaultProfile() });
      deps.emit('auth-logout-completed', { reason });
      try {
        await deps.lease.release({ accessToken: tokens?.accessToken ?? null });
      } catch (error) {
        deps.log.warn('[Auth] Lease release failed:', error instanceof Error ? error.message : error);
      }
      if (manual && wasTeacher && tokens) await deps.account.signOut(tokens).catch(() => undefined);
      const cleared = await this.retried(() => deps.storage.clearAllAutoLoginData());
      const reset = await this.resetStudentSession(manual ? 'manual-sign-out' : `auth-logout:${reason}`);
      await deps.roomExitCleanup?.(manual ? 'sign_out' : `auth_logout:${reason}`);
      const watcherOff = await this.retried(async () => {
        await deps.disableWatcher();
        return true;
      });
      if (manual) {
        await deps
          .destroyWindow('floatingBar')
          .catch((error: unknown) =>
            deps.log.warn('[Auth] Tool-bar window not destroyed:', error instanceof Error ? error.message : error),
          );
      }
      this.logoutToast(reason, manual, cleared && reset && watcherOff);
    } finally {
      this.loggingOut = false;
    }
  }

  private logoutToast(reason: string, manual: boolean, cleanedUp: boolean): void {
    const { toast } = this.deps;
    if (!cleanedUp) toast('error', this.text('errors.auth.logoutError'));
    else if (manual) toast('success', this.text('common.logoutSuccess'));
    else if (reason === 'account_in_use') toast('error', this.text('common.accountInUse'));
    else if (reason === 'device_login_expired') toast('info', this.text('common.loginExpired'));
    else if (reason === 'login_expiry_save_failed') toast('error', this.text('common.loginError'));
    else toast('success', this.text('common.logoutSuccess'));
  }

  // ---- the MFA dialog's answers

  mfaState(): MfaSignInState {
    return {
      challenge: () => this.state.mfaChallenge,
      closeDialog: () => this.update({ mfaChallenge: null }),
      setBusy: (busy) => this.update({ mfaBusy: busy }),
      setSaveLogin: (on) => this.update({ isSaveLogin: on }),
      setTeacherMode: () => this.update({ authMode: AuthMode.Teacher }),
      adoptTeacher: (pair: MfaTokenPair) => this.adoptTeacherPair(pair),
      clearSignIn: () => this.update({ token: null, isAuthenticated: false, profile: defaultProfile() }),
      clearTokenStore: () => this.tokenStore.clearTokens(),
      loadProfile: () => {
        const tokens = this.currentTokens();
        return tokens ? this.loadTeacherProfile(tokens.accessToken) : undefined;
      },
      toast: (kind, message) => this.deps.toast(kind, message),
      text: (key) => this.text(key),
    };
  }

  answerMfa(code: string, useBackupCode: boolean): Promise<void> {
    return onMfaVerify(this.mfaState(), code, useBackupCode, this.deps.mfaAnswers);
  }

  cancelMfa(): Promise<void> {
    return onMfaCancel(this.mfaState());
  }

  // ---- mounting

  // Registers the token contract and the forced logout; returns the function that takes both back.
  attach(register: (source: AuthTokenSource) => () => void): () => void {
    const unregister = register(this.tokenSource());
    const onLogout = (detail: unknown) => void this.forcedLogout(detail);
    const off = this.deps.on('auth-logout', onLogout);
    return () => {
      off();
      unregister();
    };
  }
}
