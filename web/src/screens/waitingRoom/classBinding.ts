// The host's class binding from the waiting room: which favourites may be chosen together, what a favourite set, a
// class preset or a special-room target binds, and the class-binding services the room reaches (favourites,
// presets, custom groups, special-room targets and the bind dialog, in binding/).
import type { ComponentType } from 'react';
import type {
  ClassFavourite,
  ClassPreset,
  CustomGroup,
  GradeClass,
  NewCustomGroup,
  TargetStudent,
} from '../../services/classBinding';
import type { SpecialRoomTarget } from '../../services/specialRoom';
import type { SelectedSchool } from '../auth/schools';

export type { ClassFavourite, ClassPreset, CustomGroup, TargetStudent };
export type { SpecialRoomTarget };

export interface Binding {
  schoolCode: string;
  targetClasses: string[];
  targetStudents: TargetStudent[];
  targetGroupNames: string[];
}

export const BINDING_TEXTS = {
  presetApplyFailed: '반 프리셋 적용에 실패했습니다.',
  presetSchoolMissing: '프리셋 학교 정보를 확인할 수 없습니다.',
  presetDeleteFailed: '반 프리셋 삭제에 실패했습니다.',
  favouriteDeleteFailed: '반 즐겨찾기를 삭제하지 못했습니다.',
  groupSchoolMissing: '커스텀 학생 그룹 학교 정보를 확인할 수 없습니다.',
  groupSaved: '커스텀 학생 그룹을 저장했습니다.',
  groupSaveFailed: '커스텀 학생 그룹 저장에 실패했습니다.',
} as const;

const classKey = (target: GradeClass) => `${target.grade}-${target.class}`;

/** Each {grade, class} once, in first-seen order, as the room service takes them. */
function uniqueClasses(targets: GradeClass[]): string[] {
  return [...new Set(targets.filter((t) => t.grade !== '' && t.class !== '').map(classKey))];
}

/** Favourites are chosen from one school: choosing one of another school starts the choice afresh. */
export function toggleFavourite(selected: ClassFavourite[], favourite: ClassFavourite): ClassFavourite[] {
  if (selected.some((item) => item.id === favourite.id)) return selected.filter((item) => item.id !== favourite.id);
  if (selected.length > 0 && selected[0].schoolCode !== favourite.schoolCode) return [favourite];
  return [...selected, favourite];
}

/** The school of the first chosen favourite with the union of their classes. */
export function favouritesBinding(selected: ClassFavourite[]): Binding | null {
  if (selected.length === 0) return null;
  return {
    schoolCode: selected[0].schoolCode,
    targetClasses: uniqueClasses(selected.flatMap((favourite) => favourite.targetClasses)),
    targetStudents: [],
    targetGroupNames: [],
  };
}

/** A preset binds its school (its own, else the room's) with its students and their classes. */
export function presetBinding(preset: ClassPreset, roomSchoolCode: string | null): Binding {
  const schoolCode = preset.schoolCode || preset.school_code || roomSchoolCode;
  if (!schoolCode) throw new Error(BINDING_TEXTS.presetSchoolMissing);
  const classes = preset.students.map((student) => ({
    grade: String(student.grade ?? ''),
    class: String(student.class ?? ''),
  }));
  return { schoolCode, targetClasses: uniqueClasses(classes), targetStudents: preset.students, targetGroupNames: [] };
}

export const specialRoomBinding = (target: SpecialRoomTarget): Binding => ({
  schoolCode: target.schoolCode,
  targetClasses: uniqueClasses([target.targetClass]),
  targetStudents: [],
  targetGroupNames: [],
});

/** Runs one apply or delete at a time; a second while one runs is refused with null. */
export function singleFlight() {
  let running = false;
  return {
    isRunning: () => running,
    async run<T>(job: () => Promise<T>): Promise<T | null> {
      if (running) return null;
      running = true;
      try {
        return await job();
      } finally {
        running = false;
      }
    },
  };
}

export interface BindClassDialogProps {
  visible: boolean;
  onClose(): void;
  onBind(
    schoolCode: string,
    targetClasses: string[],
    targetStudents: TargetStudent[],
    targetGroupNames: string[],
  ): Promise<void>;
  onSaveGroup(name: string, scope: 'private' | 'school', members: TargetStudent[]): Promise<void>;
  /** The room's current binding, preselected when the school's classes show. */
  binding: { targetClasses: string[]; targetStudents: TargetStudent[]; targetGroupNames: string[] };
  teacherSchoolName: string;
  teacherSchoolId: string;
  /** The host's school with its class list, when the waiting room resolved it. */
  resolvedSchool: SelectedSchool | null;
  /** The room's clients' profiles by client id, for a new group. */
  participants: Record<string, Record<string, unknown>>;
  customGroups: CustomGroup[];
  groupsLoading: boolean;
  allowFavourites: boolean;
}

/** What the class-binding area offers the waiting room. */
export interface ClassBindingServices {
  loadFavourites(): Promise<ClassFavourite[]>;
  deleteFavourite(id: string): Promise<ClassFavourite[]>;
  loadPresets(): Promise<{ own: ClassPreset[]; school: ClassPreset[] }>;
  deletePreset(id: string): Promise<void>;
  loadCustomGroups(schoolCode: string): Promise<CustomGroup[]>;
  createCustomGroup(group: NewCustomGroup): Promise<CustomGroup>;
  loadSpecialRoomTargets(): Promise<SpecialRoomTarget[]>;
  BindClassDialog: ComponentType<BindClassDialogProps>;
}

/** Own presets first, a school preset with the same id left out. */
export function mergePresets(own: ClassPreset[], school: ClassPreset[]): ClassPreset[] {
  const ids = new Set(own.map((preset) => preset.id));
  return [...own.map((preset) => ({ ...preset, own: true })), ...school.filter((preset) => !ids.has(preset.id))];
}
