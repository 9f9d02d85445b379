// The client of the classroom whiteboard calls. Device side: enrolment with a teacher's approval code, the stored
// session and its validation, the school's rooms. Teacher side: approval codes, the school's devices, the teacher
// session on a device and revocation. Enrolment, loading and clearing run one after another (a serial queue), and a
// generation counter raised by every enrolment, clearing and invalidation lets a newer one win over an older one
// still waiting for the service. Single page thread.
import type { HeaderMap, HttpResponse, RequestConfig } from '../http/client';
import { isHttpError } from '../http/client';

export const WHITEBOARD_SESSION_KEY = 'whiteboardDeviceSessionV1';
export const WHITEBOARD_SESSION_CONTRACT = 'persistent-device-v1';
export const WHITEBOARD_TEACHER_SESSION_REQUIRED = 'whiteboard_teacher_session_required';

export const WHITEBOARD_ERRORS = {
  invalidEnrollment: 'invalid_whiteboard_enrollment',
  invalidSession: 'invalid_whiteboard_session',
  superseded: 'whiteboard_enrollment_superseded',
  storageFailed: 'whiteboard_session_storage_failed',
} as const;

export interface WhiteboardSession {
  grantToken: string;
  grant: { id: string; deviceId: string } & Record<string, unknown>;
  school: { neisSchoolCode: string } & Record<string, unknown>;
}

export interface WhiteboardGrant {
  id: string;
  deviceId: string;
  createdAt: string | null;
  expiresAt: string | null;
  revokedAt: string | null;
  activeTeacherUserId?: string | null;
  [field: string]: unknown;
}

export type TeacherSessionStatus = 'activated' | 'ended' | 'inactive' | 'conflict' | 'unsupported' | 'device_not_found';

export interface TeacherSessionResult {
  status: TeacherSessionStatus;
  grantId: string | null;
}

interface Requester {
  request<T = unknown>(config: RequestConfig): Promise<HttpResponse<T>>;
}

export interface WhiteboardDeps {
  license: Requester;
  api: Requester;
  storage: {
    getItem<T>(key: string): Promise<T | null>;
    setItem(key: string, value: unknown): Promise<boolean>;
    removeItem(key: string): Promise<unknown>;
  };
  deviceId(): string;
  now(): number;
}

/** The digits of the input, at most the first 8. */
export function normalizeWhiteboardApprovalCode(input: string): string {
  return String(input ?? '')
    .replace(/\D/g, '')
    .slice(0, 8);
}

const failure = (code: string) => Object.assign(new Error(code), { code });

const statusOf = (error: unknown): number | null => (isHttpError(error) ? (error.response?.status ?? null) : null);

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const textOf = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** An HTTP 403 whose body, or its `error` field, is the teacher-session-required text. */
export function isWhiteboardTeacherSessionRequiredError(error: unknown): boolean {
  if (statusOf(error) !== 403) return false;
  const body = isHttpError(error) ? error.response?.data : undefined;
  if (typeof body === 'string') return body.trim() === WHITEBOARD_TEACHER_SESSION_REQUIRED;
  return isRecord(body) && textOf(body.error) === WHITEBOARD_TEACHER_SESSION_REQUIRED;
}

function sessionOf(reply: unknown, deviceId: string): WhiteboardSession | null {
  if (!isRecord(reply)) return null;
  const { grantToken, grant, school } = reply;
  if (typeof grantToken !== 'string' || !grantToken) return null;
  if (!isRecord(grant) || textOf(grant.deviceId) !== deviceId || grant.id === undefined) return null;
  if (!isRecord(school) || !textOf(school.neisSchoolCode)) return null;
  return {
    grantToken,
    grant: { ...grant, id: String(grant.id), deviceId },
    school: { ...school, neisSchoolCode: textOf(school.neisSchoolCode) },
  };
}

export class WhiteboardDeviceService {
  private generation = 0;
  private tail: Promise<unknown> = Promise.resolve();

  constructor(private readonly deps: WhiteboardDeps) {}

  // Each queued operation starts once the previous one has settled, whichever way.
  private queue<T>(operation: () => Promise<T>): Promise<T> {
    const run = this.tail.then(operation, operation);
    this.tail = run.catch(() => undefined);
    return run;
  }

