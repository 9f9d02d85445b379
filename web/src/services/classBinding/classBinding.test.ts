// Class favourites, presets and custom groups against a fake license base: the answer shapes read, entries dropped,
// the error texts by status, and the member rule.
import { describe, expect, it } from 'vitest';
import { HttpError, type HttpResponse } from '../http/client';
import { createClassBindingService, FAVOURITE_TEXTS, GROUP_FORMAT_TEXT, type BindingHttp } from './classBindingService';
import { readMember, studentKey, targetKey, uniqueStudents } from './model';

type Answer = unknown | (() => never);

function fakeHttp(answers: Record<string, Answer>) {
  const calls: { method: string; path: string; body?: unknown; params?: unknown }[] = [];
  const answer = (method: string, path: string) => {
    const found = answers[`${method} ${path}`];
    if (typeof found === 'function') return (found as () => never)();
    return found;
  };
  const http: BindingHttp = {
    get: async (path, params) => (calls.push({ method: 'GET', path, params }), answer('GET', path)),
    post: async (path, body) => (calls.push({ method: 'POST', path, body }), answer('POST', path)),
    delete: async (path) => (calls.push({ method: 'DELETE', path }), answer('DELETE', path)),
  };
  return { http, calls };
}

const failing =
  (status: number, data: unknown = {}) =>
  () => {
    const config = { url: '/x', method: 'GET' };
    const response: HttpResponse = { data, status, statusText: '', headers: {}, config };
    throw new HttpError(`Request failed with status ${status}`, config, { response });
  };

const favourite = {
  id: 'f1',
  name: '토반타초등학교 5-1',
  schoolCode: '7011001',
  schoolName: '토반타초등학교',
  targetClasses: [{ grade: '5', class: '1' }],
  createdAt: '2026-03-02T00:00:00Z',
};
const snakeFavourite = {
  id: 7,
  name: '5-2',
  school_code: '7011001',
  school_name: '토반타초등학교',
  target_classes: [{ grade: 5, class: 2 }, { grade: '' }],
  created_at: '2026-03-02T00:00:00Z',
};

describe('favourites', () => {
  it.each([
    ['an array', [favourite]],
    ['data as an array', { data: [favourite] }],
    ['data.favorites', { data: { favorites: [favourite] } }],
    ['favorites', { favorites: [favourite] }],
  ])('are read from %s', async (_shape, answer) => {
    const { http } = fakeHttp({ 'GET /user/class-favorites': answer });
    expect(await createClassBindingService(http).loadFavourites()).toEqual([favourite]);
  });

  it('read snake-case keys and drop entries missing a field or without a valid class', async () => {
    const { schoolName: _dropped, ...withoutSchoolName } = favourite;
    const noClass = { ...favourite, id: 'f3', targetClasses: [{ grade: '5' }] };
    const { http } = fakeHttp({
      'GET /user/class-favorites': { data: { favorites: [withoutSchoolName, snakeFavourite, noClass, 'x'] } },
    });
    expect(await createClassBindingService(http).loadFavourites()).toEqual([
      {
        id: '7',
        name: '5-2',
        schoolCode: '7011001',
        schoolName: '토반타초등학교',
        targetClasses: [{ grade: '5', class: '2' }],
        createdAt: '2026-03-02T00:00:00Z',
      },
    ]);
  });

  it('fail with the answer’s error, else a text by status, else the operation’s own', async () => {
    const cases: [Answer, string][] = [
      [failing(400, { error: '이미 있는 반입니다.' }), '이미 있는 반입니다.'],
      [failing(401), FAVOURITE_TEXTS.unauthorized],
      [failing(403), FAVOURITE_TEXTS.forbidden],
      [failing(404), FAVOURITE_TEXTS.missing],
      [failing(405), FAVOURITE_TEXTS.missing],
      [failing(503), FAVOURITE_TEXTS.server],
      [failing(409), null as unknown as string],
      [{ data: { nothing: true } }, FAVOURITE_TEXTS.format],
    ];
    for (const [answer, text] of cases) {
      const { http } = fakeHttp({
        'GET /user/class-favorites': answer,
        'POST /user/class-favorites': answer,
        'DELETE /user/class-favorites/f1': answer,
      });
      const service = createClassBindingService(http);
      await expect(service.loadFavourites()).rejects.toThrow(text ?? FAVOURITE_TEXTS.list);
      await expect(service.addFavourites([favourite])).rejects.toThrow(text ?? FAVOURITE_TEXTS.save);
      await expect(service.deleteFavourite('f1')).rejects.toThrow(text ?? FAVOURITE_TEXTS.delete);
    }
  });

  it('are added as the four fields and answered with the new full list', async () => {
    const { http, calls } = fakeHttp({ 'POST /user/class-favorites': { data: { favorites: [favourite] } } });
    expect(await createClassBindingService(http).addFavourites([favourite])).toEqual([favourite]);
    expect(calls[0].body).toEqual({
      favorites: [
        {
          name: favourite.name,
          schoolCode: '7011001',
          schoolName: '토반타초등학교',
          targetClasses: [{ grade: '5', class: '1' }],
        },
      ],
    });
  });
});

