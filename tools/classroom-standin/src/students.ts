// Student sessions (students have no password: school, grade, class, number and name identify them), their
// leases, avatars, auto-login PINs and browser credentials of teachers and students. Those public facts name a
// student but prove nothing, so an existing session's key goes only to whoever shows the key or its device's lease;
// anyone else signing in by the same facts gets a session of its own, with nothing stored in it.
import { randomBytes, randomUUID } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import type { Accounts } from './accounts.js';
import { leaseData, leaseOrThrow } from './accounts.js';
import type { Clock } from './clock.js';
import type { Db } from './db.js';
import { HttpFailure, header, ok, parseMultipart } from './httpUtil.js';
import { bearerOf } from './tokens.js';
import { text as stringText, type Json } from './values.js';

const TEST_SCHOOL_CODE = /^TST\d{4,7}$/i;

interface SchoolRow {
  id: number;
  name: string;
  neis_office_code: string;
  neis_school_code: string;
  is_test: number;
  expires_at: number | null;
}

interface SessionRow {
  session_key: string;
  identity: string;
  profile: string;
  device_id: string | null;
  avatar_url: string | null;
  created_at: number;
}

interface CredentialRow {
  id: number;
  domain: string;
  username: string;
  encrypted_password: string | null;
  login_type: string | null;
  encrypted_fields: string | null;
  shared_url_id: string | null;
  encrypted_session: string | null;
  created_at: number;
  last_used_at: number;
}

// Student bodies may send grade, class, number and ids as numbers.
const text = (value: unknown): string => (typeof value === 'number' ? String(value) : stringText(value));

const activeLoginIdOf = (sessionKey: string) => `ali_${sessionKey}`;

