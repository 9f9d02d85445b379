// The school data a teacher manages beside the roster: edits, exclusion, both notes, placement restrictions and the
// school's figures; another school's teacher reaches none of it.
import { describe, expect, it } from 'vitest';
import { bearer, call, PASSWORD, signIn, standinWith } from './helpers.js';

const BASE = '/api/v1';

async function teacherWithStudents() {
  const standin = await standinWith({
    seed: { teacherPassword: PASSWORD, otherTeacherEmails: ['second@demo.tovanta.example'] },
  });
  const { accessToken } = await signIn(standin);
  const auth = bearer(accessToken);
  const add = async (name: string, grade: string, cls: string, number: string) =>
    (
      await call(
        standin,
        'POST',
        `${BASE}/students`,
        { name, current_grade: grade, current_class: cls, current_number: number },
        auth,
      )
    ).body.data.id as number;
  const ids = {
    a: await add('김하나', '5', '1', '7'),
    b: await add('이둘', '5', '1', '8'),
    c: await add('박셋', '6', '2', '1'),
  };
  return { standin, auth, ids };
}

describe('roster edits and notes', () => {
  it('finds a student by name or by grade, class and number written together', async () => {
    const { standin, auth } = await teacherWithStudents();
    const names = async (q: string) =>
      (
        await call(standin, 'GET', `${BASE}/students?q=${encodeURIComponent(q)}`, undefined, auth)
      ).body.data.students.map((s: { name: string }) => s.name);
    expect(await names('517')).toEqual(['김하나']);
    expect(await names('둘')).toEqual(['이둘']);
    expect(await names('62')).toEqual(['박셋']);
  });

  it('keeps the personal note per teacher and the shared note for the school', async () => {
    const { standin, auth, ids } = await teacherWithStudents();
    const saved = await call(standin, 'PUT', `${BASE}/students/${ids.a}/notes`, { personal_note: '내 메모' }, auth);
    expect(saved.body.data).toMatchObject({ personal_note: '내 메모', shared_note: '' });
    await call(standin, 'PUT', `${BASE}/students/${ids.a}/notes`, { shared_note: '함께 보는 메모' }, auth);
    const second = bearer((await signIn(standin, { email: 'second@demo.tovanta.example' })).accessToken);
    const seen = async (who: Record<string, string>) =>
      (await call(standin, 'GET', `${BASE}/students?q=517`, undefined, who)).body.data.students[0];
    expect(await seen(auth)).toMatchObject({ personal_note: '내 메모', shared_note: '함께 보는 메모' });
    expect(await seen(second)).toMatchObject({ personal_note: '', shared_note: '함께 보는 메모' });
    const empty = await call(standin, 'PUT', `${BASE}/students/${ids.a}/notes`, {}, auth);
    expect(empty.status).toBe(400);
  });

  it('edits a student, refuses a bad seat number, and excludes it with its restrictions', async () => {
    const { standin, auth, ids } = await teacherWithStudents();
    const edited = await call(
      standin,
      'PUT',
      `${BASE}/students/${ids.a}`,
      { name: '김하나', current_grade: '5', current_class: '2', current_number: '3' },
      auth,
    );
    expect(edited.body.data).toMatchObject({ current_class: '2', current_number: 3 });
    const bad = await call(standin, 'PUT', `${BASE}/students/${ids.a}`, { current_number: '0' }, auth);
    expect(bad.body).toEqual({ success: false, error: 'invalid_seat_number' });
    await call(
      standin,
      'POST',
      `${BASE}/conflict`,
      { student_a_id: ids.a, student_b_id: ids.b, severity: 'strict' },
      auth,
    );
    expect((await call(standin, 'DELETE', `${BASE}/students/${ids.a}`, undefined, auth)).status).toBe(200);
    expect((await call(standin, 'GET', `${BASE}/conflict`, undefined, auth)).body.data).toEqual([]);
    expect((await call(standin, 'DELETE', `${BASE}/students/${ids.a}`, undefined, auth)).status).toBe(404);
    expect(standin.control.rosterStudents().map((s) => s.name)).toEqual(['이둘', '박셋']);
  });
});

describe('placement restrictions', () => {
  it('adds, switches and deletes a pair; the same pair or the same student twice is refused', async () => {
    const { standin, auth, ids } = await teacherWithStudents();
    const created = await call(
      standin,
      'POST',
      `${BASE}/conflict`,
      { student_a_id: ids.a, student_b_id: ids.b, severity: 'avoid' },
      auth,
    );
    expect(created.status).toBe(201);
    expect(created.body.data).toMatchObject({ student_a_name: '김하나', student_b_name: '이둘', severity: 'avoid' });
    const refusals = await Promise.all([
      call(standin, 'POST', `${BASE}/conflict`, { student_a_id: ids.b, student_b_id: ids.a, severity: 'strict' }, auth),
      call(standin, 'POST', `${BASE}/conflict`, { student_a_id: ids.c, student_b_id: ids.c, severity: 'strict' }, auth),
      call(standin, 'POST', `${BASE}/conflict`, { student_a_id: ids.a, student_b_id: ids.c, severity: 'never' }, auth),
      call(standin, 'POST', `${BASE}/conflict`, { student_a_id: ids.a, student_b_id: 999, severity: 'avoid' }, auth),
    ]);
    expect(refusals.map((r) => [r.status, r.body.error])).toEqual([
      [409, 'conflict_exists'],
      [400, 'same_student'],
      [400, 'invalid_severity'],
      [404, 'student_not_found'],
    ]);
    const id = created.body.data.id;
    const switched = await call(standin, 'PUT', `${BASE}/conflict/${id}`, { severity: 'strict' }, auth);
    expect(switched.body.data.severity).toBe('strict');
    expect((await call(standin, 'DELETE', `${BASE}/conflict/${id}`, undefined, auth)).status).toBe(200);
    expect((await call(standin, 'DELETE', `${BASE}/conflict/${id}`, undefined, auth)).status).toBe(404);
  });

  it('counts the school in its figures', async () => {
    const { standin, auth, ids } = await teacherWithStudents();
    await call(
      standin,
      'POST',
      `${BASE}/conflict`,
      { student_a_id: ids.a, student_b_id: ids.b, severity: 'avoid' },
      auth,
    );
    const stats = await call(standin, 'GET', `${BASE}/dashboard/school-stats`, undefined, auth);
    expect(stats.body.data).toEqual([
      expect.objectContaining({
        school_name: '토반타초등학교',
        total_students: 3,
        total_conflicts: 1,
        total_groups: 0,
      }),
    ]);
    expect(typeof stats.body.data[0].last_activity_at).toBe('string');
    expect((await call(standin, 'GET', `${BASE}/dashboard/school-stats`)).status).toBe(401);
  });
});
