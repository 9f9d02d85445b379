// @vitest-environment jsdom
// A shared link's sign-in settings run through the real replayer on a page with look-alike fields.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { getV2ActionReplayerScript } from '../scripts';
import { linkSignInDelayMs, linkSignInSession, type LinkSignIn } from './linkSignIn';

type Page = Window & Record<string, unknown>;
const page = window as unknown as Page;
let posted: unknown[] = [];

const SIGN_IN: LinkSignIn = {
  loginPageUrl: 'http://localhost/login',
  username: 'student-demo',
  password: `p'w"</script>`,
  homePageUrl: 'http://localhost/home',
  timing: { delayMs: 500 },
  formSelectors: { username: '#id', password: 'input[name="pw"]', submit: '#login' },
};

// Two text fields and two buttons: the selectors, not the look, must pick the fields.
const FORM =
  '<form onsubmit="return false"><input id="search" type="text"><input id="id" type="text">' +
  '<input name="pw" type="password"><button id="help" type="button">?</button>' +
  '<button id="login" type="submit">로그인</button></form>';

beforeEach(() => {
  vi.useFakeTimers();
  posted = [];
  page.chrome = { webview: { postMessage: (text: string) => posted.push(JSON.parse(text)) } };
  // jsdom lays nothing out: every element gets a box, so that buttons count as visible.
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue({ width: 10, height: 10 } as DOMRect);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  for (const flag of ['__actionReplayerRunning', '__actionReplayerStopped', '__autoFilledCredentials', 'chrome'])
    delete page[flag];
});

const value = (selector: string) => (document.querySelector(selector) as HTMLInputElement).value;

describe('a link sign-in replayed', () => {
  // jsdom cannot build the replayer's mouse events, so the press itself is left to the application tests.
  test('fills the named fields with the user name and password; the press aims at the named button', async () => {
    document.body.innerHTML = FORM;
    const session = linkSignInSession(SIGN_IN)!;
    expect(JSON.stringify(session)).not.toContain('p\'w"');
    expect(session.actions.map((a) => [a.type, a.targetInfo.id ?? a.targetInfo.name])).toEqual([
      ['input', 'id'],
      ['input', 'pw'],
      ['click', 'login'],
    ]);
    const built = getV2ActionReplayerScript(JSON.stringify(session), SIGN_IN.password!, session.domain);
    (0, eval)((built as { script: string }).script);
    await vi.advanceTimersByTimeAsync(60_000);
    expect([value('#search'), value('#id'), value('[name="pw"]')]).toEqual(['', 'student-demo', SIGN_IN.password]);
  });

  test('without selectors or user name the lone password field is found by its type', async () => {
    document.body.innerHTML = '<input id="q" type="search"><input name="pw" type="password">';
    const session = linkSignInSession({ ...SIGN_IN, username: undefined, formSelectors: undefined })!;
    expect(session.actions.map((a) => a.type)).toEqual(['input', 'click']);
    (0, eval)((getV2ActionReplayerScript(JSON.stringify(session), 'pw', 'localhost') as { script: string }).script);
    await vi.advanceTimersByTimeAsync(60_000);
    expect([value('#q'), value('[name="pw"]')]).toEqual(['', 'pw']);
  });
});

test.each([
  ['no http sign-in page', { loginPageUrl: 'javascript:alert(1)' }, null],
  ['an address that does not parse', { loginPageUrl: 'portal login' }, null],
  ['an https page', { loginPageUrl: 'https://Portal.Example/login' }, 'portal.example'],
])('%s', (_name, fields, domain) => {
  expect(linkSignInSession({ ...SIGN_IN, ...fields })?.domain ?? null).toBe(domain);
});

test.each([
  [{ delayMs: 500 }, 500],
  [{ delayMs: -1 }, 0],
  [{ delayMs: '500' }, 0],
  [{ delayMs: 1e9 }, 60_000],
  [null, 0],
])('a wait of %j is %d ms', (timing, ms) => {
  expect(linkSignInDelayMs(timing)).toBe(ms);
});
