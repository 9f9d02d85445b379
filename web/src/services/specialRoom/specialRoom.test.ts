import { describe, expect, it } from 'vitest';
import { HttpError } from '../http/client';
import {
  buildSpecialRoomProfile,
  createMessageKey,
  isValidPin,
  loginMessageKey,
  pinFieldValue,
  specialRoomErrorCode,
} from '.';
import { SpecialRoomCreateError, SpecialRoomLoginError } from './errors';
import { createSpecialRoomService, type LicenseHttp } from './specialRoomService';
import { normalizeTargets } from './targets';

const refusal = (status: number, body: unknown) =>
  new HttpError(`Request failed with status ${status}`, { url: '/x' }, { response: { status, data: body } as never });

// A license client that answers from a list and records what was asked.
function fakeHttp(...answers: unknown[]) {
  const calls: [string, string, unknown][] = [];
  const next = async (method: string, path: string, payload: unknown) => {
    calls.push([method, path, payload]);
    const answer = answers.shift();
    if (answer instanceof Error) throw answer;
    return answer as never;
  };
  const http: LicenseHttp = {
    get: (path, params) => next('GET', path, params),
    post: (path, body) => next('POST', path, body),
  };
  return { http, calls };
}

const failure = async (promise: Promise<unknown>) => {
  try {
    await promise;
  } catch (error) {
    return error as { name: string; code: string };
  }
  throw new Error('expected a failure');
};

describe('PIN', () => {
  it.each([
    ['ab-12cd34', 'AB12CD34'],
    ['  x9y8z7w6 ', 'X9Y8Z7W6'],
    ['ABCDEF1234567', 'ABCDEF123456'], // a 13th character is not accepted
    ['한글PIN12', 'PIN12'],
  ])('the field keeps %j as %j', (typed, kept) => expect(pinFieldValue(typed)).toBe(kept));

  it.each([
    ['ab12cd34', true],
    [' AB12CD34EF56 ', true],
    ['AB12CD3', false],
    ['AB12CD34EF567', false],
    ['AB12-CD34', false],
  ])('%j valid: %s', (pin, valid) => expect(isValidPin(pin)).toBe(valid));
});

describe('error codes and messages', () => {
  it.each([
    ['a text', 'invalid_pin', 'invalid_pin'],
    ['an object with a code', new SpecialRoomLoginError('name_required'), 'name_required'],
    [
      'an HTTP answer with a text error',
      refusal(401, { success: false, error: 'invalid_logout_pin' }),
      'invalid_logout_pin',
    ],
    [
      'an HTTP answer with an error object',
      refusal(409, { error: { code: 'name_already_in_use' } }),
      'name_already_in_use',
    ],
    ['an HTTP answer without error', refusal(500, { message: 'boom' }), 'unknown'],
    ['nothing useful', 42, 'unknown'],
  ])('%s', (_what, error, code) => expect(specialRoomErrorCode(error)).toBe(code));

  it.each([
    ['invalid_pin_format', 'error.invalidPinFormat'],
    ['invalid_pin', 'error.invalidPin'],
    ['invalid_code', 'error.invalidPin'],
    ['invalid_code_format', 'error.invalidPin'],
    ['invalid_special_room_login_code', 'error.invalidPin'],
    ['invalid_or_expired_code', 'error.invalidPin'],
    ['invalid_logout_pin', 'logout.error.invalidPin'],
    ['inactive_special_room', 'error.inactiveAccount'],
    ['inactive_account', 'error.inactiveAccount'],
    ['name_required', 'error.nameRequired'],
    ['name_already_in_use', 'error.nameAlreadyInUse'],
    ['device_id_required', 'error.deviceIdRequired'],
    ['invalid_session', 'error.generic'],
    ['toString', 'error.generic'],
  ])('sign-in code %s → %s', (code, key) => expect(loginMessageKey(code)).toBe(`screen.auth.specialRoomPin.${key}`));

  it.each([
    ['display_name_conflict', 'nameConflict'],
    ['display_name_required', 'nameRequired'],
    ['display_name_too_long', 'nameTooLong'],
    ['no_school_assigned', 'noSchool'],
    ['school_id_required', 'noSchool'],
    ['school_not_found', 'noSchool'],
    ['invalid_response', 'generic'],
  ])('creation code %s → %s', (code, key) =>
    expect(createMessageKey(code)).toBe(`settings.specialRoomCreate.error.${key}`),
  );
});

