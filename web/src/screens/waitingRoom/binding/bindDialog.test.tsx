// The bind-class dialog: how it finds the school, what it counts and binds, which classes become favourites, who
// may form a group; and the dialog itself over fake license and school-information answers (texts show as keys).
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { createClassBindingService, type BindingHttp } from '../../../services/classBinding/classBindingService';
import type { ClassFavourite, CustomGroup, TargetStudent } from '../../../services/classBinding';
import { HttpError } from '../../../services/http/client';
import type { SpecialRoomTarget } from '../../../services/specialRoom';
import { FakeTimers } from '../../../testing/fakeTimers';
import { HalvThemeProvider } from '../../../providers/ThemeProvider';
import type { ClassInfo, SelectedSchool } from '../../auth/schools';
import type { BindClassDialogProps } from '../classBinding';
import { createBindClassDialog } from './BindClassDialog';
import {
  bindingOf,
  confirmText,
  countTargets,
  favouritesToSave,
  gradeEntries,
  groupCandidates,
  openingStep,
  preselect,
  type SchoolLookup,
} from './bindDialogModel';

afterEach(cleanup);

const t = (key: string) => key;
const entry = (name: string) => ({ ORD_SC_NM: null, DDDEP_NM: null, CLASS_NM: name });
const CLASSES: ClassInfo = { '6': [entry('1')], '5': [entry('1'), entry('2')], '10': [entry('1')] };
const DEMO: SelectedSchool = {
  ATPT_OFCDC_SC_CODE: 'B10',
  SD_SCHUL_CODE: '7011001',
  name: '토반타초등학교',
  address: '서울',
  AY: 2026,
  classInfo: {},
  source: 'neis',
};

const student = (key: string, extra: Partial<TargetStudent> = {}): TargetStudent => ({
  userName: key,
  sessionKey: key,
  ...extra,
});
const group = (id: number, name: string, members: TargetStudent[], scope: 'private' | 'school' = 'private') =>
  ({ id, name, scope, schoolCode: '7011001', members }) as CustomGroup;
const special: SpecialRoomTarget = {
  id: '31',
  name: '과학실',
  schoolCode: '7011001',
  school_code: '7011001',
  status: 'active',
  targetClass: { grade: '', class: '', kind: 'special_room', id: '31', name: '과학실' },
};

const httpFailure = (status: number) =>
  new HttpError(
    `status ${status}`,
    { url: '/x' },
    {
      response: { data: {}, status, statusText: '', headers: {}, config: { url: '/x' } },
    },
  );

function lookup(test: () => Promise<SelectedSchool>, hits: SelectedSchool[] = [DEMO]) {
  const calls: string[] = [];
  const api: SchoolLookup = {
    searchSchools: async (name) => (calls.push(`search ${name}`), hits),
    loadSchoolClasses: async (office, code) => (calls.push(`classes ${office} ${code}`), CLASSES),
    fetchTestSchool: async (id) => (calls.push(`test ${id}`), test()),
  };
  return { api, calls };
}

describe('opening', () => {
  const inputs = { resolved: null, schoolId: '1001', schoolName: '토반타초등학교' };

  it.each([403, 404])('falls back to the name search when the test-school service answers %s', async (status) => {
    const { api, calls } = lookup(async () => Promise.reject(httpFailure(status)));
    const opening = await openingStep(api, inputs, t);
    expect(calls).toEqual(['test 1001', 'search 토반타초등학교', 'classes B10 7011001']);
    expect(opening).toEqual({ step: 'target', school: { ...DEMO, classInfo: CLASSES } });
  });

  it('stops at the search with the class-info error on another failure, and lists several hits', async () => {
    const failed = lookup(async () => Promise.reject(httpFailure(500)));
    expect(await openingStep(failed.api, inputs, t)).toMatchObject({
      step: 'search',
      error: 'bindClass.errorLoadClassInfo',
    });
    expect(failed.calls).toEqual(['test 1001']);
    const two = lookup(async () => DEMO, [DEMO, { ...DEMO, SD_SCHUL_CODE: '7011002' }]);
    expect(await openingStep(two.api, { ...inputs, schoolId: '' }, t)).toMatchObject({
      step: 'search',
      hits: [DEMO, {}],
    });
  });

  it('goes straight to the classes of an already resolved school', async () => {
    const { api, calls } = lookup(async () => DEMO);
    const resolved = { ...DEMO, classInfo: CLASSES };
    expect(await openingStep(api, { ...inputs, resolved }, t)).toEqual({ step: 'target', school: resolved });
    expect(calls).toEqual([]);
  });
});