describe('custom groups', () => {
  const member = { userName: '김학생', grade: '5', class: '1', studentNumber: 3 };
  const group = (id: number, name: string, extra: Record<string, unknown> = {}) => ({
    id,
    name,
    scope: 'school',
    school_code: '7011001',
    ...extra,
  });

  it('combine the school’s groups and the own ones, an own group replacing the school’s of the same id', async () => {
    const { http, calls } = fakeHttp({
      'GET /custom-student-groups': {
        data: { groups: [group(2, '내 방송부', { scope: 'private', members: [member] })] },
      },
      'GET /custom-student-groups/school': [
        group(1, '합창단', { students: [member] }),
        group(2, '방송부', { targetStudents: [member] }),
        group(3, '육상부', { target_students: [member] }),
      ],
    });
    const groups = await createClassBindingService(http).loadCustomGroups('7011001');
    expect(groups.map((g) => [g.id, g.name, g.canDelete, g.members.length])).toEqual([
      [1, '합창단', false, 1],
      [2, '내 방송부', true, 1],
      [3, '육상부', false, 1],
    ]);
    expect(groups[0].schoolCode).toBe('7011001');
    expect(calls.map((c) => c.params)).toEqual([{ schoolCode: '7011001' }, { schoolCode: '7011001' }]);
  });

  it.each([
    ['data.group', { data: { group: group(5, 'g') } }],
    ['group', { group: group(5, 'g') }],
    ['the group itself', group(5, 'g')],
  ])('are created and read back from %s', async (_shape, answer) => {
    const { http } = fakeHttp({ 'POST /custom-student-groups': answer });
    const made = await createClassBindingService(http).createCustomGroup({
      name: 'g',
      scope: 'school',
      schoolCode: '7011001',
      members: [],
    });
    expect(made).toMatchObject({ id: 5, name: 'g', canDelete: true });
  });

  it('fail creation when the answer holds no group', async () => {
    const { http } = fakeHttp({ 'POST /custom-student-groups': { success: true } });
    const service = createClassBindingService(http);
    await expect(
      service.createCustomGroup({ name: 'g', scope: 'private', schoolCode: 's', members: [] }),
    ).rejects.toThrow(GROUP_FORMAT_TEXT);
  });
});

describe('members', () => {
  it.each([
    ['a special room with a device id', { display_name: '과학실', accountKind: 'special_room', device_id: 'd1' }, true],
    ['a special room with nothing to match by', { userName: '과학실', accountKind: 'special_room' }, false],
    ['a student with grade and class only', { user_name: '김학생', grade: '5', class: '1' }, true],
    ['a student with a session key only', { userName: '김학생', session_key: 'k' }, true],
    ['a student with numeric grade and class', { userName: '김학생', grade: 5, class: 1 }, false],
    ['a student without a user name', { grade: '5', class: '1', sessionKey: 'k' }, false],
    ['no record', 'k', false],
  ])('accept %s: %s', (_what, value, accepted) => {
    expect(readMember(value) !== null).toBe(accepted);
  });

  it('are told apart by session key, else device id, else the present fields', () => {
    expect(studentKey({ sessionKey: 'k', deviceId: 'd' })).toBe('k');
    expect(studentKey({ deviceId: 'd', grade: '5' })).toBe('d');
    expect(studentKey({ grade: '5', class: '1', userName: '김' })).toBe('5:1:김');
    expect(
      uniqueStudents([
        { sessionKey: 'k', userName: 'a' },
        { sessionKey: 'k', userName: 'b' },
      ]),
    ).toHaveLength(1);
    expect(targetKey({ kind: 'special_room', grade: '', class: '', id: '', name: '과학실' })).toBe(
      'special_room:과학실',
    );
    expect(targetKey({ kind: 'regular', grade: '5', class: '2' })).toBe('regular:5:2');
  });
});

describe('presets', () => {
  it('are the own and the school’s lists, empty when absent, with their students read by the member rule', async () => {
    const { http, calls } = fakeHttp({
      'GET /class-presets': {
        presets: [{ id: 1, name: 'p', school_code: 's', students: [{ userName: 'a', sessionKey: 'k' }, {}] }],
      },
      'GET /class-presets/school': { success: true },
      'POST /class-presets': { success: true },
    });
    const service = createClassBindingService(http);
    expect(await service.loadPresets()).toEqual({
      own: [
        {
          id: '1',
          name: 'p',
          scope: undefined,
          schoolCode: 's',
          school_code: 's',
          students: [{ userName: 'a', sessionKey: 'k', accountKind: 'student' }],
        },
      ],
      school: [],
    });
    await service.createPreset({ name: 'n', scope: 'private', schoolCode: 's', students: [] });
    expect(calls.at(-1)).toEqual({
      method: 'POST',
      path: '/class-presets',
      body: { name: 'n', scope: 'private', schoolCode: 's', students: [] },
    });
  });
});
