// The school's student roster: who is on each class of a school (name, grade, class, seat number), as teachers read
// it and as the in-class screen adds joined students to it, with each teacher's personal note and the school's shared
// note per student, the pairs of students who should not share a group, and the school's figures. A teacher reaches
// only the roster of the own school.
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
CREATE TABLE IF NOT EXISTS roster_shared_notes (student_id INTEGER PRIMARY KEY, note TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS roster_personal_notes (
  student_id INTEGER NOT NULL, teacher_id INTEGER NOT NULL, note TEXT NOT NULL, PRIMARY KEY (student_id, teacher_id));
CREATE TABLE IF NOT EXISTS roster_conflicts (
  id INTEGER PRIMARY KEY AUTOINCREMENT, school_code TEXT NOT NULL, student_a_id INTEGER NOT NULL,
  student_b_id INTEGER NOT NULL, severity TEXT NOT NULL, created_at INTEGER NOT NULL);
`;

export const CONFLICT_SEVERITIES = ['avoid', 'strict'] as const;
const NOTE_MAX_CHARS = 5000;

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

const publicRow = (
  row: RosterRow,
  notes: { personal: string; shared: string } = { personal: '', shared: '' },
): Json => ({
  id: row.id,
  name: row.name,
  current_grade: row.grade,
  current_class: row.class_no,
  current_number: row.number,
  school_code: row.school_code,
  status: row.status,
  notes: row.notes,
  personal_note: notes.personal,
  shared_note: notes.shared,
  created_at: new Date(row.created_at).toISOString(),
});

export interface RosterFacts {
  name: string;
  grade: string;
  cls: string;
  number: number;
}

interface ConflictRow {
  id: number;
  school_code: string;
  student_a_id: number;
  student_b_id: number;
  severity: string;
  created_at: number;
}

const idOf = (value: string): number => {
  if (!/^\d+$/.test(value)) throw new RosterFailure(404, 'not_found');
  return Number(value);
};

export class Roster {
  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly accounts: Accounts,
  ) {
    db.exec(ROSTER_SCHEMA);
  }

  // The teacher's own school and its NEIS code; a teacher without a school has no roster.
  private school(request: IncomingMessage): { code: string; name: string; teacherId: number } {
    const teacher = this.accounts.teacherOf(request);
    if (!teacher) throw new RosterFailure(401, 'unauthorized');
    const school = this.db
      .prepare('SELECT name, neis_school_code FROM schools WHERE id = ?')
      .get(teacher.school_id ?? -1) as { name: string; neis_school_code: string } | undefined;
    if (!school) throw new RosterFailure(404, 'school_not_found');
    return { code: school.neis_school_code, name: school.name, teacherId: teacher.id };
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
      // A name, or grade, class and number written together ("517").
      const pattern = `%${q.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
      where.push("(name LIKE ? ESCAPE '\\' OR (grade || class_no || number) LIKE ? ESCAPE '\\')");
      args.push(pattern, pattern);
    }
    const asked = Number.parseInt(query.get('limit') ?? '', 10);
    const limit = Number.isFinite(asked) && asked > 0 ? Math.min(asked, LIST_LIMIT_MAX) : LIST_LIMIT_DEFAULT;
    const rows = this.db
      .prepare(
        `SELECT * FROM roster_students WHERE ${where.join(' AND ')}
         ORDER BY CAST(grade AS INTEGER), CAST(class_no AS INTEGER), number, id LIMIT ?`,
      )
      .all(...args, limit) as RosterRow[];
    return {
      success: true,
      data: { students: rows.map((row) => this.withNotes(row, school.teacherId)), total: rows.length },
    };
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

  private withNotes(row: RosterRow, teacherId: number): Json {
    const shared = this.db.prepare('SELECT note FROM roster_shared_notes WHERE student_id = ?').get(row.id) as
      { note: string } | undefined;
    const personal = this.db
      .prepare('SELECT note FROM roster_personal_notes WHERE student_id = ? AND teacher_id = ?')
      .get(row.id, teacherId) as { note: string } | undefined;
    return publicRow(row, { personal: personal?.note ?? '', shared: shared?.note ?? '' });
  }

  // A student of the caller's school; another school's student is as unknown as a missing one.
  private student(code: string, idText: string): RosterRow {
    const row = this.db
      .prepare('SELECT * FROM roster_students WHERE id = ? AND school_code = ?')
      .get(idOf(idText), code) as RosterRow | undefined;
    if (!row) throw new RosterFailure(404, 'student_not_found');
    return row;
  }

  update(request: IncomingMessage, idText: string, body: Json): Json {
    const school = this.school(request);
    const row = this.student(school.code, idText);
    const name = body.name === undefined ? row.name : field(body.name);
    const grade = body.current_grade === undefined ? row.grade : field(body.current_grade);
    const cls = body.current_class === undefined ? row.class_no : field(body.current_class);
    const numberText = body.current_number === undefined ? String(row.number) : field(body.current_number);
    if (!name || !grade || !cls) throw new RosterFailure(400, 'missing_fields');
    if (!/^\d+$/.test(numberText) || Number(numberText) <= 0) throw new RosterFailure(400, 'invalid_seat_number');
    this.db
      .prepare('UPDATE roster_students SET name = ?, grade = ?, class_no = ?, number = ? WHERE id = ?')
      .run(name, grade, cls, Number(numberText), row.id);
    const updated = this.db.prepare('SELECT * FROM roster_students WHERE id = ?').get(row.id) as RosterRow;
    return { success: true, data: this.withNotes(updated, school.teacherId) };
  }

  // Leaving the roster takes the student's notes and placement restrictions along.
  remove(request: IncomingMessage, idText: string): Json {
    const school = this.school(request);
    const row = this.student(school.code, idText);
    this.db.transaction(() => {
      this.db.prepare('DELETE FROM roster_students WHERE id = ?').run(row.id);
      this.db.prepare('DELETE FROM roster_shared_notes WHERE student_id = ?').run(row.id);
      this.db.prepare('DELETE FROM roster_personal_notes WHERE student_id = ?').run(row.id);
      this.db.prepare('DELETE FROM roster_conflicts WHERE student_a_id = ? OR student_b_id = ?').run(row.id, row.id);
    })();
    return { success: true, data: { id: row.id } };
  }

  // Either note or both; the personal note is the calling teacher's own.
  saveNotes(request: IncomingMessage, idText: string, body: Json): Json {
    const school = this.school(request);
    const row = this.student(school.code, idText);
    const noteOf = (value: unknown): string | null => {
      if (value === undefined) return null;
      if (value !== null && typeof value !== 'string') throw new RosterFailure(400, 'invalid_note');
      const note = value ?? '';
      if (note.length > NOTE_MAX_CHARS) throw new RosterFailure(400, 'note_too_long');
      return note;
    };
    const personal = noteOf(body.personal_note);
    const shared = noteOf(body.shared_note);
    if (personal === null && shared === null) throw new RosterFailure(400, 'missing_fields');
    if (personal !== null) {
      this.db
        .prepare(
          `INSERT INTO roster_personal_notes (student_id, teacher_id, note) VALUES (?, ?, ?)
           ON CONFLICT(student_id, teacher_id) DO UPDATE SET note = excluded.note`,
        )
        .run(row.id, school.teacherId, personal);
    }
    if (shared !== null) {
      this.db
        .prepare(
          `INSERT INTO roster_shared_notes (student_id, note) VALUES (?, ?)
           ON CONFLICT(student_id) DO UPDATE SET note = excluded.note`,
        )
        .run(row.id, shared);
    }
    const saved = this.withNotes(row, school.teacherId);
    return { success: true, data: { id: row.id, personal_note: saved.personal_note, shared_note: saved.shared_note } };
  }

  private conflictJson(row: ConflictRow): Json {
    const student = (id: number) =>
      this.db.prepare('SELECT name, grade, class_no, number FROM roster_students WHERE id = ?').get(id) as
        { name: string; grade: string; class_no: string; number: number } | undefined;
    const a = student(row.student_a_id);
    const b = student(row.student_b_id);
    return {
      id: row.id,
      student_a_id: row.student_a_id,
      student_b_id: row.student_b_id,
      student_a_name: a?.name ?? '',
      student_b_name: b?.name ?? '',
      student_a_grade: a?.grade ?? '',
      student_a_class: a?.class_no ?? '',
      student_a_number: a?.number ?? null,
      student_b_grade: b?.grade ?? '',
      student_b_class: b?.class_no ?? '',
      student_b_number: b?.number ?? null,
      severity: row.severity,
      created_at: new Date(row.created_at).toISOString(),
    };
  }

  /** The teacher's school code and its restrictions, each side as name, grade, class and number joined by "_". */
  restrictionsOf(request: IncomingMessage): {
    code: string;
    restrictions: { a: string; b: string; severity: string }[];
  } {
    const school = this.school(request);
    const rows = this.db
      .prepare(
        `SELECT c.severity, a.name AS a_name, a.grade AS a_grade, a.class_no AS a_class, a.number AS a_number,
                b.name AS b_name, b.grade AS b_grade, b.class_no AS b_class, b.number AS b_number
         FROM roster_conflicts c JOIN roster_students a ON a.id = c.student_a_id
         JOIN roster_students b ON b.id = c.student_b_id WHERE c.school_code = ? ORDER BY c.id`,
      )
      .all(school.code) as Record<string, string | number>[];
    const key = (row: Record<string, string | number>, side: 'a' | 'b') =>
      [row[`${side}_name`], row[`${side}_grade`], row[`${side}_class`], row[`${side}_number`]].join('_');
    return {
      code: school.code,
      restrictions: rows.map((row) => ({ a: key(row, 'a'), b: key(row, 'b'), severity: String(row.severity) })),
    };
  }

  conflicts(request: IncomingMessage): Json {
    const school = this.school(request);
    const rows = this.db
      .prepare('SELECT * FROM roster_conflicts WHERE school_code = ? ORDER BY id')
      .all(school.code) as ConflictRow[];
    return { success: true, data: rows.map((row) => this.conflictJson(row)) };
  }

  private severityOf(value: unknown): string {
    if (typeof value !== 'string' || !(CONFLICT_SEVERITIES as readonly string[]).includes(value)) {
      throw new RosterFailure(400, 'invalid_severity');
    }
    return value;
  }

  createConflict(request: IncomingMessage, body: Json): { status: number; body: Json } {
    const school = this.school(request);
    const severity = body.severity === undefined ? 'avoid' : this.severityOf(body.severity);
    const a = this.student(school.code, field(body.student_a_id));
    const b = this.student(school.code, field(body.student_b_id));
    if (a.id === b.id) throw new RosterFailure(400, 'same_student');
    const existing = this.db
      .prepare(
        `SELECT id FROM roster_conflicts WHERE school_code = ? AND
         ((student_a_id = ? AND student_b_id = ?) OR (student_a_id = ? AND student_b_id = ?))`,
      )
      .get(school.code, a.id, b.id, b.id, a.id);
    if (existing) throw new RosterFailure(409, 'conflict_exists');
    const result = this.db
      .prepare(
        `INSERT INTO roster_conflicts (school_code, student_a_id, student_b_id, severity, created_at)
         VALUES (?, ?, ?, ?, ?)`,
      )
      .run(school.code, a.id, b.id, severity, this.clock.now());
    const row = this.db
      .prepare('SELECT * FROM roster_conflicts WHERE id = ?')
      .get(result.lastInsertRowid) as ConflictRow;
    return { status: 201, body: { success: true, data: this.conflictJson(row) } };
  }

  private conflict(code: string, idText: string): ConflictRow {
    const row = this.db
      .prepare('SELECT * FROM roster_conflicts WHERE id = ? AND school_code = ?')
      .get(idOf(idText), code) as ConflictRow | undefined;
    if (!row) throw new RosterFailure(404, 'conflict_not_found');
    return row;
  }

  updateConflict(request: IncomingMessage, idText: string, body: Json): Json {
    const school = this.school(request);
    const row = this.conflict(school.code, idText);
    const severity = this.severityOf(body.severity);
    this.db.prepare('UPDATE roster_conflicts SET severity = ? WHERE id = ?').run(severity, row.id);
    return { success: true, data: this.conflictJson({ ...row, severity }) };
  }

  deleteConflict(request: IncomingMessage, idText: string): Json {
    const school = this.school(request);
    const row = this.conflict(school.code, idText);
    this.db.prepare('DELETE FROM roster_conflicts WHERE id = ?').run(row.id);
    return { success: true, data: { id: row.id } };
  }

  // The teacher's school as one row: its students, restrictions, group sessions (the saved custom groups) and the
  // newest of their changes.
  schoolStats(request: IncomingMessage): Json {
    const school = this.school(request);
    const count = (sql: string) => (this.db.prepare(sql).get(school.code) as { n: number }).n;
    const totalStudents = count(
      "SELECT COUNT(*) AS n FROM roster_students WHERE school_code = ? AND status = 'active'",
    );
    const totalConflicts = count('SELECT COUNT(*) AS n FROM roster_conflicts WHERE school_code = ?');
    const hasGroups = this.db
      .prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'custom_student_groups'")
      .get();
    const totalGroups = hasGroups ? count('SELECT COUNT(*) AS n FROM custom_student_groups WHERE school_code = ?') : 0;
    const latest = (
      this.db
        .prepare(
          `SELECT MAX(at) AS at FROM (SELECT MAX(created_at) AS at FROM roster_students WHERE school_code = ?
           UNION ALL SELECT MAX(created_at) FROM roster_conflicts WHERE school_code = ?)`,
        )
        .get(school.code, school.code) as { at: number | null }
    ).at;
    return {
      success: true,
      data: [
        {
          school_name: school.name,
          neis_school_code: school.code,
          total_students: totalStudents,
          total_conflicts: totalConflicts,
          total_groups: totalGroups,
          last_activity_at: latest === null ? null : new Date(latest).toISOString(),
        },
      ],
    };
  }

  // A placement restriction between two students of a school, each put on its roster when missing (tests).
  addRestriction(code: string, a: RosterFacts, b: RosterFacts, severity: 'strict' | 'avoid'): void {
    const idOfStudent = (s: RosterFacts): number => {
      const found = this.db
        .prepare(
          `SELECT id FROM roster_students WHERE school_code = ? AND name = ? AND grade = ? AND class_no = ? AND number = ?
           AND status = 'active'`,
        )
        .get(code, s.name, s.grade, s.cls, s.number) as { id: number } | undefined;
      if (found) return found.id;
      const created = this.db
        .prepare(
          `INSERT INTO roster_students (school_code, name, grade, class_no, number, status, notes, created_at)
           VALUES (?, ?, ?, ?, ?, 'active', '', ?)`,
        )
        .run(code, s.name, s.grade, s.cls, s.number, this.clock.now());
      return Number(created.lastInsertRowid);
    };
    this.db
      .prepare(
        `INSERT INTO roster_conflicts (school_code, student_a_id, student_b_id, severity, created_at)
         VALUES (?, ?, ?, ?, ?)`,
      )
      .run(code, idOfStudent(a), idOfStudent(b), severity, this.clock.now());
  }

  // Every roster entry as stored (tests).
  all(): Json[] {
    return (this.db.prepare('SELECT * FROM roster_students ORDER BY id').all() as RosterRow[]).map((row) =>
      publicRow(row),
    );
  }
}
