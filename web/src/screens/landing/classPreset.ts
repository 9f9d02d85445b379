// The host saves the students of the running class as a class preset for next time: those with grade, class and
// name (special rooms left out), each once by session key, device id, or grade, class, number and name.
import { participantStudent, studentKey, type ClassBindingApi, type TargetStudent } from '../../services/classBinding';
import type { Timers } from '../../services/http/timers';
import type { ToastType } from '../../services/notifications/toastStore';

export const CLASS_PRESET_TEXTS = {
  action: '반 프리셋 저장',
  saved: '반 프리셋을 저장했습니다.',
  failed: '반 프리셋 저장에 실패했습니다.',
  noStudents: '저장할 학생이 없습니다.',
} as const;

export function presetStudents(clients: Record<string, Record<string, unknown>>): TargetStudent[] {
  const seen = new Set<string>();
  const students: TargetStudent[] = [];
  for (const profile of Object.values(clients)) {
    const student = participantStudent(profile);
    if (!student || student.accountKind === 'special_room' || !student.grade || !student.class) continue;
    const key = studentKey(student);
    if (seen.has(key)) continue;
    seen.add(key);
    students.push(student);
  }
  return students;
}

// The room's school, else the one the students signed in with.
function schoolCodeOf(room: { schoolCode?: string | null; clients: Record<string, Record<string, unknown>> }): string {
  if (room.schoolCode) return room.schoolCode;
  for (const profile of Object.values(room.clients)) {
    if (profile?.type === 'student' && typeof profile.schoolCode === 'string' && profile.schoolCode) {
      return profile.schoolCode;
    }
  }
  return '';
}

const two = (n: number) => String(n).padStart(2, '0');

// Named after the moment it was saved, in local time: the teacher tells presets apart by when the class ran.
export function presetName(now: number): string {
  const at = new Date(now);
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

export async function saveClassPreset(
  deps: {
    presets: Pick<ClassBindingApi, 'createPreset'>;
    timers: Pick<Timers, 'now'>;
    toast(type: ToastType, message: string): void;
    log: Pick<Console, 'warn'>;
  },
  room: { schoolCode?: string | null; clients: Record<string, Record<string, unknown>> },
): Promise<boolean> {
  const students = presetStudents(room.clients);
  if (students.length === 0) {
    deps.toast('info', CLASS_PRESET_TEXTS.noStudents);
    return false;
  }
  try {
    await deps.presets.createPreset({
      name: presetName(deps.timers.now()),
      scope: 'private',
      schoolCode: schoolCodeOf(room),
      students,
    });
    deps.toast('success', CLASS_PRESET_TEXTS.saved);
    return true;
  } catch (error) {
    deps.log.warn('[Extra] Class preset save failed:', error instanceof Error ? error.message : error);
    deps.toast('error', CLASS_PRESET_TEXTS.failed);
    return false;
  }
}