  private async removeSession(): Promise<void> {
    this.generation += 1;
    await this.deps.storage.removeItem(WHITEBOARD_SESSION_KEY);
  }

  enroll(code: string, displayName: string): Promise<WhiteboardSession> {
    const normalized = normalizeWhiteboardApprovalCode(code);
    const name = String(displayName ?? '').trim();
    if (normalized.length !== 8 || !name) return Promise.reject(failure(WHITEBOARD_ERRORS.invalidEnrollment));
    this.generation += 1;
    const mine = this.generation;
    return this.queue(async () => {
      if (mine !== this.generation) throw failure(WHITEBOARD_ERRORS.superseded);
      const deviceId = this.deps.deviceId();
      const reply = await this.deps.license.request({
        url: '/whiteboard/enroll',
        method: 'POST',
        data: { code: normalized, deviceId, displayName: name },
      });
      const session = sessionOf(reply.data, deviceId);
      if (!session) throw failure(WHITEBOARD_ERRORS.invalidSession);
      if (mine !== this.generation) throw failure(WHITEBOARD_ERRORS.superseded);
      if (!(await this.deps.storage.setItem(WHITEBOARD_SESSION_KEY, session))) {
        throw failure(WHITEBOARD_ERRORS.storageFailed);
      }
      return session;
    });
  }

  private deviceHeaders(session: WhiteboardSession): HeaderMap {
    return { Authorization: `Bearer ${session.grantToken}`, 'X-Device-ID': session.grant.deviceId };
  }

  loadValidSession(): Promise<WhiteboardSession | null> {
    return this.queue(async () => {
      const stored = await this.deps.storage.getItem<WhiteboardSession>(WHITEBOARD_SESSION_KEY);
      const token = isRecord(stored) ? textOf(stored.grantToken) : '';
      const storedDevice = isRecord(stored) && isRecord(stored.grant) ? textOf(stored.grant.deviceId) : '';
      if (!stored || !token || !storedDevice) return null;
      if (storedDevice !== this.deps.deviceId()) {
        await this.removeSession();
        return null;
      }
      const mine = this.generation;
      let reply: unknown;
      try {
        reply = (
          await this.deps.license.request({
            url: '/whiteboard/session',
            method: 'GET',
            headers: { ...this.deviceHeaders(stored), 'X-Whiteboard-Session-Contract': WHITEBOARD_SESSION_CONTRACT },
            // The grant is not the teacher's sign-in: a 401 here must not refresh or end a teacher's tokens.
            whiteboardGrantAuthenticated: true,
          })
        ).data;
      } catch (error) {
        const status = statusOf(error);
        if (status === 401 || status === 403) {
          await this.removeSession();
          return null;
        }
        throw error;
      }
      const grant = isRecord(reply) && isRecord(reply.grant) ? reply.grant : null;
      if (
        !isRecord(reply) ||
        reply.valid !== true ||
        !grant ||
        textOf(grant.deviceId) !== storedDevice ||
        String(grant.id) !== String(stored.grant.id)
      ) {
        await this.removeSession();
        return null;
      }
      const school = isRecord(reply.school) ? reply.school : stored.school;
      const session: WhiteboardSession = {
        grantToken: stored.grantToken,
        grant: { ...grant, id: String(grant.id), deviceId: storedDevice },
        school: { ...school, neisSchoolCode: textOf(school.neisSchoolCode) || stored.school.neisSchoolCode },
      };
      // A clearing or enrolment that came meanwhile decides what is stored.
      if (mine === this.generation) await this.deps.storage.setItem(WHITEBOARD_SESSION_KEY, session);
      return session;
    });
  }

  async listRooms(session: WhiteboardSession): Promise<unknown[]> {
    const reply = await this.deps.api.request<{ data?: { rooms?: unknown } }>({
      url: '/proxy/whiteboard/rooms',
      method: 'GET',
      headers: { ...this.deviceHeaders(session), 'X-Whiteboard-Role': 'teacher_console' },
      whiteboardGrantAuthenticated: true,
    });
    const rooms = reply.data?.data?.rooms;
    return Array.isArray(rooms) ? rooms : [];
  }

