// @vitest-environment jsdom
// The page scripts run in jsdom on fake time, with the page-to-host channel replaced by a recorder of what is posted.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import candidateRule from './candidateRule.page.js?raw';
import {
  getAutoLoginDetectionScript,
  getV2ActionRecorderScript,
  getV2ActionReplayerScript,
  isSessionComplete,
  type RecordedSession,
} from './index';
import { AUTOLOGIN_CHANNEL, type PageEnvelope, type PageMessage } from './session';

type Page = Window & Record<string, unknown>;
const page = window as unknown as Page;
let posted: PageEnvelope[] = [];

const messages = (): PageMessage[] => posted.map((envelope) => envelope.message);
const run = (script: string) => (0, eval)(script);

beforeEach(() => {
  vi.useFakeTimers();
  posted = [];
  page.chrome = { webview: { postMessage: (text: string) => posted.push(JSON.parse(text)) } };
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
  for (const flag of [
    '__orvelAutoLoginDetectorInstalled',
    '__loginFormNotified',
    '__actionRecorderRunning',
    '__actionReplayerRunning',
    '__actionReplayerStopped',
    '__autoFilledCredentials',
    'stopActionRecording',
    'stopActionReplayer',
    'chrome',
  ]) {
    delete page[flag];
  }
});

function typeInto(el: HTMLInputElement, value: string) {
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
}

describe('detector', () => {
  test.each([
    [
      'selects for grade and class code',
      '<form><input type="password" name="pw"><select name="grade"></select><select name="classCode"></select></form>',
      true,
    ],
    ['a user name and a password', '<form><input type="text" name="userId"><input type="password"></form>', false],
    [
      'one school field and no user name',
      '<div><input name="schoolNm" type="search"><input type="password"></div>',
      true,
    ],
  ])('%s', async (_name, html, isMultiStep) => {
    document.body.innerHTML = html;
    run(getAutoLoginDetectionScript());
    await vi.advanceTimersByTimeAsync(499);
    expect(posted).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(posted).toEqual([
      { channel: AUTOLOGIN_CHANNEL, message: { type: '__LOGIN_FORM_DETECTED__', hasForm: true, isMultiStep } },
    ]);
  });

  test('reports once per document, also when the form changes or the script comes again', async () => {
    document.body.innerHTML = '<form><input name="user"><input type="password"></form>';
    run(getAutoLoginDetectionScript());
    await vi.advanceTimersByTimeAsync(600);
    document.body.insertAdjacentHTML('beforeend', '<form><input name="email"><input type="password"></form>');
    run(getAutoLoginDetectionScript());
    await vi.advanceTimersByTimeAsync(2000);
    expect(posted).toHaveLength(1);
  });

  test('a form added later is seen 300 ms after the change; disabled and hidden passwords do not count', async () => {
    document.body.innerHTML =
      '<input name="user"><input type="password" disabled><input type="password" style="display: none">';
    run(getAutoLoginDetectionScript());
    await vi.advanceTimersByTimeAsync(1000);
    expect(posted).toEqual([]);
    document.body.insertAdjacentHTML('beforeend', '<div><input name="login_id"><input type="password"></div>');
    await vi.advanceTimersByTimeAsync(299);
    expect(posted).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(messages()).toEqual([{ type: '__LOGIN_FORM_DETECTED__', hasForm: true, isMultiStep: false }]);
  });

  test('without the host channel nothing is sent and nothing throws', async () => {
    delete page.chrome;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    document.body.innerHTML = '<form><input name="user"><input type="password"></form>';
    run(getAutoLoginDetectionScript());
    await vi.advanceTimersByTimeAsync(600);
    expect(warn).toHaveBeenCalledWith('[OrvelAutoLogin]', 'WebView2 native message channel unavailable');
    warn.mockRestore();
  });
});

