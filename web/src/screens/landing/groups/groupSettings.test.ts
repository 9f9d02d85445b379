// The group dialog's checks and automatic assignment over a fake service: restrictions stop or question a manual
// move, and automatic assignment shows each alert, sends the body the service expects and maps its answer.
import { describe, expect, it, vi } from 'vitest';
import type { AlertButton } from '../../../ui/appAlert';
import { AUTO_DISTRIBUTE_PATH, AUTO_TEXTS, type AutoMode } from './autoAssign';
import { RESTRICTION_TEXTS, type GroupStudent } from './groupRules';
import { CONFLICT_PATH, createGroupSettings } from './groupSettings';

const OWN = '7011001';

const student = (id: string, name: string, number: string, schoolCode = OWN): GroupStudent => ({
  id,
  name,
  grade: '5',
  cls: '1',
  number,
  schoolCode,
});

const kim = student('s1', '김하나', '1');
const lee = student('s2', '이둘', '2');
const park = student('s3', '박셋', '3');
const restriction = (a: GroupStudent, b: GroupStudent, severity: 'strict' | 'avoid') => ({
  student_a_name: a.name,
  student_a_grade: a.grade,
  student_a_class: a.cls,
  student_a_number: Number(a.number),
  student_b_name: b.name,
  student_b_grade: b.grade,
  student_b_class: b.cls,
  student_b_number: b.number,
  severity,
});

// A linear congruential generator: every run deals the same way.
const seeded = (seed: number) => () => {
  seed = (seed * 1103515245 + 12345) % 2 ** 31;
  return seed / 2 ** 31;
};

interface Fake {
  conflicts?: unknown[];
  scope?: () => Promise<unknown>;
  distribute?: (body: Record<string, unknown>) => Promise<unknown>;
}

function setup(fake: Fake = {}) {
  const alerts: { title: string; message: string; buttons?: AlertButton[] }[] = [];
  const posted: { path: string; body: Record<string, unknown> }[] = [];
  const scopeCalls = vi.fn(fake.scope ?? (async () => ({ success: true, data: { neis_school_code: ` ${OWN} ` } })));
  const settings = createGroupSettings({
    get: async (path) => {
      if (path === CONFLICT_PATH) return { success: true, data: fake.conflicts ?? [] };
      return scopeCalls();
    },
    post: async (path, body) => {
      posted.push({ path, body: body as Record<string, unknown> });
      return fake.distribute
        ? fake.distribute(body as Record<string, unknown>)
        : { success: true, data: { groups: [] } };
    },
    alert: (title, message, buttons) => alerts.push({ title, message, buttons }),
    random: seeded(42),
    log: { warn: () => undefined },
  });
  return { settings, alerts, posted, scopeCalls };
}

async function ready(fake: Fake = {}, school: { code?: string; synced?: boolean } = { code: OWN }) {
  const env = setup(fake);
  env.settings.start();
  env.settings.classSchool.update(school.code ?? null, school.synced ?? false);
  await env.settings.loadRestrictions();
  await Promise.resolve();
  return env;
}

