// Automatic group distribution: strict pairs are never placed together, avoid pairs only when the group count leaves
// no other way (reported), an impossible split names its blocking pairs, and nothing is stored.
import { describe, expect, it } from 'vitest';
import { distribute } from '../src/groupDistribution.js';
import { bearer, call, signIn, standinWith } from './helpers.js';

const BASE = '/api/v1';

// A small linear congruential generator: the same seed gives the same order.
const seeded = (seed: number) => () => {
  seed = (seed * 1103515245 + 12345) % 2 ** 31;
  return seed / 2 ** 31;
};

const together = (groups: number[][], a: number, b: number) => groups.some((g) => g.includes(a) && g.includes(b));

describe('distribute', () => {
  it.each([1, 2, 3, 4, 5])('keeps strict and avoid pairs apart in near-equal groups (seed %i)', (seed) => {
    const strict: [number, number][] = [
      [0, 1],
      [1, 2],
      [3, 4],
    ];
    const avoid: [number, number][] = [[0, 5]];
    const result = distribute(9, 3, strict, avoid, seeded(seed));
    if ('blocking' in result) throw new Error('no distribution');
    expect(result.groups.map((g) => g.length)).toEqual([3, 3, 3]);
    expect(result.groups.flat().sort()).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
    for (const [a, b] of [...strict, ...avoid]) expect(together(result.groups, a, b)).toBe(false);
    expect(result.softViolations).toEqual([]);
  });

  it('places an avoid pair together only when the groups leave no other way, and reports it', () => {
    const result = distribute(
      3,
      2,
      [[0, 1]],
      [
        [1, 2],
        [0, 2],
      ],
      seeded(7),
    );
    if ('blocking' in result) throw new Error('no distribution');
    expect(together(result.groups, 0, 1)).toBe(false);
    expect(result.softViolations).toHaveLength(1);
  });

  it('names the strict pairs that cannot be kept apart, not the ones that can', () => {
    const triangle: [number, number][] = [
      [0, 1],
      [1, 2],
      [0, 2],
    ];
    const result = distribute(6, 2, [...triangle, [3, 4]], [], seeded(3));
    expect(result).toEqual({ blocking: triangle });
  });
});

async function schoolWithPair(severity: 'strict' | 'avoid') {
  const standin = await standinWith();
  const auth = bearer((await signIn(standin)).accessToken);
  const add = async (name: string, number: string) =>
    (
      await call(
        standin,
        'POST',
        `${BASE}/students`,
        { name, current_grade: '5', current_class: '1', current_number: number },
        auth,
      )
    ).body.data.id as number;
  const a = await add('김하나', '1');
  const b = await add('이둘', '2');
  await call(standin, 'POST', `${BASE}/conflict`, { student_a_id: a, student_b_id: b, severity }, auth);
  const student = (name: string, number: string) => ({
    name,
    current_grade: '5',
    current_class: '1',
    current_number: number,
  });
  const students = [student('김하나', '1'), student('이둘', '2'), student('박셋', '3'), student('최넷', '4')];
  const scope = (await call(standin, 'GET', `${BASE}/school/scope`, undefined, auth)).body.data.neis_school_code;
  const distribute = (body: Record<string, unknown>) =>
    call(standin, 'POST', `${BASE}/group/auto-distribute`, { students, persist: false, ...body }, auth);
  return { standin, auth, scope, distribute };
}

const names = (group: { members: { name: string }[] }) => group.members.map((m) => m.name);

describe('POST /group/auto-distribute', () => {
  it("keeps the school's strict pair apart and lists every student once", async () => {
    const { distribute, scope } = await schoolWithPair('strict');
    for (let i = 0; i < 5; i += 1) {
      const reply = await distribute({ group_count: 2, severity_filter: 'strict_only', school_code: scope });
      expect(reply.status).toBe(200);
      const groups = reply.body.data.groups as { members: { name: string }[] }[];
      expect(groups.map((g) => g.members.length)).toEqual([2, 2]);
      expect(groups.flatMap(names).sort()).toEqual(['김하나', '박셋', '이둘', '최넷']);
      expect(groups.some((g) => names(g).includes('김하나') && names(g).includes('이둘'))).toBe(false);
    }
  });

  it('reports an avoid pair it had to place together under "all", and ignores it under "strict_only"', async () => {
    const { distribute } = await schoolWithPair('avoid');
    const all = await distribute({ group_count: 1, severity_filter: 'all' });
    expect(all.body.data.soft_violations).toHaveLength(1);
    expect(all.body.data.soft_violations[0]).toMatchObject({
      student_a: { name: '김하나' },
      student_b: { name: '이둘' },
    });
    const strictOnly = await distribute({ group_count: 1, severity_filter: 'strict_only' });
    expect(strictOnly.body.data.soft_violations).toEqual([]);
  });

  it('answers no_feasible with the blocking pairs when one group must hold a strict pair', async () => {
    const { distribute } = await schoolWithPair('strict');
    const reply = await distribute({ group_count: 1 });
    expect(reply.status).toBe(422);
    expect(reply.body).toMatchObject({ success: false, error: 'no_feasible' });
    expect(reply.body.blocking_pairs).toHaveLength(1);
  });

  it('refuses bad input and another school, and stores nothing', async () => {
    const { standin, auth, distribute } = await schoolWithPair('strict');
    const before = JSON.stringify([
      standin.control.rosterStudents(),
      (await call(standin, 'GET', `${BASE}/conflict`, undefined, auth)).body,
    ]);
    const refusals = await Promise.all([
      distribute({ group_count: 0 }),
      distribute({ group_count: 2, severity_filter: 'some' }),
      distribute({ group_count: 2, students: [{ name: '김하나' }] }),
      distribute({ group_count: 2, school_code: 'OTHER' }),
    ]);
    expect(refusals.map((r) => [r.status, r.body.error])).toEqual([
      [400, 'invalid_group_count'],
      [400, 'invalid_severity_filter'],
      [400, 'invalid_students'],
      [403, 'school_mismatch'],
    ]);
    expect((await distribute({ group_count: 2 })).status).toBe(200);
    const after = JSON.stringify([
      standin.control.rosterStudents(),
      (await call(standin, 'GET', `${BASE}/conflict`, undefined, auth)).body,
    ]);
    expect(after).toBe(before);
    const unsigned = await call(standin, 'POST', `${BASE}/group/auto-distribute`, { group_count: 2 });
    expect(unsigned.status).toBe(401);
  });
});
