import { describe, expect, it } from 'vitest';
import { compareNatural, compareRoster, displayNameOf, labelLevelOf, nameTagOf, tileLabelOf } from './roster';

const student = (school: string, grade: unknown, klass: unknown, number: unknown, userName = '') => ({
  type: 'student',
  schoolName: school,
  studentGrade: grade,
  studentClass: klass,
  studentNumber: number,
  userName,
});
const room = (roomName: string, enteredName: string, schoolName = '한빛초') => ({
  type: 'student',
  accountKind: 'special_room',
  roomName,
  enteredName,
  schoolName,
});

describe('natural comparison', () => {
  it.each([
    ['2', '10', -1],
    ['학생 9', '학생 10', -1],
    ['가나', '다라', -1],
    ['a10b2', 'a10b11', -1],
    ['5', '5', 0],
    ['12', '3', 1],
  ])('%s against %s is %i', (a, b, order) => {
    expect(compareNatural(a, b)).toBe(order);
  });
});

describe('roster order', () => {
  it('teachers first, students by school, grade, class and number, special rooms last by name', () => {
    const people = {
      roomB: room('과학실', '나반'),
      roomA: room('과학실', '가반'),
      s10: student('한빛초', 3, 1, 10),
      s2: student('한빛초', 3, 1, 2),
      c2: student('한빛초', 3, 2, 1),
      other: student('가람초', 6, 9, 30),
      teacher: { type: 'teacher', userName: '선생님' },
    };
    const order = Object.entries(people)
      .sort(([, a], [, b]) => compareRoster(a, b))
      .map(([id]) => id);
    expect(order).toEqual(['teacher', 'other', 's2', 's10', 'c2', 'roomA', 'roomB']);
  });
});

describe('display name', () => {
  it.each([
    [{ userName: '김하나' }, 'fallback', '김하나'],
    [{ userName: 'student-abc_1', displayName: '김둘' }, 'fallback', '김둘'],
    [{ userName: 'STUDENT-X9' }, 'fallback', 'fallback'],
    [{ userName: '  ' }, 'fallback', 'fallback'],
    [room('과학실', '1모둠'), 'fallback', '1모둠'],
    [{ accountKind: 'special_room', roomName: '과학실', displayName: '과학실 2모둠' }, 'f', '2모둠'],
  ])('%o -> %s', (profile, fallback, name) => {
    expect(displayNameOf(profile, fallback)).toBe(name);
  });
});

describe('label levels', () => {
  it.each([
    ['one student', [student('한빛초', 3, 1, 1)], 'number'],
    ['teachers are ignored', [student('한빛초', 3, 1, 1), { type: 'teacher', schoolName: '다른초' }], 'number'],
    ['two schools', [student('한빛초', 3, 1, 1), student('가람초', 3, 1, 2)], 'school'],
    ['grades differ', [student('한빛초', 3, 1, 1), student('한빛초', 4, 1, 2)], 'grade'],
    ['classes differ', [student('한빛초', 3, 1, 1), student('한빛초', 3, 2, 2)], 'class'],
    ['same class', [student('한빛초', 3, 1, 1), student('한빛초', 3, 1, 2)], 'number'],
    ['one real student beside rooms', [student('한빛초', 3, 1, 1), room('과학실', '가')], 'number'],
  ])('%s', (_, profiles, level) => {
    expect(labelLevelOf(profiles)).toBe(level);
  });

  it.each([
    ['school', '한빛초 3학년 1반 7번', '김하나 · 한빛초 3학년 1반 7번'],
    ['grade', '3학년 1반 7번', '김하나 · 3학년 1반 7번'],
    ['class', '1반 7번', '김하나 · 1반 7번'],
    ['number', '7번', '7번 김하나'],
  ] as const)('level %s labels "%s" and tags "%s"', (level, label, tag) => {
    const profile = student('한빛초', 3, 1, 7, '김하나');
    expect(tileLabelOf(profile, level)).toBe(label);
    expect(nameTagOf(profile, '김하나', level)).toBe(tag);
  });

  it('a missing part shows "?" and a special room its room name', () => {
    expect(tileLabelOf({ type: 'student', studentGrade: 2 }, 'grade')).toBe('2학년 ?반 ?번');
    expect(nameTagOf(room('과학실', '1모둠'), '1모둠', 'school')).toBe('한빛초 과학실 1모둠');
    expect(nameTagOf(room('과학실', '1모둠'), '1모둠', 'class')).toBe('과학실 1모둠');
  });
});
