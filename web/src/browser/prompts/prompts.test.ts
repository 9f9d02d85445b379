// @vitest-environment jsdom
// The prompt scripts run in jsdom on fake time, with the page-to-host channel replaced by a recorder of what is posted.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  getNoticeToastInjectionScript,
  getToastScript,
  pinTheme,
  toastMessage,
  toastTheme,
  type PromptColors,
} from './prompts';

type Page = Window & Record<string, unknown>;
const page = window as unknown as Page;
let posted: { channel: string; message: Record<string, unknown> }[] = [];
const run = (script: string) => (0, eval)(script);

const COLORS: PromptColors = {
  background: '#101010',
  surface: '#202020',
  glassBorder: 'rgba(1, 2, 3, 0.3)',
  glassBg: '#303030',
  textPrimary: '#f0f0f0',
  textSecondary: '#c0c0c0',
  primary: '#3366ff',
  error: '#ff3333',
};
const THEME = toastTheme(COLORS);

beforeEach(() => {
  vi.useFakeTimers();
  posted = [];
  page.chrome = { webview: { postMessage: (text: string) => posted.push(JSON.parse(text)) } };
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete page.chrome;
});

const toast = () => document.getElementById('__orvel_autologin_toast');

describe('offer card', () => {
  test('texts of both kinds, from the host and user name', () => {
    expect(toastMessage('save', 'school.test', 'x')).toBe('school.test의 로그인 정보를 저장하시겠습니까?');
    expect(toastMessage('autofill', 'school.test', 'kim')).toBe('school.test에서 kim(으)로 자동 로그인하시겠습니까?');
    expect(toastMessage('autofill', 'school.test', '')).toBe('school.test 자동 로그인하시겠습니까?');
  });

  test('a user name with quotes, a line break and line separators shows exactly as typed', () => {
    const name = `o'brien "x"\\\n</script>\u2028end`;
    run(getToastScript('autofill', 'school.test', name, THEME));
    expect(toast()?.textContent).toContain(`school.test에서 ${name}(으)로 자동 로그인하시겠습니까?`);
    expect(toast()?.querySelector('img, script')).toBeNull();
  });

  test.each([
    ['save', '저장', '나중에', 'confirm'],
    ['autofill', '로그인', '취소', 'cancel'],
  ] as const)('%s: one card at a time; a button removes it and answers', (type, confirm, cancel, first) => {
    run(getToastScript(type, 'school.test', 'kim', THEME));
    run(getToastScript(type, 'school.test', 'kim', THEME));
    expect(document.querySelectorAll('#__orvel_autologin_toast')).toHaveLength(1);
    const buttons = [...toast()!.querySelectorAll('button')].map((b) => b.textContent);
    expect(buttons).toEqual([cancel, confirm]);
    vi.advanceTimersByTime(60_000);
    expect(toast()).not.toBeNull();
    const label = first === 'confirm' ? confirm : cancel;
    [...toast()!.querySelectorAll('button')].find((b) => b.textContent === label)!.click();
    expect(toast()).toBeNull();
    expect(posted).toEqual([
      { channel: 'halvorn-autologin-v2', message: { type: '__TOAST_ACTION__', action: first, toastType: type } },
    ]);
  });
});

describe('notice card', () => {
  // The card sits in a closed shadow root; the test keeps the root when it is made.
  function captureRoot() {
    const roots: ShadowRoot[] = [];
    const attach = Element.prototype.attachShadow;
    vi.spyOn(Element.prototype, 'attachShadow').mockImplementation(function (this: Element, init) {
      const root = attach.call(this, init);
      roots.push(root);
      return root;
    });
    return roots;
  }

  test('markup in a notice shows as text, and the card goes after 3 s', () => {
    const roots = captureRoot();
    run(getNoticeToastInjectionScript('<img src=x onerror="alert(1)">', 'line\u2028two', 'Close', THEME));
    const host = document.getElementById('__orvel_browser_notice_host');
    expect(host).not.toBeNull();
    expect(host!.shadowRoot).toBeNull();
    expect(roots[0].querySelector('img')).toBeNull();
    expect(roots[0].querySelector('.title')?.textContent).toBe('<img src=x onerror="alert(1)">');
    expect(roots[0].querySelector('.message')?.textContent).toBe('line\u2028two');
    expect(roots[0].querySelector('button')?.getAttribute('aria-label')).toBe('Close');
    vi.advanceTimersByTime(2999);
    expect(document.getElementById('__orvel_browser_notice_host')).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(document.getElementById('__orvel_browser_notice_host')).toBeNull();
  });

  test.each([
    ['reduced motion', true, false, false],
    ['reduced motion, forced', true, true, true],
    ['full motion', false, false, true],
  ])('%s: shakes %s', (_name, reduce, force, shakes) => {
    page.matchMedia = ((query: string) => ({ matches: reduce && query.includes('reduce') })) as never;
    const roots = captureRoot();
    run(getNoticeToastInjectionScript('t', 'm', 'c', THEME, force));
    const css = roots[0].querySelector('style')?.textContent ?? '';
    expect(css.includes('animation:halvornNoticeShake')).toBe(shakes);
  });

  test('a new notice replaces the previous one', () => {
    run(getNoticeToastInjectionScript('a', 'm', 'c', THEME));
    run(getNoticeToastInjectionScript('b', 'm', 'c', THEME));
    expect(document.querySelectorAll('#__orvel_browser_notice_host')).toHaveLength(1);
  });
});

test('themes come from the palette with their alpha suffixes', () => {
  expect(THEME).toMatchObject({ surface: '#202020F2', border: COLORS.glassBorder, primaryText: '#FFFFFF' });
  expect(pinTheme(COLORS)).toMatchObject({
    overlayBg: '#101010CC',
    primarySoft: '#3366ff1A',
    primaryHover: '#3366ffD9',
    activeBorder: COLORS.textPrimary,
    cancelHoverBg: COLORS.glassBorder,
  });
});
