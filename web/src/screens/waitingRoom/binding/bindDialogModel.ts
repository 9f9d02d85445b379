// What the bind-class dialog decides without React: how it finds the school on opening, the grades and classes it
// lists, what the current binding preselects, what is counted and bound, which selected classes become favourites,
// and which participants may form a new group.
import { isHttpError } from '../../../services/http/client';
import {
  MAX_CLASS_FAVOURITES,
  participantStudent,
  studentKey,
  targetKey,
  uniqueStudents,
  type BindTarget,
  type ClassFavourite,
  type CustomGroup,
  type TargetStudent,
} from '../../../services/classBinding';
import type { SpecialRoomTarget } from '../../../services/specialRoom';
import type { ClassInfo, SelectedSchool } from '../../auth/schools';
import { classOptions } from '../../auth/classLabels';

export const DIALOG_TEXTS = {
  favouritesLoadFailed: '방 즐겨찾기 목록을 불러오지 못했습니다.',
  favouritesSaveFailed: '방 즐겨찾기를 저장하지 못했습니다.',
  favouritesDeleteFailed: '방 즐겨찾기를 삭제하지 못했습니다.',
  regularHeading: '일반 학년/반',
  confirmSuffix: '개 대상 적용',
  noParticipants: '현재 방에서 저장할 수 있는 학생이 없습니다.',
  testSchoolIdMissing: 'test school id missing',
} as const;

type Translate = (key: string, args?: Record<string, unknown>) => string;

export interface SchoolLookup {
  searchSchools(name: string): Promise<SelectedSchool[]>;
  loadSchoolClasses(officeCode: string, schoolCode: string): Promise<ClassInfo>;
  /** The test-school class information by school id; the school carries its class list. */
  fetchTestSchool(schoolId: string): Promise<SelectedSchool>;
}

export type Opening =
  | { step: 'target'; school: SelectedSchool }
  | { step: 'search'; query: string; hits: SelectedSchool[]; error: string | null };

const isTestSchool = (school: SelectedSchool) =>
  school.source === 'test_school' ||
  school.ATPT_OFCDC_SC_CODE === '__test__' ||
  !!(school.schoolId ?? school.school_id);

const hasClasses = (school: SelectedSchool) => Object.keys(school.classInfo ?? {}).length > 0;

/** A chosen hit with its classes: a test school's own list or loaded by id, others from the school information. */
export async function withClasses(lookup: SchoolLookup, school: SelectedSchool): Promise<SelectedSchool> {
  if (isTestSchool(school)) {
    if (hasClasses(school)) return school;
    const id = school.schoolId ?? school.school_id;
    if (!id) throw new Error(DIALOG_TEXTS.testSchoolIdMissing);
    return lookup.fetchTestSchool(id);
  }
  const classInfo = await lookup.loadSchoolClasses(school.ATPT_OFCDC_SC_CODE, school.SD_SCHUL_CODE);
  return { ...school, classInfo };
}

const refusedStatus = (error: unknown) => {
  const status = isHttpError(error) ? error.response?.status : undefined;
  return status === 403 || status === 404;
};

/**
 * Where the dialog starts: the resolved school; else the teacher's school id as a test school (refused with 403 or
 * 404: on to the name); else the teacher's school name searched, one hit chosen at once.
 */
export async function openingStep(
  lookup: SchoolLookup,
  inputs: { resolved: SelectedSchool | null; schoolId: string; schoolName: string },
  t: Translate,
): Promise<Opening> {
  const { resolved, schoolId, schoolName } = inputs;
  if (resolved && hasClasses(resolved)) return { step: 'target', school: resolved };
  if (schoolId) {
    try {
      return { step: 'target', school: await lookup.fetchTestSchool(schoolId) };
    } catch (error) {
      if (!refusedStatus(error))
        return { step: 'search', query: '', hits: [], error: t('bindClass.errorLoadClassInfo') };
    }
  }
  const query = schoolName.trim();
  if (!query) return { step: 'search', query: '', hits: [], error: null };
  try {
    const hits = await lookup.searchSchools(query);
    if (hits.length === 1) return { step: 'target', school: await withClasses(lookup, hits[0]) };
    return { step: 'search', query, hits, error: null };
  } catch {
    return { step: 'search', query, hits: [], error: t('bindClass.errorLoadClassInfo') };
  }
}

export interface GradeEntry {
  grade: string;
  classes: { key: string; grade: string; class: string; label: string }[];
}

/** Grades in text order, each with its classes as the class list labels them. */
export function gradeEntries(classInfo: ClassInfo): GradeEntry[] {
  return Object.keys(classInfo)
    .filter((grade) => grade !== '')
    .sort()
    .map((grade) => ({
      grade,
      classes: classOptions(classInfo[grade] ?? []).map((option) => {
        const target: BindTarget = { kind: 'regular', grade, class: option.entry.CLASS_NM };
        return { key: targetKey(target), grade, class: option.entry.CLASS_NM, label: option.label };
      }),
    }))
    .filter((entry) => entry.classes.length > 0);
}

export interface CurrentBinding {
  targetClasses: string[];
  targetStudents: TargetStudent[];
  targetGroupNames: string[];
}