describe('sign-in calls', () => {
  it('resolves a PIN: normalised on the wire, the type from the top level first, else from data', async () => {
    const { http, calls } = fakeHttp(
      { success: true, type: 'special_room', data: { type: 'demo_access', roomName: '과학실' } },
      { success: true, data: { type: 'demo_access' } },
    );
    const service = createSpecialRoomService(http, () => 'dev-1');
    expect(await service.resolvePin(' ab12cd34 ')).toEqual({ type: 'special_room', roomName: '과학실' });
    expect((await service.resolvePin('DEMOACCESS')).type).toBe('demo_access');
    expect(calls[0]).toEqual(['POST', '/special-room/resolve', { pin: 'AB12CD34' }]);
  });

  it('refuses before any request: a short PIN, no device id, a blank name, a sign-out without session', async () => {
    const { http, calls } = fakeHttp();
    const service = createSpecialRoomService(http, () => 'dev-1');
    const noDevice = createSpecialRoomService(http, () => '');
    const cases: [Promise<unknown>, string][] = [
      [service.resolvePin('AB12CD3'), 'invalid_pin_format'],
      [service.login({ pin: 'ab-12cd3', userName: '민수' }), 'invalid_pin_format'],
      [noDevice.login({ pin: 'AB12CD34', userName: '민수' }), 'device_id_required'],
      [service.login({ pin: 'AB12CD34', userName: '   ' }), 'name_required'],
      [service.verifyLogoutPin({ pin: 'AB12CD34', sessionKey: '', deviceId: 'dev-1' }), 'invalid_session'],
      [service.verifyLogoutPin({ pin: 'AB12CD34', sessionKey: 'ss_1' }), 'invalid_session'],
    ];
    for (const [promise, code] of cases) {
      expect(await failure(promise)).toMatchObject({ name: 'SpecialRoomLoginError', code });
    }
    expect(calls).toEqual([]);
  });

  it('signs in with the device id and the trimmed name, and reports the service codes of refusals', async () => {
    const login = { userName: '민수', sessionKey: 'ss_1', deviceId: 'dev-1' };
    const { http, calls } = fakeHttp(
      { success: true, data: login },
      refusal(409, { success: false, error: 'name_already_in_use' }),
      { success: false, error: 'inactive_special_room' },
      refusal(401, { success: false, error: 'invalid_logout_pin' }),
      { success: true },
    );
    const service = createSpecialRoomService(http, () => 'dev-1');
    expect(await service.login({ pin: 'ab12cd34', userName: ' 민수 ' })).toEqual(login);
    expect(calls[0]).toEqual(['POST', '/special-room/login', { pin: 'AB12CD34', deviceId: 'dev-1', userName: '민수' }]);
    expect((await failure(service.login({ pin: 'AB12CD34', userName: '민수' }))).code).toBe('name_already_in_use');
    expect((await failure(service.login({ pin: 'AB12CD34', userName: '민수' }))).code).toBe('inactive_special_room');
    const check = { pin: 'ab12cd34', sessionKey: 'ss_1', deviceId: 'dev-1' };
    expect((await failure(service.verifyLogoutPin(check))).code).toBe('invalid_logout_pin');
    await service.verifyLogoutPin(check);
    expect(calls[4]).toEqual(['POST', '/special-room/logout/verify-pin', { ...check, pin: 'AB12CD34' }]);
  });
});

describe('profile', () => {
  it('takes the login first, then the resolved room, and "-" when neither names the school', () => {
    const room = { specialRoomAccountId: 'r-7', roomName: '과학실', schoolCode: '7011001' };
    const login = { accountId: 'a-1', sessionKey: 'ss_1', deviceId: 'dev-1' };
    const profile = buildSpecialRoomProfile({ login, room, enteredName: '민수' });
    expect(profile).toMatchObject({
      SchoolName: '-',
      UserName: '민수',
      AvatarSource: '',
      accountKind: 'special_room',
      accountId: 'a-1',
      specialRoomAccountId: 'r-7',
      roomName: '과학실',
      enteredName: '민수',
      schoolCode: '7011001',
      sessionKey: 'ss_1',
      deviceId: 'dev-1',
    });
    expect(profile.ClientId).toMatch(/^special-room-7011001-/);
    const named = buildSpecialRoomProfile({
      login: { ...login, schoolName: '토반타초', userName: '민수(과학실)', roomName: '과학실2' },
      room: { ...room, schoolName: '다른학교' },
      enteredName: '민수',
    });
    expect(named).toMatchObject({ SchoolName: '토반타초', UserName: '민수(과학실)', roomName: '과학실2' });
    expect(buildSpecialRoomProfile({ login, room: null, enteredName: '민수' }).specialRoomAccountId).toBe('a-1');
  });
});