describe('counting and binding', () => {
  const grades = gradeEntries(CLASSES);
  const shared = student('k-shared', { grade: '5', class: '1' });
  const groups = [group(1, '방송부', [shared, student('k-other')]), group(2, '합창단', [student('k-3')], 'school')];
  const bound = {
    targetClasses: ['5-1', 'special_room:31'],
    targetStudents: [shared],
    targetGroupNames: ['예전 그룹'],
  };

  it('lists grades in text order with their classes, and preselects the current binding', () => {
    expect(grades.map((g) => [g.grade, g.classes.map((c) => c.class)])).toEqual([
      ['10', ['1']],
      ['5', ['1', '2']],
      ['6', ['1']],
    ]);
    expect(preselect(bound, grades, [special], groups)).toEqual({
      classes: ['regular:5:1'],
      specialRooms: ['31'],
      groups: [],
    });
  });

  it.each([
    ['nothing', [], [], [], { ...bound, targetStudents: [] }, 'bindClass.confirm.selectGradeClass'],
    ['two classes', ['regular:5:1', 'regular:5:2'], [], [], { ...bound, targetStudents: [] }, '2개 대상 적용'],
    ['a class and a special room', ['regular:5:1'], ['31'], [], { ...bound, targetStudents: [] }, '2개 대상 적용'],
    ['the bound students alone', [], [], [], bound, '1개 대상 적용'],
    ['a student bound directly and through a group, once', [], [], [1], bound, '2개 대상 적용'],
    ['two groups', ['regular:5:1'], [], [1, 2], bound, '4개 대상 적용'],
  ])('counts %s', (_what, classes, specialRooms, chosen, binding, text) => {
    const count = countTargets(binding, groups, { classes, specialRooms, groups: chosen });
    expect(confirmText(count, t)).toBe(text);
  });

  it('binds regular then special targets, each student once and the union of group names', () => {
    const result = bindingOf(bound, grades, [special], groups, {
      classes: ['regular:5:2', 'regular:10:1'],
      specialRooms: ['31'],
      groups: [1],
    });
    expect(result).toEqual({
      targetClasses: ['10-1', '5-2', 'special_room:31'],
      targetStudents: [shared, student('k-other')],
      targetGroupNames: ['예전 그룹', '방송부'],
    });
  });
});

describe('favourites to save', () => {
  const favourite = (id: number, grade = '6', cls = String(id)): ClassFavourite => ({
    id: String(id),
    name: `f${id}`,
    schoolCode: '7011001',
    schoolName: '토반타초등학교',
    targetClasses: [{ grade, class: cls }],
    createdAt: '2026-03-02T00:00:00Z',
  });
  const school = { name: '토반타초등학교', code: '7011001' };
  const picked = [
    { grade: '5', class: '1' },
    { grade: '5', class: '2' },
  ];

  it('skips classes saved already and names the rest after school, grade and class', () => {
    expect(favouritesToSave(school, picked, [favourite(1, '5', '1')])).toEqual({
      kind: 'add',
      entries: [
        {
          name: '토반타초등학교 5-2',
          schoolCode: '7011001',
          schoolName: '토반타초등학교',
          targetClasses: [{ grade: '5', class: '2' }],
        },
      ],
    });
    expect(favouritesToSave(school, picked, [favourite(1, '5', '1'), favourite(2, '5', '2')])).toEqual({
      kind: 'alreadyExists',
    });
    expect(favouritesToSave({ ...school, code: 'other' }, picked.slice(0, 1), [favourite(1, '5', '1')]).kind).toBe(
      'add',
    );
  });

  it('refuses an eleventh favourite', () => {
    const ten = Array.from({ length: 9 }, (_, i) => favourite(i + 1));
    expect(favouritesToSave(school, picked.slice(0, 1), ten).kind).toBe('add');
    expect(favouritesToSave(school, picked, ten)).toEqual({ kind: 'full' });
  });
});

