// The school's separation restrictions between students and the check a manual move passes: a student is known by
// name, grade, class and number; a "strict" pair never shares a team, an "avoid" pair only after the teacher agrees.
export type Severity = 'strict' | 'avoid';

/** A student of the room as the dialog lists and checks it; `name` is empty when the profile has none. */
export interface GroupStudent {
  id: string;
  name: string;
  grade: string;
  cls: string;
  number: string;
  schoolCode: string;
}

export const UNKNOWN_NAME = '알 수 없음';

const textOf = (value: unknown): string =>
  typeof value === 'string' ? value.trim() : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';

/** How a student reads in the dialog and its alerts. */
export const shownName = (s: GroupStudent) => s.name || UNKNOWN_NAME;

export function groupStudentOf(id: string, profile: Record<string, unknown> | undefined): GroupStudent {
  return {
    id,
    name: textOf(profile?.userName),
    grade: textOf(profile?.studentGrade),
    cls: textOf(profile?.studentClass),
    number: textOf(profile?.studentNumber),
    schoolCode: textOf(profile?.schoolCode),
  };
}

export const studentKey = (name: string, grade: string, cls: string, number: string) =>
  [name, grade, cls, number].join('_');

export const keyOfStudent = (s: GroupStudent) => studentKey(s.name, s.grade, s.cls, s.number);

export const pairKey = (a: string, b: string) => [a, b].sort().join('|');

/** The restrictions by pair key; rows without both names are left out. */
export function restrictionMap(rows: unknown): Map<string, Severity> {
  const map = new Map<string, Severity>();
  if (!Array.isArray(rows)) return map;
  for (const row of rows) {
    if (!row || typeof row !== 'object') continue;
    const r = row as Record<string, unknown>;
    const side = (p: 'a' | 'b') =>
      studentKey(
        textOf(r[`student_${p}_name`]),
        textOf(r[`student_${p}_grade`]),
        textOf(r[`student_${p}_class`]),
        textOf(r[`student_${p}_number`]),
      );
    if (!textOf(r.student_a_name) || !textOf(r.student_b_name)) continue;
    const severity: Severity = r.severity === 'strict' ? 'strict' : 'avoid';
    map.set(pairKey(side('a'), side('b')), severity);
  }
  return map;
}

export interface PairHit {
  severity: Severity;
  first: GroupStudent;
  second: GroupStudent;
}

/**
 * The restriction a move runs into: pairs of a moved student with a current member of the target first, then pairs
 * among the moved. The first strict pair wins; otherwise the first avoid pair. Students of another school than the
 * teacher's are not compared (an empty code on either side compares).
 */
export function checkMove(
  moved: readonly GroupStudent[],
  members: readonly GroupStudent[],
  restrictions: ReadonlyMap<string, Severity>,
  ownSchoolCode: string,
): PairHit | null {
  const compared = (s: GroupStudent) => !s.schoolCode || !ownSchoolCode || s.schoolCode === ownSchoolCode;
  const movedIn = moved.filter(compared);
  const pairs: [GroupStudent, GroupStudent][] = [];
  for (const m of movedIn)
    for (const member of members.filter(compared)) if (member.id !== m.id) pairs.push([m, member]);
  for (let i = 0; i < movedIn.length; i += 1)
    for (let j = i + 1; j < movedIn.length; j += 1) pairs.push([movedIn[i], movedIn[j]]);
  let avoid: PairHit | null = null;
  for (const [first, second] of pairs) {
    const severity = restrictions.get(pairKey(keyOfStudent(first), keyOfStudent(second)));
    if (severity === 'strict') return { severity, first, second };
    if (severity === 'avoid' && !avoid) avoid = { severity, first, second };
  }
  return avoid;
}

export const RESTRICTION_TEXTS = {
  strictTitle: '같은 모둠으로 배치할 수 없습니다',
  strictMessage: (a: string, b: string) =>
    `${a} 학생과 ${b} 학생은 '반드시 따로 배치'로 설정되어 있습니다.\n다른 모둠을 선택해 주세요.`,
  ok: '확인',
  avoidTitle: '같은 모둠 배치 주의',
  avoidMessage: (a: string, b: string) =>
    `${a} 학생과 ${b} 학생은 '되도록 따로 배치'로 설정되어 있습니다.\n\n그래도 같은 모둠에 배치할까요?`,
  cancel: '취소',
  assignAnyway: '그래도 배치',
} as const;
