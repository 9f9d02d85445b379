import { act, cleanup, fireEvent, render, type RenderResult } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AccountInUseError } from '../../services/auth/errors';
import { AuthMode } from '../../services/auth/provider/profiles';
import { HttpError } from '../../services/http/client';
import { FakeTimers } from '../../testing/fakeTimers';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { AuthScreen } from './AuthScreen';
import type { AuthCalls, AuthScreenDeps } from './authScreenDeps';
import { createDeviceRegistrationService } from './deviceRegistration';
import { REGISTRATION_DEFAULTS } from './RegistrationDialog';
import type { AuthHttp } from './schoolInfoHttp';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });

interface Options {
  signIn?: () => Promise<true>;
  replies?: Record<string, unknown[]>;
  expirySaved?: boolean;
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
  };
  const expirySaves: unknown[][] = [];
  const deps: AuthScreenDeps = {
    http,
    registration: createDeviceRegistrationService(http, () => 'dev-1'),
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
  return { view, timers, events, toasts, calls, auth, expirySaves };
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
