// The vault's calls to the classroom service: who is signed in, the student's session key (one shared request for
// all callers), and requests on the license instance with the api instance as the fallback on 404 and 405 where the
// call allows it. A teacher's requests carry the teacher bearer that the HTTP layer adds; a student's carry the
// session key. Single page thread.
import { authTokenSource } from '../contracts/authTokenSource';
import { apiDelete, apiGet, apiPost, apiPut } from '../http/api';
import { isHttpError, type HeaderMap } from '../http/client';
import { getDeviceId } from '../storage/deviceId';
import { StorageHelper, StorageKeys } from '../storage/storageHelper';
import type { StudentProfile } from '../storage/autoLoginRecords';

export const TAG = '[BrowserAutoLogin]';

export type Role = 'teacher' | 'student';
type Method = 'GET' | 'POST' | 'PUT' | 'DELETE';

export interface ServiceReply<T> {
  success?: boolean;
  data?: T;
  message?: string;
}

class NoSessionKeyError extends Error {
  constructor() {
    super('No student session key available');
  }
}

let cachedSessionKey: string | null = null;
let pendingSessionKey: Promise<string | null> | null = null;

export async function signedInRole(): Promise<Role | null> {
  const pair = await authTokenSource.currentPair();
  if (pair.accessToken) return 'teacher';
  return (await authTokenSource.studentProfile()) ? 'student' : null;
}

const textOr = (value: unknown, fallback: string) =>
  value === null || value === undefined || value === '' ? fallback : String(value);

async function requestSessionKey(profile: StudentProfile): Promise<string | null> {
  const deviceId = getDeviceId();
  const body = {
    schoolName: profile.SchoolName,
    userName: profile.UserName ?? profile.ClientName,
    studentGrade: textOr(profile.studentGrade, '0'),
    studentClass: textOr(profile.studentClass, '0'),
    studentNumber: textOr(profile.studentNumber, '0'),
    avatarUrl: profile.avatarUrl ?? profile.AvatarSource,
    deviceId,
    neisOfficeCode: profile.neisOfficeCode,
    neisSchoolCode: profile.neisSchoolCode,
  };
  const reply = await apiPost<ServiceReply<{ sessionKey?: string }>>('license', '/student/session', body, {
    'X-Device-ID': deviceId,
  });
  const key = reply?.data?.sessionKey;
  if (typeof key !== 'string' || !key) return null;
  await StorageHelper.setItem(StorageKeys.studentProfile, { ...profile, sessionKey: key });
  return key;
}

// The signed-in student's session key, from the profile or from one request shared by every caller.
async function studentSessionKey(): Promise<string | null> {
  if (cachedSessionKey) return cachedSessionKey;
  const profile = await authTokenSource.studentProfile();
  if (!profile) return null;
  if (typeof profile.sessionKey === 'string' && profile.sessionKey) {
    cachedSessionKey = profile.sessionKey;
    return cachedSessionKey;
  }
  pendingSessionKey ??= requestSessionKey(profile)
    .catch((error: unknown) => {
      console.warn(`${TAG} Student session key request failed:`, error instanceof Error ? error.message : error);
      return null;
    })
    .finally(() => {
      pendingSessionKey = null;
    });
  const key = await pendingSessionKey;
  if (key) cachedSessionKey = key;
  return key;
}

export function forgetStudentSessionKey(): void {
  cachedSessionKey = null;
}

export const httpStatusOf = (error: unknown): number | undefined =>
  isHttpError(error) ? error.response?.status : undefined;

function send<T>(instance: 'license' | 'api', method: Method, path: string, body: unknown, headers: HeaderMap) {
  switch (method) {
    case 'GET':
      return apiGet<ServiceReply<T>>(instance, path, undefined, headers);
    case 'POST':
      return apiPost<ServiceReply<T>>(instance, path, body, headers);
    case 'PUT':
      return apiPut<ServiceReply<T>>(instance, path, body, headers);
    case 'DELETE':
      return apiDelete<ServiceReply<T>>(instance, path, undefined, headers);
  }
}

export interface VaultCall {
  method: Method;
  // The path below "/user" or "/student", starting with "/".
  path: string;
  body?: unknown;
  fallback: boolean;
}

// Rejects with the HTTP error (or NoSessionKeyError for a student without a key).
export async function callService<T>(role: Role, call: VaultCall): Promise<ServiceReply<T>> {
  const headers: HeaderMap = {};
  if (role === 'student') {
    const key = await studentSessionKey();
    if (!key) throw new NoSessionKeyError();
    headers.Authorization = `Bearer ${key}`;
  }
  const path = `/${role === 'teacher' ? 'user' : 'student'}${call.path}`;
  try {
    return await send<T>('license', call.method, path, call.body, headers);
  } catch (error) {
    const status = httpStatusOf(error);
    if (!call.fallback || (status !== 404 && status !== 405)) throw error;
    console.warn(`${TAG} ${call.method} ${path} answered ${status}; trying the api instance`);
    return send<T>('api', call.method, path, call.body, headers);
  }
}

/** @internal For tests: a fresh page. */
export function resetVaultServerForTests(): void {
  cachedSessionKey = null;
  pendingSessionKey = null;
}
