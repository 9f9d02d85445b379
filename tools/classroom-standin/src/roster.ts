// The school's student roster: who is on each class of a school (name, grade, class, seat number), as teachers read
// it and as the in-class screen adds joined students to it. A teacher reaches only the roster of the own school.
import type { IncomingMessage } from 'node:http';
import type { Accounts } from './accounts.js';
import type { Clock } from './clock.js';
import type { Db } from './db.js';
import { HttpFailure } from './httpUtil.js';
import { type Json } from './values.js';

export const ROSTER_SCHEMA = `
CREATE TABLE IF NOT EXISTS roster_students (
  id INTEGER PRIMARY KEY AUTOINCREMENT, school_code TEXT NOT NULL, name TEXT NOT NULL, grade TEXT NOT NULL,
  class_no TEXT NOT NULL, number INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'active', notes TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL);
`;

const LIST_LIMIT_MAX = 1000;
const LIST_LIMIT_DEFAULT = 100;

// Refusals answer {success: false, error: code}; the code is what the application records.
export class RosterFailure extends HttpFailure {
  constructor(status: number, error: string) {
    super(status, 'ROSTER', error);
  }
}

export const rosterFailureBody = (failure: RosterFailure) => ({ success: false, error: failure.message });

interface RosterRow {
  id: number;
  school_code: string;
  name: string;
  grade: string;
  class_no: string;
  number: number;
  status: string;
  notes: string;
  created_at: number;
}

const field = (value: unknown): string =>
  typeof value === 'number' && Number.isFinite(value) ? String(value) : typeof value === 'string' ? value.trim() : '';

const publicRow = (row: RosterRow): Json => ({
  id: row.id,
  name: row.name,
  current_grade: row.grade,
  current_class: row.class_no,
  current_number: row.number,
  school_code: row.school_code,
  status: row.status,
  notes: row.notes,
  created_at: new Date(row.created_at).toISOString(),
});

export class Roster {
  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly accounts: Accounts,
  ) {
    db.exec(ROSTER_SCHEMA);
  }

  // The teacher's own school and its NEIS code; a teacher without a school has no roster.
  private school(request: IncomingMessage): { code: string; name: string } {
    const teacher = this.accounts.teacherOf(request);
    if (!teacher) throw new RosterFailure(401, 'unauthorized');
    const school = this.db
      .prepare('SELECT name, neis_school_code FROM schools WHERE id = ?')
      .get(teacher.school_id ?? -1) as { name: string; neis_school_code: string } | undefined;
    if (!school) throw new RosterFailure(404, 'school_not_found');
    return { code: school.neis_school_code, name: school.name };
  }

  scope(request: IncomingMessage): Json {
    const school = this.school(request);
    return { success: true, data: { neis_school_code: school.code, school_name: school.name } };
  }

  list(request: IncomingMessage, query: URLSearchParams): Json {
    const school = this.school(request);
    const where = ['school_code = ?'];
    const args: (string | number)[] = [school.code];
    for (const [param, column] of [
      ['grade', 'grade'],
      ['class', 'class_no'],
      ['status', 'status'],
    ] as const) {
      const value = query.get(param)?.trim();
      if (value) {
        where.push(`${column} = ?`);
        args.push(value);
      }
    }
    const q = query.get('q')?.trim();
    if (q) {
      where.push("name LIKE ? ESCAPE '\\'");
      args.push(`%${q.replace(/[\\%_]/g, (c) => `\\${c}`)}%`);
    }
    const asked = Number.parseInt(query.get('limit') ?? '', 10);
    const limit = Number.isFinite(asked) && asked > 0 ? Math.min(asked, LIST_LIMIT_MAX) : LIST_LIMIT_DEFAULT;
    const rows = this.db
      .prepare(
        `SELECT * FROM roster_students WHERE ${where.join(' AND ')}
         ORDER BY CAST(grade AS INTEGER), CAST(class_no AS INTEGER), number, id LIMIT ?`,
      )
      .all(...args, limit) as RosterRow[];
    return { success: true, data: { students: rows.map(publicRow), total: rows.length } };
  }

  create(request: IncomingMessage, body: Json): { status: number; body: Json } {
    const school = this.school(request);
    const numberText = field(body.current_number);
    if (!/^\d+$/.test(numberText) || Number(numberText) <= 0) throw new RosterFailure(400, 'invalid_seat_number');
    const schoolCode = field(body.school_code);
    if (schoolCode && schoolCode !== school.code) throw new RosterFailure(403, 'school_mismatch');
    const name = field(body.name);
    const grade = field(body.current_grade);
    const cls = field(body.current_class);
    if (!name || !grade || !cls) throw new RosterFailure(400, 'missing_fields');
    const number = Number(numberText);
    const existing = this.db
      .prepare(
        `SELECT * FROM roster_students WHERE school_code = ? AND grade = ? AND class_no = ? AND number = ? AND name = ?
         AND status = 'active'`,
      )
      .get(school.code, grade, cls, number, name) as RosterRow | undefined;
    if (existing) throw new RosterFailure(409, 'already_registered');
    const notes = field(body.notes);
    const result = this.db
      .prepare(
        `INSERT INTO roster_students (school_code, name, grade, class_no, number, status, notes, created_at)
         VALUES (?, ?, ?, ?, ?, 'active', ?, ?)`,
      )
      .run(school.code, name, grade, cls, number, notes, this.clock.now());
    const row = this.db.prepare('SELECT * FROM roster_students WHERE id = ?').get(result.lastInsertRowid) as RosterRow;
    return { status: 201, body: { success: true, data: publicRow(row) } };
  }

  // Every roster entry as stored (tests).
  all(): Json[] {
    return (this.db.prepare('SELECT * FROM roster_students ORDER BY id').all() as RosterRow[]).map(publicRow);
  }
}
