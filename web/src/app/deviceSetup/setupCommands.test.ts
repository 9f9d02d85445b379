import { describe, expect, it } from 'vitest';
import { AuthMode } from '../../services/auth/provider/profiles';
import type { SetupCommand, SetupDeviceState } from '../../services/deviceSetup/setupRequests';
import { InitialSetupApiError } from '../../services/deviceSetup/setupErrors';
import { createSetupCommandHandler, schoolScopeOf } from './setupCommands';
import { recoveryErrorText } from './setupTexts';

const NOW = Date.UTC(2026, 2, 2, 9, 0, 0);
const RED = 'flash #dc2626 x5';

interface Options {
  state?: SetupDeviceState;
  signedIn?: boolean;
  live?: boolean;
  foreground?: boolean;
  expirySaved?: boolean;
  profileSaved?: boolean;
  signedOut?: boolean;
  teacherSignIn?: boolean;
}

// The handler over a recording sign-in controller, storage and screen; every call lands in `log` in its order.
function handler(options: Options = {}) {
  const log: string[] = [];
  const profiles: Record<string, unknown>[] = [];
  const run = createSetupCommandHandler({
    state: options.state ?? 'LOGIN_WAITING',
    auth: {
      isAuthenticated: () => options.signedIn ?? false,
      SignIn: async (email, password, keep) => {
        log.push(`SignIn ${email} ${password} ${keep}`);
        if (options.teacherSignIn === false) throw new Error('refused');
        return true;
      },
      SignOut: async () => {
        log.push('SignOut');
        return options.signedOut ?? true;
      },
      setSaveLogin: (on) => log.push(`setSaveLogin ${on}`),
      setMode: async (mode) => void log.push(`setMode ${AuthMode[mode]}`),
      setProfile: async (profile, opts) => {
        profiles.push(profile);
        log.push(`setProfile claim=${opts.requireActiveLoginClaim}`);
        return options.profileSaved ?? true;
      },
    },
    storage: {
      applyStudentAutoLoginExpiry: async (enabled, date) => {
        log.push(`expiry ${enabled} ${date ?? null}`);
        return options.expirySaved ?? true;
      },
      clearAllAutoLoginData: async () => {
        log.push('clearAllAutoLoginData');
        return true;
      },
    },
    emit: (name) => log.push(`emit ${name}`),
    flash: async (colour, count) => void log.push(`flash ${colour} x${count}`),
    playSound: () => log.push('tone'),
    screenLive: () => options.live ?? true,
    foreground: () => options.foreground ?? true,
    now: () => NOW,
  });
  const send = (commandType: string, fields: Record<string, unknown> = {}) =>
    run({ commandId: 'c', commandType, protocolVersion: 2, deviceId: 'd', expiresAt: '', ...fields } as SetupCommand);
  return { send, log, profiles };
}

const student = {
  accountType: 'student',
  studentName: ' 김하늘 ',
  schoolName: '한빛초등학교',
  studentGrade: '3',
  studentClass: '2',
  studentNumber: 14,
  schoolCode: '7011001',
  neisOfficeCode: 'B10',
  schoolId: 7,
};