describe('manual moves against the restrictions', () => {
  it('a strict pair stops the move with its alert and nothing moves', async () => {
    const { settings, alerts } = await ready({ conflicts: [restriction(kim, lee, 'strict')] });
    const place = vi.fn();
    settings.moveToTeam([lee], [kim], place);
    expect(place).not.toHaveBeenCalled();
    expect(alerts).toEqual([
      {
        title: '같은 모둠으로 배치할 수 없습니다',
        message: "이둘 학생과 김하나 학생은 '반드시 따로 배치'로 설정되어 있습니다.\n다른 모둠을 선택해 주세요.",
        buttons: [{ text: '확인', style: 'default' }],
      },
    ]);
  });

  it('an avoid pair asks, and "그래도 배치" places', async () => {
    const { settings, alerts } = await ready({ conflicts: [restriction(kim, lee, 'avoid')] });
    const place = vi.fn();
    settings.moveToTeam([kim], [lee], place);
    expect(place).not.toHaveBeenCalled();
    expect(alerts[0].title).toBe('같은 모둠 배치 주의');
    expect(alerts[0].message).toBe(
      "김하나 학생과 이둘 학생은 '되도록 따로 배치'로 설정되어 있습니다.\n\n그래도 같은 모둠에 배치할까요?",
    );
    expect(alerts[0].buttons?.map((b) => b.text)).toEqual(['취소', '그래도 배치']);
    alerts[0].buttons?.[1].onPress?.();
    expect(place).toHaveBeenCalledTimes(1);
  });

  it('checks members before the moved among themselves, a strict pair before an earlier avoid pair', async () => {
    const { settings, alerts } = await ready({
      conflicts: [restriction(kim, park, 'avoid'), restriction(lee, park, 'strict'), restriction(kim, lee, 'strict')],
    });
    settings.moveToTeam([kim, lee], [park], vi.fn());
    expect(alerts[0].title).toBe(RESTRICTION_TEXTS.strictTitle);
    expect(alerts[0].message.startsWith('이둘 학생과 박셋 학생은')).toBe(true);
  });

  it.each([
    ['another school', student('x', '이둘', '2', 'OTHER'), 0],
    ['no school code', student('x', '이둘', '2', ''), 1],
  ])('a student of %s: %i alert(s)', async (_what, other, expected) => {
    const { settings, alerts } = await ready({ conflicts: [restriction(kim, lee, 'strict')] });
    const place = vi.fn();
    settings.moveToTeam([other], [kim], place);
    expect(alerts).toHaveLength(expected);
    expect(place).toHaveBeenCalledTimes(1 - expected);
  });

  it('skips restrictions without both names and places at once when no pair applies', async () => {
    const { settings, alerts } = await ready({
      conflicts: [{ ...restriction(kim, lee, 'strict'), student_b_name: '' }, null, 'x'],
    });
    const place = vi.fn();
    settings.moveToTeam([lee], [kim], place);
    expect([alerts.length, place.mock.calls.length]).toEqual([0, 1]);
  });
});

const seven = Array.from({ length: 7 }, (_, i) => student(`u${i}`, `학생${i}`, String(i + 1)));

