import { act, cleanup, fireEvent, render, type RenderResult } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AccountInUseError } from '../../services/auth/errors';
import { AuthMode } from '../../services/auth/provider/profiles';
import { HttpError } from '../../services/http/client';
import { FakeTimers } from '../../testing/fakeTimers';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { AuthScreen } from './AuthScreen';
import { AuthScreenContext, type AuthCalls, type AuthScreenDeps } from './authScreenDeps';
import { SpecialRoomNameScene } from './SpecialRoomScenes';
import { createDeviceRegistrationService } from './deviceRegistration';
import { REGISTRATION_DEFAULTS } from './RegistrationDialog';
import { createSpecialRoomService } from '../../services/specialRoom/specialRoomService';
import type { AuthHttp } from './schoolInfoHttp';
import type { WhiteboardGrantSession } from '../../services/contracts/deviceChecks';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });

interface Options {
  signIn?: () => Promise<true>;
  replies?: Record<string, unknown[]>;
  expirySaved?: boolean;
  profileSaved?: boolean;
  enroll?: (code: string, name: string) => Promise<WhiteboardGrantSession>;
}

// The screen with fake time, fake clients and a recording sign-in; texts are shown as their catalogue keys.
function setup(options: Options = {}) {
  const timers = new FakeTimers(new Date(2026, 2, 10, 9, 0).getTime());
  const events: [string, unknown][] = [];
  const toasts: [string, string][] = [];
  const calls: string[] = [];
  const replies = options.replies ?? {};
  const next = async (key: string) => {
    calls.push(key);
    const reply = replies[key]?.shift();
    if (reply instanceof Error) throw reply;
    return reply;
  };
  const http: AuthHttp = {
    get: (client, path) => next(`${client} ${path}`) as never,
    post: (client, path) => next(`${client} ${path}`) as never,
  };
  const auth: AuthCalls & { log: unknown[][] } = {
    log: [],
    SignIn: vi.fn(async (...args: unknown[]) => {
      auth.log.push(['SignIn', ...args]);
      return (options.signIn ?? (async () => true as const))();
    }),
    setSaveLogin: (on) => void auth.log.push(['setSaveLogin', on]),
    setMode: async (mode) => void auth.log.push(['setMode', mode]),
    setProfile: async (profile, opts) => {
      auth.log.push(['setProfile', profile, opts]);
      return true;
    },
    setSpecialRoomProfile: async (profile) => {
      auth.log.push(['setSpecialRoomProfile', profile]);
      return options.profileSaved ?? true;
    },
    setWhiteboardProfile: async (profile) => {
      auth.log.push(['setWhiteboardProfile', profile]);
      return options.profileSaved ?? true;
    },
  };
  const bodies: unknown[] = [];
  const expirySaves: unknown[][] = [];
  const deps: AuthScreenDeps = {
    http,
    registration: createDeviceRegistrationService(http, () => 'dev-1'),
    specialRoom: createSpecialRoomService(
      {
        get: (path, params) => http.get('license', path, params),
        post: (path, body) => (bodies.push(body), http.post('license', path, body)),
      },
      () => 'dev-1',
    ),
    whiteboard: {
      enroll: (code, name) => {
        calls.push(`enroll ${code} ${name}`);
        return options.enroll ? options.enroll(code, name) : Promise.reject(new Error('no enrolment'));
      },
    },
    applyStudentAutoLoginExpiry: async (enabled, date) => {
      expirySaves.push([enabled, date]);
      return options.expirySaved ?? true;
    },
    timers,
    now: () => new Date(timers.now()),
    emit: (name, detail) => void events.push([name, detail]),
    toast: (type, message) => void toasts.push([type, message]),
  };
  const view = render(
    <HalvThemeProvider store={memory()}>
      <AuthScreen deps={deps} auth={auth} />
    </HalvThemeProvider>,
  );
  return { view, timers, events, toasts, calls, auth, expirySaves, bodies };
}

