// The students' settings lock of a school: a six-digit password the school sets (kept as a salted hash), and
// short-lived unlock QR codes a teacher of the school issues for the whole class. Wrong passwords and codes are
// counted per address (never per school, which one student could then lock out): past the limit within the window
// the next try is refused with 429 until the window has passed.
import { randomBytes, randomInt } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import type { Accounts } from './accounts.js';
import type { Clock } from './clock.js';
import { AttemptBudget, type BudgetScope } from './attemptBudget.js';
import { checkPasswordOffThread, hashPassword, type Db } from './db.js';
import { HttpFailure, ok } from './httpUtil.js';
import { text, type Json } from './values.js';

export const SETTINGS_QR_LIFETIME_MS = 3 * 60 * 1000;
export const MAX_WRONG_PASSWORDS = 5;
export const WRONG_PASSWORD_WINDOW_MS = 5 * 60 * 1000;
export const MAX_WRONG_QR_CODES = 10;
const SHORT_CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
const SHORT_CODE_LENGTH = 6;

export const SETTINGS_LOCK_SCHEMA = `
CREATE TABLE IF NOT EXISTS school_settings_passwords (
  school_id INTEGER PRIMARY KEY, password_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS settings_qr_tokens (
  token TEXT PRIMARY KEY, short_code TEXT NOT NULL, school_id INTEGER NOT NULL, teacher_id INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, uses INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
`;

interface SchoolRow {
  id: number;
  name: string;
  neis_office_code: string;
  neis_school_code: string;
}

interface QrRow {
  token: string;
  short_code: string;
  school_id: number;
  teacher_id: number;
  expires_at: number;
  uses: number;
}

function shortCode(): string {
  let code = '';
  for (let i = 0; i < SHORT_CODE_LENGTH; i++) code += SHORT_CODE_ALPHABET[randomInt(SHORT_CODE_ALPHABET.length)];
  return code;
}