describe('setup commands', () => {
  it.each([
    ['IDENTIFY_SCREEN', { flashes: 0 }, 'INVALID_FLASH_COUNT'],
    ['IDENTIFY_SCREEN', { flashes: 11 }, 'INVALID_FLASH_COUNT'],
    ['IDENTIFY_SCREEN', { flashes: 2.5 }, 'INVALID_FLASH_COUNT'],
    ['FLASH', {}, 'FLASH_NOT_SUPPORTED'],
    ['WIPE_DISK', {}, 'UNSUPPORTED_SETUP_COMMAND'],
    [
      'LOGIN_GRANT',
      { accountType: 'TEACHER', email: 't@x', password: 'p', loginExpiresAt: '2026-04-01' },
      'STUDENT_AUTO_LOGIN_ONLY',
    ],
    [
      'LOGIN_GRANT',
      { accountType: 'teacher', email: 't@x', password: 'p', autoLoginEnabled: false },
      'STUDENT_AUTO_LOGIN_ONLY',
    ],
    ['LOGIN_GRANT', { ...student, studentNumber: undefined }, 'STUDENT_PROFILE_REQUIRED'],
    ['LOGIN_GRANT', { ...student, studentNumber: '12번' }, 'STUDENT_PROFILE_REQUIRED'],
    ['LOGIN_GRANT', { ...student, studentName: '  ' }, 'STUDENT_PROFILE_REQUIRED'],
    ['LOGIN_GRANT', { accountType: 'TEACHER', loginId: '  ', email: '', password: 'p' }, 'LOGIN_CREDENTIALS_REQUIRED'],
    ['LOGIN_GRANT', { accountType: 'TEACHER', email: 't@x' }, 'LOGIN_CREDENTIALS_REQUIRED'],
  ])('%s %j fails with %s after the red flash and signs nobody in', async (type, fields, code) => {
    const { send, log } = handler();
    await expect(send(type, fields)).rejects.toThrow(code);
    expect(log).toEqual([RED]);
  });

  it.each([
    [{ live: false }, 'SETUP_SCREEN_NOT_FOCUSED'],
    [{ foreground: false }, 'SETUP_NOT_FOREGROUND'],
  ])('refuses every command while %j', async (options, code) => {
    const { send, log } = handler(options);
    await expect(send('STATUS_REQUEST')).rejects.toThrow(code);
    expect(log).toEqual([RED]);
  });

  it('answers, identifies and plays the tone, each completed with the screen state', async () => {
    const { send, log } = handler({ state: 'CLASS_SELECTION_IDLE' });
    const done = { status: 'COMPLETED', result: { state: 'CLASS_SELECTION_IDLE' } };
    expect(await send('STATUS_REQUEST')).toEqual(done);
    expect(await send('IDENTIFY_SCREEN', { flashes: 2 })).toEqual(done);
    expect(await send('IDENTIFY_SCREEN')).toEqual(done);
    expect(await send('PLAY_SOUND')).toEqual(done);
    expect(log).toEqual(['flash #7c3aed x2', 'flash #7c3aed x5', 'tone']);
  });

  it('signs a student in from the class selection in order: out, keep, expiry, mode, profile, events', async () => {
    const { send, log, profiles } = handler({ state: 'CLASS_SELECTION_IDLE' });
    const policy = { autoLoginEnabled: true, loginExpiresAt: '2026-06-30T00:00:00.000Z' };
    await send('LOGIN_GRANT', { ...student, ...policy });
    expect(log).toEqual([
      'SignOut',
      'setSaveLogin true',
      'expiry true 2026-06-30T00:00:00.000Z',
      'setMode Student',
      'setProfile claim=true',
      'emit student-login-expiry-changed',
      'flash #16a34a x3',
      'emit auth-login-success',
    ]);
    expect(profiles[0]).toEqual({
      SchoolName: '한빛초등학교',
      studentGrade: '3',
      studentClass: '2',
      studentNumber: 14,
      UserName: '김하늘',
      schoolCode: '7011001',
      neisOfficeCode: 'B10',
      schoolId: 7,
    });
  });

  it('takes the parameters from a payload member and defaults the optional profile fields', async () => {
    const { send, profiles } = handler();
    const payload = { accountType: 'STUDENT', studentName: '이', schoolName: '학교', studentNumber: '3' };
    await send('RELOGIN', { payload });
    expect(profiles[0]).toMatchObject({ studentClass: '', neisOfficeCode: '', schoolId: null, studentNumber: 3 });
  });

  it('resets the keep flag when the expiry cannot be saved', async () => {
    const { send, log } = handler({ expirySaved: false });
    await expect(send('LOGIN_GRANT', student)).rejects.toThrow('LOGIN_EXPIRY_SAVE_FAILED');
    expect(log).toEqual(['setSaveLogin false', 'expiry false null', 'setSaveLogin false', RED]);
  });

  it('clears the kept sign-in of a failed student sign-in only when the grant kept one', async () => {
    const kept = handler({ profileSaved: false });
    const policy = { autoLoginEnabled: true, loginExpiresAt: '2026-06-30T00:00:00.000Z' };
    await expect(kept.send('LOGIN_GRANT', { ...student, ...policy })).rejects.toThrow('STUDENT_LOGIN_FAILED');
    expect(kept.log.slice(-2)).toEqual(['clearAllAutoLoginData', RED]);
    const plain = handler({ profileSaved: false });
    await expect(plain.send('LOGIN_GRANT', student)).rejects.toThrow('STUDENT_LOGIN_FAILED');
    expect(plain.log).not.toContain('clearAllAutoLoginData');
  });

  it('refuses a malformed policy before signing anyone out', async () => {
    const { send, log } = handler({ signedIn: true });
    await expect(send('LOGIN_GRANT', { ...student, loginExpiresAt: '2026-06-30' })).rejects.toThrow(
      'INVALID_LOGIN_EXPIRY',
    );
    expect(log).toEqual([RED]);
  });

  it('signs a teacher in with the trimmed id, signing the current one out first', async () => {
    const { send, log } = handler({ signedIn: true });
    await send('LOGIN_GRANT', { accountType: 'teacher', loginId: ' t@x ', email: 'other@x', password: 'pw' });
    expect(log).toEqual(['SignOut', 'SignIn t@x pw false', 'flash #16a34a x3', 'emit auth-login-success']);
  });

  it.each([
    [{ teacherSignIn: false }, 'LOGIN_GRANT', 'LOGIN_FAILED'],
    [{ signedOut: false, signedIn: true }, 'LOGIN_GRANT', 'LOGOUT_FAILED'],
    [{ signedOut: false }, 'LOGOUT', 'LOGOUT_FAILED'],
  ])('with %j a %s fails with %s', async (options, type, code) => {
    const { send, log } = handler(options);
    await expect(send(type, { accountType: 'TEACHER', email: 't@x', password: 'p' })).rejects.toThrow(code);
    expect(log.at(-1)).toBe(RED);
    expect(log).not.toContain('emit auth-login-success');
  });
});

