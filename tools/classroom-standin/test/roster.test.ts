// The school roster over HTTP: the teacher's school scope, listing with filters, and creation with its refusals.
import { describe, expect, it } from 'vitest';
import { bearer, call, signIn, standinWith } from './helpers.js';

const BASE = '/api/v1';
const OWN_SCHOOL = '7011001';

const candidate = (over: Record<string, unknown> = {}) => ({
  name: '김하나',
  current_grade: '5',
  current_class: '1',
  current_number: '3',
  school_code: OWN_SCHOOL,
  ...over,
});

async function teacher() {
  const standin = await standinWith();
  const { accessToken } = await signIn(standin);
  return { standin, auth: bearer(accessToken) };
}

describe('school roster', () => {
  it("names the teacher's own school and refuses callers without a token", async () => {
    const { standin, auth } = await teacher();
    const scope = await call(standin, 'GET', `${BASE}/school/scope`, undefined, auth);
    expect(scope.status).toBe(200);
    expect(scope.body).toMatchObject({ success: true, data: { neis_school_code: OWN_SCHOOL } });
    const anonymous = await call(standin, 'GET', `${BASE}/students`);
    expect(anonymous.status).toBe(401);
    expect(anonymous.body).toEqual({ success: false, error: 'unauthorized' });
  });

  it.each([
    ['seat number 0', { current_number: '0' }, 400, 'invalid_seat_number'],
    ['a negative seat number', { current_number: -2 }, 400, 'invalid_seat_number'],
    ['a seat number that is not digits', { current_number: '3a' }, 400, 'invalid_seat_number'],
    ["another school's code", { school_code: 'X999999' }, 403, 'school_mismatch'],
    ['no name', { name: '  ' }, 400, 'missing_fields'],
  ])('refuses %s', async (_name, over, status, error) => {
    const { standin, auth } = await teacher();
    const reply = await call(standin, 'POST', `${BASE}/students`, candidate(over), auth);
    expect(reply.status).toBe(status);
    expect(reply.body).toEqual({ success: false, error });
    expect(standin.control.rosterStudents()).toEqual([]);
  });

  it('creates students once and lists them by grade, class, status, name and limit', async () => {
    const { standin, auth } = await teacher();
    const created = await call(standin, 'POST', `${BASE}/students`, candidate({ current_number: 3 }), auth);
    expect(created.status).toBe(201);
    expect(created.body.data).toMatchObject({
      name: '김하나',
      current_grade: '5',
      current_class: '1',
      current_number: 3,
    });
    const again = await call(standin, 'POST', `${BASE}/students`, candidate(), auth);
    expect(again.body).toEqual({ success: false, error: 'already_registered' });
    await call(standin, 'POST', `${BASE}/students`, candidate({ name: '이둘', current_number: '1' }), auth);
    await call(standin, 'POST', `${BASE}/students`, candidate({ name: '박셋', current_class: '2' }), auth);

    const names = async (query: string) =>
      (await call(standin, 'GET', `${BASE}/students?${query}`, undefined, auth)).body.data.students.map(
        (s: { name: string }) => s.name,
      );
    expect(await names('grade=5&class=1&status=active&limit=500')).toEqual(['이둘', '김하나']);
    expect(await names('grade=5&class=2')).toEqual(['박셋']);
    expect(await names('q=하나')).toEqual(['김하나']);
    expect(await names('q=%25')).toEqual([]);
    expect(await names('limit=1')).toEqual(['이둘']);
    expect(await names('status=inactive')).toEqual([]);
    expect(standin.control.rosterStudents()).toHaveLength(3);
  });
});
