// Adds the students who join the host's class to the school's roster: once the school's scope is known, each
// student with a full, non-zero grade, class and number of the own school is looked up in the class roster (read
// once per class and room) and created when missing. Each student is tried once per room.
import { isHttpError } from '../../../services/http/client';
import type { MonitoringEventInput } from '../../../services/monitoring/monitoringLogger';
import type { Profile } from './pickerModel';

export const ROSTER_PATHS = { scope: '/school/scope', students: '/students' } as const;
export const ROSTER_EVENT = 'CLASS_JOIN_ROSTER_REGISTER_FAILED';
export const ROSTER_LIST_LIMIT = 500;
export const NOT_DEPLOYED = 'endpoint not available (backend not deployed?)';
const ERROR_TEXT_MAX = 300;

export interface RosterCandidate {
  name: string;
  current_grade: string;
  current_class: string;
  current_number: string;
  school_code: string;
}

export interface RosterReply {
  success: boolean;
  data?: unknown;
  error?: string;
  status?: number;
  [key: string]: unknown;
}

export interface RosterHttp {
  get(path: string, params: Record<string, unknown>): Promise<unknown>;
  post(path: string, body: unknown): Promise<unknown>;
}

export interface RosterDeps {
  http: RosterHttp;
  record(event: MonitoringEventInput): void;
  log: Pick<Console, 'warn'>;
}

const HTML_START = /^\s*(<!doctype|<!DOCTYPE|<html|<HTML)/;
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A reply as these calls read it: HTML pages mean the endpoint is missing; failures keep their body or text. */
export async function normalisedCall(call: () => Promise<unknown>): Promise<RosterReply> {
  try {
    const data = await call();
    if (typeof data === 'string' && HTML_START.test(data)) return { success: false, error: NOT_DEPLOYED };
    if (isRecord(data)) return { ...data, success: data.success !== false };
    return { success: true, data };
  } catch (error) {
    const response = isHttpError(error) ? error.response : undefined;
    const body = response?.data;
    const status = response?.status;
    if (typeof body === 'string' && HTML_START.test(body)) return { success: false, error: NOT_DEPLOYED, status };
    if (isRecord(body)) return { ...body, success: false, status };
    if (typeof body === 'string' && body.trim())
      return { success: false, error: body.slice(0, ERROR_TEXT_MAX), status };
    const message = error instanceof Error && error.message ? error.message : 'unknown';
    return { success: false, error: message, status, failed: true };
  }
}

const textOf = (value: unknown) =>
  typeof value === 'string' ? value.trim() : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';

/** The candidate of a joined student, or null when a field is missing, zero or of another school. */
export function candidateOf(profile: Profile | undefined, ownCode: string | null): RosterCandidate | null {
  if (profile?.type !== 'student') return null;
  const candidate = {
    name: textOf(profile.userName),
    current_grade: textOf(profile.studentGrade),
    current_class: textOf(profile.studentClass),
    current_number: textOf(profile.studentNumber),
    school_code: textOf(profile.schoolCode),
  };
  if (Object.values(candidate).some((value) => !value)) return null;
  if ([candidate.current_grade, candidate.current_class, candidate.current_number].includes('0')) return null;
  if (ownCode && candidate.school_code !== ownCode) return null;
  return candidate;
}

const keyOf = (c: RosterCandidate) =>
  [c.school_code, c.current_grade, c.current_class, c.current_number, c.name].join('\n');

export function createRosterCalls(deps: RosterDeps) {
  const fail = (message: string, reason: string) =>
    deps.record({
      module: 'roster',
      eventCode: ROSTER_EVENT,
      message,
      context: { handled: true, tags: { reason } },
    });
  return {
    scope: () => normalisedCall(() => deps.http.get(ROSTER_PATHS.scope, {})),
    list: (grade: string, cls: string) =>
      normalisedCall(() =>
        deps.http.get(ROSTER_PATHS.students, { grade, class: cls, status: 'active', limit: ROSTER_LIST_LIMIT }),
      ),
    async create(candidate: RosterCandidate): Promise<RosterReply> {
      if (!/^\d+$/.test(candidate.current_number) || Number(candidate.current_number) <= 0) {
        fail('Roster auto-register skipped: seat number is not a positive integer', 'invalid_seat_number');
        return { success: false, error: 'invalid_seat_number' };
      }
      const reply = await normalisedCall(() => deps.http.post(ROSTER_PATHS.students, candidate));
      if (reply.success) return reply;
      const requestFailed = reply.status !== undefined || reply.failed === true;
      if (!requestFailed) {
        fail('Roster auto-register rejected by server', reply.error || 'unknown_error');
      } else if (reply.error !== 'school_mismatch') {
        const reason = reply.error || (reply.status ? `http_${reply.status}` : 'request_failed');
        fail('Roster auto-register request failed', reason);
      }
      return reply;
    },
  };
}

type Entry = { number: string; name: string };

function entriesOf(reply: RosterReply): Entry[] {
  if (!reply.success) return [];
  const data = reply.data;
  const list = Array.isArray(data) ? data : isRecord(data) && Array.isArray(data.students) ? data.students : [];
  return list.filter(isRecord).map((entry) => ({
    number: textOf(entry.current_number ?? entry.number ?? entry.studentNumber),
    name: textOf(entry.name ?? entry.userName),
  }));
}

/** The host's registration for one page; `update` is called with each room snapshot while it is enabled. */
export function createRosterRegistration(deps: RosterDeps) {
  const calls = createRosterCalls(deps);
  let roomId: number | null = null;
  let scope: Promise<{ supported: boolean; ownCode: string | null }> | null = null;
  let tried = new Set<string>();
  let rosters = new Map<string, Promise<Entry[]>>();
  let queue: Promise<unknown> = Promise.resolve();

  const loadScope = async () => {
    const reply = await calls.scope();
    if (!reply.success || !isRecord(reply.data)) return { supported: false, ownCode: null };
    return { supported: true, ownCode: textOf(reply.data.neis_school_code) || null };
  };

  const rosterOf = (grade: string, cls: string) => {
    const key = `${grade}\n${cls}`;
    let roster = rosters.get(key);
    if (!roster) {
      roster = calls.list(grade, cls).then(entriesOf, () => []);
      rosters.set(key, roster);
    }
    return roster;
  };

  async function register(candidate: RosterCandidate): Promise<void> {
    const entries = await rosterOf(candidate.current_grade, candidate.current_class);
    if (entries.some((e) => e.number === candidate.current_number && e.name === candidate.name)) return;
    try {
      await calls.create(candidate);
    } catch (error) {
      deps.log.warn('[roster] createStudent threw', error);
    }
  }

  return {
    /** Forgets what was tried when the room changes; only rooms above 0 register. */
    update(nextRoomId: number | null, clients: Record<string, Profile> | undefined): Promise<unknown> {
      if (nextRoomId !== roomId) {
        roomId = nextRoomId;
        tried = new Set();
        rosters = new Map();
        scope = null;
      }
      if (roomId === null || !(roomId > 0)) return queue;
      const room = roomId;
      scope ??= loadScope();
      const currentScope = scope;
      const profiles = Object.values(clients ?? {});
      queue = queue
        .then(async () => {
          const { supported, ownCode } = await currentScope;
          if (!supported || room !== roomId) return;
          for (const profile of profiles) {
            const candidate = candidateOf(profile, ownCode);
            if (!candidate || tried.has(keyOf(candidate))) continue;
            tried.add(keyOf(candidate));
            await register(candidate);
          }
        })
        .catch((error) => deps.log.warn('[roster] registration failed', error));
      return queue;
    },
  };
}
