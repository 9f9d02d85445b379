// `ActiveLoginService`: the active-login lease of the signed-in teacher or student. The service lets one device use
// an account at a time; the lease is renewed every 30 s, reclaimed once when the service reports it lost, and a
// reclaim the service refuses signs the user out ("auth-logout" {reason "account_in_use"}, which the
// authentication provider acts on). The lease never blocks sign-out: a failed release is left to expire on the
// service. Page thread only; every step after a wait checks that its lease is still the current one.
import { appEventBus } from '../bridge/appEventBus';
import { apiPost } from '../http/api';
import type { HeaderMap } from '../http/client';
import { realTimers, type Timers } from '../http/timers';
import { monitoringLogger, type MonitoringEventInput } from '../monitoring/monitoringLogger';
import { getDeviceId } from '../storage/deviceId';
import { ACTIVE_LOGIN_LOST, isAccountInUseError, serviceCodeOf, toActiveLoginError } from './errors';

export const RENEWAL_INTERVAL_MS = 30_000;
const TAG = '[ActiveLogin]';

type LeaseKind = 'teacher' | 'student';

export interface ActiveLoginLease {
  kind: LeaseKind;
  deviceId: string | null;
  leaseId: string;
  activeLoginId: string | null;
}

export interface ActiveLoginDeps {
  timers: Timers;
  post(instance: 'api' | 'license', path: string, body: unknown, headers: HeaderMap): Promise<unknown>;
  deviceId(): string | null;
  emit(name: string, detail: unknown): void;
  record(event: MonitoringEventInput): void;
  warn(...args: unknown[]): void;
}

const CALLS = {
  teacher: {
    instance: 'api',
    renew: '/license/user/session/heartbeat',
    reclaim: '/license/user/session/claim',
    release: '/license/user/session/release',
  },
  student: {
    instance: 'license',
    renew: '/student/session/heartbeat',
    reclaim: '/student/session/claim',
    release: '/student/session/release',
  },
} as const;

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

// A member of a {success, data} reply, from data first, else from the top level.
function replyField(reply: unknown, name: string): string | null {
  const top = typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>) : {};
  const data = typeof top.data === 'object' && top.data !== null ? (top.data as Record<string, unknown>) : {};
  return text(data[name]) ?? text(top[name]);
}

export class ActiveLoginService {
  private lease: ActiveLoginLease | null = null;
  private timer: unknown = null;
  private renewing: ActiveLoginLease | null = null;

  constructor(private readonly deps: ActiveLoginDeps) {}

  getSession(): ActiveLoginLease | null {
    return this.lease ? { ...this.lease } : null;
  }

  activateTeacher(leaseId: string | null | undefined): void {
    if (!leaseId) return;
    if (this.lease?.kind === 'student') void this.release();
    this.start({ kind: 'teacher', deviceId: this.deps.deviceId(), leaseId, activeLoginId: null });
  }

  activateStudent(
    activeLoginId: string | null | undefined,
    leaseId: string | null | undefined,
    deviceId?: string | null,
  ): void {
    if (!activeLoginId || !leaseId) return;
    const current = this.lease;
    // Another student's lease, or a teacher's, is given back; the same student's lease is simply replaced.
    if (current && (current.kind !== 'student' || current.activeLoginId !== activeLoginId)) void this.release();
    this.start({ kind: 'student', deviceId: deviceId ?? this.deps.deviceId(), leaseId, activeLoginId });
  }

  // Forgets the lease first, then tells the service; a failure is left to the lease's expiry.
  async release(options: { accessToken?: string | null } = {}): Promise<void> {
    const lease = this.lease;
    this.forget();
    if (!lease) return;
    const calls = CALLS[lease.kind];
    const headers = this.headersOf(lease);
    if (lease.kind === 'teacher' && options.accessToken) headers.Authorization = `Bearer ${options.accessToken}`;
    try {
      await this.deps.post(calls.instance, calls.release, this.bodyOf(lease), headers);
    } catch (error) {
      this.deps.warn(`${TAG} Release failed; lease will expire by TTL`, error);
    }
  }

  // Forgets the lease without telling the service.
  clear(): void {
    this.forget();
  }