describe('automatic assignment', () => {
  it('with one team shows the two-team alert and sends nothing', async () => {
    const { settings, alerts, posted } = await ready();
    expect(await settings.autoAssign('all', ['t1'], seven)).toEqual([]);
    expect(alerts).toEqual([{ title: '자동 배치', message: AUTO_TEXTS.needTwoTeams, buttons: undefined }]);
    expect(posted).toEqual([]);
  });

  it('mode "none" deals seven students over three teams as 3, 2 and 2, each student once', async () => {
    const { settings, posted } = await ready();
    const placements = await settings.autoAssign('none', ['t1', 't2', 't3'], seven);
    const count = (team: string) => placements.filter(([, t]) => t === team).length;
    expect([count('t1'), count('t2'), count('t3')]).toEqual([3, 2, 2]);
    expect(placements.map(([id]) => id).sort()).toEqual(seven.map((s) => s.id));
    expect(placements.map(([id]) => id)).not.toEqual(seven.map((s) => s.id));
    expect(posted).toEqual([]);
  });

  it('sends the "strict" body with the class school and maps the groups to the teams by key', async () => {
    const member = (s: GroupStudent) => ({
      name: s.name,
      current_grade: s.grade,
      current_class: s.cls,
      current_number: Number(s.number),
    });
    const { settings, posted, alerts } = await ready({
      distribute: async () => ({
        success: true,
        data: {
          groups: [{ members: [member(park), member(kim)] }, { members: [member(lee), { name: '없는학생' }] }, {}],
          soft_violations: [],
        },
      }),
    });
    const nameless = { ...student('s4', '', '4') };
    const placements = await settings.autoAssign('strict', ['t1', 't2'], [kim, lee, park, nameless]);
    expect(posted).toEqual([
      {
        path: AUTO_DISTRIBUTE_PATH,
        body: {
          students: [kim, lee, park].map((s) => ({
            name: s.name,
            current_grade: '5',
            current_class: '1',
            current_number: s.number,
          })),
          group_count: 2,
          persist: false,
          severity_filter: 'strict_only',
          school_code: OWN,
        },
      },
    ]);
    expect(placements).toEqual([
      ['s3', 't1'],
      ['s1', 't1'],
      ['s2', 't2'],
    ]);
    expect(alerts).toEqual([]);
  });

  it('sends "all" without a school code for a class without one', async () => {
    const { settings, posted } = await ready({}, { synced: true });
    await settings.autoAssign('all', ['t1', 't2'], [kim]);
    expect(posted[0].body.severity_filter).toBe('all');
    expect('school_code' in posted[0].body).toBe(false);
  });

  const failures: [string, Fake['distribute'], string, string][] = [
    [
      'no_feasible with two blocking pairs',
      async () => {
        throw Object.assign(new Error('Request failed with status 422'), {
          isHttpError: true,
          response: { status: 422, data: { success: false, error: 'no_feasible', blocking_pairs: [{}, {}] } },
        });
      },
      '자동 배치를 완료할 수 없습니다',
      "'반드시 따로 배치'로 설정된 학생이 많아 지금 모둠 수로는 모두 나눌 수 없습니다.\n\n모둠 수를 늘리거나, 설정 > 모둠 배치 관리에서 일부를 '되도록 따로 배치'로 바꿔 주세요.\n(관련 설정 2건)",
    ],
    [
      'a refusal with its message',
      async () => ({ success: false, error: 'busy', message: '잠시 후에 다시' }),
      '자동 배치 실패',
      '잠시 후에 다시',
    ],
    ['a refusal with only its code', async () => ({ success: false, error: 'busy' }), '자동 배치 실패', 'busy'],
    [
      'a timeout',
      async () => {
        throw new Error('timeout of 15000ms exceeded');
      },
      '자동 배치 실패',
      AUTO_TEXTS.failedGeneric,
    ],
    [
      'a soft violation',
      async () => ({ success: true, data: { groups: [], soft_violations: [{}] } }),
      '자동 배치 완료',
      "모둠 수가 부족해 '되도록 따로 배치' 학생 1쌍이 같은 모둠에 배치되었습니다.\n필요하면 직접 옮겨 주세요.",
    ],
  ];
  it.each(failures)('%s: its alert', async (_what, distribute, title, message) => {
    const { settings, alerts } = await ready({ distribute });
    expect(await settings.autoAssign('all', ['t1', 't2'], [kim, lee])).toEqual([]);
    expect(alerts).toEqual([{ title, message, buttons: undefined }]);
  });

  it.each<[string, AutoMode, GroupStudent[], Fake, { code?: string; synced?: boolean }, string]>([
    ['nobody unassigned', 'all', [], {}, { code: OWN }, AUTO_TEXTS.nobodyLeft],
    ['the class school unknown', 'strict', [kim], {}, {}, AUTO_TEXTS.loading],
    ['students without all four fields', 'all', [student('n', '', '1')], {}, { code: OWN }, AUTO_TEXTS.incomplete],
  ])('%s: its alert and no request', async (_what, mode, students, fake, school, message) => {
    const { settings, alerts, posted } = await ready(fake, school);
    await settings.autoAssign(mode, ['t1', 't2'], students);
    expect(alerts.map((a) => [a.title, a.message])).toEqual([['자동 배치', message]]);
    expect(posted).toEqual([]);
  });

  it('while the scope still loads: the loading alert; once unavailable: one reload, then its alert', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const env = setup({ scope: () => new Promise((resolve) => (answer = resolve)) });
    env.settings.start();
    env.settings.classSchool.update(OWN, true);
    await env.settings.autoAssign('all', ['t1', 't2'], [kim]);
    expect(env.alerts.map((a) => a.message)).toEqual([AUTO_TEXTS.loading]);
    answer({ success: false, error: 'forbidden' });
    await vi.waitFor(() => expect(env.settings.scope.status()).toBe('unavailable'));
    env.scopeCalls.mockImplementation(async () => ({ success: false }));
    await env.settings.autoAssign('all', ['t1', 't2'], [kim]);
    expect(env.scopeCalls).toHaveBeenCalledTimes(2);
    expect(env.alerts.map((a) => a.message)).toEqual([AUTO_TEXTS.loading, AUTO_TEXTS.scopeUnavailable]);
    expect(env.posted).toEqual([]);
  });

  it('an unavailable scope that answers on the reload goes on to the service', async () => {
    const env = setup({ scope: async () => ({ success: false }) });
    env.settings.start();
    env.settings.classSchool.update(OWN, false);
    await vi.waitFor(() => expect(env.settings.scope.status()).toBe('unavailable'));
    env.scopeCalls.mockImplementation(async () => ({ success: true, data: { neis_school_code: OWN } }));
    await env.settings.autoAssign('all', ['t1', 't2'], [kim]);
    expect(env.posted).toHaveLength(1);
  });
});
