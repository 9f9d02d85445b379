// Teacher accounts: sign-in, token refresh with rotation, profile, password, sign-out, permissions, leases, OTP
// enrolment and the auto-login MFA gate.
import type { IncomingMessage } from 'node:http';
import type { Clock } from './clock.js';
import type { Control } from './control.js';
import { checkPassword, hashPassword, type Db } from './db.js';
import { HttpFailure, header, ok } from './httpUtil.js';
import { Leases, type Lease, type LeaseFailure } from './leases.js';
import { bearerOf, TokenSigner } from './tokens.js';
import { newBackupCodes, newTotpSecret, verifyTotp } from './totp.js';
import { text, type Json } from './values.js';

export const MFA_CHECK_VALID_MS = 7 * 24 * 3600 * 1000;
export const OTP_WINDOW_MS = 5 * 60 * 1000;
export const OTP_ATTEMPTS_PER_WINDOW = 5;

export interface TeacherRow {
  id: number;
  email: string;
  password_hash: string;
  school_id: number | null;
  user_name: string;
  teacher_subject: string;
  teacher_intro: string;
  avatar_source: string;
  permissions: string;
  otp_secret: string | null;
  otp_pending_secret: string | null;
  backup_codes: string;
}

export function leaseOrThrow(result: Lease | LeaseFailure): Lease {
  if (result === 'ACCOUNT_IN_USE') {
    throw new HttpFailure(409, 'ACCOUNT_IN_USE', '이 계정은 다른 기기에서 사용 중입니다.');
  }
  if (result === 'ACTIVE_LOGIN_LOST') throw new HttpFailure(409, 'ACTIVE_LOGIN_LOST', 'Active login lease was lost');
  return result;
}

export const leaseData = (lease: Lease) => ({
  activeLoginLeaseId: lease.leaseId,
  activeLoginId: lease.activeLoginId,
  activeLoginExpiresInSeconds: lease.expiresInSeconds,
});

