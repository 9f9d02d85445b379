// The account service calls of sign-in and sessions, on the "api" instance, and the reading of their token replies.
// Tokens travel only in headers and bodies; nothing here logs them. Page thread only.
import { apiGet, apiPost } from '../../http/api';
import { isHttpError } from '../../http/client';
import { REFRESH_TEXTS } from '../../http/refresh';
import { isAccountInUseError, serviceCodeOf, statusOf, toActiveLoginError } from '../errors';
import type { AuthTokens } from './tokenStore';
import { teacherProfileOfReply, type Profile } from './profiles';

export const ACCOUNT_TEXTS = {
  badReply: '서버 응답 형식이 올바르지 않습니다.',
  badToken: '액세스 토큰이 올바르지 않습니다.',
  refreshFailed: REFRESH_TEXTS.queuedFailed,
  noFields: '업데이트할 유효한 필드가 없습니다.',
} as const;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

// A failure that keeps the HTTP status and the service's code of the answer it came from.
export class AccountCallError extends Error {
  constructor(
    message: string,
    readonly status: number | null = null,
    readonly code: string | null = null,
    readonly response?: { status?: number; data?: unknown },
  ) {
    super(message);
    this.name = 'AccountCallError';
  }
}

export class TimeoutError extends Error {}

export function failureStatus(error: unknown): number | null {
  if (error instanceof AccountCallError) return error.status;
  return statusOf(error);
}

interface SignInReply extends AuthTokens {
  activeLoginLeaseId: string | null;
  activeLoginExpiresInSeconds: number | null;
}

// The pair from accessToken/refreshToken, else access_token/refresh_token, else an access_token object holding the
// camel-case pair (missing members from the top level); the {success, data} body first, then the reply itself.
export function tokensOfReply(reply: unknown): AuthTokens {
  if (!isObject(reply)) throw new Error(ACCOUNT_TEXTS.badReply);
  for (const source of [isObject(reply.data) ? reply.data : null, reply]) {
    if (!source) continue;
    let access: unknown = source.accessToken;
    let refresh: unknown = source.refreshToken;
    if (!(nonEmpty(access) && nonEmpty(refresh))) {
      access = source.access_token;
      refresh = source.refresh_token;
    }
    if (!(nonEmpty(access) && nonEmpty(refresh)) && isObject(source.access_token)) {
      access = source.access_token.accessToken ?? source.accessToken;
      refresh = source.access_token.refreshToken ?? source.refreshToken;
    }
    if (nonEmpty(access) && nonEmpty(refresh)) return { accessToken: access, refreshToken: refresh };
  }
  throw new Error(ACCOUNT_TEXTS.badToken);
}

function leaseOfReply(reply: unknown): Pick<SignInReply, 'activeLoginLeaseId' | 'activeLoginExpiresInSeconds'> {
  const sources = isObject(reply) ? [isObject(reply.data) ? reply.data : {}, reply] : [];
  const pick = (camel: string, snake: string) => {
    for (const source of sources) {
      const value = source[camel] ?? source[snake];
      if (value !== undefined && value !== null && value !== '') return value;
    }
    return null;
  };
  const leaseId = pick('activeLoginLeaseId', 'active_login_lease_id');
  const expires = pick('activeLoginExpiresInSeconds', 'active_login_expires_in_seconds');
  return {
    activeLoginLeaseId: leaseId === null ? null : String(leaseId),
    activeLoginExpiresInSeconds: typeof expires === 'number' ? expires : null,
  };
}

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

const SET_PROFILE_FIELDS: Record<string, string> = {
  SchoolName: 'school_name',
  UserName: 'user_name',
  teacherSubject: 'teacher_subject',
  teacherIntro: 'teacher_intro',
  AvatarSource: 'avatar_source',
  schoolId: 'school_id',
  studentGrade: 'student_grade',
  studentClass: 'student_class',
  studentNumber: 'student_number',
  neisOfficeCode: 'neis_office_code',
  neisSchoolCode: 'neis_school_code',
};

export function setProfileBody(fields: Profile): Json {
  const body: Json = {};
  for (const [key, name] of Object.entries(SET_PROFILE_FIELDS)) {
    const value = fields[key];
    if (value !== undefined && value !== null && value !== '') body[name] = value;
  }
  if (Object.keys(body).length === 0) throw new Error(ACCOUNT_TEXTS.noFields);
  return body;
}

export interface AccountCalls {
  signIn(email: string, password: string, deviceId: string | null): Promise<SignInReply>;
  refresh(refreshToken: string): Promise<AuthTokens>;
  getProfile(accessToken: string): Promise<Profile>;
  setProfile(accessToken: string, fields: Profile): Promise<unknown>;
  changePassword(tokens: AuthTokens, password: string): Promise<AuthTokens>;
  signOut(tokens: AuthTokens): Promise<unknown>;
  checkPermission(accessToken: string, permission: string): Promise<unknown>;
}

export const pageAccountCalls: AccountCalls = {
  async signIn(email, password, deviceId) {
    let reply: unknown;
    try {
      const body = { email, password, scope: 'teacher', ...(deviceId ? { deviceId } : {}) };
      reply = await apiPost('api', '/license/user/sign-in', body, deviceId ? { 'X-Device-ID': deviceId } : {});
    } catch (error) {
      throw toActiveLoginError(error);
    }
    return { ...tokensOfReply(reply), ...leaseOfReply(reply) };
  },

  async refresh(refreshToken) {
    let reply: unknown;
    try {
      reply = await apiGet('api', '/license/token/refresh', undefined, {
        'X-Refresh-Token': `Bearer ${refreshToken}`,
      });
    } catch (error) {
      if (isAccountInUseError(error)) throw toActiveLoginError(error);
      const message = error instanceof Error && error.message ? error.message : ACCOUNT_TEXTS.refreshFailed;
      const response = isObject(error) && isObject(error.response) ? error.response : undefined;
      throw new AccountCallError(message, statusOf(error), serviceCodeOf(error), response);
    }
    return tokensOfReply(reply);
  },

  async getProfile(accessToken) {
    return teacherProfileOfReply(await apiGet('api', '/license/user/get-profile', undefined, bearer(accessToken)));
  },

  async setProfile(accessToken, fields) {
    return apiPost('api', '/license/user/set-profile', setProfileBody(fields), bearer(accessToken));
  },

  async changePassword(tokens, password) {
    const reply = await apiPost(
      'api',
      '/license/user/change-password',
      { password },
      {
        ...bearer(tokens.accessToken),
        'X-Refresh-Token': `Bearer ${tokens.refreshToken}`,
      },
    );
    return tokensOfReply(reply);
  },

  async signOut(tokens) {
    return apiGet('api', '/license/user/sign-out', undefined, {
      ...bearer(tokens.accessToken),
      'X-Refresh-Token': tokens.refreshToken,
    });
  },

  async checkPermission(accessToken, permission) {
    return apiGet('api', '/license/user/check-permission', { permission }, bearer(accessToken));
  },
};

// A failure of an HTTP call that may pass: no answer, or a 5xx.
export function isTransientHttpFailure(error: unknown): boolean {
  if (!(error instanceof AccountCallError) && !isHttpError(error)) return false;
  const status = failureStatus(error);
  return status === null || status >= 500;
}
