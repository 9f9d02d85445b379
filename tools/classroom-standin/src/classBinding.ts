// A teacher's class-binding data: class favourites (at most ten per teacher), class presets (saved student lists,
// private or shared with the school) and custom student groups (private or shared with the school, per school code).
// Students carry the session key by which the service matches them; it is stored, never logged.
import type { IncomingMessage } from 'node:http';
import type { Accounts } from './accounts.js';
import type { Clock } from './clock.js';
import type { Db } from './db.js';
import { HttpFailure } from './httpUtil.js';
import { isObject, text, type Json } from './values.js';

export const MAX_CLASS_FAVORITES = 10;

export const CLASS_BINDING_SCHEMA = `
CREATE TABLE IF NOT EXISTS class_favorites (
  id INTEGER PRIMARY KEY AUTOINCREMENT, teacher_id INTEGER NOT NULL, name TEXT NOT NULL, school_code TEXT NOT NULL,
  school_name TEXT NOT NULL, target_classes TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS class_presets (
  id INTEGER PRIMARY KEY AUTOINCREMENT, teacher_id INTEGER NOT NULL, school_id INTEGER, name TEXT NOT NULL,
  scope TEXT NOT NULL, school_code TEXT NOT NULL, students TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS custom_student_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT, teacher_id INTEGER NOT NULL, school_id INTEGER, name TEXT NOT NULL,
  scope TEXT NOT NULL, school_code TEXT NOT NULL, members TEXT NOT NULL, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
`;

// These calls answer failures as {success: false, error: text}; the text is what the application shows.
export class BindingFailure extends HttpFailure {
  constructor(status: number, message: string) {
    super(status, 'CLASS_BINDING', message);
  }
}

export const bindingFailureBody = (failure: BindingFailure) => ({ success: false, error: failure.message });

interface FavoriteRow {
  id: number;
  name: string;
  school_code: string;
  school_name: string;
  target_classes: string;
  created_at: number;
}

interface ListRow {
  id: number;
  teacher_id: number;
  name: string;
  scope: string;
  school_code: string;
  created_at: number;
}

type PresetRow = ListRow & { students: string };
type GroupRow = ListRow & { members: string; updated_at: number };

const gradeClass = (value: unknown): { grade: string; class: string } | null => {
  if (!isObject(value)) return null;
  const grade = typeof value.grade === 'number' ? String(value.grade) : text(value.grade);
  const cls = typeof value.class === 'number' ? String(value.class) : text(value.class);
  return grade && cls ? { grade, class: cls } : null;
};

const field = (value: unknown): string =>
  typeof value === 'number' && Number.isFinite(value) ? String(value) : text(value);

// A student as the application sends it: a name, and a session key, a device id or a grade and class to match by.
export function targetStudent(value: unknown): Json | null {
  if (!isObject(value)) return null;
  const userName = text(value.userName) || text(value.user_name) || text(value.displayName) || text(value.display_name);
  if (!userName) return null;
  const student: Json = { userName };
  for (const key of ['grade', 'class', 'studentNumber', 'sessionKey', 'deviceId', 'accountKind', 'displayName']) {
    const given = field(value[key]);
    if (given) student[key] = given;
  }
  const matchable = !!student.sessionKey || !!student.deviceId || (!!student.grade && !!student.class);
  return matchable ? student : null;
}

const parsed = (json: string): unknown => {
  try {
    return JSON.parse(json) as unknown;
  } catch {
    return [];
  }
};