describe('recorder', () => {
  const form = `<form id="f">
      <input id="uid" name="userId" type="text" data-v-abc="1" data-field="user">
      <input id="upw" name="userPw" type="password">
      <input type="hidden" name="csrf_token" value="t">
      <button id="go" type="submit">로그인</button>
    </form>`;

  function recordedSession(): RecordedSession {
    const done = messages().filter((m) => m.type === '__ACTION_RECORDING_COMPLETE__');
    expect(done).toHaveLength(1);
    return (done[0] as { session: RecordedSession }).session;
  }

  test('three edits of one field leave one input action with the last value; the login click stops', async () => {
    document.body.innerHTML = form;
    document.querySelector('form')!.addEventListener('submit', (e) => e.preventDefault());
    run(getV2ActionRecorderScript());
    const user = document.getElementById('uid') as HTMLInputElement;
    for (const value of ['k', 'ki', 'kim']) typeInto(user, value);
    await vi.advanceTimersByTimeAsync(400);
    typeInto(document.getElementById('upw') as HTMLInputElement, 'p"w');
    await vi.advanceTimersByTimeAsync(400);
    (document.getElementById('go') as HTMLButtonElement).click();

    const session = recordedSession();
    expect(session).toMatchObject({
      schemaVersion: 2,
      engineVersion: 'orvel-form-v2',
      domain: 'localhost',
      formInfo: { hasPassword: true, hasCaptcha: false, hasExternalAuth: false, loginButtonSelector: '#go' },
    });
    expect(session.actions.map((a) => [a.type, a.value, a.valueType])).toEqual([
      ['input', 'kim', 'literal'],
      ['input', 'p"w', 'password'],
      ['click', undefined, undefined],
    ]);
    expect(session.actions[0].selectors).toEqual([
      '#uid',
      'input[name="userId"]',
      'input[type="text"]',
      'input[data-field="user"]',
      '#f > input:nth-of-type(1)',
    ]);
    expect(session.actions[0].targetInfo).toEqual({
      tagName: 'INPUT',
      id: 'uid',
      name: 'userId',
      type: 'text',
      dataAttributes: { 'data-field': 'user' },
    });
    expect(isSessionComplete(session)).toBe(true);
    expect(page.__actionRecorderRunning).toBe(false);

    // Stopped: later input is not recorded and a second stop sends nothing.
    typeInto(user, 'other');
    (page.stopActionRecording as () => void)();
    expect(posted).toHaveLength(1);
  });

  test('a password alone is incomplete; navigation and footer clicks are not recorded', async () => {
    document.body.innerHTML = `<nav><button id="menu">메뉴</button></nav>${form}<footer><a href="https://x.test/">Help</a></footer>`;
    run(getV2ActionRecorderScript());
    (document.getElementById('menu') as HTMLButtonElement).click();
    (document.querySelector('footer a') as HTMLAnchorElement).addEventListener('click', (e) => e.preventDefault());
    (document.querySelector('footer a') as HTMLAnchorElement).click();
    typeInto(document.getElementById('upw') as HTMLInputElement, 'secret');
    (page.stopActionRecording as () => void)();
    const session = recordedSession();
    expect(session.actions.map((a) => a.type)).toEqual(['input']);
    expect(isSessionComplete(session)).toBe(false);
  });

  test('a click within 300 ms on the same element is a duplicate', async () => {
    document.body.innerHTML = `<div class="login-box"><button id="next" type="button">다음</button></div>`;
    run(getV2ActionRecorderScript());
    const next = document.getElementById('next') as HTMLButtonElement;
    next.click();
    await vi.advanceTimersByTimeAsync(299);
    next.click();
    await vi.advanceTimersByTimeAsync(1);
    next.click();
    (page.stopActionRecording as () => void)();
    expect(recordedSession().actions).toHaveLength(2);
  });

  test('an address change in the page ends the recording only once a password was typed', async () => {
    document.body.innerHTML = form;
    run(getV2ActionRecorderScript());
    typeInto(document.getElementById('uid') as HTMLInputElement, 'kim');
    history.pushState({}, '', '/step-2');
    await vi.advanceTimersByTimeAsync(5000);
    expect(posted).toEqual([]);
    typeInto(document.getElementById('upw') as HTMLInputElement, 'pw');
    history.replaceState({}, '', '/step-3');
    await vi.advanceTimersByTimeAsync(100 + 499);
    expect(posted).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(recordedSession().url).toMatch(/\/step-3$/);
    // The history is the page's own again.
    expect(history.pushState).toBe(History.prototype.pushState);
    history.replaceState({}, '', '/');
  });

  test('does not start while a replay runs in the page', () => {
    page.__actionReplayerRunning = true;
    run(getV2ActionRecorderScript());
    expect(page.stopActionRecording).toBeUndefined();
  });
});

