// Automatic group distribution over the school's placement restrictions: the given students are divided into
// `group_count` groups of near-equal size, never putting a "strict" pair together and, with the filter "all",
// keeping "avoid" pairs apart where the group count allows (those it could not are reported as soft violations).
// When strict pairs cannot be kept apart the answer is `no_feasible` with the pairs that block it. Nothing is stored.
import type { IncomingMessage } from 'node:http';
import type { Roster } from './roster.js';
import { RosterFailure } from './roster.js';
import { type Json } from './values.js';

export const MAX_STUDENTS = 500;
export const MAX_GROUPS = 100;
// Bounds the backtracking of one colouring attempt.
const STEP_LIMIT = 200_000;

export interface Candidate {
  name: string;
  current_grade: string;
  current_class: string;
  current_number: string;
}

const candidateKey = (c: { name: string; grade: string; cls: string; number: string | number }) =>
  [c.name, c.grade, c.cls, String(c.number)].join('_');

type Pair = [number, number];

export interface Distribution {
  groups: number[][];
  softViolations: Pair[];
}

// Places the students in order, each into the smallest group that has room and holds none of its neighbours,
// backtracking when a student fits nowhere; null when no placement exists (or the step limit ran out).
function colour(n: number, k: number, neighbours: Set<number>[], capacity: number, order: number[]): number[] | null {
  const group = new Array<number>(n).fill(-1);
  const sizes = new Array<number>(k).fill(0);
  let steps = 0;
  const place = (at: number): boolean => {
    if (at === order.length) return true;
    if ((steps += 1) > STEP_LIMIT) return false;
    const student = order[at];
    const tried = [...sizes.keys()].sort((a, b) => sizes[a] - sizes[b] || a - b);
    for (const g of tried) {
      if (sizes[g] >= capacity || [...neighbours[student]].some((other) => group[other] === g)) continue;
      group[student] = g;
      sizes[g] += 1;
      if (place(at + 1)) return true;
      group[student] = -1;
      sizes[g] -= 1;
    }
    return false;
  };
  return place(0) ? group : null;
}

function neighboursOf(n: number, pairs: readonly Pair[]): Set<number>[] {
  const sets = Array.from({ length: n }, () => new Set<number>());
  for (const [a, b] of pairs) {
    sets[a].add(b);
    sets[b].add(a);
  }
  return sets;
}

