// `StudentSessionService`: the student's session on the classroom service. Students have no password; school,
// grade, class, number and name identify them. Opening the session may claim the student's active-login lease;
// `claimSessionForLogin` retries that claim a bounded number of times and otherwise lets the sign-in go on without
// a lease ("degraded"). Page thread only; time is injected.
import { apiDelete, apiGet, apiPost, getInstanceBaseUrl, serviceFetch } from '../http/api';
import type { HeaderMap } from '../http/client';
import { realTimers, type Timers } from '../http/timers';
import { monitoringLogger, type MonitoringEventInput } from '../monitoring/monitoringLogger';
import type { StudentProfile } from '../storage/autoLoginRecords';
import { getDeviceId } from '../storage/deviceId';
import { StorageHelper } from '../storage/storageHelper';
import {
  isAccountInUseError,
  retryAfterMs,
  serviceCodeOf,
  statusOf,
  StudentSessionUnavailableError,
  toActiveLoginError,
  toTestSchoolError,
} from './errors';

const TAG = '[StudentSessionService]';
const INSTANCE = 'license';

const CLAIM_RETRY_DELAYS_MS = [1_000, 3_000] as const;
// A 429 that asks for a longer wait than this is not waited for during sign-in.
const CLAIM_RETRY_AFTER_LIMIT_MS = 5_000;

// The credential vault's local PIN records, dropped when the service holds no PIN for the student.
const VAULT_PIN_KEYS = ['browser_autologin_pin_hash', 'browser_autologin_pin_salt'] as const;

export interface StudentSession {
  sessionKey?: string;
  deviceId?: string | null;
  avatarUrl?: string | null;
  activeLoginId?: string | null;
  activeLoginLeaseId?: string | null;
  hasPinOnServer?: boolean;
  [field: string]: unknown;
}

export type ClaimResult =
  | { status: 'claimed'; session: StudentSession }
  | { status: 'degraded'; session: StudentSession | null; reason: string };

export interface SaveSessionOptions {
  requireActiveLoginClaim?: boolean;
}

export interface StudentSessionDeps {
  timers: Timers;
  get(path: string, headers: HeaderMap): Promise<unknown>;
  post(path: string, body: unknown, headers: HeaderMap): Promise<unknown>;
  delete(path: string, headers: HeaderMap): Promise<unknown>;
  fetch(url: string, init: RequestInit): Promise<Response>;
  licenseBaseUrl(): string;
  deviceId(): string | null;
  removeStored(key: string): Promise<unknown>;
  record(event: MonitoringEventInput): void;
  log: { info(...args: unknown[]): void; warn(...args: unknown[]): void; error(...args: unknown[]): void };
}

type Reply = { success?: unknown; data?: unknown };
const asReply = (value: unknown): Reply => (typeof value === 'object' && value !== null ? (value as Reply) : {});
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const textOr = (value: unknown, fallback: string) =>
  value === null || value === undefined || value === '' ? fallback : String(value);

// The request body: optional fields only when the profile has them.
function sessionBody(profile: StudentProfile, deviceId: string | null, claim: boolean) {
  const body: Record<string, unknown> = {
    schoolName: textOr(profile.SchoolName, '-'),
    userName: textOr(profile.UserName, ''),
    studentGrade: textOr(profile.studentGrade, '0'),
    studentClass: textOr(profile.studentClass, '0'),
    studentNumber: textOr(profile.studentNumber, '0'),
    claimActiveLogin: claim,
  };
  if (deviceId) body.deviceId = deviceId;
  if (profile.schoolId !== undefined && profile.schoolId !== null && profile.schoolId !== '') {
    body.schoolId = profile.schoolId;
  }
  if (profile.neisOfficeCode) body.neisOfficeCode = profile.neisOfficeCode;
  if (profile.schoolCode) body.neisSchoolCode = profile.schoolCode;
  return body;
}

// "data:image/png;base64,AAAA" (or a percent-encoded text body) as bytes.
function dataUrlBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(',');
  const header = comma >= 0 ? dataUrl.slice(0, comma) : '';
  const payload = comma >= 0 ? dataUrl.slice(comma + 1) : dataUrl;
  if (/;base64$/i.test(header) || !header.startsWith('data:')) {
    const binary = atob(payload.replace(/\s+/g, ''));
    return Uint8Array.from(binary, (char) => char.charCodeAt(0));
  }
  return new TextEncoder().encode(decodeURIComponent(payload));
}

const subtypeOf = (mimeType: string) => /^[^/]+\/([A-Za-z0-9.+-]+)/.exec(mimeType)?.[1] ?? 'png';

