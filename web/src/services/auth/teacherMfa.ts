// The second factor in front of a teacher's auto-login: the service calls of the auto-login MFA and of the OTP
// enrolment, the gate the authentication provider asks at start-up and at a sign-in that keeps the login, and the
// provider's answers to the MFA dialog. Codes, the enrolment secret and the password are never logged or stored.
// Page thread only.
import { appEventBus } from '../bridge/appEventBus';
import { apiGet, apiPost } from '../http/api';
import type { HeaderMap } from '../http/client';
import { authTokenSource } from '../contracts/authTokenSource';
import { getDeviceId } from '../storage/deviceId';
import { StorageHelper } from '../storage/storageHelper';
import { claimTeacherLease, getActiveLoginService, type ActiveLoginService } from './activeLoginService';
import { isAccountInUseError } from './errors';

const AUTOLOGIN_MFA = '/license/user/teacher-autologin-mfa';

export const MFA_TEXTS = {
  verified: '자동로그인 MFA 인증이 완료되었습니다.',
  verifyFailed: 'OTP 코드가 올바르지 않거나 인증에 실패했습니다.',
  cancelled: '자동로그인을 사용하지 않고 계속합니다.',
} as const;

const TEACHER_AUTOLOGIN_STORAGE_FAILED = 'teacher_autologin_storage_failed';

export interface MfaTokenPair {
  accessToken: string;
  refreshToken: string;
}

interface MfaStatus {
  enabled: boolean;
  valid: boolean;
  reason?: string;
}

export interface MfaChallenge {
  kind: 'verify' | 'setup';
  token: MfaTokenPair;
  email?: string;
  resumeAutoLogin: boolean;
}

