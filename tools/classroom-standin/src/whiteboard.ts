// Classroom whiteboards: a teacher issues a one-use approval code, a whiteboard enrols with it and holds a device
// grant (a bearer token kept only as its hash here), validates that grant, and lists the school's rooms once a
// teacher has taken it over for a lesson (the teacher session). Teachers list, take over, release and revoke the
// whiteboards of their own school.
import { createHash, randomBytes, randomInt, randomUUID } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import type { Accounts, TeacherRow } from './accounts.js';
import { AttemptBudget } from './attemptBudget.js';
import type { Clock } from './clock.js';
import type { Db } from './db.js';
import { header, HttpFailure } from './httpUtil.js';
import type { OpenRoom } from './preclass.js';
import { bearerOf } from './tokens.js';
import { text, type Json } from './values.js';

export const WHITEBOARD_SCHEMA = `
CREATE TABLE IF NOT EXISTS whiteboard_approval_codes (
  code TEXT PRIMARY KEY, school_id INTEGER NOT NULL, teacher_id INTEGER NOT NULL, expires_at INTEGER NOT NULL,
  used_at INTEGER);
CREATE TABLE IF NOT EXISTS whiteboard_grants (
  id TEXT PRIMARY KEY, device_id TEXT NOT NULL, display_name TEXT NOT NULL, school_id INTEGER NOT NULL,
  issued_by_teacher_id INTEGER NOT NULL, token_hash TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, revoked_at INTEGER, active_teacher_user_id TEXT);
`;

export const APPROVAL_CODE_LIFETIME_MS = 10 * 60 * 1000;
export const GRANT_LIFETIME_MS = 365 * 24 * 60 * 60 * 1000;
export const SESSION_CONTRACT = 'persistent-device-v1';
export const TEACHER_SESSION_REQUIRED = 'whiteboard_teacher_session_required';
const DISPLAY_NAME_MAX = 100;

// Refusals answer {success: false, error: code}, as the whiteboard client reads them.
export class WhiteboardFailure extends HttpFailure {
  constructor(status: number, error: string, headers: Record<string, string> = {}) {
    super(status, 'WHITEBOARD', error, headers);
  }
}

// Wrong approval codes one address may send in a minute: eight digits fall to anyone allowed to guess fast.
export const APPROVAL_FAILURES_PER_ADDRESS = 10;
const APPROVAL_WINDOW_MS = 60_000;

export const whiteboardFailureBody = (failure: WhiteboardFailure) => ({ success: false, error: failure.message });

interface GrantRow {
  id: string;
  device_id: string;
  display_name: string;
  school_id: number;
  issued_by_teacher_id: number;
  token_hash: string;
  created_at: number;
  expires_at: number;
  revoked_at: number | null;
  active_teacher_user_id: string | null;
}

interface SchoolRow {
  id: number;
  name: string;
  neis_office_code: string;
  neis_school_code: string;
}

const hashOf = (token: string) => createHash('sha256').update(token).digest('hex');
const iso = (ms: number | null) => (ms === null ? null : new Date(ms).toISOString());

const grantJson = (row: GrantRow): Json => ({
  id: row.id,
  deviceId: row.device_id,
  displayName: row.display_name,
  issuedByTeacherId: row.issued_by_teacher_id,
  createdAt: iso(row.created_at),
  expiresAt: iso(row.expires_at),
  revokedAt: iso(row.revoked_at),
  // Always present: empty while no teacher holds the whiteboard.
  activeTeacherUserId: row.active_teacher_user_id ?? '',
});

const schoolJson = (row: SchoolRow): Json => ({
  id: row.id,
  name: row.name,
  neisOfficeCode: row.neis_office_code,
  neisSchoolCode: row.neis_school_code,
});