export class SettingsLock {
  private readonly wrong: AttemptBudget;

  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly accounts: Accounts,
  ) {
    db.exec(SETTINGS_LOCK_SCHEMA);
    this.wrong = new AttemptBudget(() => clock.now(), WRONG_PASSWORD_WINDOW_MS, {
      password: MAX_WRONG_PASSWORDS,
      qr: MAX_WRONG_QR_CODES,
    });
  }

  private withinBudget(scopes: BudgetScope[]): void {
    const waitMs = this.wrong.waitFor(scopes);
    if (waitMs > 0) {
      throw new HttpFailure(429, 'RATE_LIMITED', 'Too many wrong attempts', {
        'Retry-After': String(Math.ceil(waitMs / 1000)),
      });
    }
  }

  private school(body: Json): SchoolRow | null {
    const code = text(body.neis_school_code);
    if (!code) return null;
    const row = this.db
      .prepare('SELECT id, name, neis_office_code, neis_school_code FROM schools WHERE neis_school_code = ?')
      .get(code) as SchoolRow | undefined;
    if (!row) return null;
    const office = text(body.neis_office_code);
    return office && office !== row.neis_office_code ? null : row;
  }

  private passwordHash(schoolId: number): string | null {
    const row = this.db
      .prepare('SELECT password_hash FROM school_settings_passwords WHERE school_id = ?')
      .get(schoolId) as { password_hash: string } | undefined;
    return row?.password_hash ?? null;
  }

  /** Sets (or with null removes) a school's settings password; false when no such school exists. */
  setPassword(neisSchoolCode: string, password: string | null): boolean {
    const school = this.school({ neis_school_code: neisSchoolCode });
    if (!school) return false;
    if (password === null) {
      this.db.prepare('DELETE FROM school_settings_passwords WHERE school_id = ?').run(school.id);
    } else {
      this.db
        .prepare('INSERT OR REPLACE INTO school_settings_passwords (school_id, password_hash) VALUES (?, ?)')
        .run(school.id, hashPassword(password));
    }
    return true;
  }

  check(body: Json): Json {
    const school = this.school(body);
    return { password_required: school !== null && this.passwordHash(school.id) !== null };
  }

  async verifyPassword(body: Json, address = ''): Promise<Json> {
    const school = this.school(body);
    const hash = school ? this.passwordHash(school.id) : null;
    if (!school || !hash) return { success: false };
    const scopes = [{ kind: 'password', key: address }];
    this.withinBudget(scopes);
    const password = typeof body.password === 'string' ? body.password : '';
    if (/^\d{6}$/.test(password) && (await checkPasswordOffThread(password, hash))) {
      this.wrong.succeeded(scopes);
      return { success: true };
    }
    this.wrong.failed(scopes);
    return { success: false };
  }

  generateQr(request: IncomingMessage, body: Json): Json {
    const teacher = this.accounts.requireTeacher(request);
    // The teacher's own school; codes sent along must name it.
    const school = text(body.neis_school_code)
      ? this.school(body)
      : ((this.db
          .prepare('SELECT id, name, neis_office_code, neis_school_code FROM schools WHERE id = ?')
          .get(teacher.school_id) as SchoolRow | undefined) ?? null);
    if (!school || school.id !== teacher.school_id) {
      return { success: false, error: '학교 정보를 확인할 수 없습니다.' };
    }
    const now = this.clock.now();
    const token = randomBytes(24).toString('base64url');
    const code = shortCode();
    const expiresAt = now + SETTINGS_QR_LIFETIME_MS;
    this.db
      .prepare(
        'INSERT INTO settings_qr_tokens (token, short_code, school_id, teacher_id, expires_at, uses, created_at) VALUES (?, ?, ?, ?, ?, 0, ?)',
      )
      .run(token, code, school.id, teacher.id, expiresAt, now);
    return ok({ token, short_code: code, expires_at: new Date(expiresAt).toISOString(), uses: 0 });
  }

  private latestOf(teacherId: number): QrRow | null {
    return (
      (this.db
        .prepare('SELECT * FROM settings_qr_tokens WHERE teacher_id = ? ORDER BY created_at DESC, rowid DESC LIMIT 1')
        .get(teacherId) as QrRow | undefined) ?? null
    );
  }

  qrStatus(request: IncomingMessage, query: URLSearchParams): Json {
    const teacher = this.accounts.requireTeacher(request);
    const asked = query.get('token');
    const row = asked
      ? ((this.db
          .prepare('SELECT * FROM settings_qr_tokens WHERE token = ? AND teacher_id = ?')
          .get(asked, teacher.id) as QrRow | undefined) ?? null)
      : this.latestOf(teacher.id);
    if (!row) return ok({ uses: 0, active: false });
    return ok({ uses: row.uses, active: row.expires_at > this.clock.now() });
  }

  // A scanned QR carries the token; a typed code is the short code, in any case.
  verifyQr(body: Json, address = ''): Json {
    const school = this.school(body);
    if (!school) return { success: false, reason: 'school_not_found' };
    const scopes = [{ kind: 'qr', key: address }];
    this.withinBudget(scopes);
    const given = text(body.token);
    if (!given) return { success: false, reason: 'invalid_token' };
    const row = this.db
      .prepare(
        'SELECT * FROM settings_qr_tokens WHERE (token = ? OR short_code = ?) AND school_id = ? ORDER BY created_at DESC LIMIT 1',
      )
      .get(given, given.toUpperCase(), school.id) as QrRow | undefined;
    if (!row) {
      this.wrong.failed(scopes);
      return { success: false, reason: 'invalid_token' };
    }
    if (row.expires_at <= this.clock.now()) return { success: false, reason: 'expired' };
    this.db.prepare('UPDATE settings_qr_tokens SET uses = uses + 1 WHERE token = ?').run(row.token);
    return { success: true };
  }
}