export interface OtpEnrolment {
  otpauthUrl: string;
  secret: string;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// A {success, data} reply's data, else the reply itself.
function payloadOf(reply: unknown): Json {
  if (!isObject(reply)) return {};
  return isObject(reply.data) ? reply.data : reply;
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

// A token pair from the reply forms the service uses: camelCase, snake_case, or an access_token object.
export function tokenPairOf(reply: unknown): MfaTokenPair {
  for (const source of [payloadOf(reply), isObject(reply) ? reply : {}]) {
    const nested = isObject(source.access_token) ? source.access_token : {};
    const accessToken =
      source.accessToken ?? (nonEmpty(source.access_token) ? source.access_token : nested.accessToken);
    const refreshToken = source.refreshToken ?? source.refresh_token ?? nested.refreshToken;
    if (nonEmpty(accessToken) && nonEmpty(refreshToken)) return { accessToken, refreshToken };
  }
  throw new Error('액세스 토큰이 올바르지 않습니다.');
}

function deviceIdOrNull(): string | null {
  try {
    return getDeviceId();
  } catch {
    return null;
  }
}

function autoLoginHeaders(accessToken: string, deviceId: string | null): HeaderMap {
  const headers: HeaderMap = { Authorization: `Bearer ${accessToken}` };
  if (deviceId) headers['X-Device-ID'] = deviceId;
  return headers;
}

// ---- the five calls

async function fetchMfaStatus(accessToken: string): Promise<MfaStatus> {
  const deviceId = deviceIdOrNull();
  const reply = await apiGet('api', `${AUTOLOGIN_MFA}/status`, { deviceId }, autoLoginHeaders(accessToken, deviceId));
  const data = payloadOf(reply);
  return {
    enabled: data.enabled === true,
    valid: data.valid === true,
    ...(typeof data.reason === 'string' ? { reason: data.reason } : {}),
  };
}

export async function verifyMfa(accessToken: string, code: string, useBackupCode: boolean): Promise<MfaTokenPair> {
  const deviceId = deviceIdOrNull();
  const body = { deviceId, code, useBackupCode };
  return tokenPairOf(await apiPost('api', `${AUTOLOGIN_MFA}/verify`, body, autoLoginHeaders(accessToken, deviceId)));
}

async function exchangeMfa(accessToken: string): Promise<MfaTokenPair> {
  const deviceId = deviceIdOrNull();
  const body = { deviceId };
  return tokenPairOf(await apiPost('api', `${AUTOLOGIN_MFA}/exchange`, body, autoLoginHeaders(accessToken, deviceId)));
}

export async function startOtpSetup(accessToken: string, password: string): Promise<OtpEnrolment> {
  const reply = await apiPost(
    'api',
    '/license/user/otp/setup',
    { password },
    { Authorization: `Bearer ${accessToken}` },
  );
  const data = payloadOf(reply);
  if (!nonEmpty(data.otpauthUrl) || !nonEmpty(data.secret)) throw new Error('OTP set-up reply is incomplete');
  return { otpauthUrl: data.otpauthUrl, secret: data.secret };
}

export async function verifyOtpSetup(accessToken: string, code: string): Promise<string[]> {
  const reply = await apiPost(
    'api',
    '/license/user/otp/verify-setup',
    { code },
    {
      Authorization: `Bearer ${accessToken}`,
    },
  );
  const codes = payloadOf(reply).backupCodes;
  return Array.isArray(codes) ? codes.filter((item): item is string => typeof item === 'string') : [];
}

export interface OtpEnrolmentCalls {
  setup(accessToken: string, password: string): Promise<OtpEnrolment>;
  verifySetup(accessToken: string, code: string): Promise<string[]>;
}

export const pageOtpEnrolment: OtpEnrolmentCalls = { setup: startOtpSetup, verifySetup: verifyOtpSetup };

// ---- the gate

export type MfaGateResult = { allowed: true } | { allowed: false; challenge: MfaChallenge; reason?: string };

// Start-up: a stored auto-login resumes only with a recent check; otherwise the stored auto-login is dropped and the
// dialog is asked for. A failing status call is the caller's to judge (401/403 fail the restore).
export async function checkTeacherAutoLoginMfa(pair: MfaTokenPair): Promise<MfaGateResult> {
  const status = await fetchMfaStatus(pair.accessToken);
  if (status.enabled && status.valid) return { allowed: true };
  await StorageHelper.clearAllAutoLoginData();
  return {
    allowed: false,
    challenge: { kind: status.enabled ? 'verify' : 'setup', token: pair, resumeAutoLogin: true },
    reason: status.reason,
  };
}

export type AutoLoginExchange = { saved: true; pair: MfaTokenPair } | { saved: false; challenge: MfaChallenge };

async function saveAutoLoginPair(pair: MfaTokenPair, email: string | undefined): Promise<void> {
  if (!(await StorageHelper.setTeacherAutoLogin(pair.accessToken, pair.refreshToken, email))) {
    throw new Error(TEACHER_AUTOLOGIN_STORAGE_FAILED);
  }
  authTokenSource.putRefreshedPair(pair.accessToken, pair.refreshToken);
}

// A sign-in that keeps the login: with a recent check the pair is exchanged for an auto-login pair, which is saved
// and becomes the current pair; otherwise the dialog is asked for.
export async function exchangeForAutoLogin(pair: MfaTokenPair, email?: string): Promise<AutoLoginExchange> {
  const status = await fetchMfaStatus(pair.accessToken);
  if (!(status.enabled && status.valid)) {
    return {
      saved: false,
      challenge: {
        kind: status.enabled ? 'verify' : 'setup',
        token: pair,
        ...(email ? { email } : {}),
        resumeAutoLogin: false,
      },
    };
  }
  const autoLoginPair = await exchangeMfa(pair.accessToken);
  await saveAutoLoginPair(autoLoginPair, email);
  return { saved: true, pair: autoLoginPair };
}

// ---- the provider's answers to the dialog

type ToastKind = 'success' | 'error' | 'warning' | 'info';

// The parts of the sign-in state the answers act on; the authentication provider supplies them.
export interface MfaSignInState {
  challenge(): MfaChallenge | null;
  closeDialog(): void; // drops the challenge
  setBusy(busy: boolean): void;
  setSaveLogin(on: boolean): void;
  setTeacherMode(): void;
  adoptTeacher(pair: MfaTokenPair): void; // token = pair, authenticated
  clearSignIn(): void; // token, authentication and profile
  clearTokenStore(): void;
  loadProfile(): Promise<unknown> | void;
  toast(kind: ToastKind, message: string): void;
  text(key: string): string;
}

export interface MfaAnswerDeps {
  lease: Pick<ActiveLoginService, 'activateTeacher' | 'clear'>;
  claimLease(accessToken: string): Promise<string>;
  verify(accessToken: string, code: string, useBackupCode: boolean): Promise<MfaTokenPair>;
  emit(name: string, detail?: unknown): void;
}

export const pageMfaAnswerDeps = (): MfaAnswerDeps => ({
  lease: getActiveLoginService(),
  claimLease: (accessToken) => claimTeacherLease(accessToken),
  verify: verifyMfa,
  emit: (name, detail) => appEventBus.emit(name, detail),
});

export async function onMfaVerify(
  state: MfaSignInState,
  code: string,
  useBackupCode: boolean,
  deps: MfaAnswerDeps = pageMfaAnswerDeps(),
): Promise<void> {
  const challenge = state.challenge();
  if (!challenge) return;
  state.setBusy(true);
  try {
    const pair = await deps.verify(challenge.token.accessToken, code, useBackupCode);
    await saveAutoLoginPair(pair, challenge.email);
    state.setSaveLogin(true);
    if (challenge.resumeAutoLogin) {
      state.setTeacherMode();
      const leaseId = await deps.claimLease(pair.accessToken);
      deps.lease.activateTeacher(leaseId);
      state.adoptTeacher(pair);
      void Promise.resolve(state.loadProfile()).catch((error) => console.warn('[Auth] Profile load failed:', error));
      deps.emit('auth-login-success');
    }
    state.closeDialog();
    state.toast('success', MFA_TEXTS.verified);
  } catch (error) {
    if (isAccountInUseError(error)) {
      deps.lease.clear();
      state.clearTokenStore();
      state.toast('error', state.text('common.accountInUse'));
    } else {
      state.toast('error', MFA_TEXTS.verifyFailed);
    }
  } finally {
    state.setBusy(false);
  }
}

export async function onMfaCancel(state: MfaSignInState): Promise<void> {
  const challenge = state.challenge();
  state.closeDialog();
  state.setSaveLogin(false);
  if (challenge?.resumeAutoLogin) {
    await StorageHelper.clearAllAutoLoginData();
    state.clearTokenStore();
    state.clearSignIn();
  }
  state.toast('info', MFA_TEXTS.cancelled);
}
