// The commands an administrator's console sends to a machine waiting on the sign-in screen or idle on the class
// selection, carried out on this screen: identify (flash, tone), sign out, and sign a student or teacher in. Every
// failure is an Error whose message is a code the console shows; the screen flashes red before it is returned.
import { AuthMode, type Profile } from '../../services/auth/provider/profiles';
import { autoLoginPolicy, flashCount, platformFlash } from '../../services/deviceSetup/commandUtils';
import type { SetupCommand, SetupDeviceState, SetupSchool } from '../../services/deviceSetup/setupRequests';
import type { SetupResult } from '../../services/deviceSetup/setupStore';
import { isRecord, SetupErrorCode } from '../../services/deviceSetup/setupErrors';

export const FLASH_COLOURS = { identify: '#7c3aed', success: '#16a34a', failure: '#dc2626' } as const;
const IDENTIFY_FLASHES = 5;
const TORCH_FLASHES = 3;
const SUCCESS_FLASHES = 3;
const FAILURE_FLASHES = 5;

export const CommandError = {
  screenNotFocused: 'SETUP_SCREEN_NOT_FOCUSED',
  notForeground: SetupErrorCode.notForeground,
  unsupported: 'UNSUPPORTED_SETUP_COMMAND',
  logoutFailed: 'LOGOUT_FAILED',
  autoLoginStudentOnly: 'STUDENT_AUTO_LOGIN_ONLY',
  studentProfileRequired: 'STUDENT_PROFILE_REQUIRED',
  expirySaveFailed: 'LOGIN_EXPIRY_SAVE_FAILED',
  studentLoginFailed: 'STUDENT_LOGIN_FAILED',
  credentialsRequired: 'LOGIN_CREDENTIALS_REQUIRED',
  loginFailed: 'LOGIN_FAILED',
} as const;

// The sign-in controller as the commands use it.
export interface SetupAuth {
  isAuthenticated(): boolean;
  SignIn(email: string, password: string, saveLogin: boolean): Promise<boolean>;
  SignOut(): Promise<boolean>;
  setSaveLogin(on: boolean): void;
  setMode(mode: AuthMode): Promise<void>;
  setProfile(profile: Profile, options: { requireActiveLoginClaim: boolean }): Promise<boolean>;
}

export interface SetupCommandDeps {
  state: SetupDeviceState;
  auth: SetupAuth;
  storage: {
    applyStudentAutoLoginExpiry(enabled: boolean, date?: string | null): Promise<boolean>;
    clearAllAutoLoginData(): Promise<boolean>;
  };
  emit(name: string, payload?: unknown): void;
  // Flashes the screen in `colour` `count` times; resolves when done or cut short.
  flash(colour: string, count: number): Promise<void>;
  playSound(): void;
  // The wrapped screen is focused and no room is entered.
  screenLive(): boolean;
  foreground(): boolean;
  now(): number;
}

const fail = (code: string): never => {
  throw new Error(code);
};

// A console's command names its parameters beside the command's own fields, or inside `payload`.
const payloadOf = (command: SetupCommand): Record<string, unknown> =>
  isRecord(command.payload) ? command.payload : command;

const present = (value: unknown) => value !== undefined && value !== null;
const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));

function studentNumberOf(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && /^\d+$/.test(value.trim())) return Number(value.trim());
  return null;
}