  clearSession(): Promise<void> {
    this.generation += 1;
    return this.queue(() => this.removeSession());
  }

  // ---- teacher side

  private teacherHeaders(accessToken?: string | null): HeaderMap | undefined {
    return accessToken ? { Authorization: `Bearer ${accessToken}` } : undefined;
  }

  async issueApprovalCode(accessToken?: string | null): Promise<unknown> {
    const reply = await this.deps.license.request({
      url: '/whiteboard/approval-codes',
      method: 'POST',
      data: {},
      headers: this.teacherHeaders(accessToken),
    });
    return reply.data;
  }

  async listDevices(accessToken?: string | null): Promise<WhiteboardGrant[]> {
    const reply = await this.deps.license.request<{ devices?: unknown }>({
      url: '/whiteboard/devices',
      method: 'GET',
      headers: this.teacherHeaders(accessToken),
    });
    const devices = reply.data?.devices;
    return Array.isArray(devices) ? (devices.filter(isRecord) as WhiteboardGrant[]) : [];
  }

  async revokeDevice(grantId: string, accessToken?: string | null): Promise<void> {
    await this.deps.license.request({
      url: `/whiteboard/devices/${encodeURIComponent(grantId)}`,
      method: 'DELETE',
      headers: this.teacherHeaders(accessToken),
    });
  }

  /** Of the device's grants, the newest that is neither revoked nor expired. */
  async findActiveGrantByDevice(deviceId: string, accessToken?: string | null): Promise<WhiteboardGrant | null> {
    const wanted = String(deviceId ?? '').trim();
    if (!wanted) return null;
    const now = this.deps.now();
    const time = (value: unknown) =>
      typeof value === 'string' || typeof value === 'number' ? Date.parse(String(value)) : NaN;
    let best: WhiteboardGrant | null = null;
    for (const grant of await this.listDevices(accessToken)) {
      if (textOf(grant.deviceId) !== wanted || grant.revokedAt) continue;
      if (!(time(grant.expiresAt) > now)) continue;
      if (!best || time(grant.createdAt) > time(best.createdAt)) best = grant;
    }
    return best;
  }

  async activateTeacherSessionForDevice(
    deviceId: string,
    { forceTakeover = false }: { forceTakeover?: boolean } = {},
    accessToken?: string | null,
  ): Promise<TeacherSessionResult> {
    const grant = await this.findActiveGrantByDevice(deviceId, accessToken);
    if (!grant) return { status: 'device_not_found', grantId: null };
    const grantId = String(grant.id);
    try {
      await this.deps.license.request({
        url: `/whiteboard/devices/${encodeURIComponent(grantId)}/teacher-session`,
        method: 'POST',
        data: { forceTakeover },
        headers: this.teacherHeaders(accessToken),
      });
      return { status: 'activated', grantId };
    } catch (error) {
      return { status: this.refusal(error, grant), grantId };
    }
  }

  async endTeacherSessionForDevice(deviceId: string, accessToken?: string | null): Promise<TeacherSessionResult> {
    const grant = await this.findActiveGrantByDevice(deviceId, accessToken);
    if (!grant) return { status: 'device_not_found', grantId: null };
    const grantId = String(grant.id);
    if ('activeTeacherUserId' in grant && !grant.activeTeacherUserId) return { status: 'inactive', grantId };
    try {
      await this.deps.license.request({
        url: `/whiteboard/devices/${encodeURIComponent(grantId)}/teacher-session`,
        method: 'DELETE',
        headers: this.teacherHeaders(accessToken),
      });
      return { status: 'ended', grantId };
    } catch (error) {
      return { status: this.refusal(error, grant), grantId };
    }
  }

  // 409 is a conflict; 404 or 405 means a service without teacher sessions only when the grant never named one.
  private refusal(error: unknown, grant: WhiteboardGrant): 'conflict' | 'unsupported' {
    const status = statusOf(error);
    if (status === 409) return 'conflict';
    if ((status === 404 || status === 405) && !('activeTeacherUserId' in grant)) return 'unsupported';
    throw error;
  }
}
