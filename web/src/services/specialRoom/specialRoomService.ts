// The special-room calls on the service's license base: resolving a PIN, signing in a room's machine, the PIN check
// before its sign-out, and the teacher's target list and account creation. Failures are SpecialRoomLoginError or
// SpecialRoomCreateError with the service's code; the PIN is never logged or kept.
import { apiGet, apiPost } from '../http/api';
import { getDeviceId } from '../storage/deviceId';
import {
  answerErrorCode,
  SpecialRoomCreateError,
  SpecialRoomLoginError,
  specialRoomErrorCode,
  UNKNOWN_CODE,
} from './errors';
import { isValidPin, normalizePin } from './pin';
import { normalizeTarget, normalizeTargets, type SpecialRoomTarget } from './targets';

export interface LicenseHttp {
  get<T = unknown>(path: string, params?: Record<string, unknown>): Promise<T>;
  post<T = unknown>(path: string, body?: unknown): Promise<T>;
}

export const pageLicenseHttp: LicenseHttp = {
  get: (path, params) => apiGet('license', path, params),
  post: (path, body) => apiPost('license', path, body),
};

export type ResolveResult = Record<string, unknown> & { type: 'demo_access' | 'special_room' | string };

export interface SpecialRoomLogin {
  userName?: string;
  schoolName?: string;
  accountId?: string | number;
  specialRoomAccountId?: string | number;
  roomName?: string;
  schoolCode?: string;
  sessionKey?: string;
  deviceId?: string;
  [key: string]: unknown;
}

interface Answer {
  success?: unknown;
  data?: unknown;
  type?: unknown;
  error?: unknown;
}

const record = (value: unknown): Record<string, unknown> | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

const loginFailure = (code: string | null) => new SpecialRoomLoginError(code ?? UNKNOWN_CODE);

// A request whose failure becomes a SpecialRoomLoginError with the service's code.
async function loginCall<T>(request: () => Promise<T>): Promise<T> {
  try {
    return await request();
  } catch (error) {
    throw loginFailure(specialRoomErrorCode(error));
  }
}

function validPin(pin: string): string {
  const normalized = normalizePin(pin);
  if (!isValidPin(normalized)) throw new SpecialRoomLoginError('invalid_pin_format');
  return normalized;
}

export function createSpecialRoomService(
  http: LicenseHttp = pageLicenseHttp,
  deviceId: () => string | null = getDeviceId,
) {
  return {
    async resolvePin(pin: string): Promise<ResolveResult> {
      const body = { pin: validPin(pin) };
      const answer = (await loginCall(() => http.post<Answer>('/special-room/resolve', body))) ?? {};
      const data = record(answer.data);
      if (!answer.success || !data) throw loginFailure(answerErrorCode(answer.error));
      const type = typeof answer.type === 'string' && answer.type ? answer.type : data.type;
      return { ...data, type: typeof type === 'string' ? type : '' };
    },

    async login({ pin, userName }: { pin: string; userName: string }): Promise<SpecialRoomLogin> {
      const valid = validPin(pin);
      const device = deviceId();
      if (!device) throw new SpecialRoomLoginError('device_id_required');
      const name = String(userName ?? '').trim();
      if (!name) throw new SpecialRoomLoginError('name_required');
      const body = { pin: valid, deviceId: device, userName: name };
      const answer = (await loginCall(() => http.post<Answer>('/special-room/login', body))) ?? {};
      const data = record(answer.data);
      if (!answer.success || !data) throw loginFailure(answerErrorCode(answer.error));
      return data as SpecialRoomLogin;
    },

    async verifyLogoutPin({
      pin,
      sessionKey,
      deviceId: device,
    }: {
      pin: string;
      sessionKey?: unknown;
      deviceId?: unknown;
    }): Promise<void> {
      const valid = validPin(pin);
      if (typeof sessionKey !== 'string' || !sessionKey || typeof device !== 'string' || !device) {
        throw new SpecialRoomLoginError('invalid_session');
      }
      const body = { pin: valid, sessionKey, deviceId: device };
      const answer = (await loginCall(() => http.post<Answer>('/special-room/logout/verify-pin', body))) ?? {};
      if (!answer.success) throw loginFailure(answerErrorCode(answer.error));
    },

    async getTargets({ officeCode, schoolCode }: { officeCode?: string | null; schoolCode?: string | null } = {}) {
      const office = (officeCode ?? '').trim();
      const school = (schoolCode ?? '').trim();
      const query = office && school ? { neisOfficeCode: office, neisSchoolCode: school } : undefined;
      return normalizeTargets(await http.get('/special-room-targets', query));
    },

    async create(displayName: string): Promise<{ target: SpecialRoomTarget; pin: string }> {
      let answer: Answer;
      try {
        answer =
          (await http.post<Answer>('/special-room-targets', { displayName: String(displayName ?? '').trim() })) ?? {};
      } catch (error) {
        const body = record(record(record(error)?.response)?.data);
        const code = body && typeof body.error === 'string' && body.error ? body.error : UNKNOWN_CODE;
        throw new SpecialRoomCreateError(code);
      }
      const data = record(answer.data);
      const target = normalizeTarget(data?.target);
      if (!data || typeof data.pin !== 'string' || !data.pin || !target) {
        throw new SpecialRoomCreateError('invalid_response');
      }
      return { target, pin: data.pin };
    },
  };
}

export type SpecialRoomServiceApi = ReturnType<typeof createSpecialRoomService>;

export const SpecialRoomService: SpecialRoomServiceApi = createSpecialRoomService();