// Why a claim could not be confirmed, for the log and for the sign-in's warning.
function degradedReason(error: unknown): string {
  if (error instanceof StudentSessionUnavailableError) return 'no-lease-in-response';
  const status = statusOf(error);
  if (status === null) return 'network-unreachable';
  const code = serviceCodeOf(error);
  return code ? `${status}:${code}` : String(status);
}

export class StudentSessionService {
  constructor(private readonly deps: StudentSessionDeps) {}

  getCurrentDeviceId(): string | null {
    try {
      return this.deps.deviceId() || null;
    } catch {
      return null;
    }
  }

  private headers(): HeaderMap {
    const deviceId = this.getCurrentDeviceId();
    return deviceId ? { 'X-Device-ID': deviceId } : {};
  }

  async saveSession(profile: StudentProfile, options: SaveSessionOptions = {}): Promise<StudentSession | null> {
    const claim = options.requireActiveLoginClaim === true;
    const deviceId = this.getCurrentDeviceId();
    let reply: Reply;
    try {
      reply = asReply(await this.deps.post('/student/session', sessionBody(profile, deviceId, claim), this.headers()));
    } catch (error) {
      if (isAccountInUseError(toActiveLoginError(error))) {
        this.deps.log.warn(`${TAG} ACCOUNT_IN_USE — 다른 기기가 이 계정을 점유 중이라 로그인을 막았다`, {
          studentGrade: profile.studentGrade,
          studentClass: profile.studentClass,
          studentNumber: profile.studentNumber,
          hasDeviceId: !!deviceId,
        });
        this.deps.record({
          module: 'auth',
          eventCode: 'AUTH_ACCOUNT_IN_USE',
          message: 'Student login blocked: active login held by another device',
          context: {
            handled: true,
            tags: { failure_reason: 'active_login_held_by_other_device' },
            extra: { hasDeviceId: !!deviceId },
          },
        });
        throw toActiveLoginError(error);
      }
      this.deps.log.error(`${TAG} saveSession failed:`, error instanceof Error ? error.message : error);
      if (claim) throw error;
      return null;
    }
    if (reply.success !== true || !isObject(reply.data)) {
      if (claim) throw new StudentSessionUnavailableError();
      return null;
    }
    const session = reply.data as StudentSession;
    if (claim && (!session.activeLoginId || !session.activeLoginLeaseId)) throw new StudentSessionUnavailableError();
    if (session.hasPinOnServer !== true) {
      for (const key of VAULT_PIN_KEYS) await this.deps.removeStored(key);
    }
    return session;
  }

  async claimSessionForLogin(profile: StudentProfile): Promise<ClaimResult> {
    let lastError: unknown = null;
    for (let attempt = 0; attempt <= CLAIM_RETRY_DELAYS_MS.length; attempt++) {
      try {
        const session = await this.saveSession(profile, { requireActiveLoginClaim: true });
        if (session?.activeLoginId && session.activeLoginLeaseId) return { status: 'claimed', session };
        lastError = new StudentSessionUnavailableError();
      } catch (error) {
        if (isAccountInUseError(error)) throw toActiveLoginError(error);
        const testSchool = toTestSchoolError(error, profile);
        if (testSchool) throw testSchool;
        lastError = error;
      }
      const delay = this.retryDelay(lastError, attempt);
      if (delay === null) break;
      this.deps.log.warn(
        `${TAG} active-login claim failed, retrying in ${delay}ms (attempt ${attempt + 1}/${CLAIM_RETRY_DELAYS_MS.length})`,
      );
      await this.sleep(delay);
    }
    const reason = degradedReason(lastError);
    this.deps.log.warn(`${TAG} ACTIVE_LOGIN_NOT_ENFORCED — 점유를 확인하지 못했지만 로그인은 계속한다`, { reason });
    const session = statusOf(lastError) === 429 ? null : await this.saveSession(profile, {});
    return { status: 'degraded', session, reason };
  }