describe('session completeness', () => {
  const input = (value: string, valueType: 'password' | 'literal') => ({
    type: 'input',
    timestamp: 1,
    selectors: [],
    targetInfo: { tagName: 'INPUT' },
    value,
    valueType,
  });
  const portal = {
    school: { code: 'S1', name: 'Hana Middle', address: 'Seoul' },
    grade: { value: '2', text: '2학년' },
    class: { value: '3', text: '3반' },
    number: { value: '7', text: '7번' },
  };
  test.each([
    [
      'user and password',
      { schemaVersion: 2, actions: [input('kim', 'literal'), input('pw', 'password')] },
      undefined,
      true,
    ],
    ['password only', { schemaVersion: 2, actions: [input('pw', 'password')] }, undefined, false],
    [
      'empty password',
      { schemaVersion: 2, actions: [input('kim', 'literal'), input('', 'password')] },
      undefined,
      false,
    ],
    ['schema 1', { schemaVersion: 1, actions: [input('kim', 'literal'), input('pw', 'password')] }, undefined, false],
    ['no action list', { schemaVersion: 2 }, undefined, false],
    ['stored password stands in', { schemaVersion: 2, actions: [input('kim', 'literal')] }, 'pw', true],
    [
      'empty stored password',
      { schemaVersion: 2, actions: [input('kim', 'literal'), input('pw', 'password')] },
      '',
      false,
    ],
    ['portal, complete', { schemaVersion: 2, actions: [], adapter: 'hi-learning', adapterData: portal }, 'pw', true],
    [
      'portal without a number',
      { schemaVersion: 2, actions: [], adapter: 'hi-learning', adapterData: { ...portal, number: null } },
      'pw',
      false,
    ],
  ])('%s', (_name, session, stored, complete) => {
    expect(isSessionComplete(session, stored)).toBe(complete);
  });
});