  private start(lease: ActiveLoginLease): void {
    this.stopTimer();
    this.lease = lease;
    this.schedule();
  }

  private forget(): void {
    this.stopTimer();
    this.lease = null;
    this.renewing = null;
  }

  private stopTimer(): void {
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    this.timer = this.deps.timers.setTimeout(() => {
      this.schedule();
      void this.renew();
    }, RENEWAL_INTERVAL_MS);
  }

  private bodyOf(lease: ActiveLoginLease) {
    return { deviceId: lease.deviceId, leaseId: lease.leaseId, activeLoginId: lease.activeLoginId };
  }

  private headersOf(lease: ActiveLoginLease): HeaderMap {
    return lease.deviceId ? { 'X-Device-ID': lease.deviceId } : {};
  }

  private async renew(): Promise<void> {
    const lease = this.lease;
    if (!lease || this.renewing) return;
    this.renewing = lease;
    try {
      const calls = CALLS[lease.kind];
      await this.deps.post(calls.instance, calls.renew, this.bodyOf(lease), this.headersOf(lease));
    } catch (error) {
      if (serviceCodeOf(error) === ACTIVE_LOGIN_LOST && this.lease === lease) await this.reclaim(lease);
    } finally {
      if (this.renewing === lease) this.renewing = null;
    }
  }

  private async reclaim(lease: ActiveLoginLease): Promise<void> {
    const calls = CALLS[lease.kind];
    let reply: unknown;
    try {
      reply = await this.deps.post(calls.instance, calls.reclaim, this.bodyOf(lease), this.headersOf(lease));
    } catch (error) {
      if (this.lease === lease && isAccountInUseError(toActiveLoginError(error))) this.forceLogout(lease);
      return;
    }
    if (this.lease !== lease) return;
    const leaseId = replyField(reply, 'activeLoginLeaseId');
    if (!leaseId) {
      this.forceLogout(lease);
      return;
    }
    this.lease = { ...lease, leaseId, activeLoginId: replyField(reply, 'activeLoginId') ?? lease.activeLoginId };
  }

  private forceLogout(lease: ActiveLoginLease): void {
    this.deps.record({
      module: 'auth',
      eventCode: 'AUTH_ACCOUNT_IN_USE',
      message: 'Active login lease lost: reclaim denied, forcing logout',
      context: {
        handled: true,
        tags: { failure_reason: 'lease_lost_reclaim_denied' },
        extra: { kind: lease.kind, hasDeviceId: !!lease.deviceId, hasActiveLoginId: !!lease.activeLoginId },
      },
    });
    this.forget();
    this.deps.emit('auth-logout', { reason: 'account_in_use' });
  }
}

function currentDeviceId(): string | null {
  try {
    return getDeviceId();
  } catch {
    return null;
  }
}

export const pageActiveLoginDeps = (): ActiveLoginDeps => ({
  timers: realTimers,
  post: (instance, path, body, headers) => apiPost(instance, path, body, headers),
  deviceId: currentDeviceId,
  emit: (name, detail) => appEventBus.emit(name, detail),
  record: (event) => void monitoringLogger.log('warn', event),
  warn: (...args) => console.warn(...args),
});

let pageService: ActiveLoginService | null = null;

// The page's one lease holder, made on first use.
export function getActiveLoginService(): ActiveLoginService {
  pageService ??= new ActiveLoginService(pageActiveLoginDeps());
  return pageService;
}

export class TeacherLeaseMissingError extends Error {
  constructor() {
    super('Teacher active-login claim returned no lease');
  }
}

// The teacher's claim after a sign-in that did not bring a lease (restores, the MFA check): the reply's
// activeLoginLeaseId is the lease.
export async function claimTeacherLease(accessToken: string, deviceId: string | null = currentDeviceId()) {
  const headers: HeaderMap = { Authorization: `Bearer ${accessToken}` };
  if (deviceId) headers['X-Device-ID'] = deviceId;
  let reply: unknown;
  try {
    reply = await apiPost('api', CALLS.teacher.reclaim, { deviceId }, headers);
  } catch (error) {
    throw toActiveLoginError(error);
  }
  const leaseId = replyField(reply, 'activeLoginLeaseId');
  if (!leaseId) throw new TeacherLeaseMissingError();
  return leaseId;
}
