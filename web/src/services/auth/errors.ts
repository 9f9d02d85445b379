// The sign-in failures that reach the user with a text of their own (an account held by another device, an expired
// test school, a student lease that could not be confirmed), and `retryAfterMs`, the wait a 429 asks for.
import { headerOf, isHttpError } from '../http/client';
import type { StudentProfile } from '../storage/autoLoginRecords';

const ACCOUNT_IN_USE = 'ACCOUNT_IN_USE';
export const ACTIVE_LOGIN_LOST = 'ACTIVE_LOGIN_LOST';

const AUTH_TEXTS = {
  accountInUse: '이 계정은 다른 기기에서 사용 중입니다. 기존 기기에서 로그아웃한 후 다시 시도해 주세요.',
  testSchoolUnavailable: '사용 기간이 끝난 테스트 학교입니다.',
  studentSessionUnavailable: '학생 로그인 상태를 확인할 수 없습니다.',
} as const;

const RETRY_AFTER_CAP_MS = 600_000;

export class AccountInUseError extends Error {
  readonly code = ACCOUNT_IN_USE;
  readonly response?: unknown;

  constructor(message: string = AUTH_TEXTS.accountInUse, response?: unknown) {
    super(message);
    this.name = 'AccountInUseError';
    this.response = response;
  }
}

export class TestSchoolUnavailableError extends Error {
  readonly code = 'TEST_SCHOOL_UNAVAILABLE';

  constructor(readonly serverCode: string) {
    super(AUTH_TEXTS.testSchoolUnavailable);
    this.name = 'TestSchoolUnavailableError';
  }
}

export class StudentSessionUnavailableError extends Error {
  readonly code = 'ACTIVE_LOGIN_UNAVAILABLE';

  constructor() {
    super(AUTH_TEXTS.studentSessionUnavailable);
    this.name = 'StudentSessionUnavailableError';
  }
}

const record = (value: unknown): Record<string, unknown> | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

// The reply body of a failed request, when there is one.
export function responseBodyOf(error: unknown): Record<string, unknown> | null {
  return record(record(record(error)?.response)?.data);
}

// The service's error code: the body's data.code (its {success, data, message} form), else a top-level code.
export function serviceCodeOf(error: unknown): string | null {
  const body = responseBodyOf(error);
  const code = record(body?.data)?.code ?? body?.code;
  return typeof code === 'string' ? code : null;
}

// The service's error text: data.message, else the body's message.
export function serviceMessageOf(error: unknown): string | null {
  const body = responseBodyOf(error);
  const message = record(body?.data)?.message ?? body?.message;
  return typeof message === 'string' && message !== '' ? message : null;
}

export function statusOf(error: unknown): number | null {
  const status = record(record(error)?.response)?.status;
  return typeof status === 'number' ? status : null;
}

export function isAccountInUseError(error: unknown): boolean {
  if (error instanceof AccountInUseError) return true;
  return record(error)?.code === ACCOUNT_IN_USE || serviceCodeOf(error) === ACCOUNT_IN_USE;
}

// An HTTP failure the service answered with ACCOUNT_IN_USE becomes an `AccountInUseError` with the service's text;
// anything else is returned as it is.
export function toActiveLoginError(error: unknown): unknown {
  if (error instanceof AccountInUseError) return error;
  if (isHttpError(error) && serviceCodeOf(error) === ACCOUNT_IN_USE) {
    return new AccountInUseError(serviceMessageOf(error) ?? AUTH_TEXTS.accountInUse, error.response);
  }
  return error;
}

const TEST_SCHOOL_CODE = /^TST\d{4,7}$/i;

function isTestSchool(profile: StudentProfile | null | undefined): boolean {
  const office = typeof profile?.neisOfficeCode === 'string' ? profile.neisOfficeCode.trim() : '';
  const school = typeof profile?.schoolCode === 'string' ? profile.schoolCode.trim() : '';
  return office === '__test__' || TEST_SCHOOL_CODE.test(school);
}

// The test-school error for a refusal that means the test school is over: 403 TEST_SCHOOL_EXPIRED for any school,
// 400 INVALID_SCHOOL_ID only for a test school (for a real school it is a different fault).
export function toTestSchoolError(
  error: unknown,
  profile: StudentProfile | null | undefined,
): TestSchoolUnavailableError | null {
  if (error instanceof TestSchoolUnavailableError) return error;
  const status = statusOf(error);
  const code = serviceCodeOf(error);
  if (status === 403 && code === 'TEST_SCHOOL_EXPIRED') return new TestSchoolUnavailableError(code);
  if (status === 400 && code === 'INVALID_SCHOOL_ID' && isTestSchool(profile)) {
    return new TestSchoolUnavailableError(code);
  }
  return null;
}

// ---- Retry-After

const NUMBER = '(\\d+(?:\\.\\d+)?|\\.\\d+)';
const DURATION = new RegExp(`^(?:${NUMBER}h)?(?:${NUMBER}m)?(?:${NUMBER}s)?$`, 'i');

// Seconds from a number, a text holding a number, or a text like "1h2m3.5s"; null unless more than 0.
function secondsOf(value: unknown): number | null {
  let seconds: number | null = null;
  if (typeof value === 'number') seconds = value;
  else if (typeof value === 'string') {
    const text = value.trim();
    if (/^\d+(?:\.\d+)?$|^\.\d+$/.test(text)) seconds = Number(text);
    else {
      const parts = text === '' ? null : DURATION.exec(text);
      if (parts) seconds = Number(parts[1] ?? 0) * 3600 + Number(parts[2] ?? 0) * 60 + Number(parts[3] ?? 0);
    }
  }
  return seconds !== null && Number.isFinite(seconds) && seconds > 0 ? seconds : null;
}

// The wait a refusal asks for, in ms and at most 600,000: the Retry-After header (its first value), else the body's
// retry_after_seconds; null when neither holds a usable time.
export function retryAfterMs(error: unknown): number | null {
  const response = record(record(error)?.response);
  const headers = record(response?.headers) as Record<string, string> | null;
  const header = headers ? headerOf(headers, 'retry-after') : undefined;
  const first = typeof header === 'string' ? header.split(',')[0] : header;
  const body = responseBodyOf(error);
  const seconds =
    secondsOf(first) ?? secondsOf(body?.retry_after_seconds) ?? secondsOf(record(body?.data)?.retry_after_seconds);
  return seconds === null ? null : Math.min(Math.round(seconds * 1000), RETRY_AFTER_CAP_MS);
}
