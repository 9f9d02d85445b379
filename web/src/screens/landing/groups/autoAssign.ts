// Automatic team assignment of the unassigned students: at random without restrictions, or by the service, which
// keeps the school's restricted pairs apart ("strict": only the strict ones; "all": the avoid pairs too).
import { normalisedCall, type RosterReply } from '../tools/rosterRegistration';
import { keyOfStudent, studentKey, type GroupStudent } from './groupRules';
import type { ClassSchool, SchoolScopeView } from './schoolScope';

export type AutoMode = 'none' | 'strict' | 'all';
export const AUTO_DISTRIBUTE_PATH = '/group/auto-distribute';

export const AUTO_TEXTS = {
  button: '▶ 자동배치',
  running: '분배 중…',
  modes: {
    none: { label: '분리 설정 없이 랜덤 배치', hint: '배치 제한 없이 랜덤으로 배치합니다' },
    strict: {
      label: '반드시 따로 배치해야 하는 학생만 적용',
      hint: '반드시 따로 배치만 반영하고, 되도록 따로 배치는 무시합니다',
    },
    all: {
      label: '되도록 따로 배치해야 하는 학생도 적용',
      hint: '되도록 따로 배치 + 반드시 따로 배치 모두 반영합니다',
    },
  },
  title: '자동 배치',
  needTwoTeams: '자동 배치는 모둠이 2개 이상일 때 사용할 수 있습니다.\n먼저 모둠 개수를 늘려 주세요.',
  nobodyLeft: '배치할 학생이 없습니다. 모든 학생이 이미 모둠에 있습니다.',
  loading: '수업 정보를 불러오는 중입니다.\n잠시 후 다시 시도해 주세요.',
  scopeUnavailable:
    '서버에서 학교 정보를 확인하지 못해 반 지정한 수업에서는 자동 배치를 할 수 없습니다.\n잠시 후 다시 시도해 주세요.',
  incomplete: '이름·학년·반·번호가 없는 학생이 있어 자동 배치를 할 수 없습니다.\n학생 명부를 확인해 주세요.',
  infeasibleTitle: '자동 배치를 완료할 수 없습니다',
  infeasible: (pairs: number) =>
    "'반드시 따로 배치'로 설정된 학생이 많아 지금 모둠 수로는 모두 나눌 수 없습니다.\n\n모둠 수를 늘리거나, 설정 > 모둠 배치 관리에서 일부를 '되도록 따로 배치'로 바꿔 주세요.\n(관련 설정 " +
    pairs +
    '건)',
  failedTitle: '자동 배치 실패',
  failedGeneric: '자동 배치 중 문제가 발생했습니다. 다시 시도해 주세요.',
  doneTitle: '자동 배치 완료',
  softViolations: (count: number) =>
    "모둠 수가 부족해 '되도록 따로 배치' 학생 " +
    count +
    '쌍이 같은 모둠에 배치되었습니다.\n필요하면 직접 옮겨 주세요.',
} as const;

export interface AutoAssignDeps {
  post(path: string, body: unknown): Promise<unknown>;
  scope: SchoolScopeView;
  alert(title: string, message: string): void;
  random(): number;
}

export interface AutoAssignInput {
  mode: AutoMode;
  /** The teams in their order. */
  teamIds: readonly string[];
  unassigned: readonly GroupStudent[];
  classSchool: ClassSchool;
}

/** Pairs of student id and team id to assign. */
export type Placement = [studentId: string, teamId: string];

