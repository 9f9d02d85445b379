// The browser core's sign-in flow over a fake tab service, a fake vault and fake time.
import { describe, expect, test, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { FakeTabService } from '../../testing/fakeTabService';
import type { PromptColors } from '../prompts/prompts';
import { BrowserCore, INITIAL_TAB_ID, type BrowserCoreOptions } from './browserCore';

const RECT = { x: 0, y: 80, width: 800, height: 600 };
const TAB = INITIAL_TAB_ID;
const SITE = 'https://school.test/login';
const LOOKALIKE = 'https://school.test.lookalike.test/login';
const COLORS: PromptColors = {
  background: '#000000',
  surface: '#111111',
  glassBorder: '#222222',
  glassBg: '#333333',
  textPrimary: '#ffffff',
  textSecondary: '#cccccc',
  primary: '#0000ff',
  error: '#ff0000',
};

const session = (domain = 'school.test', user = 'kim', password = 'pw') => ({
  schemaVersion: 2,
  engineVersion: 'orvel-form-v2',
  id: 's1',
  url: `https://${domain}/login`,
  domain,
  createdAt: 1,
  actions: [
    { type: 'input', value: user, valueType: 'text', targetInfo: { tagName: 'INPUT' } },
    { type: 'input', value: password, valueType: 'password', targetInfo: { tagName: 'INPUT' } },
    { type: 'click', targetInfo: { tagName: 'BUTTON' } },
  ],
  formInfo: { hasPassword: true, hasCaptcha: false, hasExternalAuth: false },
});

class FakeVault {
  pin: string | null = null;
  unlocked = false;
  lockedOut = false;
  decryptFails = false;
  stored: { url: string; username: string; loginType: string | null; encryptedSession: string | null } | null = null;
  saved: { url: string; session: unknown }[] = [];
  locks = 0;
  getCredentialForUrl = vi.fn(async (_url: string) => this.stored);
  saveActionBasedCredential = async (url: string, session: never) => {
    this.saved.push({ url, session });
    return true;
  };
  isPinSet = async () => this.pin !== null;
  isSessionUnlocked = () => this.unlocked;
  getSessionPin = () => (this.unlocked ? this.pin : null);
  setPin = async (pin: string) => {
    this.pin = pin;
    this.unlocked = true;
    return true;
  };
  verifyPin = async (pin: string) => {
    if (this.lockedOut) return { success: false, locked: true };
    if (pin !== this.pin) return { success: false };
    this.unlocked = true;
    return { success: true };
  };
  decryptActionSession = async (record: { encryptedSession: string | null }, pin?: string) => {
    if (this.decryptFails || pin !== this.pin || !record.encryptedSession) return null;
    const { __password__, ...rest } = JSON.parse(record.encryptedSession) as Record<string, unknown>;
    return { session: rest, password: String(__password__) };
  };
  lockSession = async () => {
    this.locks += 1;
    this.unlocked = false;
  };
  // A stored sign-in for school.test whose "encryption" is plain JSON for the test.
  storeFor(domain: string, password = 'pw', username = 'kim') {
    const { actions, ...rest } = session(domain, username, password);
    const sealed = { ...rest, actions: actions.map((a) => (a.valueType === 'password' ? { ...a, value: '' } : a)) };
    this.stored = {
      url: domain,
      username,
      loginType: 'action_based',
      encryptedSession: JSON.stringify({ ...sealed, __password__: password }),
    };
  }
}

async function setup(options: Partial<BrowserCoreOptions> = {}) {
  const service = new FakeTabService();
  const timers = new FakeTimers();
  const vault = new FakeVault();
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const text = (key: string) => `<${key}>`;
  const core = new BrowserCore({
    mode: 'modal',
    service,
    timers,
    log,
    randomUUID: () => 'u',
    signIn: { service, vault, colors: () => COLORS, text },
  });
  core.setMeasure(() => RECT);
  const base = { isActive: true, isHidden: false, isMinimized: false, ...options };
  core.setOptions(base);
  const flush = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  const advance = async (ms: number) => {
    timers.advance(ms);
    await flush();
  };
  core.navigateToUrl(SITE);
  await advance(100);
  service.emit('navigation', TAB, SITE);
  service.currentUrls.set(TAB, SITE);
  await advance(2000);
  service.calls = [];
  // `source` null: a message without the shell's sender stamp.
  const send = async (message: Record<string, unknown>, source: string | null = SITE, tabId = TAB) => {
    service.emit('autoLogin', tabId, { ...message, ...(source === null ? {} : { source }) });
    await flush();
  };
  const prompts = () => service.calls.filter((call) => /^(toast|pin|replayer|notice) /.test(call));
  return {
    core,
    service,
    vault,
    log,
    send,
    advance,
    flush,
    prompts,
    setOptions: (o: Partial<BrowserCoreOptions>) => core.setOptions({ ...base, ...o }),
  };
}

const FORM = { type: '__LOGIN_FORM_DETECTED__', hasForm: true, isMultiStep: false };
const RECORDED = (s: unknown = session()) => ({ type: '__ACTION_RECORDING_COMPLETE__', session: s });
const TOAST = (action: string, toastType: string) => ({ type: '__TOAST_ACTION__', action, toastType });

describe('saving a recorded sign-in', () => {
  test('form, recording, confirm, PIN set twice in the dialog: the session is saved under the page’s address', async () => {
    const { service, vault, send, core, prompts } = await setup();
    await send(FORM);
    expect(service.callsOf('recorder')).toEqual([`recorder ${TAB}`]);
    await send(RECORDED());
    expect(prompts()).toEqual([`toast ${TAB} save school.test 입력 및 선택 동작`]);
    await send(TOAST('confirm', 'save'));
    expect(prompts().at(-1)).toBe(`pin ${TAB} setup`);
    await core.answerPin(TAB, { action: 'submit', mode: 'setup', pin: '123456' });
    expect(vault.saved).toEqual([{ url: SITE, session: session() }]);
  });

  test('the card comes back 500 ms after the tab’s next navigation, since the sign-in leaves the page', async () => {
    const { service, send, advance, prompts } = await setup();
    await send(RECORDED());
    service.calls = [];
    service.emit('navigation', TAB, 'https://school.test/home');
    await advance(499);
    expect(prompts()).toEqual([]);
    await advance(1);
    expect(prompts()).toEqual([`toast ${TAB} save school.test 자동 로그인 동작`]);
  });

  test.each([
    ['only a password', { ...session(), actions: [session().actions[1]] }],
    ['no password', { ...session(), actions: [session().actions[0]] }],
    ['not a session', 'x'],
  ])('an incomplete recording (%s) is not offered', async (_name, recorded) => {
    const { send, prompts, log, core } = await setup();
    await send(RECORDED(recorded));
    expect(prompts()).toEqual([]);
    expect(log.log).toHaveBeenCalledWith(
      '[BrowserCore]',
      'Ignoring incomplete v2 auto-login session:',
      expect.any(Array),
    );
    await send(TOAST('confirm', 'save'));
    await core.answerPin(TAB, { action: 'submit', mode: 'setup', pin: '123456' });
    expect(prompts()).toEqual([]);
  });

  test.each([
    ['a recording whose domain is not its page’s host', session('school.test'), LOOKALIKE],
    ['a recording without a sender', session('school.test'), null],
  ])('%s is dropped', async (_name, recorded, source) => {
    const { send, prompts, vault, core } = await setup();
    await send(RECORDED(recorded), source);
    expect(prompts()).toEqual([]);
    await send(TOAST('confirm', 'save'), source);
    await core.answerPin(TAB, { action: 'submit', mode: 'setup', pin: '123456' });
    expect(vault.saved).toEqual([]);
  });

  test('a recording the browser stopped itself brings no offer; turning auto-login off drops the offer', async () => {
    const { send, prompts, setOptions, core, vault } = await setup();
    await send(RECORDED());
    setOptions({ autoLoginDisabled: true });
    await send(TOAST('confirm', 'save'));
    setOptions({ autoLoginDisabled: false });
    await send(TOAST('confirm', 'save'));
    await core.answerPin(TAB, { action: 'submit', mode: 'setup', pin: '123456' });
    expect(vault.saved).toEqual([]);
    expect(prompts()).toHaveLength(1);
  });
});

describe('answers from pages', () => {
  test.each([
    ['another tab', SITE, 'other-tab'],
    ['another host', LOOKALIKE, TAB],
    ['no sender', null, TAB],
  ])('a toast answer from %s is ignored', async (_name, source, tabId) => {
    const { send, prompts, service, core } = await setup();
    service.open.add('other-tab');
    core.addNewTab();
    await send(RECORDED());
    await send(TOAST('confirm', 'save'), source, tabId);
    expect(prompts().filter((c) => c.startsWith('pin'))).toEqual([]);
    // The real answer still counts afterwards: the offer was not consumed.
    await send(TOAST('confirm', 'save'));
    expect(prompts().at(-1)).toBe(`pin ${TAB} setup`);
  });

  test('a page’s own PIN answer does nothing, even setting a PIN when none exists', async () => {
    const { send, vault, prompts } = await setup();
    await send(RECORDED());
    await send({ type: '__PIN_ACTION__', action: 'submit', mode: 'setup', pin: '000000' });
    expect(vault.pin).toBeNull();
    expect(vault.saved).toEqual([]);
    expect(prompts()).toHaveLength(1);
  });

  test('a claimed source inside the message is not the sender', async () => {
    const { service, send, prompts } = await setup();
    await send(RECORDED());
    service.emit('autoLogin', TAB, { ...TOAST('confirm', 'save'), source: LOOKALIKE, claimed: SITE });
    expect(prompts().filter((c) => c.startsWith('pin'))).toEqual([]);
  });
});

describe('signing in with a stored sign-in', () => {
  async function offered() {
    const env = await setup();
    env.vault.pin = '123456';
    env.vault.storeFor('school.test');
    await env.send(FORM);
    return env;
  }

  test('the offer names the stored user; login, PIN, and the replayer gets the password for this host only', async () => {
    const { service, send, core, prompts, vault } = await offered();
    expect(vault.getCredentialForUrl).toHaveBeenCalledWith(SITE);
    expect(prompts()).toEqual([`toast ${TAB} autofill school.test kim`]);
    await send(TOAST('confirm', 'autofill'));
    expect(prompts().at(-1)).toBe(`pin ${TAB} verify`);
    await core.answerPin(TAB, { action: 'submit', mode: 'verify', pin: '123456' });
    expect(service.callsOf('stop-recorder')).toEqual([`stop-recorder ${TAB}`]);
    expect(service.replays).toHaveLength(1);
    expect(service.replays[0]).toMatchObject({ tabId: TAB, password: 'pw', allowedDomain: 'school.test' });
    expect(JSON.parse(service.replays[0].sessionJson).domain).toBe('school.test');
  });

  test.each([
    ['another host', LOOKALIKE],
    ['the same host over http', 'http://school.test/login'],
  ])('a tab that moved to %s before the PIN gets no replayer', async (_name, moved) => {
    const { service, send, core } = await offered();
    await send(TOAST('confirm', 'autofill'));
    service.currentUrls.set(TAB, moved);
    await core.answerPin(TAB, { action: 'submit', mode: 'verify', pin: '123456' });
    expect(service.replays).toEqual([]);
    service.currentUrls.set(TAB, SITE);
    await core.answerPin(TAB, { action: 'submit', mode: 'verify', pin: '123456' });
    expect(service.replays).toEqual([]);
  });

  test('a credential stored for another host than the form’s page is not offered', async () => {
    const env = await setup();
    env.vault.pin = '123456';
    env.vault.storeFor('school.test');
    await env.send(FORM, LOOKALIKE);
    // The vault answers by its key; a service that handed the https site's sign-in to an http page is not believed.
    await env.send(FORM, 'http://school.test/login');
    expect(env.prompts()).toEqual([]);
  });

  test.each([
    ['lock-out', true, '너무 많이 실패했습니다'],
    ['another wrong PIN', false, 'PIN이 올바르지 않습니다'],
  ])('%s is shown in the dialog', async (_name, lockedOut, text) => {
    const { send, core, prompts, vault, service } = await offered();
    await send(TOAST('confirm', 'autofill'));
    vault.lockedOut = lockedOut;
    await core.answerPin(TAB, { action: 'submit', mode: 'verify', pin: '999999' });
    expect(prompts().at(-1)).toBe(`pin ${TAB} verify ${text}`);
    expect(service.replays).toEqual([]);
  });

  test('a decrypt failure locks the vault and asks again', async () => {
    const { send, core, prompts, vault } = await offered();
    vault.unlocked = true;
    vault.decryptFails = true;
    await send(TOAST('confirm', 'autofill'));
    expect(vault.locks).toBe(1);
    expect(prompts().at(-1)).toBe(`pin ${TAB} verify PIN이 올바르지 않습니다`);
    vault.decryptFails = false;
    await core.answerPin(TAB, { action: 'submit', mode: 'verify', pin: '123456' });
    expect(prompts().at(-1)).toBe(`replayer ${TAB} school.test`);
  });

  test('cancelling the offer keeps the recorder, whose recording then brings a save offer', async () => {
    const { send, prompts, service, vault } = await offered();
    await send(TOAST('cancel', 'autofill'));
    expect(service.callsOf('stop-recorder')).toEqual([]);
    await send(RECORDED(session('school.test', 'lee', 'new')));
    expect(prompts().at(-1)).toBe(`toast ${TAB} save school.test 입력 및 선택 동작`);
    vault.unlocked = true;
    await send(TOAST('confirm', 'save'));
    expect(vault.saved.map((s) => s.url)).toEqual([SITE]);
  });

  test('the replayer’s own recorder ending brings no save offer', async () => {
    const { send, core, prompts } = await offered();
    await send(TOAST('confirm', 'autofill'));
    await core.answerPin(TAB, { action: 'submit', mode: 'verify', pin: '123456' });
    const before = prompts().length;
    await send(RECORDED());
    expect(prompts()).toHaveLength(before);
  });
});

describe('a shared link’s sign-in', () => {
  const LOGIN = 'https://portal.test/login';
  const ELSEWHERE = 'https://sso.elsewhere.test/login';
  const SIGN_IN = {
    loginPageUrl: LOGIN,
    username: 'student-demo',
    password: 'student-secret',
    homePageUrl: 'https://portal.test/home',
    timing: { delayMs: 500 },
    formSelectors: { username: '#id', password: '#pw', submit: '#login' },
  };
  const LINK_TAB = 'tab-u';

  async function opened(options: Partial<BrowserCoreOptions> = {}) {
    const env = await setup(options);
    env.core.addNewTabWithUrl(LOGIN, '포털', SIGN_IN);
    await env.advance(100);
    env.service.currentUrls.set(LINK_TAB, LOGIN);
    return env;
  }

  test('the form on its sign-in page is filled once, after the link’s wait; forms elsewhere are not', async () => {
    const env = await opened();
    // A sign-in form on another site (a redirect) gets the usual recorder and no password.
    await env.send(FORM, ELSEWHERE, LINK_TAB);
    await env.advance(1000);
    expect(env.service.replays).toEqual([]);
    await env.send(FORM, LOGIN, LINK_TAB);
    await env.advance(499);
    expect(env.service.replays).toEqual([]);
    await env.advance(1);
    expect(env.service.callsOf('stop-recorder')).toEqual([`stop-recorder ${LINK_TAB}`]);
    expect(env.service.replays).toHaveLength(1);
    expect(env.service.replays[0]).toMatchObject({
      tabId: LINK_TAB,
      password: 'student-secret',
      allowedDomain: 'portal.test',
    });
    expect(JSON.parse(env.service.replays[0].sessionJson).actions[0]).toMatchObject({
      value: 'student-demo',
      targetInfo: { id: 'id' },
    });
    // The same form again (a failed sign-in, say) is the user's: no second fill, the usual flow.
    await env.send(FORM, LOGIN, LINK_TAB);
    await env.advance(1000);
    expect(env.service.replays).toHaveLength(1);
  });

  test.each([
    ['the same host over http', 'http://portal.test/login', LOGIN, {}],
    ['a tab that left during the wait', LOGIN, ELSEWHERE, {}],
    ['the browser with sign-in off', LOGIN, LOGIN, { autoLoginDisabled: true }],
  ])('%s gets no password', async (_name, formOn, tabOn, options) => {
    const env = await opened(options);
    await env.send(FORM, formOn, LINK_TAB);
    env.service.currentUrls.set(LINK_TAB, tabOn);
    await env.advance(1000);
    expect(env.service.replays).toEqual([]);
  });

  test('another tab’s form does not use the link’s sign-in', async () => {
    const env = await opened();
    await env.send(FORM, LOGIN, TAB);
    await env.advance(1000);
    expect(env.service.replays).toEqual([]);
  });
});

test('a blocked sign-out shows the notice with the catalogue’s texts', async () => {
  const { service, prompts } = await setup();
  service.emit('autoLogin', TAB, { type: '__LOGOUT_BLOCKED__', url: 'https://school.test/logout' });
  expect(prompts()).toEqual([
    `notice ${TAB} <browser.logoutBlocked.title>|<browser.logoutBlocked.message>|<common.close>`,
  ]);
});