it('offers the room’s qualifying students once each, labelled by grade, class and number or by room', () => {
  const candidates = groupCandidates({
    'teacher-1': { type: 'teacher', userName: '김선생', sessionKey: 't' },
    a: {
      type: 'student',
      userName: '이학생',
      studentGrade: '5',
      studentClass: '1',
      studentNumber: '7',
      sessionKey: 'k1',
    },
    b: {
      type: 'student',
      userName: '이학생',
      studentGrade: '5',
      studentClass: '1',
      studentNumber: '7',
      sessionKey: 'k1',
    },
    c: { type: 'student', accountKind: 'special_room', userName: '1모둠', roomName: '과학실', deviceId: 'd1' },
    d: { type: 'student', userName: '번호만' },
    e: { type: 'student', clientKind: 'browser_receiver', userName: '브라우저', sessionKey: 'k9' },
  });
  expect(candidates.map((c) => [c.student.userName, c.label])).toEqual([
    ['이학생', '5학년 1반 7번'],
    ['1모둠', '과학실'],
  ]);
});

// ---- the dialog

function fakeLicense(favourites: unknown[]) {
  const posted: unknown[] = [];
  const http: BindingHttp = {
    get: async () => ({ data: { favorites: favourites } }),
    post: async (_path, body) => {
      posted.push(body);
      return { data: { favorites: favourites } };
    },
    delete: async () => ({ data: { favorites: favourites } }),
  };
  return { http, posted };
}

function openDialog(favourites: unknown[], props: Partial<BindClassDialogProps> = {}) {
  const timers = new FakeTimers();
  const { http, posted } = fakeLicense(favourites);
  const { api } = lookup(async () => Promise.reject(httpFailure(404)));
  const Dialog = createBindClassDialog({
    service: createClassBindingService(http),
    lookup: api,
    specialRoomTargets: async () => [special],
    timers,
    log: { warn: () => undefined },
  });
  const bound: unknown[][] = [];
  let closed = 0;
  const all: BindClassDialogProps = {
    visible: true,
    onClose: () => void closed++,
    onBind: async (...args) => void bound.push(args),
    onSaveGroup: async () => undefined,
    binding: { targetClasses: [], targetStudents: [], targetGroupNames: [] },
    teacherSchoolName: '토반타초등학교',
    teacherSchoolId: '1001',
    resolvedSchool: null,
    participants: {},
    customGroups: [],
    groupsLoading: false,
    allowFavourites: true,
    ...props,
  };
  const memory = { get: async () => null, set: async () => undefined, remove: async () => undefined };
  const shown = (next: Partial<BindClassDialogProps>) => (
    <HalvThemeProvider store={memory}>
      <Dialog {...all} {...next} />
    </HalvThemeProvider>
  );
  const view = render(shown({}));
  return {
    view,
    bound,
    posted,
    timers,
    closed: () => closed,
    rerender: (next: Partial<BindClassDialogProps>) => view.rerender(shown(next)),
  };
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 100; i += 1) await Promise.resolve();
  });