export function createSetupCommandHandler(deps: SetupCommandDeps): (command: SetupCommand) => Promise<SetupResult> {
  const completed = (): SetupResult => ({ status: 'COMPLETED', result: { state: deps.state } });
  const requireForeground = () => {
    if (!deps.foreground()) fail(CommandError.notForeground);
  };

  const signOut = async () => {
    const done = await deps.auth.SignOut().catch(() => false);
    if (!done) fail(CommandError.logoutFailed);
  };

  const signInStudent = async (payload: Record<string, unknown>) => {
    const policy = autoLoginPolicy(payload, deps.now());
    const name = text(payload.studentName).trim();
    const schoolName = text(payload.schoolName).trim();
    const studentNumber = studentNumberOf(payload.studentNumber);
    if (!name || !schoolName || studentNumber === null) fail(CommandError.studentProfileRequired);
    requireForeground();
    deps.auth.setSaveLogin(policy.enabled);
    const expirySaved = await deps.storage
      .applyStudentAutoLoginExpiry(policy.enabled, policy.expiresAt)
      .catch(() => false);
    if (!expirySaved) {
      deps.auth.setSaveLogin(false);
      fail(CommandError.expirySaveFailed);
    }
    await deps.auth.setMode(AuthMode.Student);
    const schoolId =
      typeof payload.schoolId === 'number' && Number.isFinite(payload.schoolId) ? payload.schoolId : null;
    const saved = await deps.auth
      .setProfile(
        {
          SchoolName: schoolName,
          studentGrade: text(payload.studentGrade),
          studentClass: text(payload.studentClass),
          studentNumber,
          UserName: name,
          schoolCode: text(payload.schoolCode),
          neisOfficeCode: text(payload.neisOfficeCode),
          schoolId,
        },
        { requireActiveLoginClaim: true },
      )
      .catch(() => false);
    if (!saved) {
      if (policy.enabled) await deps.storage.clearAllAutoLoginData().catch(() => false);
      fail(CommandError.studentLoginFailed);
    }
    deps.emit('student-login-expiry-changed');
  };

  const signInTeacher = async (payload: Record<string, unknown>) => {
    const loginId = (text(payload.loginId).trim() || text(payload.email)).trim();
    const password = typeof payload.password === 'string' ? payload.password : '';
    if (!loginId || !password) fail(CommandError.credentialsRequired);
    requireForeground();
    const signedIn = await deps.auth.SignIn(loginId, password, false).catch(() => false);
    if (!signedIn) fail(CommandError.loginFailed);
  };

  const signIn = async (payload: Record<string, unknown>) => {
    const student = text(payload.accountType).toUpperCase() === 'STUDENT';
    if (!student && (present(payload.autoLoginEnabled) || present(payload.loginExpiresAt))) {
      fail(CommandError.autoLoginStudentOnly);
    }
    // The policy is read before anyone is signed out, so a malformed grant changes nothing.
    if (student) autoLoginPolicy(payload, deps.now());
    if (deps.auth.isAuthenticated() || deps.state === 'CLASS_SELECTION_IDLE') await signOut();
    if (student) await signInStudent(payload);
    else await signInTeacher(payload);
    await deps.flash(FLASH_COLOURS.success, SUCCESS_FLASHES);
    deps.emit('auth-login-success');
  };

  const run = async (command: SetupCommand): Promise<SetupResult> => {
    if (!deps.screenLive()) fail(CommandError.screenNotFocused);
    requireForeground();
    const payload = payloadOf(command);
    switch (command.commandType) {
      case 'STATUS_REQUEST':
        return completed();
      case 'IDENTIFY_SCREEN':
        await deps.flash(FLASH_COLOURS.identify, flashCount(payload.flashes, IDENTIFY_FLASHES));
        return completed();
      case 'PLAY_SOUND':
        deps.playSound();
        return completed();
      case 'FLASH':
        flashCount(payload.flashes, TORCH_FLASHES);
        return platformFlash();
      case 'LOGOUT':
        await signOut();
        return completed();
      case 'LOGIN_GRANT':
      case 'RELOGIN':
        await signIn(payload);
        return completed();
      default:
        return fail(CommandError.unsupported);
    }
  };

  return async (command) => {
    try {
      return await run(command);
    } catch (error) {
      await deps.flash(FLASH_COLOURS.failure, FAILURE_FLASHES);
      throw error;
    }
  };
}

const NEIS_OFFICE = /^[A-Z]\d{2}$/;
const NEIS_SCHOOL = /^\d{7}$/;
const TEST_OFFICE = '__test__';

// The school scope the setup client reports: the education-office codes only when both look real.
export function schoolScopeOf(profile: Profile | null | undefined): SetupSchool {
  const id = profile?.schoolId;
  const schoolId =
    typeof id === 'number' && Number.isFinite(id) ? id : typeof id === 'string' && /^\d+$/.test(id) ? Number(id) : null;
  const office = text(profile?.neisOfficeCode).trim();
  const school = text(profile?.neisSchoolCode ?? profile?.schoolCode).trim();
  const valid = (office === TEST_OFFICE || NEIS_OFFICE.test(office)) && NEIS_SCHOOL.test(school);
  return { schoolId, neisOfficeCode: valid ? office : null, neisSchoolCode: valid ? school : null };
}