// Students in a random order, the most restricted first.
function orderOf(n: number, neighbours: Set<number>[], random: () => number): number[] {
  const order = [...Array(n).keys()];
  for (let i = n - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order.sort((a, b) => neighbours[b].size - neighbours[a].size);
}

// The strict pairs of each group of connected students that cannot be placed apart even alone.
function blockingPairs(n: number, k: number, strict: readonly Pair[], neighbours: Set<number>[]): Pair[] {
  const seen = new Set<number>();
  const blocking: Pair[] = [];
  for (let start = 0; start < n; start += 1) {
    if (seen.has(start) || neighbours[start].size === 0) continue;
    const members: number[] = [];
    const stack = [start];
    seen.add(start);
    while (stack.length > 0) {
      const at = stack.pop()!;
      members.push(at);
      for (const next of neighbours[at]) {
        if (seen.has(next)) continue;
        seen.add(next);
        stack.push(next);
      }
    }
    if (!colour(n, k, neighbours, n, members)) {
      const inside = new Set(members);
      blocking.push(...strict.filter(([a]) => inside.has(a)));
    }
  }
  return blocking.length > 0 ? blocking : [...strict];
}

/** Divides students 0..n-1 into k groups; null pairs when the strict pairs cannot be kept apart. */
export function distribute(
  n: number,
  k: number,
  strict: readonly Pair[],
  avoid: readonly Pair[],
  random: () => number,
): Distribution | { blocking: Pair[] } {
  const capacity = Math.ceil(n / k);
  const strictNeighbours = neighboursOf(n, strict);
  const toGroups = (group: number[]) => {
    const groups = Array.from({ length: k }, () => [] as number[]);
    group.forEach((g, student) => groups[g].push(student));
    return groups;
  };
  const sameGroup = (group: number[]) => avoid.filter(([a, b]) => group[a] === group[b]);

  if (avoid.length > 0) {
    const both = neighboursOf(n, [...strict, ...avoid]);
    const group = colour(n, k, both, capacity, orderOf(n, both, random));
    if (group) return { groups: toGroups(group), softViolations: [] };
  }
  const group =
    colour(n, k, strictNeighbours, capacity, orderOf(n, strictNeighbours, random)) ??
    colour(n, k, strictNeighbours, n, orderOf(n, strictNeighbours, random));
  if (!group) return { blocking: blockingPairs(n, k, strict, strictNeighbours) };

  // Avoid pairs still together: move one of them where it meets no restricted partner and the group has room.
  const sizes = new Array<number>(k).fill(0);
  for (const g of group) sizes[g] += 1;
  const all = neighboursOf(n, [...strict, ...avoid]);
  for (const [a, b] of sameGroup(group)) {
    if (group[a] !== group[b]) continue;
    for (const mover of [a, b]) {
      const to = [...sizes.keys()].find(
        (g) => g !== group[mover] && sizes[g] < capacity && ![...all[mover]].some((other) => group[other] === g),
      );
      if (to === undefined) continue;
      sizes[group[mover]] -= 1;
      sizes[to] += 1;
      group[mover] = to;
      break;
    }
  }
  return { groups: toGroups(group), softViolations: sameGroup(group) };
}

const text = (value: unknown): string =>
  typeof value === 'number' && Number.isFinite(value) ? String(value) : typeof value === 'string' ? value.trim() : '';

function candidatesOf(value: unknown): Candidate[] {
  if (!Array.isArray(value) || value.length === 0 || value.length > MAX_STUDENTS) {
    throw new RosterFailure(400, 'invalid_students');
  }
  return value.map((entry) => {
    const e = (entry ?? {}) as Record<string, unknown>;
    const c = {
      name: text(e.name),
      current_grade: text(e.current_grade),
      current_class: text(e.current_class),
      current_number: text(e.current_number),
    };
    if (Object.values(c).some((field) => !field)) throw new RosterFailure(400, 'invalid_students');
    return c;
  });
}

export class GroupDistribution {
  constructor(
    private readonly roster: Roster,
    private readonly random: () => number = Math.random,
  ) {}

  autoDistribute(request: IncomingMessage, body: Json): Json | { status: number; body: Json } {
    const { code, restrictions } = this.roster.restrictionsOf(request);
    const students = candidatesOf(body.students);
    const groupCount = body.group_count;
    if (typeof groupCount !== 'number' || !Number.isInteger(groupCount) || groupCount < 1 || groupCount > MAX_GROUPS) {
      throw new RosterFailure(400, 'invalid_group_count');
    }
    const filter = body.severity_filter ?? 'all';
    if (filter !== 'all' && filter !== 'strict_only') throw new RosterFailure(400, 'invalid_severity_filter');
    if (body.persist !== undefined && typeof body.persist !== 'boolean')
      throw new RosterFailure(400, 'invalid_persist');
    const schoolCode = text(body.school_code);
    if (schoolCode && schoolCode !== code) throw new RosterFailure(403, 'school_mismatch');

    const index = new Map<string, number>();
    students.forEach((s, i) => {
      const key = candidateKey({
        name: s.name,
        grade: s.current_grade,
        cls: s.current_class,
        number: s.current_number,
      });
      if (!index.has(key)) index.set(key, i);
    });
    const strict: Pair[] = [];
    const avoid: Pair[] = [];
    for (const r of restrictions) {
      const a = index.get(r.a);
      const b = index.get(r.b);
      if (a === undefined || b === undefined || a === b) continue;
      if (r.severity === 'strict') strict.push([a, b]);
      else if (filter === 'all') avoid.push([a, b]);
    }
    const pairJson = ([a, b]: Pair): Json => ({ student_a: students[a], student_b: students[b] });
    const result = distribute(students.length, groupCount, strict, avoid, this.random);
    if ('blocking' in result) {
      return {
        status: 422,
        body: {
          success: false,
          error: 'no_feasible',
          message: `Strict pairs cannot be kept apart in ${groupCount} groups`,
          blocking_pairs: result.blocking.map(pairJson),
        },
      };
    }
    return {
      success: true,
      data: {
        group_count: groupCount,
        persisted: false,
        groups: result.groups.map((members, i) => ({
          group_number: i + 1,
          members: members.map((m) => students[m]),
        })),
        soft_violations: result.softViolations.map(pairJson),
      },
    };
  }
}