  // The wait before the next attempt, or null when there is none.
  private retryDelay(error: unknown, attempt: number): number | null {
    if (attempt >= CLAIM_RETRY_DELAYS_MS.length || error instanceof StudentSessionUnavailableError) return null;
    const status = statusOf(error);
    if (status === 429) {
      const asked = retryAfterMs(error);
      if (asked === null) return CLAIM_RETRY_DELAYS_MS[attempt];
      return asked > CLAIM_RETRY_AFTER_LIMIT_MS ? null : asked;
    }
    if (status !== null && status < 500) return null;
    return CLAIM_RETRY_DELAYS_MS[attempt];
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, ms));
  }

  async getSessionByKey(key: string): Promise<StudentSession | null> {
    return this.read(() => this.deps.get(`/student/session/${encodeURIComponent(key)}`, this.headers()), null);
  }

  async lookupSession(
    schoolName: string,
    userName: string,
    studentNumber: string | number | undefined,
    studentGrade: string | number,
    studentClass: string | number,
    neisSchoolCode: string,
  ): Promise<StudentSession | null> {
    const body = {
      schoolName,
      userName,
      studentNumber: studentNumber ?? '',
      studentGrade,
      studentClass,
      neisSchoolCode,
    };
    return this.read(() => this.deps.post('/student/session/lookup', body, this.headers()), null);
  }

  async getSessionsByDevice(): Promise<StudentSession[]> {
    const deviceId = this.getCurrentDeviceId();
    if (!deviceId) return [];
    const sessions = await this.read<unknown>(
      () => this.deps.get(`/student/session/device/${encodeURIComponent(deviceId)}`, this.headers()),
      [],
    );
    return Array.isArray(sessions) ? (sessions as StudentSession[]) : [];
  }

  async deleteSession(key: string): Promise<boolean> {
    try {
      const reply = asReply(await this.deps.delete(`/student/session/${encodeURIComponent(key)}`, this.headers()));
      return reply.success === true;
    } catch (error) {
      this.deps.log.error(`${TAG} deleteSession failed:`, error instanceof Error ? error.message : error);
      return false;
    }
  }

  async uploadAvatar(sessionKey: string, dataUrl: string, mimeType = 'image/jpeg'): Promise<string | null> {
    try {
      const form = new FormData();
      const bytes = dataUrlBytes(dataUrl);
      form.append('avatar', new Blob([bytes as BlobPart], { type: mimeType }), `avatar.${subtypeOf(mimeType)}`);
      form.append('sessionKey', sessionKey);
      const response = await this.deps.fetch(`${this.deps.licenseBaseUrl()}/student/profile/avatar`, {
        method: 'POST',
        body: form,
        headers: { ...this.sessionHeaders(sessionKey) } as Record<string, string>,
      });
      const reply = asReply(await response.json());
      const url = isObject(reply.data) ? reply.data.avatarUrl : undefined;
      return reply.success === true && typeof url === 'string' ? url : null;
    } catch (error) {
      this.deps.log.error(`${TAG} uploadAvatar failed:`, error instanceof Error ? error.message : error);
      return null;
    }
  }

  async deleteAvatar(key: string): Promise<boolean> {
    try {
      const path = `/student/profile/avatar/${encodeURIComponent(key)}`;
      const reply = asReply(await this.deps.delete(path, { ...this.headers(), ...this.sessionHeaders(key) }));
      return reply.success === true;
    } catch (error) {
      this.deps.log.error(`${TAG} deleteAvatar failed:`, error instanceof Error ? error.message : error);
      return false;
    }
  }

  // The session key is the student's credential for its own avatar.
  private sessionHeaders(sessionKey: string): HeaderMap {
    return { ...this.headers(), Authorization: `Bearer ${sessionKey}`, 'X-Session-Key': sessionKey };
  }

  private async read<T>(call: () => Promise<unknown>, fallback: T): Promise<T | StudentSession> {
    try {
      const reply = asReply(await call());
      if (reply.success !== true || reply.data === undefined || reply.data === null) return fallback;
      return reply.data as StudentSession;
    } catch (error) {
      this.deps.log.error(`${TAG} request failed:`, error instanceof Error ? error.message : error);
      return fallback;
    }
  }
}

export const pageStudentSessionDeps = (): StudentSessionDeps => ({
  timers: realTimers,
  get: (path, headers) => apiGet(INSTANCE, path, undefined, headers),
  post: (path, body, headers) => apiPost(INSTANCE, path, body, headers),
  delete: (path, headers) => apiDelete(INSTANCE, path, undefined, headers),
  fetch: (url, init) => serviceFetch(url, init),
  licenseBaseUrl: () => getInstanceBaseUrl(INSTANCE, ''),
  deviceId: getDeviceId,
  removeStored: (key) => StorageHelper.removeItem(key),
  record: (event) => void monitoringLogger.log('warn', event),
  log: console,
});

let pageService: StudentSessionService | null = null;

export function getStudentSessionService(): StudentSessionService {
  pageService ??= new StudentSessionService(pageStudentSessionDeps());
  return pageService;
}