async function settle(timers: FakeTimers, ms = 0) {
  await act(async () => {
    timers.advance(ms);
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

const cellOf = (view: RenderResult) => view.getByTestId('screen-AuthStack').dataset.cell;
const type = (element: HTMLElement, value: string) => fireEvent.change(element, { target: { value } });

describe('the scene grid', () => {
  it('starts at the landing, pans one animation at a time and lands on the chosen scene', async () => {
    const { view, timers, auth } = setup();
    expect(cellOf(view)).toBe('0,1');
    fireEvent.click(view.getByTestId('landing-teacher'));
    expect(auth.log).toContainEqual(['setMode', AuthMode.Teacher]);
    expect(cellOf(view)).toBe('0,0');
    // A second move while the first runs is dropped.
    fireEvent.click(view.getByLabelText('common.back'));
    expect(cellOf(view)).toBe('0,0');
    await settle(timers, 300);
    expect(view.queryByTestId('auth-landing')).toBeNull();
    fireEvent.click(view.getByLabelText('common.back'));
    expect(cellOf(view)).toBe('0,1');
  });

  it('snaps to the current cell on a resize', async () => {
    const { view, timers } = setup();
    fireEvent.click(view.getByTestId('landing-student'));
    expect(view.getByTestId('auth-grid').style.transition).toContain('300ms');
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(view.getByTestId('auth-grid').style.transition).toBe('none');
    expect(view.queryByTestId('auth-landing')).toBeNull();
    await settle(timers, 300);
  });
});

describe('teacher sign-in', () => {
  async function openTeacher(options: Options = {}) {
    const setupResult = setup(options);
    fireEvent.click(setupResult.view.getByTestId('landing-teacher'));
    await settle(setupResult.timers, 300);
    return setupResult;
  }

  it('focuses the e-mail, moves on with Enter, records every toggle and signs in', async () => {
    const { view, timers, auth, events, toasts } = await openTeacher();
    const email = view.getByTestId('teacher-email');
    const password = view.getByTestId('teacher-password');
    await settle(timers, 300);
    expect(document.activeElement).toBe(email);
    const submit = view.getByTestId('teacher-submit') as HTMLButtonElement;
    type(email, 'teacher@tovanta.test');
    expect(submit.disabled).toBe(true);
    fireEvent.keyDown(email, { key: 'Enter' });
    expect(document.activeElement).toBe(password);
    type(password, 'secret');
    expect(submit.disabled).toBe(false);
    const keep = view.getByTestId('teacher-keep');
    fireEvent.click(keep);
    fireEvent.click(keep);
    fireEvent.click(keep);
    expect(auth.log.filter(([name]) => name === 'setSaveLogin')).toEqual([
      ['setSaveLogin', true],
      ['setSaveLogin', false],
      ['setSaveLogin', true],
    ]);
    fireEvent.keyDown(password, { key: 'Enter' });
    await settle(timers);
    expect(auth.log).toContainEqual(['SignIn', 'teacher@tovanta.test', 'secret', true]);
    expect(events).toEqual([['auth-login-success', undefined]]);
    expect(toasts).toEqual([]);
    await settle(timers, 300);
    expect(toasts).toEqual([['success', 'common.loginSuccess']]);
  });

  it.each([
    ['the account is in use elsewhere', new AccountInUseError('다른 기기'), 'common.accountInUse'],
    ['any other failure', new Error('common.loginError'), 'common.loginError'],
  ])('shows the right toast when %s', async (_name, failure, text) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { view, timers, events, toasts } = await openTeacher({ signIn: async () => Promise.reject(failure) });
    type(view.getByTestId('teacher-email'), 'a@b.c');
    type(view.getByTestId('teacher-password'), 'pw');
    fireEvent.click(view.getByTestId('teacher-submit'));
    await settle(timers, 300);
    expect(toasts).toEqual([['error', text]]);
    expect(events).toEqual([]);
    expect(logged).toHaveBeenCalledWith('[LoginScene] Login failed:', failure.message);
  });
});

const school = (name: string, code: string) => ({
  ATPT_OFCDC_SC_CODE: 'B10',
  SD_SCHUL_CODE: code,
  SCHUL_NM: name,
  SCHUL_KND_SC_NM: '고등학교',
  ORG_RDNMA: '서울',
  ORG_RDNDA: '1길',
});
const classRows = [
  { GRADE: '1', CLASS_NM: '1', DDDEP_NM: '기계과', ORD_SC_NM: '공업계' },
  { GRADE: '1', CLASS_NM: '1', DDDEP_NM: '전자과', ORD_SC_NM: '공업계' },
];

describe('student sign-in', () => {
  async function reachForm(options: Options = {}) {
    const result = setup({
      ...options,
      replies: {
        'neis /hub/schoolInfo': [{ schoolInfo: [{}, { row: [school('토반타고', '7010001')] }] }],
        'neis /hub/classInfo': [{ classInfo: [{}, { row: classRows }] }],
        ...options.replies,
      },
    });
    const { view, timers, calls } = result;
    fireEvent.click(view.getByTestId('landing-student'));
    await settle(timers, 300);
    const search = view.getByTestId('school-search') as HTMLButtonElement;
    expect(search.disabled).toBe(true);
    type(view.getByTestId('school-query'), '토반타');
    fireEvent.click(search);
    await settle(timers, 999);
    expect(calls).toEqual([]);
    await settle(timers, 1);
    fireEvent.click(view.getByTestId('school-hit'));
    await settle(timers, 300);
    expect(cellOf(view)).toBe('1,2');
    fireEvent.change(view.getByTestId('student-grade'), { target: { value: '1' } });
    fireEvent.change(view.getByTestId('student-class'), { target: { value: '1' } });
    type(view.getByTestId('student-number'), '1a2');
    type(view.getByTestId('student-name'), '김학생');
    return result;
  }

  it('searches after the wait, loads the classes and signs in with the profile', async () => {
    const { view, timers, auth, events, expirySaves } = await reachForm({
      replies: { 'license /student/device/check': [{ data: {} }] },
    });
    expect((view.getByTestId('student-number') as HTMLInputElement).value).toBe('12');
    expect(
      [...(view.getByTestId('student-class') as HTMLSelectElement).options].map((option) => option.textContent),
    ).toEqual(['screen.auth.student.form.select.class', '기계과 1', '전자과 1']);
    fireEvent.click(view.getByTestId('student-submit'));
    await settle(timers);
    expect(auth.log).toContainEqual([
      'setProfile',
      {
        SchoolName: '토반타고',
        studentGrade: '1',
        studentClass: '1',
        studentNumber: 12,
        UserName: '김학생',
        schoolCode: '7010001',
        neisOfficeCode: 'B10',
        schoolId: null,
      },
      { requireActiveLoginClaim: true },
    ]);
    expect(auth.log).toContainEqual(['setMode', AuthMode.Student]);
    expect(expirySaves).toEqual([[false, null]]);
    expect(events.map(([name]) => name)).toEqual(['student-login-expiry-changed', 'auth-login-success']);
  });

  it('signs the student out again when the expiry cannot be saved', async () => {
    const { view, timers, events } = await reachForm({
      expirySaved: false,
      replies: { 'license /student/device/check': [{ data: {} }] },
    });
    fireEvent.click(view.getByTestId('student-submit'));
    await settle(timers, 300);
    expect(events).toEqual([['auth-logout', { reason: 'login_expiry_save_failed' }]]);
  });

  it('keeps the sign-in until the chosen day ends and says so in the toast', async () => {
    const { view, timers, expirySaves, toasts } = await reachForm({
      replies: { 'license /student/device/check': [{ data: {} }] },
    });
    fireEvent.click(view.getByTestId('student-keep'));
    fireEvent.click(view.getByTestId('student-expiry'));
    fireEvent.change(view.getByTestId('expiry-month'), { target: { value: '1' } });
    fireEvent.change(view.getByTestId('expiry-day'), { target: { value: '31' } });
    fireEvent.change(view.getByTestId('expiry-month'), { target: { value: '2' } });
    expect((view.getByTestId('expiry-day') as HTMLSelectElement).value).toBe('28');
    fireEvent.click(view.getByTestId('expiry-confirm'));
    expect(view.getByTestId('student-expiry').textContent).toBe('2026년 2월 28일');
    fireEvent.click(view.getByTestId('student-submit'));
    await settle(timers);
    await settle(timers, 300);
    expect(expirySaves).toEqual([[true, new Date(2026, 1, 28, 23, 59, 59, 999)]]);
    expect(toasts).toEqual([['success', 'common.loginSuccess\ncommon.loginValidUntil']]);
  });

  it('asks for a registration code when the school requires one', async () => {
    const rateLimited = new HttpError(
      '429',
      { url: '' },
      {
        response: { status: 429, data: { message: 'slow down' }, statusText: '', headers: {}, config: { url: '' } },
      },
    );
    const { view, timers, auth } = await reachForm({
      replies: {
        'license /student/device/check': [{ data: { needsRegistration: true } }],
        'license /student/device/verify-code': [rateLimited, { success: true }],
      },
    });
    fireEvent.click(view.getByTestId('student-submit'));
    await settle(timers);
    const code = view.getByTestId('registration-code');
    const confirm = view.getByTestId('registration-confirm') as HTMLButtonElement;
    type(code, 'ABC');
    expect(confirm.disabled).toBe(true);
    type(code, 'ABCD');
    fireEvent.click(confirm);
    await settle(timers);
    expect(view.getByTestId('registration-error').textContent).toBe(REGISTRATION_DEFAULTS.rateLimit);
    expect(auth.log.some(([name]) => name === 'setProfile')).toBe(false);
    fireEvent.click(confirm);
    await settle(timers);
    expect(view.queryByTestId('registration-dialog')).toBeNull();
    expect(auth.log.some(([name]) => name === 'setProfile')).toBe(true);
  });
});

const refused = (code: string) =>
  new HttpError(code, { url: '' }, { response: { status: 401, data: { success: false, error: code } } as never });
const room = { specialRoomAccountId: 'sr-7', schoolName: '토반타초', roomName: '과학실', schoolCode: '7011001' };

describe('special-room sign-in', () => {
  async function openPin(options: Options = {}) {
    const result = setup(options);
    fireEvent.click(result.view.getByTestId('landing-special-room'));
    await settle(result.timers, 300);
    expect(cellOf(result.view)).toBe('1,1');
    return result;
  }
  const pinField = (view: RenderResult) => view.getByTestId('special-room-pin') as HTMLInputElement;
  const pinSubmit = (view: RenderResult) => view.getByTestId('special-room-pin-submit') as HTMLButtonElement;

  it('keeps upper-case letters and digits, at most 12, and sends nothing for a short PIN', async () => {
    const { view, calls } = await openPin();
    type(pinField(view), 'ab-12cd34');
    expect(pinField(view).value).toBe('AB12CD34');
    type(pinField(view), 'ab12cd34ef567');
    expect(pinField(view).value).toBe('AB12CD34EF56');
    type(pinField(view), 'ab12-cd3');
    expect(pinField(view).value).toBe('AB12CD3');
    expect(pinSubmit(view).disabled).toBe(true);
    fireEvent.keyDown(pinField(view), { key: 'Enter' });
    expect(calls).toEqual([]);
  });

  it('shows a refused PIN until typing, then signs in with the name and stores the profile', async () => {
    const login = { userName: '민수', accountId: 'acc-1', sessionKey: 'ss_1', deviceId: 'dev-1' };
    const { view, timers, auth, events, toasts, bodies } = await openPin({
      replies: {
        'license /special-room/resolve': [refused('invalid_pin'), { success: true, type: 'special_room', data: room }],
        'license /special-room/login': [{ success: true, data: login }],
      },
    });
    type(pinField(view), 'wrongpin1');
    fireEvent.keyDown(pinField(view), { key: 'Enter' });
    await settle(timers);
    expect(view.getByTestId('special-room-error').textContent).toBe('screen.auth.specialRoomPin.error.invalidPin');
    type(pinField(view), 'ab-12cd34');
    expect(view.queryByTestId('special-room-error')).toBeNull();
    fireEvent.click(pinSubmit(view));
    await settle(timers, 300);
    expect(cellOf(view)).toBe('2,1');
    expect(view.getByTestId('special-room-room-name').textContent).toBe('과학실');
    const submit = view.getByTestId('special-room-name-submit') as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    type(view.getByTestId('special-room-name'), ' 민수 ');
    fireEvent.click(submit);
    await settle(timers);
    expect(bodies.at(-1)).toEqual({ pin: 'AB12CD34', deviceId: 'dev-1', userName: '민수' });
    expect(auth.log).toContainEqual(['setMode', AuthMode.Student]);
    const stored = auth.log.find(([name]) => name === 'setSpecialRoomProfile')?.[1];
    expect(stored).toMatchObject({
      SchoolName: '토반타초',
      UserName: '민수',
      accountKind: 'special_room',
      specialRoomAccountId: 'sr-7',
      roomName: '과학실',
      enteredName: ' 민수 ',
      sessionKey: 'ss_1',
      deviceId: 'dev-1',
    });
    expect(JSON.stringify(stored)).not.toContain('AB12CD34');
    expect(events).toEqual([['auth-login-success', undefined]]);
    expect(toasts).toEqual([]);
    await settle(timers, 300);
    expect(toasts).toEqual([['success', 'screen.auth.specialRoomPin.success']]);
  });

  it.each([
    [
      'the profile cannot be saved',
      { success: true, data: { sessionKey: 's', deviceId: 'd' } },
      false,
      'error.profileSaveFailed',
    ],
    ['the name is taken', refused('name_already_in_use'), true, 'error.nameAlreadyInUse'],
    ['the account is inactive', refused('inactive_special_room'), true, 'error.inactiveAccount'],
  ])('stays on the name scene and emits nothing when %s', async (_what, answer, profileSaved, message) => {
    const { view, timers, events, toasts } = await openPin({
      profileSaved,
      replies: {
        'license /special-room/resolve': [{ success: true, data: { ...room, type: 'special_room' } }],
        'license /special-room/login': [answer],
      },
    });
    type(pinField(view), 'AB12CD34');
    fireEvent.click(pinSubmit(view));
    await settle(timers, 300);
    type(view.getByTestId('special-room-name'), '민수');
    fireEvent.keyDown(view.getByTestId('special-room-name'), { key: 'Enter' });
    await settle(timers, 300);
    expect(view.getByTestId('special-room-error').textContent).toBe(`screen.auth.specialRoomPin.${message}`);
    expect(events).toEqual([]);
    expect(toasts).toEqual([]);
    expect(cellOf(view)).toBe('2,1');
  });

  it('opens the school search for demo access, and leaving the search leaves demo access', async () => {
    const { view, timers } = await openPin({
      replies: { 'license /special-room/resolve': [{ success: true, type: 'demo_access', data: {} }] },
    });
    const root = () => view.getByTestId('screen-AuthStack');
    expect(root().dataset.demoAccess).toBe('off');
    type(pinField(view), 'demoaccess');
    fireEvent.click(pinSubmit(view));
    await settle(timers);
    await settle(timers, 300);
    expect(cellOf(view)).toBe('0,2');
    expect(root().dataset.demoAccess).toBe('on');
    fireEvent.click(view.getByLabelText('common.back'));
    await settle(timers, 300);
    expect(cellOf(view)).toBe('0,1');
    expect(root().dataset.demoAccess).toBe('off');
  });
});

describe('whiteboard enrolment', () => {
  const identity: WhiteboardGrantSession = {
    schoolName: '한빛초등학교',
    displayName: '3층 전자칠판',
    schoolId: 12,
    schoolNeisCode: '7010001',
    deviceId: 'dev-1',
  };
  async function openWhiteboard(options: Options = {}) {
    const result = setup(options);
    fireEvent.click(result.view.getByTestId('landing-whiteboard'));
    await settle(result.timers, 300);
    expect(cellOf(result.view)).toBe('1,0');
    return result;
  }
  const field = (view: RenderResult, id: string) => view.getByTestId(id) as HTMLInputElement;
  const submit = (view: RenderResult) => view.getByTestId('whiteboard-submit') as HTMLButtonElement;

  it('keeps the code to its 8 digits, needs a name, signs in as the enrolled whiteboard and leaves', async () => {
    const { view, timers, auth, events, calls } = await openWhiteboard({ enroll: async () => identity });
    type(field(view, 'whiteboard-code'), '1234-567');
    type(field(view, 'whiteboard-name'), '  3층 전자칠판 ');
    expect(field(view, 'whiteboard-code').value).toBe('1234567');
    expect(submit(view).disabled).toBe(true);
    type(field(view, 'whiteboard-code'), '12 34-56 78 9');
    expect(field(view, 'whiteboard-code').value).toBe('12345678');
    type(field(view, 'whiteboard-name'), '   ');
    expect(submit(view).disabled).toBe(true);
    type(field(view, 'whiteboard-name'), '  3층 전자칠판 ');
    fireEvent.click(submit(view));
    await settle(timers);
    expect(calls).toEqual(['enroll 12345678   3층 전자칠판 ']);
    expect(auth.log).toEqual([
      [
        'setWhiteboardProfile',
        {
          SchoolName: '한빛초등학교',
          UserName: '3층 전자칠판',
          schoolId: 12,
          schoolCode: '7010001',
          deviceId: 'dev-1',
        },
      ],
    ]);
    expect(events.map(([name]) => name)).toEqual(['auth-login-success']);
  });

  it.each([
    ['invalid_whiteboard_session', '승인 코드가 맞지 않거나 만료되었습니다.'],
    ['whiteboard_enrollment_superseded', '다른 등록이 먼저 진행되었습니다. 다시 시도해 주세요.'],
    ['HTTP 500', '전자칠판을 등록하지 못했습니다.'],
  ])('a refused enrolment (%s) is shown and signs nothing in', async (failure, shown) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { view, timers, auth, events } = await openWhiteboard({
      enroll: async () => Promise.reject(new Error(failure)),
    });
    type(field(view, 'whiteboard-code'), '12345678');
    type(field(view, 'whiteboard-name'), '칠판');
    fireEvent.keyDown(field(view, 'whiteboard-name'), { key: 'Enter' });
    await settle(timers);
    expect(view.getByTestId('whiteboard-error').textContent).toBe(shown);
    expect(auth.log).toEqual([]);
    expect(events).toEqual([]);
  });
});

describe('special-room name scene', () => {
  it('clears the typed name when the PIN or the resolved account changes', () => {
    const { timers } = setup();
    cleanup();
    const deps = { timers } as unknown as AuthScreenDeps;
    const scene = (pin: string, accountId: string) => (
      <HalvThemeProvider store={memory()}>
        <AuthScreenContext.Provider value={{ deps, auth: {} as AuthCalls }}>
          <SpecialRoomNameScene
            visible
            paginate={() => undefined}
            resolved={{ pin, room: { ...room, specialRoomAccountId: accountId, type: 'special_room' } }}
          />
        </AuthScreenContext.Provider>
      </HalvThemeProvider>
    );
    const view = render(scene('AB12CD34', 'sr-7'));
    const name = () => view.getByTestId('special-room-name') as HTMLInputElement;
    type(name(), '민수');
    view.rerender(scene('AB12CD34', 'sr-7'));
    expect(name().value).toBe('민수');
    view.rerender(scene('AB12CD35', 'sr-7'));
    expect(name().value).toBe('');
    type(name(), '민수');
    view.rerender(scene('AB12CD35', 'sr-8'));
    expect(name().value).toBe('');
  });
});