export class ClassBinding {
  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly accounts: Accounts,
  ) {
    db.exec(CLASS_BINDING_SCHEMA);
  }

  private teacher(request: IncomingMessage) {
    const teacher = this.accounts.teacherOf(request);
    if (!teacher) throw new BindingFailure(401, '로그인이 필요합니다.');
    return teacher;
  }

  // ---- favourites

  private favorites(teacherId: number): Json[] {
    const rows = this.db
      .prepare('SELECT * FROM class_favorites WHERE teacher_id = ? ORDER BY id')
      .all(teacherId) as FavoriteRow[];
    return rows.map((row) => ({
      id: String(row.id),
      name: row.name,
      schoolCode: row.school_code,
      schoolName: row.school_name,
      targetClasses: parsed(row.target_classes),
      createdAt: new Date(row.created_at).toISOString(),
    }));
  }

  listFavorites(request: IncomingMessage): Json {
    return { success: true, data: { favorites: this.favorites(this.teacher(request).id) } };
  }

  addFavorites(request: IncomingMessage, body: Json): Json {
    const teacher = this.teacher(request);
    const given = Array.isArray(body.favorites) ? body.favorites : [];
    const entries = given.map((entry) => {
      const item = isObject(entry) ? entry : {};
      const classes = (Array.isArray(item.targetClasses) ? item.targetClasses : []).map(gradeClass);
      const valid = classes.filter((value): value is { grade: string; class: string } => value !== null);
      const name = text(item.name);
      const schoolCode = text(item.schoolCode);
      const schoolName = text(item.schoolName);
      if (!name || !schoolCode || !schoolName || valid.length === 0) {
        throw new BindingFailure(400, '즐겨찾기 항목에 필요한 정보가 없습니다.');
      }
      return { name, schoolCode, schoolName, targetClasses: valid };
    });
    if (entries.length === 0) throw new BindingFailure(400, '저장할 즐겨찾기가 없습니다.');
    const count = (
      this.db.prepare('SELECT COUNT(*) AS n FROM class_favorites WHERE teacher_id = ?').get(teacher.id) as {
        n: number;
      }
    ).n;
    if (count + entries.length > MAX_CLASS_FAVORITES) {
      throw new BindingFailure(400, `반 즐겨찾기는 최대 ${MAX_CLASS_FAVORITES}개까지 저장할 수 있습니다.`);
    }
    const insert = this.db.prepare(
      `INSERT INTO class_favorites (teacher_id, name, school_code, school_name, target_classes, created_at)
       VALUES (?, ?, ?, ?, ?, ?)`,
    );
    const now = this.clock.now();
    this.db.transaction(() => {
      for (const entry of entries) {
        insert.run(
          teacher.id,
          entry.name,
          entry.schoolCode,
          entry.schoolName,
          JSON.stringify(entry.targetClasses),
          now,
        );
      }
    })();
    return { success: true, data: { favorites: this.favorites(teacher.id) } };
  }

  deleteFavorite(request: IncomingMessage, id: string): Json {
    const teacher = this.teacher(request);
    const removed = this.db
      .prepare('DELETE FROM class_favorites WHERE id = ? AND teacher_id = ?')
      .run(Number(id) || -1, teacher.id).changes;
    if (removed === 0) throw new BindingFailure(404, '반 즐겨찾기를 찾을 수 없습니다.');
    return { success: true, data: { favorites: this.favorites(teacher.id) } };
  }

  // ---- presets

  private preset(row: PresetRow, teacherId: number): Json {
    return {
      id: String(row.id),
      name: row.name,
      scope: row.scope,
      schoolCode: row.school_code,
      school_code: row.school_code,
      students: parsed(row.students),
      canDelete: row.teacher_id === teacherId,
      createdAt: new Date(row.created_at).toISOString(),
    };
  }

  ownPresets(request: IncomingMessage): Json {
    const teacher = this.teacher(request);
    const rows = this.db
      .prepare('SELECT * FROM class_presets WHERE teacher_id = ? ORDER BY id')
      .all(teacher.id) as PresetRow[];
    return { success: true, presets: rows.map((row) => this.preset(row, teacher.id)) };
  }

  schoolPresets(request: IncomingMessage): Json {
    const teacher = this.teacher(request);
    const rows = this.db
      .prepare("SELECT * FROM class_presets WHERE scope = 'school' AND school_id IS ? ORDER BY id")
      .all(teacher.school_id) as PresetRow[];
    return { success: true, presets: rows.map((row) => this.preset(row, teacher.id)) };
  }

  createPreset(request: IncomingMessage, body: Json): { status: number; body: Json } {
    const teacher = this.teacher(request);
    const name = text(body.name);
    if (!name) throw new BindingFailure(400, '프리셋 이름이 필요합니다.');
    const scope = text(body.scope) === 'school' ? 'school' : 'private';
    const students = (Array.isArray(body.students) ? body.students : []).map(targetStudent).filter(Boolean);
    if (students.length === 0) throw new BindingFailure(400, '저장할 학생이 없습니다.');
    const id = Number(
      this.db
        .prepare(
          `INSERT INTO class_presets (teacher_id, school_id, name, scope, school_code, students, created_at)
           VALUES (?, ?, ?, ?, ?, ?, ?)`,
        )
        .run(
          teacher.id,
          teacher.school_id,
          name,
          scope,
          text(body.schoolCode),
          JSON.stringify(students),
          this.clock.now(),
        ).lastInsertRowid,
    );
    const row = this.db.prepare('SELECT * FROM class_presets WHERE id = ?').get(id) as PresetRow;
    return { status: 201, body: { success: true, preset: this.preset(row, teacher.id) } };
  }

  deletePreset(request: IncomingMessage, id: string): Json {
    const teacher = this.teacher(request);
    const removed = this.db
      .prepare('DELETE FROM class_presets WHERE id = ? AND teacher_id = ?')
      .run(Number(id) || -1, teacher.id).changes;
    if (removed === 0) throw new BindingFailure(404, '반 프리셋을 찾을 수 없습니다.');
    return { success: true };
  }

  // Tests' control: every preset of every teacher, as stored.
  allPresets(): Json[] {
    const rows = this.db.prepare('SELECT * FROM class_presets ORDER BY id').all() as PresetRow[];
    return rows.map((row) => ({ ...this.preset(row, row.teacher_id), teacherId: row.teacher_id }));
  }

  // ---- custom student groups

  private group(row: GroupRow, teacherId: number): Json {
    const createdAt = new Date(row.created_at).toISOString();
    const updatedAt = new Date(row.updated_at).toISOString();
    return {
      id: row.id,
      name: row.name,
      scope: row.scope,
      school_code: row.school_code,
      schoolCode: row.school_code,
      members: parsed(row.members),
      created_at: createdAt,
      updated_at: updatedAt,
      canDelete: row.teacher_id === teacherId,
    };
  }

  private schoolCodeOf(query: URLSearchParams): string {
    const code = query.get('schoolCode')?.trim() ?? '';
    if (!code) throw new BindingFailure(400, '학교 코드가 필요합니다.');
    return code;
  }

  ownGroups(request: IncomingMessage, query: URLSearchParams): Json {
    const teacher = this.teacher(request);
    const rows = this.db
      .prepare('SELECT * FROM custom_student_groups WHERE teacher_id = ? AND school_code = ? ORDER BY id')
      .all(teacher.id, this.schoolCodeOf(query)) as GroupRow[];
    return { success: true, data: { groups: rows.map((row) => this.group(row, teacher.id)) } };
  }

  // Shared groups of the school are seen by the teachers of the school that shared them.
  schoolGroups(request: IncomingMessage, query: URLSearchParams): Json {
    const teacher = this.teacher(request);
    const rows = this.db
      .prepare(
        `SELECT * FROM custom_student_groups WHERE scope = 'school' AND school_code = ? AND school_id IS ?
         ORDER BY id`,
      )
      .all(this.schoolCodeOf(query), teacher.school_id) as GroupRow[];
    return { success: true, groups: rows.map((row) => this.group(row, teacher.id)) };
  }

  createGroup(request: IncomingMessage, body: Json): { status: number; body: Json } {
    const teacher = this.teacher(request);
    const name = text(body.name);
    if (!name) throw new BindingFailure(400, '그룹 이름이 필요합니다.');
    const schoolCode = text(body.schoolCode);
    if (!schoolCode) throw new BindingFailure(400, '학교 코드가 필요합니다.');
    const scope = text(body.scope) === 'school' ? 'school' : 'private';
    const members = (Array.isArray(body.members) ? body.members : []).map(targetStudent).filter(Boolean);
    if (members.length === 0) throw new BindingFailure(400, '그룹에 저장할 학생이 없습니다.');
    const now = this.clock.now();
    const id = Number(
      this.db
        .prepare(
          `INSERT INTO custom_student_groups (teacher_id, school_id, name, scope, school_code, members, created_at,
             updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
        )
        .run(teacher.id, teacher.school_id, name, scope, schoolCode, JSON.stringify(members), now, now).lastInsertRowid,
    );
    const row = this.db.prepare('SELECT * FROM custom_student_groups WHERE id = ?').get(id) as GroupRow;
    return { status: 201, body: { success: true, data: { group: this.group(row, teacher.id) } } };
  }

  deleteGroup(request: IncomingMessage, id: string): Json {
    const teacher = this.teacher(request);
    const removed = this.db
      .prepare('DELETE FROM custom_student_groups WHERE id = ? AND teacher_id = ?')
      .run(Number(id) || -1, teacher.id).changes;
    if (removed === 0) throw new BindingFailure(404, '그룹을 찾을 수 없습니다.');
    return { success: true };
  }
}
