// The demo data: a school with its NEIS codes and classes, a teacher of that school, and an expired test school.
// The teacher's password is a setting; the default is the documented demo password.
import type { Db } from './db.js';
import { hashPassword } from './db.js';

export const DEMO_TEACHER_EMAIL = 'teacher@demo.tovanta.example';
export const DEMO_TEACHER_PASSWORD = 'tovanta-demo';
export const TEACHER_PASSWORD_VARIABLE = 'TOVANTA_STANDIN_TEACHER_PASSWORD';

export const DEMO_SCHOOL = { id: 1001, name: '토반타초등학교', neisOfficeCode: 'B10', neisSchoolCode: '7011001' };
export const TEST_SCHOOL = { id: 9001, name: '테스트학교', neisOfficeCode: '__test__', neisSchoolCode: 'TST0001' };
export const DEMO_TEACHER_PERMISSIONS = ['class.manage', 'room.create', 'student.manage'];
// Who keeps the school-wide link catalogue: the demo teacher stands in for the school's administrator.
export const LINK_CATALOGUE_PERMISSION = 'shared_url.manage';

export interface SeedOptions {
  teacherPassword?: string;
  // More teachers of the demo school, each with the same password (tests that need two accounts).
  otherTeacherEmails?: string[];
}

export function teacherPasswordSetting(env: NodeJS.ProcessEnv = process.env): string {
  return env[TEACHER_PASSWORD_VARIABLE] || DEMO_TEACHER_PASSWORD;
}

// Idempotent: rows that exist are left alone, so a database that lives on keeps its changes.
export function seedDemo(db: Db, options: SeedOptions = {}): void {
  const school = db.prepare(
    `INSERT OR IGNORE INTO schools (id, name, neis_office_code, neis_school_code, is_test, expires_at)
     VALUES (?, ?, ?, ?, ?, ?)`,
  );
  school.run(DEMO_SCHOOL.id, DEMO_SCHOOL.name, DEMO_SCHOOL.neisOfficeCode, DEMO_SCHOOL.neisSchoolCode, 0, null);
  // The test school's trial has ended: its students are refused with TEST_SCHOOL_EXPIRED.
  school.run(TEST_SCHOOL.id, TEST_SCHOOL.name, TEST_SCHOOL.neisOfficeCode, TEST_SCHOOL.neisSchoolCode, 1, 0);
  const klass = db.prepare('INSERT OR IGNORE INTO classes (school_id, grade, class_no) VALUES (?, ?, ?)');
  for (const grade of ['5', '6']) for (const classNo of ['1', '2']) klass.run(DEMO_SCHOOL.id, grade, classNo);
  const teacher = db.prepare(
    `INSERT OR IGNORE INTO teachers (id, email, password_hash, school_id, user_name, teacher_subject, teacher_intro,
       permissions) VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
  );
  const passwordHash = hashPassword(options.teacherPassword ?? teacherPasswordSetting());
  const permissions = JSON.stringify(DEMO_TEACHER_PERMISSIONS);
  const administrator = JSON.stringify([...DEMO_TEACHER_PERMISSIONS, LINK_CATALOGUE_PERMISSION]);
  teacher.run(1, DEMO_TEACHER_EMAIL, passwordHash, DEMO_SCHOOL.id, '김데모', '과학', '안녕하세요', administrator);
  (options.otherTeacherEmails ?? []).forEach((email, index) =>
    teacher.run(2 + index, email, passwordHash, DEMO_SCHOOL.id, `교사${index + 2}`, '', '', permissions),
  );
}