export class Whiteboards {
  private readonly wrongCodes = new AttemptBudget(() => this.clock.now(), APPROVAL_WINDOW_MS, {
    address: APPROVAL_FAILURES_PER_ADDRESS,
  });

  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly accounts: Accounts,
    private readonly openRooms: () => OpenRoom[],
  ) {
    db.exec(WHITEBOARD_SCHEMA);
  }

  private teacher(request: IncomingMessage): TeacherRow & { school_id: number } {
    const teacher = this.accounts.teacherOf(request);
    if (!teacher) throw new WhiteboardFailure(401, 'unauthorized');
    if (teacher.school_id === null) throw new WhiteboardFailure(403, 'school_required');
    return teacher as TeacherRow & { school_id: number };
  }

  private school(id: number): SchoolRow {
    const row = this.db.prepare('SELECT * FROM schools WHERE id = ?').get(id) as SchoolRow | undefined;
    if (!row) throw new WhiteboardFailure(404, 'school_not_found');
    return row;
  }

  private live(row: GrantRow | undefined): row is GrantRow {
    return !!row && row.revoked_at === null && row.expires_at > this.clock.now();
  }

  issueApprovalCode(request: IncomingMessage): { status: number; body: Json } {
    const teacher = this.teacher(request);
    const now = this.clock.now();
    let code: string;
    do code = String(randomInt(0, 100_000_000)).padStart(8, '0');
    while (this.db.prepare('SELECT 1 FROM whiteboard_approval_codes WHERE code = ?').get(code));
    const expiresAt = now + APPROVAL_CODE_LIFETIME_MS;
    this.db
      .prepare('INSERT INTO whiteboard_approval_codes (code, school_id, teacher_id, expires_at) VALUES (?, ?, ?, ?)')
      .run(code, teacher.school_id, teacher.id, expiresAt);
    return { status: 201, body: { success: true, code, expiresAt: iso(expiresAt) } };
  }

  enroll(body: Json, address = ''): { status: number; body: Json } {
    const scopes = [{ kind: 'address', key: address }];
    const waitMs = this.wrongCodes.waitFor(scopes);
    if (waitMs > 0) {
      throw new WhiteboardFailure(429, 'too_many_attempts', { 'Retry-After': String(Math.ceil(waitMs / 1000)) });
    }
    const code = text(body.code);
    const deviceId = text(body.deviceId);
    const displayName = text(body.displayName);
    if (!/^\d{8}$/.test(code) || !deviceId || !displayName || displayName.length > DISPLAY_NAME_MAX) {
      throw new WhiteboardFailure(400, 'invalid_whiteboard_enrollment');
    }
    const now = this.clock.now();
    const approval = this.db.prepare('SELECT * FROM whiteboard_approval_codes WHERE code = ?').get(code) as
      { school_id: number; teacher_id: number; expires_at: number; used_at: number | null } | undefined;
    if (!approval || approval.used_at !== null || approval.expires_at <= now) {
      this.wrongCodes.failed(scopes);
      throw new WhiteboardFailure(400, 'invalid_approval_code');
    }
    const token = `wbg_${randomBytes(32).toString('base64url')}`;
    const id = randomUUID();
    this.db.transaction(() => {
      this.db.prepare('UPDATE whiteboard_approval_codes SET used_at = ? WHERE code = ?').run(now, code);
      // A device enrols once per school: an older grant of the same device ends with the new one.
      this.db
        .prepare(
          'UPDATE whiteboard_grants SET revoked_at = ? WHERE device_id = ? AND school_id = ? AND revoked_at IS NULL',
        )
        .run(now, deviceId, approval.school_id);
      this.db
        .prepare(
          `INSERT INTO whiteboard_grants (id, device_id, display_name, school_id, issued_by_teacher_id, token_hash,
             created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
        )
        .run(
          id,
          deviceId,
          displayName,
          approval.school_id,
          approval.teacher_id,
          hashOf(token),
          now,
          now + GRANT_LIFETIME_MS,
        );
    })();
    const grant = this.db.prepare('SELECT * FROM whiteboard_grants WHERE id = ?').get(id) as GrantRow;
    return {
      status: 201,
      body: {
        success: true,
        grantToken: token,
        grant: grantJson(grant),
        school: schoolJson(this.school(grant.school_id)),
      },
    };
  }

  // The caller's own live grant: its token and the device id it was issued to.
  private deviceGrant(request: IncomingMessage): GrantRow {
    const token = bearerOf(request.headers.authorization);
    const row = token
      ? (this.db.prepare('SELECT * FROM whiteboard_grants WHERE token_hash = ?').get(hashOf(token)) as
          GrantRow | undefined)
      : undefined;
    if (!this.live(row) || row.device_id !== header(request, 'X-Device-ID')) {
      throw new WhiteboardFailure(401, 'invalid_whiteboard_grant');
    }
    return row;
  }

  session(request: IncomingMessage): Json {
    if (header(request, 'X-Whiteboard-Session-Contract') !== SESSION_CONTRACT) {
      throw new WhiteboardFailure(400, 'unsupported_session_contract');
    }
    const grant = this.deviceGrant(request);
    return { success: true, valid: true, grant: grantJson(grant), school: schoolJson(this.school(grant.school_id)) };
  }

  rooms(request: IncomingMessage): Json {
    const grant = this.deviceGrant(request);
    if (!grant.active_teacher_user_id) throw new WhiteboardFailure(403, TEACHER_SESSION_REQUIRED);
    const school = this.school(grant.school_id);
    const rooms = this.openRooms()
      .filter((room) => room.schoolCode === school.neis_school_code)
      .map((room) => ({
        roomNumber: room.roomNumber,
        roomCode: room.roomCode,
        hostName: room.hostName,
        clientCount: room.clientCount,
      }));
    return { success: true, data: { rooms } };
  }

  devices(request: IncomingMessage): Json {
    const teacher = this.teacher(request);
    const rows = this.db
      .prepare('SELECT * FROM whiteboard_grants WHERE school_id = ? ORDER BY created_at, id')
      .all(teacher.school_id) as GrantRow[];
    return { success: true, devices: rows.map(grantJson) };
  }

  private schoolGrant(teacher: { school_id: number }, id: string): GrantRow {
    const row = this.db
      .prepare('SELECT * FROM whiteboard_grants WHERE id = ? AND school_id = ?')
      .get(id, teacher.school_id) as GrantRow | undefined;
    if (!row) throw new WhiteboardFailure(404, 'device_not_found');
    return row;
  }

  revoke(request: IncomingMessage, id: string): Json {
    const teacher = this.teacher(request);
    const row = this.schoolGrant(teacher, id);
    if (row.revoked_at !== null) throw new WhiteboardFailure(409, 'device_already_revoked');
    this.db
      .prepare('UPDATE whiteboard_grants SET revoked_at = ?, active_teacher_user_id = NULL WHERE id = ?')
      .run(this.clock.now(), row.id);
    return { success: true };
  }

  // Another teacher's session is taken over only when asked to.
  activate(request: IncomingMessage, id: string, body: Json): Json {
    const teacher = this.teacher(request);
    const row = this.schoolGrant(teacher, id);
    if (!this.live(row)) throw new WhiteboardFailure(404, 'device_not_found');
    const own = String(teacher.id);
    if (row.active_teacher_user_id && row.active_teacher_user_id !== own && body.forceTakeover !== true) {
      throw new WhiteboardFailure(409, 'whiteboard_teacher_session_conflict');
    }
    this.db.prepare('UPDATE whiteboard_grants SET active_teacher_user_id = ? WHERE id = ?').run(own, row.id);
    return { success: true, grantId: row.id, activeTeacherUserId: own };
  }

  end(request: IncomingMessage, id: string): Json {
    const teacher = this.teacher(request);
    const row = this.schoolGrant(teacher, id);
    if (row.active_teacher_user_id && row.active_teacher_user_id !== String(teacher.id)) {
      throw new WhiteboardFailure(409, 'whiteboard_teacher_session_conflict');
    }
    this.db.prepare('UPDATE whiteboard_grants SET active_teacher_user_id = NULL WHERE id = ?').run(row.id);
    return { success: true, grantId: row.id };
  }

  // Every grant as stored, without token hashes (tests).
  all(): Json[] {
    return (this.db.prepare('SELECT * FROM whiteboard_grants ORDER BY created_at, id').all() as GrantRow[]).map(
      grantJson,
    );
  }
}