describe('replayer', () => {
  const chooseCandidate = new Function(`${candidateRule}; return chooseCandidate;`)() as (
    scored: { element: string; score: number }[],
  ) => { element: string } | null;

  test.each([
    [[70, 65], null],
    [[95, 90], 'a'],
    [[55, 44], 'a'],
    [[49], null],
    [[50], 'a'],
    [[89, 80], null],
    [[60, 50, 40], 'a'],
  ])('candidates scoring %j choose %s', (scores, chosen) => {
    const scored = scores.map((score, i) => ({ element: 'abc'[i], score })).reverse();
    expect(chooseCandidate(scored)?.element ?? null).toBe(chosen);
  });

  const form = '<form><input id="uid" name="userId"><input id="upw" name="userPw" type="password"></form>';
  const session = (actions: unknown[], extra: Record<string, unknown> = {}) =>
    JSON.stringify({ schemaVersion: 2, engineVersion: 'orvel-form-v2', actions, ...extra });
  const actions = [
    {
      type: 'input',
      timestamp: 1,
      selectors: ['#uid'],
      targetInfo: { tagName: 'INPUT', id: 'uid', name: 'userId' },
      value: 'kim',
      valueType: 'literal',
    },
    {
      type: 'input',
      timestamp: 2,
      selectors: ['#upw'],
      targetInfo: { tagName: 'INPUT', id: 'upw', name: 'userPw', type: 'password' },
      value: 'recorded',
      valueType: 'password',
    },
  ];
  const field = (id: string) => (document.getElementById(id) as HTMLInputElement).value;
  const textareaActions = [
    actions[0],
    { ...actions[1], targetInfo: { tagName: 'TEXTAREA', id: 'upw', name: 'userPw' } },
  ];

  // A text area keeps line breaks, which an input's value drops by itself.
  test('types the stored password exactly, whatever characters it holds', async () => {
    document.body.innerHTML = form.replace(
      '<input id="upw" name="userPw" type="password">',
      '<textarea id="upw" name="userPw"></textarea>',
    );
    const password = `q'"\\\n\u2028\u2029</script>\${x}`;
    const built = getV2ActionReplayerScript(session(textareaActions), password, 'LocalHost');
    expect(built.ok).toBe(true);
    run((built as { script: string }).script);
    await vi.advanceTimersByTimeAsync(5000);
    expect(field('uid')).toBe('kim');
    expect(field('upw')).toBe(password);
    expect(messages()).toEqual([
      { type: '__ACTION_REPLAY_COMPLETE__', successCount: 2, totalActions: 2, failedAction: null },
    ]);
    expect(page.__autoFilledCredentials).toBe(true);
    expect(page.__actionReplayerRunning).toBe(false);
  });

  test.each([
    ['another host', session(actions), 'school.test'],
    ['a legacy session', JSON.stringify({ schemaVersion: 1, actions }), 'localhost'],
  ])('on %s it touches nothing', async (_name, json, host) => {
    document.body.innerHTML = form;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    run((getV2ActionReplayerScript(json, 'pw', host) as { script: string }).script);
    await vi.advanceTimersByTimeAsync(30_000);
    expect([field('uid'), field('upw'), posted]).toEqual(['', '', []]);
    warn.mockRestore();
  });

  test.each([[''], ['  ']])('an allowed host of %j is refused', (host) => {
    expect(getV2ActionReplayerScript(session(actions), 'pw', host)).toEqual({
      ok: false,
      error: 'Auto-login replay refused: no allowed host',
    });
  });

  test('alert and confirm are handled while it runs and restored after; a missing element fails its action', async () => {
    document.body.innerHTML = '<input id="uid" name="userId">';
    document.getElementById('uid')!.addEventListener('input', () => {
      page.answer = window.confirm('sure?');
      window.alert('done');
    });
    const alert = vi.fn();
    page.alert = alert;
    const originalConfirm = page.confirm;
    run((getV2ActionReplayerScript(session(actions), 'pw', 'localhost') as { script: string }).script);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(page.answer).toBe(true);
    expect(alert).not.toHaveBeenCalled();
    expect(page.alert).toBe(alert);
    expect(page.confirm).toBe(originalConfirm);
    expect(messages()).toEqual([
      {
        type: '__ACTION_REPLAY_FAILED__',
        successCount: 1,
        totalActions: 2,
        failedAction: { index: 2, type: 'input', error: 'All retries failed' },
      },
    ]);
    expect(page.__autoFilledCredentials).toBeUndefined();
    delete page.answer;
  });

  test('a stop request ends the replay with its reason', async () => {
    document.body.innerHTML = '<input id="uid" name="userId">';
    run((getV2ActionReplayerScript(session(actions), 'pw', 'localhost') as { script: string }).script);
    await vi.advanceTimersByTimeAsync(100);
    (page.stopActionReplayer as () => void)();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(messages()).toMatchObject([
      { type: '__ACTION_REPLAY_FAILED__', failedAction: { index: 2, error: 'Stopped by external request' } },
    ]);
  });
});