describe('targets', () => {
  const entry = { id: 7, name: '과학실' };
  it.each([
    ['an array', [entry]],
    ['{targets}', { targets: [entry] }],
    ['{items}', { items: [entry] }],
    ['{data: {items}}', { data: { items: [entry] } }],
    ['{data: {data: {list}}}', { data: { data: { list: [entry] } } }],
  ])('reads %s', (_shape, answer) => expect(normalizeTargets(answer).map((t) => t.id)).toEqual(['7']));

  it.each([
    ['four levels deep', { data: { data: { data: { items: [entry] } } } }],
    ['no list', { data: { count: 1 } }],
    ['a text', 'nothing'],
  ])('treats %s as empty', (_shape, answer) => expect(normalizeTargets(answer)).toEqual([]));

  it('reads every spelling, drops entries without an id or a text name, and fills the target class', () => {
    const targets = normalizeTargets([
      { special_room_account_id: 's-1', display_name: '음악실', school_code: 'S1', status: 'active' },
      {
        accountId: 2,
        title: '컴퓨터실',
        schoolCode: 'S2',
        target_class: { grade: 3, class: '1', id: 'c-9', name: '3-1' },
      },
      { account_id: 3, displayName: '미술실' },
      { id: 4, name: 12 }, // a name that is not text
      { name: '이름만' },
      { id: { nested: true }, name: '객체 id' },
    ]);
    expect(targets).toEqual([
      {
        id: 's-1',
        name: '음악실',
        schoolCode: 'S1',
        school_code: 'S1',
        status: 'active',
        targetClass: { grade: '', class: '', kind: 'special_room', id: 's-1', name: '음악실' },
      },
      {
        id: '2',
        name: '컴퓨터실',
        schoolCode: 'S2',
        school_code: 'S2',
        status: undefined,
        targetClass: { grade: '3', class: '1', kind: 'special_room', id: 'c-9', name: '3-1' },
      },
      expect.objectContaining({ id: '3', name: '미술실', schoolCode: '' }),
    ]);
  });

  it('asks with both codes only, and creates with the trimmed name', async () => {
    const created = { success: true, data: { pin: 'K3M9Q2X7AB', target: { id: 5, displayName: '과학실' } } };
    const { http, calls } = fakeHttp([], [], created);
    const service = createSpecialRoomService(http, () => 'dev-1');
    await service.getTargets({ officeCode: ' B10 ', schoolCode: '7011001' });
    await service.getTargets({ officeCode: 'B10', schoolCode: ' ' });
    expect(await service.create('  과학실 ')).toEqual({
      pin: 'K3M9Q2X7AB',
      target: expect.objectContaining({ id: '5', name: '과학실' }),
    });
    expect(calls).toEqual([
      ['GET', '/special-room-targets', { neisOfficeCode: 'B10', neisSchoolCode: '7011001' }],
      ['GET', '/special-room-targets', undefined],
      ['POST', '/special-room-targets', { displayName: '과학실' }],
    ]);
  });

  it.each([
    ['an answer without pin', { success: true, data: { target: { id: 5, name: '과학실' } } }, 'invalid_response'],
    [
      'an answer without a valid target',
      { success: true, data: { pin: 'K3M9Q2X7AB', target: { id: 5 } } },
      'invalid_response',
    ],
    ['a refusal with a text error', refusal(409, { error: 'display_name_conflict' }), 'display_name_conflict'],
    ['a refusal without one', refusal(500, { error: { code: 'x' } }), 'unknown'],
  ])('creation: %s fails with %s', async (_what, answer, code) => {
    const error = await failure(createSpecialRoomService(fakeHttp(answer).http, () => 'dev-1').create('과학실'));
    expect(error).toBeInstanceOf(SpecialRoomCreateError);
    expect(error.code).toBe(code);
  });
});