export interface Selection {
  classes: string[];
  specialRooms: string[];
  groups: number[];
}

const SPECIAL_PREFIX = 'special_room:';

// How a target travels in the room's binding: "grade-class", or the special room's key.
export const boundName = (target: BindTarget): string =>
  target.kind === 'special_room' ? targetKey(target) : `${target.grade}-${target.class}`;

/** The current binding's classes and special rooms (by id or name) and its groups (by name) chosen again. */
export function preselect(
  binding: CurrentBinding,
  grades: GradeEntry[],
  specialRooms: SpecialRoomTarget[],
  groups: CustomGroup[],
): Selection {
  const bound = new Set(binding.targetClasses);
  const classes = grades.flatMap((entry) =>
    entry.classes.filter((item) => bound.has(`${item.grade}-${item.class}`)).map((item) => item.key),
  );
  const special = specialRooms
    .filter(
      (room) =>
        bound.has(`${SPECIAL_PREFIX}${room.targetClass.id}`) || bound.has(`${SPECIAL_PREFIX}${room.targetClass.name}`),
    )
    .map((room) => room.id);
  const names = new Set(binding.targetGroupNames);
  return { classes, specialRooms: special, groups: groups.filter((group) => names.has(group.name)).map((g) => g.id) };
}

/** The current students and the members of the selected groups, each once. */
export function targetStudents(binding: CurrentBinding, groups: CustomGroup[], selected: number[]): TargetStudent[] {
  const chosen = groups.filter((group) => selected.includes(group.id));
  return uniqueStudents([...binding.targetStudents, ...chosen.flatMap((group) => group.members)]);
}

export function countTargets(binding: CurrentBinding, groups: CustomGroup[], selection: Selection): number {
  return (
    selection.classes.length + selection.specialRooms.length + targetStudents(binding, groups, selection.groups).length
  );
}

export const confirmText = (count: number, t: Translate): string =>
  count > 0 ? `${count}${DIALOG_TEXTS.confirmSuffix}` : t('bindClass.confirm.selectGradeClass');

/** What the bind callback gets: regular then special-room targets, unique students, the union of group names. */
export function bindingOf(
  binding: CurrentBinding,
  grades: GradeEntry[],
  specialRooms: SpecialRoomTarget[],
  groups: CustomGroup[],
  selection: Selection,
): { targetClasses: string[]; targetStudents: TargetStudent[]; targetGroupNames: string[] } {
  const regular = grades
    .flatMap((entry) => entry.classes)
    .filter((item) => selection.classes.includes(item.key))
    .map((item) => boundName({ kind: 'regular', grade: item.grade, class: item.class }));
  const special = specialRooms
    .filter((room) => selection.specialRooms.includes(room.id))
    .map((room) => boundName(room.targetClass));
  const names = groups.filter((group) => selection.groups.includes(group.id)).map((group) => group.name);
  return {
    targetClasses: [...regular, ...special],
    targetStudents: targetStudents(binding, groups, selection.groups),
    targetGroupNames: [...new Set([...binding.targetGroupNames, ...names])],
  };
}

export type FavouritesToSave =
  { kind: 'alreadyExists' } | { kind: 'full' } | { kind: 'add'; entries: Omit<ClassFavourite, 'id' | 'createdAt'>[] };

/** Each selected class as a favourite of its own, skipping those saved already; at most ten in all. */
export function favouritesToSave(
  school: { name: string; code: string },
  classes: { grade: string; class: string }[],
  existing: ClassFavourite[],
): FavouritesToSave {
  const saved = new Set(
    existing.flatMap((favourite) =>
      favourite.targetClasses.map((target) => `${favourite.schoolCode}|${targetKey({ kind: 'regular', ...target })}`),
    ),
  );
  const entries = classes
    .filter((target) => !saved.has(`${school.code}|${targetKey({ kind: 'regular', ...target })}`))
    .map((target) => ({
      name: `${school.name} ${target.grade}-${target.class}`,
      schoolCode: school.code,
      schoolName: school.name,
      targetClasses: [{ grade: target.grade, class: target.class }],
    }));
  if (entries.length === 0) return { kind: 'alreadyExists' };
  if (existing.length + entries.length > MAX_CLASS_FAVOURITES) return { kind: 'full' };
  return { kind: 'add', entries };
}

export interface Candidate {
  key: string;
  student: TargetStudent;
  label: string;
}

/** The room's participants who qualify as target students, each once, labelled by grade, class and number. */
export function groupCandidates(clients: Record<string, Record<string, unknown>>): Candidate[] {
  const seen = new Set<string>();
  const candidates: Candidate[] = [];
  for (const profile of Object.values(clients)) {
    const student = participantStudent(profile);
    if (!student) continue;
    const key = studentKey(student);
    if (seen.has(key)) continue;
    seen.add(key);
    const place =
      student.accountKind === 'special_room'
        ? String(profile.roomName ?? '')
        : [
            student.grade && `${student.grade}학년`,
            student.class && `${student.class}반`,
            student.studentNumber && `${student.studentNumber}번`,
          ]
            .filter(Boolean)
            .join(' ');
    candidates.push({ key, student, label: place });
  }
  return candidates;
}