/** Fisher–Yates over the students, dealt one after another to the teams in their order. */
export function dealAtRandom(students: readonly GroupStudent[], teamIds: readonly string[], random: () => number) {
  const order = [...students];
  for (let i = order.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  if (teamIds.length === 0) return [];
  return order.map((s, i): Placement => [s.id, teamIds[i % teamIds.length]]);
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// A field of the reply, at its top or inside `data`.
function field(reply: RosterReply, name: string): unknown {
  if (reply[name] !== undefined) return reply[name];
  return isRecord(reply.data) ? reply.data[name] : undefined;
}

const text = (value: unknown) =>
  typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '';

/** The answer's groups in order onto the teams in order; members matched to unassigned students by their key. */
export function placementsOf(groups: unknown, teamIds: readonly string[], unassigned: readonly GroupStudent[]) {
  const waiting = new Map<string, GroupStudent[]>();
  for (const s of unassigned) waiting.set(keyOfStudent(s), [...(waiting.get(keyOfStudent(s)) ?? []), s]);
  const placements: Placement[] = [];
  if (!Array.isArray(groups)) return placements;
  groups.slice(0, teamIds.length).forEach((group, index) => {
    const members = isRecord(group) && Array.isArray(group.members) ? group.members : [];
    for (const m of members.filter(isRecord)) {
      const key = studentKey(text(m.name), text(m.current_grade), text(m.current_class), text(m.current_number));
      const student = waiting.get(key)?.shift();
      if (student) placements.push([student.id, teamIds[index]]);
    }
  });
  return placements;
}

// Whether the service may be asked: the class's school and the teacher's school scope must both be settled.
async function schoolReady(deps: AutoAssignDeps, school: ClassSchool): Promise<boolean> {
  const loading = () => deps.alert(AUTO_TEXTS.title, AUTO_TEXTS.loading);
  if (!school.known) return (loading(), false);
  if (!school.code) return true;
  if (deps.scope.status() === 'loading') return (loading(), false);
  if (deps.scope.status() === 'unavailable') {
    await deps.scope.reload();
    if (deps.scope.status() !== 'supported') {
      deps.alert(AUTO_TEXTS.title, AUTO_TEXTS.scopeUnavailable);
      return false;
    }
  }
  return true;
}

/** The placements of one automatic assignment, or none after an alert says why. */
export async function autoAssign(deps: AutoAssignDeps, input: AutoAssignInput): Promise<Placement[]> {
  const { mode, teamIds, unassigned, classSchool } = input;
  if (mode === 'none') return dealAtRandom(unassigned, teamIds, deps.random);
  if (teamIds.length < 2) return (deps.alert(AUTO_TEXTS.title, AUTO_TEXTS.needTwoTeams), []);
  if (unassigned.length === 0) return (deps.alert(AUTO_TEXTS.title, AUTO_TEXTS.nobodyLeft), []);
  if (!(await schoolReady(deps, classSchool))) return [];
  const students = unassigned
    .filter((s) => s.name && s.grade && s.cls && s.number)
    .map((s) => ({ name: s.name, current_grade: s.grade, current_class: s.cls, current_number: s.number }));
  if (students.length === 0) return (deps.alert(AUTO_TEXTS.title, AUTO_TEXTS.incomplete), []);

  const body = {
    students,
    group_count: teamIds.length,
    persist: false,
    severity_filter: mode === 'strict' ? 'strict_only' : 'all',
    ...(classSchool.code ? { school_code: classSchool.code } : {}),
  };
  const reply = await normalisedCall(() => deps.post(AUTO_DISTRIBUTE_PATH, body));
  if (!reply.success) {
    const code = text(field(reply, 'error')) || text(field(reply, 'code'));
    if (code === 'no_feasible') {
      const blocking = field(reply, 'blocking_pairs');
      deps.alert(AUTO_TEXTS.infeasibleTitle, AUTO_TEXTS.infeasible(Array.isArray(blocking) ? blocking.length : 0));
    } else {
      // A request the client gave up on counts as a timeout.
      const message = /^timeout of \d+ms exceeded$/.test(code) ? 'timeout' : text(field(reply, 'message')) || code;
      deps.alert(AUTO_TEXTS.failedTitle, !message || message === 'timeout' ? AUTO_TEXTS.failedGeneric : message);
    }
    return [];
  }
  const placements = placementsOf(field(reply, 'groups'), teamIds, unassigned);
  const soft = field(reply, 'soft_violations');
  if (Array.isArray(soft) && soft.length > 0) deps.alert(AUTO_TEXTS.doneTitle, AUTO_TEXTS.softViolations(soft.length));
  return placements;
}