describe('the dialog', () => {
  const saved = (id: number, grade: string, cls: string) => ({
    id,
    name: `토반타초등학교 ${grade}-${cls}`,
    schoolCode: '7011001',
    schoolName: '토반타초등학교',
    targetClasses: [{ grade, class: cls }],
    createdAt: '2026-03-02T00:00:00Z',
  });

  it('finds the teacher’s school by name after the 404, binds two classes and closes', async () => {
    const { bound, closed } = openDialog([]);
    await settle();
    expect(screen.getByTestId('bind-school-name').textContent).toBe('토반타초등학교');
    expect(screen.getByTestId('bind-confirm').textContent).toBe('bindClass.confirm.selectGradeClass');
    const labels = [...document.querySelectorAll('[data-class-key]')].map((el) => el.getAttribute('data-class-key'));
    expect(labels).toEqual(['regular:10:1']); // only the first grade is open
    fireEvent.click(screen.getByTestId('bind-grade-5'));
    fireEvent.click(document.querySelector('[data-class-key="regular:5:1"] input')!);
    fireEvent.click(document.querySelector('[data-class-key="regular:5:2"] input')!);
    expect(screen.getByTestId('bind-confirm').textContent).toBe('2개 대상 적용');
    fireEvent.click(screen.getByTestId('bind-confirm'));
    await settle();
    expect(bound).toEqual([['7011001', ['5-1', '5-2'], [], []]]);
    expect(closed()).toBe(1);
  });

  it('lists the favourites read from data.favorites, dropping one without a school name, and binds one', async () => {
    const { schoolName: _gone, ...broken } = saved(3, '6', '1');
    const { bound, closed } = openDialog([saved(1, '5', '1'), broken], { teacherSchoolName: '', teacherSchoolId: '' });
    await settle();
    const shown = [...document.querySelectorAll('[data-favourite-id]')].map((el) =>
      el.getAttribute('data-favourite-id'),
    );
    expect(shown).toEqual(['1']);
    fireEvent.click(screen.getByText('토반타초등학교 5-1'));
    await settle();
    expect(bound).toEqual([['7011001', ['5-1'], [], []]]);
    expect(closed()).toBe(1);
  });

  it('refuses an eleventh favourite and shows the saved notice for two seconds', async () => {
    const nine = Array.from({ length: 9 }, (_, i) => saved(i + 1, '6', String(i + 1)));
    const { posted, timers } = openDialog(nine);
    await settle();
    fireEvent.click(screen.getByTestId('bind-grade-5'));
    fireEvent.click(document.querySelector('[data-class-key="regular:5:1"] input')!);
    fireEvent.click(document.querySelector('[data-class-key="regular:5:2"] input')!);
    fireEvent.click(screen.getByTestId('bind-save-favourites'));
    await settle();
    expect(screen.getByTestId('bind-error').textContent).toBe('bindClass.favorites.full');
    expect(posted).toEqual([]);
    fireEvent.click(document.querySelector('[data-class-key="regular:5:2"] input')!);
    fireEvent.click(screen.getByTestId('bind-save-favourites'));
    await settle();
    expect(posted).toEqual([{ favorites: [expect.objectContaining({ name: '토반타초등학교 5-1' })] }]);
    expect(screen.getByTestId('bind-notice').textContent).toBe('bindClass.favorites.savedMessage');
    act(() => timers.advance(2_000));
    expect(screen.queryByTestId('bind-notice')).toBeNull();
  });

  it('lists private groups before the school’s, preselects the bound ones and counts their members', async () => {
    const members = [student('k1'), student('k2')];
    openDialog([], {
      resolvedSchool: { ...DEMO, classInfo: CLASSES },
      customGroups: [group(2, '합창단', members, 'school'), group(1, '방송부', members.slice(0, 1))],
      binding: { targetClasses: ['5-2'], targetStudents: [student('k1')], targetGroupNames: ['합창단'] },
    });
    await settle();
    const listed = [...document.querySelectorAll('[data-group-id]')].map((el) => el.getAttribute('data-scope'));
    expect(listed).toEqual(['private', 'school']);
    expect((document.querySelector('[data-group-id="2"] input') as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByTestId('bind-grade-5'));
    expect(screen.getByTestId('bind-grade-5').textContent).toContain(' (1개 반)');
    expect((document.querySelector('[data-class-key="regular:5:2"] input') as HTMLInputElement).checked).toBe(true);
    expect(screen.getByTestId('bind-confirm').textContent).toBe('3개 대상 적용');
  });

  it('starts afresh after closing', async () => {
    const { rerender } = openDialog([], { resolvedSchool: { ...DEMO, classInfo: CLASSES } });
    await settle();
    fireEvent.click(document.querySelector('[data-class-key="regular:10:1"] input')!);
    expect(screen.getByTestId('bind-confirm').textContent).toBe('1개 대상 적용');
    rerender({ visible: false });
    expect(screen.queryByTestId('bind-class-dialog')).toBeNull();
    rerender({ visible: true, resolvedSchool: { ...DEMO, classInfo: CLASSES } });
    await settle();
    expect(screen.getByTestId('bind-confirm').textContent).toBe('bindClass.confirm.selectGradeClass');
  });
});