export class Accounts {
  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly control: Control,
    private readonly signer: TokenSigner,
    readonly leases: Leases,
  ) {}

  // ---- tokens

  private issuePair(userId: number): { accessToken: string; refreshToken: string } {
    const now = this.clock.now();
    const access = this.signer.sign(String(userId), 'access', now, this.control.accessLifetimeSeconds);
    const refresh = this.signer.sign(String(userId), 'refresh', now, this.control.refreshLifetimeSeconds);
    this.db.prepare('INSERT INTO refresh_tokens (jti, user_id) VALUES (?, ?)').run(refresh.claims.jti, userId);
    return { accessToken: access.token, refreshToken: refresh.token };
  }

  // The pair in the shape the control asks for, as top-level members of the reply.
  private pairMembers(pair: { accessToken: string; refreshToken: string }): Json {
    switch (this.control.tokenShape) {
      case 'snake':
        return { access_token: pair.accessToken, refresh_token: pair.refreshToken };
      case 'nested':
        return { access_token: { accessToken: pair.accessToken, refreshToken: pair.refreshToken } };
      default:
        return { ...pair };
    }
  }

  private tokenReply(pair: { accessToken: string; refreshToken: string }, more: Json = {}): Json {
    const members = this.pairMembers(pair);
    return ok({ ...members, ...more }, { ...members, ...more });
  }

  // The refresh token of a request, when it is well signed, unexpired and not yet rotated away.
  private currentRefresh(token: string | null): { userId: number; jti: string } | null {
    const claims = this.signer.verify(token, 'refresh', this.clock.now());
    if (!claims) return null;
    const row = this.db.prepare('SELECT used FROM refresh_tokens WHERE jti = ?').get(claims.jti) as
      { used: number } | undefined;
    if (!row || row.used) return null;
    return { userId: Number(claims.sub), jti: claims.jti };
  }

  // The current refresh token that the request carries in X-Refresh-Token ("Bearer " optional).
  private requestRefresh(request: IncomingMessage): { userId: number; jti: string } | null {
    return this.currentRefresh(bearerOf(header(request, 'X-Refresh-Token') ?? undefined));
  }

  private retire(jti: string): void {
    this.db.prepare('UPDATE refresh_tokens SET used = 1 WHERE jti = ?').run(jti);
  }

  teacherById(id: number): TeacherRow | null {
    return (this.db.prepare('SELECT * FROM teachers WHERE id = ?').get(id) as TeacherRow | undefined) ?? null;
  }

  // The teacher behind a valid access token (the socket's INIT_CONNECTION, and Authorization over HTTP).
  teacherOfToken(token: string | null | undefined): TeacherRow | null {
    const claims = this.signer.verify(token, 'access', this.clock.now());
    return claims ? this.teacherById(Number(claims.sub)) : null;
  }

  teacherOf(request: IncomingMessage): TeacherRow | null {
    return this.teacherOfToken(bearerOf(request.headers.authorization));
  }

  requireTeacher(request: IncomingMessage): TeacherRow {
    const teacher = this.teacherOf(request);
    if (!teacher) throw new HttpFailure(401, 'UNAUTHORIZED', 'Access token is missing, invalid or expired');
    return teacher;
  }

  // ---- account calls

  signIn(body: Json): Json {
    const email = text(body.email).toLowerCase();
    const password = typeof body.password === 'string' ? body.password : '';
    if (!email || !password) throw new HttpFailure(400, 'INVALID_REQUEST', 'email and password are required');
    const teacher = this.db.prepare('SELECT * FROM teachers WHERE lower(email) = ?').get(email) as
      TeacherRow | undefined;
    if (!teacher || !checkPassword(password, teacher.password_hash)) {
      throw new HttpFailure(401, 'INVALID_CREDENTIALS', '이메일 또는 비밀번호가 올바르지 않습니다.');
    }
    const deviceId = text(body.deviceId);
    const lease = deviceId ? leaseOrThrow(this.leases.claim(`user:${teacher.id}`, deviceId)) : null;
    return this.tokenReply(this.issuePair(teacher.id), lease ? leaseData(lease) : {});
  }

  refresh(request: IncomingMessage): Json {
    const current = this.requestRefresh(request);
    if (!current) throw new HttpFailure(401, 'INVALID_REFRESH_TOKEN', 'Refresh token is invalid or was already used');
    this.retire(current.jti);
    return this.tokenReply(this.issuePair(current.userId));
  }

  profile(teacher: TeacherRow): Json {
    const school = teacher.school_id
      ? (this.db.prepare('SELECT name FROM schools WHERE id = ?').get(teacher.school_id) as
          { name: string } | undefined)
      : undefined;
    return {
      UserID: teacher.id,
      SchoolID: teacher.school_id ?? 0,
      SchoolName: school?.name ?? '',
      UserName: teacher.user_name,
      TeacherSubject: teacher.teacher_subject,
      TeacherIntro: teacher.teacher_intro,
      AvatarSource: teacher.avatar_source,
      Email: teacher.email,
    };
  }

  getProfile(request: IncomingMessage): Json {
    const profile = this.profile(this.requireTeacher(request));
    return ok({ profile }, { profile });
  }

  setProfile(request: IncomingMessage, body: Json): Json {
    const teacher = this.requireTeacher(request);
    const columns: Record<string, string> = {
      user_name: 'user_name',
      teacher_subject: 'teacher_subject',
      teacher_intro: 'teacher_intro',
      avatar_source: 'avatar_source',
    };
    let changed = 0;
    for (const [field, column] of Object.entries(columns)) {
      if (typeof body[field] !== 'string') continue;
      this.db.prepare(`UPDATE teachers SET ${column} = ? WHERE id = ?`).run(body[field], teacher.id);
      changed += 1;
    }
    if (body.school_id !== undefined && body.school_id !== null && body.school_id !== '') {
      const schoolId = Number(body.school_id);
      if (!this.db.prepare('SELECT 1 FROM schools WHERE id = ?').get(schoolId)) {
        throw new HttpFailure(400, 'INVALID_SCHOOL_ID', 'Unknown school');
      }
      this.db.prepare('UPDATE teachers SET school_id = ? WHERE id = ?').run(schoolId, teacher.id);
      changed += 1;
    }
    if (!changed) throw new HttpFailure(400, 'INVALID_REQUEST', 'No profile field to update');
    const profile = this.profile(this.teacherById(teacher.id)!);
    return ok({ profile }, { profile });
  }

  changePassword(request: IncomingMessage, body: Json): Json {
    const teacher = this.requireTeacher(request);
    const current = this.requestRefresh(request);
    if (!current || current.userId !== teacher.id) {
      throw new HttpFailure(401, 'INVALID_REFRESH_TOKEN', 'Refresh token is invalid or was already used');
    }
    const password = typeof body.password === 'string' ? body.password : '';
    if (password.length < 8) throw new HttpFailure(400, 'INVALID_PASSWORD', 'Password must have at least 8 characters');
    this.db.prepare('UPDATE teachers SET password_hash = ? WHERE id = ?').run(hashPassword(password), teacher.id);
    this.retire(current.jti);
    return this.tokenReply(this.issuePair(teacher.id));
  }

  signOut(request: IncomingMessage): Json {
    const teacher = this.requireTeacher(request);
    const current = this.currentRefresh(header(request, 'X-Refresh-Token'));
    if (current && current.userId === teacher.id) this.retire(current.jti);
    return ok(null);
  }

  // Any 2xx counts as granted, so a denial must be an error status.
  checkPermission(request: IncomingMessage, query: URLSearchParams): Json {
    const teacher = this.requireTeacher(request);
    const permission = query.get('permission') ?? '';
    const granted = (JSON.parse(teacher.permissions) as string[]).includes(permission);
    if (!granted) throw new HttpFailure(403, 'PERMISSION_DENIED', `Permission denied: ${permission}`);
    return ok({ permission, granted: true });
  }

  // ---- teacher leases

  private deviceOf(request: IncomingMessage, body: Json): string {
    const deviceId = text(body.deviceId) || header(request, 'X-Device-ID') || '';
    if (!deviceId) throw new HttpFailure(400, 'INVALID_REQUEST', 'deviceId is required');
    return deviceId;
  }

  claim(request: IncomingMessage, body: Json): Json {
    const teacher = this.requireTeacher(request);
    const lease = leaseOrThrow(this.leases.claim(`user:${teacher.id}`, this.deviceOf(request, body)));
    return ok(leaseData(lease), leaseData(lease));
  }

  heartbeat(request: IncomingMessage, body: Json): Json {
    const teacher = this.requireTeacher(request);
    const lease = leaseOrThrow(this.leases.renew(`user:${teacher.id}`, text(body.leaseId)));
    return ok(leaseData(lease));
  }

  // Release works with an expired access token too: the lease id is the proof.
  release(request: IncomingMessage, body: Json): Json {
    const claims = this.signer.verify(bearerOf(request.headers.authorization), 'access', 0); // signature only
    const userId = claims?.sub ?? this.ownerOfLease(text(body.leaseId));
    const released = userId ? this.leases.release(`user:${userId}`, text(body.leaseId) || null, null) : false;
    return ok({ released });
  }

  private ownerOfLease(leaseId: string): string | null {
    if (!leaseId) return null;
    const row = this.db.prepare('SELECT account FROM leases WHERE lease_id = ?').get(leaseId) as
      { account: string } | undefined;
    return row?.account.startsWith('user:') ? row.account.slice(5) : null;
  }

  // ---- OTP enrolment and the auto-login MFA gate

  otpSetup(request: IncomingMessage, body: Json): Json {
    const teacher = this.requireTeacher(request);
    const password = typeof body.password === 'string' ? body.password : '';
    if (!checkPassword(password, teacher.password_hash)) {
      throw new HttpFailure(400, 'invalid_password', 'invalid_password');
    }
    const secret = newTotpSecret();
    this.db.prepare('UPDATE teachers SET otp_pending_secret = ? WHERE id = ?').run(secret, teacher.id);
    const label = encodeURIComponent(`Tovanta:${teacher.email}`);
    const otpauthUrl = `otpauth://totp/${label}?secret=${secret}&issuer=Tovanta&algorithm=SHA1&digits=6&period=30`;
    return ok({ otpauthUrl, secret }, { otpauthUrl, secret });
  }

  // Six-digit codes fall to guessing without a limit: a teacher gets a few wrong codes per window, then waits.
  private readonly wrongCodes = new Map<number, number[]>();

  private checkCodeBudget(teacherId: number): void {
    const since = this.clock.now() - OTP_WINDOW_MS;
    const recent = (this.wrongCodes.get(teacherId) ?? []).filter((at) => at > since);
    this.wrongCodes.set(teacherId, recent);
    if (recent.length >= OTP_ATTEMPTS_PER_WINDOW) {
      const seconds = Math.ceil((recent[0] + OTP_WINDOW_MS - this.clock.now()) / 1000);
      throw new HttpFailure(
        429,
        'TOO_MANY_ATTEMPTS',
        'Too many wrong codes',
        { 'Retry-After': String(seconds) },
        {
          retry_after_seconds: seconds,
        },
      );
    }
  }

  private wrongCode(teacherId: number): never {
    this.wrongCodes.get(teacherId)?.push(this.clock.now());
    throw new HttpFailure(400, 'invalid_code', 'invalid_code');
  }

  otpVerifySetup(request: IncomingMessage, body: Json): Json {
    const teacher = this.requireTeacher(request);
    this.checkCodeBudget(teacher.id);
    const secret = teacher.otp_pending_secret;
    if (!secret || !verifyTotp(secret, text(body.code), this.clock.now())) this.wrongCode(teacher.id);
    const backupCodes = newBackupCodes();
    this.db
      .prepare('UPDATE teachers SET otp_secret = ?, otp_pending_secret = NULL, backup_codes = ? WHERE id = ?')
      .run(secret, JSON.stringify(backupCodes), teacher.id);
    return ok({ backupCodes }, { backupCodes });
  }

  // Whether a check made at `checkedAt` (null: never) still admits the device.
  private checkIsRecent(checkedAt: number | null): boolean {
    return checkedAt !== null && this.clock.now() - checkedAt < MFA_CHECK_VALID_MS;
  }

  private lastCheck(teacherId: number, deviceId: string): number | null {
    const row = this.db
      .prepare('SELECT checked_at FROM mfa_checks WHERE user_id = ? AND device_id = ?')
      .get(teacherId, deviceId) as { checked_at: number } | undefined;
    return row?.checked_at ?? null;
  }

  mfaStatus(request: IncomingMessage, query: URLSearchParams): Json {
    const teacher = this.requireTeacher(request);
    const deviceId = query.get('deviceId') || header(request, 'X-Device-ID') || '';
    const enabled = teacher.otp_secret !== null;
    const checked = deviceId ? this.lastCheck(teacher.id, deviceId) : null;
    const valid = enabled && this.checkIsRecent(checked);
    const reason = !enabled ? 'not_enrolled' : valid ? 'ok' : checked === null ? 'not_verified' : 'expired';
    const status = { enabled, valid, reason };
    return ok(status, status);
  }

  mfaVerify(request: IncomingMessage, body: Json): Json {
    const teacher = this.requireTeacher(request);
    const deviceId = this.deviceOf(request, body);
    if (!teacher.otp_secret) throw new HttpFailure(400, 'OTP_NOT_ENROLLED', 'OTP is not set up');
    this.checkCodeBudget(teacher.id);
    const code = text(body.code).toUpperCase();
    if (body.useBackupCode === true) {
      const codes = JSON.parse(teacher.backup_codes) as string[];
      const normalise = (value: string) => value.replace(/-/g, '');
      const index = codes.findIndex((candidate) => normalise(candidate) === normalise(code));
      if (index < 0) this.wrongCode(teacher.id);
      codes.splice(index, 1); // each backup code works once
      this.db.prepare('UPDATE teachers SET backup_codes = ? WHERE id = ?').run(JSON.stringify(codes), teacher.id);
    } else if (!verifyTotp(teacher.otp_secret, code, this.clock.now())) {
      this.wrongCode(teacher.id);
    }
    this.db
      .prepare(
        `INSERT INTO mfa_checks (user_id, device_id, checked_at) VALUES (?, ?, ?)
         ON CONFLICT (user_id, device_id) DO UPDATE SET checked_at = excluded.checked_at`,
      )
      .run(teacher.id, deviceId, this.clock.now());
    return this.tokenReply(this.issuePair(teacher.id));
  }

  mfaExchange(request: IncomingMessage, body: Json): Json {
    const teacher = this.requireTeacher(request);
    const deviceId = this.deviceOf(request, body);
    if (!teacher.otp_secret || !this.checkIsRecent(this.lastCheck(teacher.id, deviceId))) {
      throw new HttpFailure(403, 'MFA_REQUIRED', 'A recent OTP check is required');
    }
    return this.tokenReply(this.issuePair(teacher.id));
  }
}
