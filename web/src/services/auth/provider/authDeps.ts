// What the authentication controller reaches: storage, the lease and student session services, the account calls,
// the MFA gate, the vault, the device checks, toasts, the event bus, windows and the auto-connect watcher. The page
// wiring is `pageAuthDeps`; tests hand in their own parts.
import { cleanupAfterRoomExit } from '../../cleanup/pageCleanup';
import { appEventBus } from '../../bridge/appEventBus';
import { orvelGlobal } from '../../../orvel/shell';
import { deviceRegistrationCheck, whiteboardDeviceSessions } from '../../contracts/deviceChecks';
import type { DeviceRegistrationCheck, WhiteboardDeviceSessions } from '../../contracts/deviceChecks';
import { refreshAuthTokens } from '../../http/instances';
import type { RefreshOutcome } from '../../http/refresh';
import { realTimers, type Timers } from '../../http/timers';
import { getDeviceId } from '../../storage/deviceId';
import { StorageHelper } from '../../storage/storageHelper';
import { vaultSession } from '../../vault/vaultSession';
import { localeState } from '../../../i18n/localeState';
import { toastStore, type ToastType } from '../../notifications/toastStore';
import { claimTeacherLease, getActiveLoginService, type ActiveLoginService } from '../activeLoginService';
import { getSessionRecoveryHelper, type RecoveryRecord } from '../sessionRecoveryHelper';
import { getStudentSessionService, type StudentSessionService } from '../studentSessionService';
import {
  checkTeacherAutoLoginMfa,
  exchangeForAutoLogin,
  pageMfaAnswerDeps,
  type AutoLoginExchange,
  type MfaAnswerDeps,
  type MfaGateResult,
  type MfaTokenPair,
} from '../teacherMfa';
import { pageAccountCalls, type AccountCalls } from './accountCalls';
import { disableAutoConnectWatcher } from './autoConnectWatcher';
import type { Profile } from './profiles';

type AuthStorage = Pick<
  typeof StorageHelper,
  | 'getItem'
  | 'ensureTeacherAutoLoginSidecarHydrated'
  | 'reloadTeacherAutoLoginSidecar'
  | 'getAutoLoginSnapshot'
  | 'persistTeacherAutoLoginSidecarFromLocal'
  | 'setTeacherAutoLogin'
  | 'setStudentAutoLogin'
  | 'clearAllAutoLoginData'
  | 'getTeacherEmail'
  | 'getTeacherSessionRecoveryAuth'
  | 'setTeacherSessionRecoveryAuth'
  | 'clearTeacherSessionRecoveryAuth'
  | 'replaceTeacherSessionRecoveryAuthIfStored'
  | 'persistRotatedTeacherAuth'
  | 'clearStudentRuntimeSession'
  | 'checkDeviceLoginExpiry'
>;

interface AuthLog {
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export interface AuthDeps {
  timers: Timers;
  storage: AuthStorage;
  lease: Pick<ActiveLoginService, 'activateTeacher' | 'activateStudent' | 'release' | 'clear'>;
  students: Pick<StudentSessionService, 'claimSessionForLogin' | 'saveSession'>;
  recovery: { getSession(): Promise<RecoveryRecord | null> };
  account: AccountCalls;
  claimTeacherLease(accessToken: string): Promise<string>;
  // The page's one shared refresh (the HTTP layer's).
  sharedRefresh(): Promise<RefreshOutcome>;
  mfaGate(pair: MfaTokenPair): Promise<MfaGateResult>;
  mfaExchange(pair: MfaTokenPair, email: string): Promise<AutoLoginExchange>;
  mfaAnswers: MfaAnswerDeps;
  vaultStudentChange(profile: Profile): Promise<unknown>;
  whiteboard: WhiteboardDeviceSessions;
  registration: DeviceRegistrationCheck;
  deviceId(): string | null;
  toast(kind: ToastType, message: string): void;
  text(key: string): string;
  emit(name: string, detail?: unknown): void;
  on(name: string, callback: (detail: unknown) => void): () => void;
  destroyWindow(label: string): Promise<void>;
  disableWatcher(): Promise<unknown>;
  // The page's room-exit clean-up: a sign-out leaves whatever room the user was in. Never rejects.
  roomExitCleanup?(reason: string): Promise<void>;
  log: AuthLog;
}

function deviceIdOrNull(): string | null {
  try {
    return getDeviceId();
  } catch {
    return null;
  }
}

// The credential vault learns which student signs in (a different one wipes it).
function tellVault(profile: Profile): Promise<unknown> {
  const school = (profile.schoolCode as string | undefined) || (profile.SchoolName as string | undefined);
  const id = vaultSession.generateStudentId(
    school ?? null,
    String(profile.UserName ?? ''),
    profile.studentGrade as string | number | null,
    profile.studentClass as string | number | null,
    profile.studentNumber as string | number | null,
  );
  return vaultSession.onStudentChange(id);
}

async function destroyWindow(label: string): Promise<void> {
  const target = await orvelGlobal()?.window.Window.getByLabel(label);
  if (target) await target.destroy();
}

export const pageAuthDeps = (): AuthDeps => ({
  timers: realTimers,
  storage: StorageHelper,
  lease: getActiveLoginService(),
  students: getStudentSessionService(),
  recovery: getSessionRecoveryHelper(),
  account: pageAccountCalls,
  claimTeacherLease: (accessToken) => claimTeacherLease(accessToken),
  sharedRefresh: refreshAuthTokens,
  mfaGate: checkTeacherAutoLoginMfa,
  mfaExchange: exchangeForAutoLogin,
  mfaAnswers: pageMfaAnswerDeps(),
  vaultStudentChange: tellVault,
  whiteboard: whiteboardDeviceSessions,
  registration: deviceRegistrationCheck,
  deviceId: deviceIdOrNull,
  toast: (kind, message) => void toastStore.show(kind, message),
  text: (key) => localeState.t(key),
  emit: (name, detail) => void appEventBus.emit(name, detail),
  on(name, callback) {
    appEventBus.on(name, callback);
    return () => void appEventBus.off(name, callback);
  },
  destroyWindow,
  disableWatcher: disableAutoConnectWatcher,
  roomExitCleanup: cleanupAfterRoomExit,
  log: console,
});