export class Students {
  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly accounts: Accounts,
    private readonly publicUrl: () => string,
  ) {}

  // ---- sessions

  private school(body: Json): SchoolRow | null {
    const schoolId = text(body.schoolId);
    const code = text(body.neisSchoolCode);
    if (schoolId) {
      const row = this.db.prepare('SELECT * FROM schools WHERE id = ?').get(Number(schoolId)) as SchoolRow | undefined;
      if (!row) throw new HttpFailure(400, 'INVALID_SCHOOL_ID', 'Unknown school id');
      return row;
    }
    if (!code) return null;
    const row = this.db.prepare('SELECT * FROM schools WHERE neis_school_code = ?').get(code) as SchoolRow | undefined;
    if (!row && TEST_SCHOOL_CODE.test(code)) throw new HttpFailure(400, 'INVALID_SCHOOL_ID', 'Unknown test school');
    return row ?? null;
  }

  private identity(body: Json): string {
    return JSON.stringify([
      text(body.neisSchoolCode) || text(body.schoolName),
      text(body.studentGrade),
      text(body.studentClass),
      text(body.studentNumber),
      text(body.userName),
    ]);
  }

  private sessionData(row: SessionRow, lease: ReturnType<typeof leaseData> | null): Json {
    const profile = JSON.parse(row.profile) as Json;
    const hasPinOnServer = !!this.db.prepare('SELECT 1 FROM pins WHERE account = ?').get(`student:${row.session_key}`);
    return {
      ...profile,
      sessionKey: row.session_key,
      deviceId: row.device_id,
      avatarUrl: row.avatar_url,
      activeLoginId: lease?.activeLoginId ?? null,
      activeLoginLeaseId: lease?.activeLoginLeaseId ?? null,
      hasPinOnServer,
    };
  }

  private byKey(key: string): SessionRow | null {
    return (
      (this.db.prepare('SELECT * FROM student_sessions WHERE session_key = ?').get(key) as SessionRow | undefined) ??
      null
    );
  }

  private sameStudent(row: SessionRow, identity: string): boolean {
    return row.identity === identity || row.identity.startsWith(`${identity}#`);
  }

  private leasedElsewhere(identity: string, deviceId: string | null): boolean {
    const row = this.db
      .prepare(
        `SELECT 1 FROM student_sessions s JOIN leases l ON l.account = 'student:' || s.session_key
         WHERE (s.identity = ? OR substr(s.identity, 1, length(?) + 1) = ? || '#')
           AND l.expires_at > ? AND l.device_id IS NOT ?`,
      )
      .get(identity, identity, identity, this.clock.now(), deviceId);
    return row !== undefined;
  }

  // The session the request proves it holds: by its key, or by the lease its device holds for it.
  private proven(request: IncomingMessage, body: Json): SessionRow | null {
    const key = this.studentKeyOf(request, body);
    if (key) return this.byKey(key);
    const leaseId = text(body.activeLoginLeaseId) || text(body.leaseId);
    const deviceId = text(body.deviceId) || header(request, 'X-Device-ID');
    if (!leaseId || !deviceId) return null;
    const lease = this.db
      .prepare('SELECT account FROM leases WHERE lease_id = ? AND device_id = ? AND expires_at > ?')
      .get(leaseId, deviceId, this.clock.now()) as { account: string } | undefined;
    return lease?.account.startsWith('student:') ? this.byKey(lease.account.slice('student:'.length)) : null;
  }

  saveSession(request: IncomingMessage, body: Json): Json {
    const school = this.school(body);
    if (school?.is_test && school.expires_at !== null && school.expires_at <= this.clock.now()) {
      throw new HttpFailure(403, 'TEST_SCHOOL_EXPIRED', '사용 기간이 끝난 테스트 학교입니다.');
    }
    if (!text(body.userName)) throw new HttpFailure(400, 'INVALID_REQUEST', 'userName is required');
    const deviceId = text(body.deviceId) || header(request, 'X-Device-ID') || null;
    const identity = this.identity(body);
    const profile = {
      schoolName: text(body.schoolName) || '-',
      userName: text(body.userName),
      studentGrade: text(body.studentGrade) || '0',
      studentClass: text(body.studentClass) || '0',
      studentNumber: text(body.studentNumber) || '0',
      schoolId: school?.id ?? (text(body.schoolId) || null),
      neisOfficeCode: school?.neis_office_code ?? (text(body.neisOfficeCode) || null),
      neisSchoolCode: school?.neis_school_code ?? (text(body.neisSchoolCode) || null),
    };
    // A student who proves the session keeps its key and gets the new profile (and device, when given).
    const held = this.proven(request, body);
    let key: string;
    if (held && this.sameStudent(held, identity)) {
      key = held.session_key;
      this.db
        .prepare('UPDATE student_sessions SET profile = ?, device_id = coalesce(?, device_id) WHERE session_key = ?')
        .run(JSON.stringify(profile), deviceId, key);
    } else {
      // One active login per student: a live lease elsewhere refuses the claim without naming the session.
      if (body.claimActiveLogin === true && this.leasedElsewhere(identity, deviceId)) {
        throw new HttpFailure(409, 'ACCOUNT_IN_USE', '이 계정은 다른 기기에서 사용 중입니다.');
      }
      key = `ss_${randomBytes(12).toString('hex')}`;
      this.db
        .prepare(
          'INSERT INTO student_sessions (session_key, identity, profile, device_id, created_at) VALUES (?, ?, ?, ?, ?)',
        )
        .run(key, `${identity}#${randomBytes(6).toString('hex')}`, JSON.stringify(profile), deviceId, this.clock.now());
    }
    const row = this.byKey(key)!;
    let lease = null;
    if (body.claimActiveLogin === true) {
      if (!deviceId) throw new HttpFailure(400, 'INVALID_REQUEST', 'deviceId is required to claim');
      const key = row.session_key;
      lease = leaseData(leaseOrThrow(this.accounts.leases.claim(`student:${key}`, deviceId, activeLoginIdOf(key))));
    }
    return ok(this.sessionData(row, lease));
  }

  // A session made by another sign-in (a special room's): its key, identity, profile and device.
  insertSession(key: string, identity: string, profile: Json, deviceId: string): void {
    this.db
      .prepare(
        'INSERT INTO student_sessions (session_key, identity, profile, device_id, created_at) VALUES (?, ?, ?, ?, ?)',
      )
      .run(key, `${identity}#${randomBytes(6).toString('hex')}`, JSON.stringify(profile), deviceId, this.clock.now());
  }

  removeSession(key: string): void {
    this.db.prepare('DELETE FROM student_sessions WHERE session_key = ?').run(key);
    this.db.prepare('DELETE FROM leases WHERE account = ?').run(`student:${key}`);
  }

  lookup(request: IncomingMessage, body: Json): Json {
    const held = this.proven(request, body);
    const row = held && this.sameStudent(held, this.identity(body)) ? held : null;
    if (!row) throw new HttpFailure(404, 'SESSION_NOT_FOUND', 'No such student session');
    return ok(this.sessionData(row, null));
  }

  // Tests' control: whether a session exists for these public facts; never its key.
  holdsSessionFor(body: Json): boolean {
    const identity = this.identity(body);
    const rows = this.db.prepare('SELECT * FROM student_sessions').all() as SessionRow[];
    return rows.some((row) => this.sameStudent(row, identity));
  }

  getByKey(key: string): Json {
    const row = this.byKey(key);
    if (!row) throw new HttpFailure(404, 'SESSION_NOT_FOUND', 'No such student session');
    return ok(this.sessionData(row, null));
  }

  byDevice(request: IncomingMessage, deviceId: string, query: URLSearchParams): Json {
    const held = this.proven(request, { deviceId, leaseId: query.get('leaseId') ?? '' });
    return ok(held && held.device_id === deviceId ? [this.sessionData(held, null)] : []);
  }

  // The key in the path is the proof: only its holder can name it.
  deleteSession(key: string): Json {
    const removed = this.db.prepare('DELETE FROM student_sessions WHERE session_key = ?').run(key).changes > 0;
    if (!removed) throw new HttpFailure(404, 'SESSION_NOT_FOUND', 'No such student session');
    this.db.prepare('DELETE FROM leases WHERE account = ?').run(`student:${key}`);
    return ok(null);
  }

  // ---- student leases ({deviceId, leaseId, activeLoginId})

  private leaseAccount(body: Json): string {
    const activeLoginId = text(body.activeLoginId);
    const key = activeLoginId.startsWith('ali_') ? activeLoginId.slice(4) : '';
    if (!key || !this.byKey(key)) throw new HttpFailure(400, 'INVALID_REQUEST', 'Unknown activeLoginId');
    return `student:${key}`;
  }

  claim(request: IncomingMessage, body: Json): Json {
    const account = this.leaseAccount(body);
    const deviceId = text(body.deviceId) || header(request, 'X-Device-ID') || '';
    if (!deviceId) throw new HttpFailure(400, 'INVALID_REQUEST', 'deviceId is required');
    const data = leaseData(leaseOrThrow(this.accounts.leases.claim(account, deviceId, text(body.activeLoginId))));
    return ok(data, data);
  }

  heartbeat(body: Json): Json {
    return ok(leaseData(leaseOrThrow(this.accounts.leases.renew(this.leaseAccount(body), text(body.leaseId)))));
  }

  release(request: IncomingMessage, body: Json): Json {
    const deviceId = text(body.deviceId) || header(request, 'X-Device-ID');
    return ok({
      released: this.accounts.leases.release(this.leaseAccount(body), text(body.leaseId) || null, deviceId),
    });
  }

  // ---- who is asking: a teacher by access token, a student by session key

  studentKeyOf(request: IncomingMessage, body: Json = {}): string | null {
    const candidates = [
      header(request, 'X-Session-Key'),
      bearerOf(request.headers.authorization),
      text(body.sessionKey),
    ];
    return candidates.find((key) => key && this.byKey(key)) ?? null;
  }

  // The session key of a socket handshake's token, when it names a session.
  // What the pre-class services match rooms against: the session's school, grade, class and name.
  scopeOf(key: string): { schoolCode: string; grade: string; cls: string; userName: string } | null {
    const row = this.byKey(key);
    if (!row) return null;
    const profile = JSON.parse(row.profile) as Json;
    return {
      schoolCode: text(profile.neisSchoolCode),
      grade: text(profile.studentGrade),
      cls: text(profile.studentClass),
      userName: text(profile.userName),
    };
  }

  studentKeyOfToken(token: string): string | null {
    return token && this.byKey(token) ? token : null;
  }

  accountOf(request: IncomingMessage, role: 'user' | 'student', body: Json = {}): string {
    if (role === 'user') return `user:${this.accounts.requireTeacher(request).id}`;
    const key = this.studentKeyOf(request, body);
    if (!key) throw new HttpFailure(401, 'UNAUTHORIZED', 'A valid student session key is required');
    return `student:${key}`;
  }

  // ---- avatars

  private storeAvatar(request: IncomingMessage, raw: Buffer): { url: string; fields: Map<string, string> } {
    const parts = parseMultipart(raw, header(request, 'Content-Type'));
    const file = parts.find((part) => part.name === 'avatar' && part.filename !== undefined);
    if (!file || file.data.length === 0) throw new HttpFailure(400, 'INVALID_REQUEST', 'avatar file is required');
    const mime = file.contentType ?? 'application/octet-stream';
    if (!mime.startsWith('image/')) throw new HttpFailure(400, 'INVALID_REQUEST', 'avatar must be an image');
    const id = randomUUID();
    this.db.prepare('INSERT INTO avatars (id, mime, bytes) VALUES (?, ?, ?)').run(id, mime, file.data);
    const fields = new Map(parts.filter((part) => part.filename === undefined).map((p) => [p.name, p.data.toString()]));
    return { url: `${this.publicUrl()}/api/v1/avatars/${id}`, fields };
  }

  avatar(id: string): { mime: string; bytes: Buffer } | null {
    return (
      (this.db.prepare('SELECT mime, bytes FROM avatars WHERE id = ?').get(id) as
        { mime: string; bytes: Buffer } | undefined) ?? null
    );
  }

  uploadTeacherAvatar(request: IncomingMessage, raw: Buffer): Json {
    const teacher = this.accounts.requireTeacher(request);
    const { url } = this.storeAvatar(request, raw);
    this.db.prepare('UPDATE teachers SET avatar_source = ? WHERE id = ?').run(url, teacher.id);
    return ok({ avatar_url: url }, { avatar_url: url });
  }

  deleteTeacherAvatar(request: IncomingMessage): Json {
    const teacher = this.accounts.requireTeacher(request);
    this.db.prepare("UPDATE teachers SET avatar_source = '' WHERE id = ?").run(teacher.id);
    return ok(null);
  }

  uploadStudentAvatar(request: IncomingMessage, raw: Buffer): Json {
    const { url, fields } = this.storeAvatar(request, raw);
    const key = this.studentKeyOf(request, { sessionKey: fields.get('sessionKey') });
    if (!key) throw new HttpFailure(401, 'UNAUTHORIZED', 'A valid student session key is required');
    this.db.prepare('UPDATE student_sessions SET avatar_url = ? WHERE session_key = ?').run(url, key);
    return ok({ avatarUrl: url });
  }

  deleteStudentAvatar(request: IncomingMessage, key: string): Json {
    if (this.studentKeyOf(request) !== key) throw new HttpFailure(401, 'UNAUTHORIZED', 'Not this session');
    this.db.prepare('UPDATE student_sessions SET avatar_url = NULL WHERE session_key = ?').run(key);
    return ok(null);
  }

  // ---- auto-login PINs (stored as the opaque hash and salt the client computed)

  pinStatus(account: string): Json {
    const row = this.db.prepare('SELECT pin_hash, pin_salt FROM pins WHERE account = ?').get(account) as
      { pin_hash: string; pin_salt: string } | undefined;
    return ok({ hasPinSet: !!row, pinHash: row?.pin_hash ?? null, pinSalt: row?.pin_salt ?? null });
  }

  storePin(account: string, body: Json): Json {
    const hash = text(body.pinHash);
    const salt = text(body.pinSalt);
    if (!hash || !salt) throw new HttpFailure(400, 'INVALID_REQUEST', 'pinHash and pinSalt are required');
    this.db
      .prepare(
        `INSERT INTO pins (account, pin_hash, pin_salt) VALUES (?, ?, ?)
         ON CONFLICT (account) DO UPDATE SET pin_hash = excluded.pin_hash, pin_salt = excluded.pin_salt`,
      )
      .run(account, hash, salt);
    return ok({ hasPinSet: true });
  }

  // ---- browser credentials (opaque encrypted texts)

  private record(row: CredentialRow): Json {
    return {
      id: row.id,
      domain: row.domain,
      username: row.username,
      encryptedPassword: row.encrypted_password,
      createdAt: new Date(row.created_at).toISOString(),
      lastUsedAt: new Date(row.last_used_at).toISOString(),
      loginType: row.login_type,
      encryptedFields: row.encrypted_fields,
      sharedUrlId: row.shared_url_id,
      encryptedSession: row.encrypted_session,
    };
  }

  saveCredential(account: string, body: Json): Json {
    const domain = text(body.domain);
    if (!domain || !text(body.username))
      throw new HttpFailure(400, 'INVALID_REQUEST', 'domain and username are required');
    const now = this.clock.now();
    const optional = (name: string) => (typeof body[name] === 'string' ? (body[name] as string) : null);
    const id = this.db
      .prepare(
        `INSERT INTO credentials (account, domain, username, encrypted_password, login_type, encrypted_fields,
           shared_url_id, encrypted_session, created_at, last_used_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      )
      .run(
        account,
        domain,
        text(body.username),
        optional('encryptedPassword'),
        optional('loginType'),
        optional('encryptedFields'),
        body.sharedUrlId === undefined || body.sharedUrlId === null ? null : String(body.sharedUrlId),
        optional('encryptedSession'),
        now,
        now,
      ).lastInsertRowid;
    return ok(this.record(this.db.prepare('SELECT * FROM credentials WHERE id = ?').get(id) as CredentialRow));
  }

  listCredentials(account: string, domain: string | null): Json {
    const rows = (
      domain === null
        ? this.db.prepare('SELECT * FROM credentials WHERE account = ? ORDER BY id').all(account)
        : this.db.prepare('SELECT * FROM credentials WHERE account = ? AND domain = ? ORDER BY id').all(account, domain)
    ) as CredentialRow[];
    return ok(rows.map((row) => this.record(row)));
  }

  deleteCredential(account: string, id: string): Json {
    const removed = this.db.prepare('DELETE FROM credentials WHERE id = ? AND account = ?').run(Number(id), account);
    if (!removed.changes) throw new HttpFailure(404, 'CREDENTIAL_NOT_FOUND', 'No such credential');
    return ok(null);
  }

  markUsed(account: string, id: string): Json {
    const changed = this.db
      .prepare('UPDATE credentials SET last_used_at = ? WHERE id = ? AND account = ?')
      .run(this.clock.now(), Number(id), account);
    if (!changed.changes) throw new HttpFailure(404, 'CREDENTIAL_NOT_FOUND', 'No such credential');
    return ok(null);
  }
}