describe('school scope', () => {
  it.each([
    [{ schoolId: 7, neisOfficeCode: '__test__', schoolCode: '7011001' }, 7, '__test__', '7011001'],
    [{ schoolId: '12', neisOfficeCode: 'B10', neisSchoolCode: '7011001' }, 12, 'B10', '7011001'],
    [{ schoolId: 7, neisOfficeCode: 'b10', schoolCode: '7011001' }, 7, null, null],
    [{ neisOfficeCode: 'B10', schoolCode: '701100' }, null, null, null],
    [{ neisOfficeCode: 'B100', schoolCode: '7011001' }, null, null, null],
    [{ neisOfficeCode: '', schoolCode: '7011001' }, null, null, null],
    [{ schoolId: '', neisOfficeCode: 'B10' }, null, null, null],
  ])('%j', (profile, schoolId, office, school) => {
    expect(schoolScopeOf(profile)).toEqual({ schoolId, neisOfficeCode: office, neisSchoolCode: school });
  });
});

describe('recovery code errors', () => {
  it.each([
    [
      new InitialSetupApiError(403, { error: 'registration_code_invalid', attemptsRemaining: 4 }),
      '등록 코드가 맞지 않습니다. 남은 시도 4회',
    ],
    [new InitialSetupApiError(403, { error: 'registration_code_invalid' }), '등록 코드가 맞지 않습니다.'],
    [
      new InitialSetupApiError(429, { error: 'device_recovery_locked', retryAfterSeconds: 61 }),
      '틀린 횟수가 많아 잠겼습니다. 2분 뒤 다시 시도하세요.',
    ],
    [
      new InitialSetupApiError(429, { error: 'device_recovery_locked', retryAfterSeconds: 0 }),
      '틀린 횟수가 많아 잠겼습니다. 1분 뒤 다시 시도하세요.',
    ],
    [new InitialSetupApiError(429, { error: 'device_recovery_locked' }), '틀린 횟수가 많아 잠시 잠겼습니다.'],
    [
      new InitialSetupApiError(409, { error: 'device_recovery_required', recovery: { proof: 'company_otp' } }),
      '기기 상태가 바뀌었습니다. 코드를 다시 입력해 주세요.',
    ],
    [new Error('SETUP_REQUEST_TIMEOUT'), '서버에 연결하지 못했습니다. 잠시 뒤 다시 시도해 주세요.'],
  ])('%s', (error, text) => {
    expect(recoveryErrorText(error)).toBe(text);
  });
});
