// @vitest-environment jsdom
// The tab service over a fake shell (child views, commands, events) on fake time.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { friendlyTitle } from './friendlyTitle';
import { OrvelBrowser, webviewLabelFor, type TabBounds } from './orvelBrowser';
import type { BrowserShell, ChildView, ChildViewOptions } from './shell';

type Handler = (args: Record<string, unknown>) => unknown;

class FakeView implements ChildView {
  calls: string[] = [];
  created: Promise<void>;
  constructor(
    readonly label: string,
    readonly options: ChildViewOptions | null,
    fail = false,
  ) {
    this.created = fail ? Promise.reject('webview error') : Promise.resolve();
    this.created.catch(() => undefined);
  }
  setPosition = async (x: number, y: number) => void this.calls.push(`position ${x},${y}`);
  setSize = async (w: number, h: number) => void this.calls.push(`size ${w}x${h}`);
  setFocus = async () => void this.calls.push('focus');
  close = async () => void this.calls.push('close');
  reparent = async (to: string) => void this.calls.push(`reparent ${to}`);
}

class FakeShell implements BrowserShell {
  views: FakeView[] = [];
  invoked: { command: string; args: Record<string, unknown> }[] = [];
  handlers: Record<string, Handler> = {};
  listeners = new Map<string, ((payload: unknown) => void)[]>();
  failCreate = false;
  adoptable = new Map<string, FakeView>();

  createChildView(label: string, options: ChildViewOptions): ChildView {
    const view = new FakeView(label, options, this.failCreate);
    this.views.push(view);
    return view;
  }
  childViewByLabel = async (label: string) => this.adoptable.get(label) ?? null;
  invoke = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.invoked.push({ command, args });
    return (await this.handlers[command]?.(args)) as T;
  };
  listen = async <T>(event: string, handler: (payload: T) => void) => {
    const list = this.listeners.get(event) ?? [];
    list.push(handler as (payload: unknown) => void);
    this.listeners.set(event, list);
    return () => undefined;
  };
  focusOwnPage = async () => undefined;

  emit(event: string, payload: unknown) {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }
  commands = (name: string) => this.invoked.filter((c) => c.command === name);
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const bounds: TabBounds = { x: 10, y: 20, width: 800, height: 600 };

function setup(options: { shell?: FakeShell | null } = {}) {
  const shell = options.shell === undefined ? new FakeShell() : options.shell;
  const timers = new FakeTimers();
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const browser = new OrvelBrowser({ shell: () => shell, timers, log });
  const seen: string[] = [];
  browser.onNavigation((id, url) => seen.push(`nav ${id} ${url}`));
  browser.onTitleChange((id, title) => seen.push(`title ${id} ${title}`));
  browser.onPageLoad((id, url) => seen.push(`load ${id} ${url}`));
  browser.onNewTabRequest((id, url) => seen.push(`newtab ${id} ${url}`));
  browser.onZoomChange((id, zoom) => seen.push(`zoom ${id} ${zoom}`));
  browser.onFaviconChange((id, icon) => seen.push(`favicon ${id} ${icon}`));
  const advance = async (ms: number) => {
    for (let t = 0; t < ms; t += 50) {
      timers.advance(Math.min(50, ms - t));
      await flush();
    }
  };
  const logged = () => [...log.error.mock.calls, ...log.warn.mock.calls].map((c) => c.join(' '));
  return { shell: shell as FakeShell, timers, log, logged, browser, seen, advance };
}

const logs = (mock: { mock: { calls: unknown[][] } }) => mock.mock.calls.map((c) => c.join(' '));

afterEach(() => vi.restoreAllMocks());

describe('tab lifecycle', () => {
  test('labels keep only ASCII letters, digits and dashes', () => {
    expect(webviewLabelFor('a_b/c')).toBe('browser-abc');
    expect(webviewLabelFor('tab-1.é 2')).toBe('browser-tab-12');
  });

  test('the same id and address only moves the view; another address replaces it', async () => {
    const { shell, browser } = setup();
    const first = await browser.openTab({ id: 'a_b/c', url: 'https://one.example/', ...bounds });
    expect(first?.webviewLabel).toBe('browser-abc');
    expect(shell.views[0]?.options).toEqual({ url: 'https://one.example/', ...bounds });
    expect(browser.getActiveTabId()).toBe('a_b/c');
    expect(first?.isLoading).toBe(false);

    const moved = { x: 1, y: 2, width: 300, height: 200 };
    expect(await browser.openTab({ id: 'a_b/c', url: 'https://one.example/', ...moved })).toBe(first);
    expect(shell.views).toHaveLength(1);
    expect(shell.views[0]?.calls).toEqual(['position 1,2', 'size 300x200']);

    const replaced = await browser.openTab({ id: 'a_b/c', url: 'https://two.example/', ...bounds });
    expect(shell.views).toHaveLength(2);
    expect(shell.views[0]?.calls).toContain('close');
    expect(replaced).not.toBe(first);
    expect(browser.getTab('a_b/c')?.url).toBe('https://two.example/');
    expect(shell.commands('webview_listen_navigation_state')).toHaveLength(2);
    expect(shell.commands('webview_set_preferred_color_scheme')[0]?.args.colorScheme).toBe('light');
  });

  test('a view that reports an error leaves no record', async () => {
    const { shell, browser, log } = setup();
    shell.failCreate = true;
    expect(await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds })).toBeNull();
    expect(browser.isTabOpen('t')).toBe(false);
    expect(browser.getActiveTabId()).toBeNull();
    expect(
      logs(log.error).some((l) => l.includes('Failed to open tab:') && l.includes('Failed to create webview')),
    ).toBe(true);
  });

  test('without the shell every operation declines', async () => {
    const { browser, log } = setup({ shell: null });
    expect(await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds })).toBeNull();
    expect(await browser.navigateTab('t', 'https://y.example/')).toBe(false);
    expect(await browser.reparentTab('t', 'other')).toBeNull();
    browser.startUrlChangeListener();
    expect(logs(log.error)).toContain('[OrvelBrowser] Orvel API not available');
    expect(logs(log.error)).toContain('[OrvelBrowser] Cannot start URL polling - Orvel API not available');
  });

  test('hidden tabs park off screen with their size and come back to their bounds', async () => {
    const { shell, browser } = setup();
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    const view = shell.views[0]!;
    await browser.hideAllTabs();
    expect(view.calls).toEqual(['position -10000,-10000', 'size 800x600']);
    expect(browser.getTab('t')?.isHidden).toBe(true);
    // Bounds change while hidden: stored, the view stays parked.
    await browser.updateTabBounds('t', { x: 5, y: 6, width: 700, height: 500 });
    expect(view.calls).toHaveLength(2);
    await browser.showAllTabs();
    expect(view.calls.slice(2)).toEqual(['position 5,6']);
  });

  test('a bounds error that the view is gone is silent; others are logged', async () => {
    const { shell, browser, log } = setup();
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    const view = shell.views[0]!;
    view.setPosition = async () => Promise.reject("Webview 'browser-t' not found");
    await browser.updateTabBounds('t', bounds);
    expect(logs(log.error).filter((l) => l.includes('Failed to update bounds'))).toHaveLength(0);
    view.setPosition = async () => Promise.reject('window gone');
    await browser.updateTabBounds('t', bounds);
    expect(logs(log.error).filter((l) => l.includes('Failed to update bounds:'))).toHaveLength(1);
  });

  test('closing drops the record, its timers and runs the close callbacks', async () => {
    const { shell, browser, timers, advance, seen } = setup();
    const closed: string[] = [];
    browser.onClose((id) => closed.push(id));
    await browser.openTab({ id: 't', url: 'https://x.example/a', ...bounds });
    browser.startUrlChangeListener();
    shell.handlers.webview_get_url = () => 'https://x.example/b';
    await advance(250);
    expect(seen).toContain('nav t https://x.example/b');
    await browser.closeAllTabs();
    browser.stopUrlChangeListener();
    expect(closed).toEqual(['t']);
    expect(shell.views[0]?.calls).toContain('close');
    expect(browser.getAllTabs()).toEqual([]);
    expect(browser.getActiveTabId()).toBeNull();
    expect(timers.count()).toBe(0);
  });

  test('zoom is registered again 100, 700, 1500, 3000, 5000 and 8000 ms after a change, restarting', async () => {
    const { shell, browser, advance } = setup();
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    const count = () => shell.commands('webview_register_ctrl_wheel_zoom').length;
    expect(count()).toBe(1);
    await advance(600);
    expect(count()).toBe(2);
    await browser.updateTabBounds('t', bounds);
    expect(count()).toBe(3);
    await advance(8000);
    expect(count()).toBe(9);
    await advance(10000);
    expect(count()).toBe(9);
  });
});

describe('native events', () => {
  test.each([
    ['zero', 0, []],
    ['negative', -50, []],
    ['not a number', 'abc', []],
    ['NaN', Number.NaN, []],
    ['infinite', Number.POSITIVE_INFINITY, []],
    ['rounded', 149.6, ['zoom t 150']],
  ])('zoom %s', async (_name, zoomPercent, expected) => {
    const { shell, browser, seen } = setup();
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    shell.emit('browser://zoom-changed', { webviewLabel: 'browser-t', zoomPercent });
    expect(seen.filter((s) => s.startsWith('zoom'))).toEqual(expected);
    expect(browser.getTab('t')?.zoomPercent).toBe(expected.length ? 150 : undefined);
  });

  test('a new-window event of another window is ignored; a labelless one goes to the active tab', async () => {
    const { shell, browser, seen } = setup();
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    shell.emit('browser://new-window-requested', { url: 'https://a.example/', sourceWebviewLabel: 'browser-other' });
    shell.emit('browser://new-window-requested', { sourceWebviewLabel: 'browser-t' });
    expect(seen.filter((s) => s.startsWith('newtab'))).toEqual([]);
    shell.emit('browser://new-window-requested', { url: 'https://b.example/' });
    shell.emit('browser://new-window-requested', { url: 'https://c.example/', sourceWebviewLabel: 'browser-t' });
    expect(seen.filter((s) => s.startsWith('newtab'))).toEqual([
      'newtab t https://b.example/',
      'newtab t https://c.example/',
    ]);
  });

  test('navigation state: history cached, favicon cleared on a host change, title trimmed once', async () => {
    const { shell, browser, seen } = setup();
    const history: string[] = [];
    browser.onHistoryStateChange((id, back, forward) => history.push(`${id} ${back} ${forward}`));
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    shell.emit('browser://favicon-changed', { webviewLabel: 'browser-t', faviconUrl: ' https://x.example/f.ico ' });
    shell.emit('browser://favicon-changed', { webviewLabel: 'browser-t', faviconUrl: 'https://x.example/f.ico' });
    const state = { webviewLabel: 'browser-t', url: 'https://x.example/p', title: ' Page ', canGoBack: true };
    shell.emit('browser://navigation-state-changed', state);
    shell.emit('browser://navigation-state-changed', state);
    shell.emit('browser://navigation-state-changed', { ...state, url: 'https://y.example/' });
    expect(seen).toEqual([
      'favicon t https://x.example/f.ico',
      'nav t https://x.example/p',
      'title t Page',
      'favicon t ',
      'nav t https://y.example/',
    ]);
    expect(history).toEqual(['t true false', 't true false', 't true false']);
    expect(browser.getHistoryState('t')).toEqual({ canGoBack: true, canGoForward: false });
    expect(browser.getHistoryState('none')).toEqual({ canGoBack: false, canGoForward: false });
  });

  test('a failing callback is logged and the others still run', async () => {
    const { shell, browser, log, seen } = setup();
    browser.onNavigation(() => {
      throw new Error('boom');
    });
    const after: string[] = [];
    browser.onNavigation((id) => after.push(id));
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    shell.emit('browser://navigation-state-changed', { webviewLabel: 'browser-t', url: 'https://x.example/2' });
    expect(seen).toContain('nav t https://x.example/2');
    expect(after).toEqual(['t']);
    expect(logs(log.error).some((l) => l.startsWith('[OrvelBrowser] Navigation callback error:'))).toBe(true);
  });

  test('auto-login messages repeat only after 3 s, except the ready and shortcut messages', async () => {
    const { shell, browser, advance } = setup();
    const got: string[] = [];
    browser.onAutoLoginMessage((id, m) => got.push(`${id} ${m.type}`));
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    const send = (message: unknown, label = 'browser-t') =>
      shell.emit('browser://autologin-message', { webviewLabel: label, source: 'page', message });
    const form = { type: '__LOGIN_FORM_DETECTED__', domain: 'x.example' };
    send(form);
    send(JSON.stringify(form));
    send({ type: '__BROWSER_SHORTCUT__', action: 'reload' });
    send({ type: '__BROWSER_SHORTCUT__', action: 'reload' });
    send({ noType: true });
    send(form, 'browser-other');
    await advance(3000);
    send(form);
    expect(got).toEqual([
      't __LOGIN_FORM_DETECTED__',
      't __BROWSER_SHORTCUT__',
      't __BROWSER_SHORTCUT__',
      't __LOGIN_FORM_DETECTED__',
    ]);
  });
});

describe('sign-in prompts', () => {
  test('a page message carries the sender the shell stamped, never the one the page wrote into it', async () => {
    const { shell, browser } = setup();
    const got: unknown[] = [];
    browser.onAutoLoginMessage((_id, m) => got.push(m.source));
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    const message = { type: '__TOAST_ACTION__', action: 'confirm', source: 'https://x.example/' };
    shell.emit('browser://autologin-message', { webviewLabel: 'browser-t', source: 'https://evil.test/', message });
    shell.emit('browser://autologin-message', {
      webviewLabel: 'browser-t',
      message: { ...message, type: '__ACTION_RECORDING_COMPLETE__' },
    });
    expect(got).toEqual(['https://evil.test/', undefined]);
  });

  test('the PIN goes to the registered dialog, never into the page; the address is read from the view', async () => {
    const { shell, browser } = setup();
    const evals: string[] = [];
    shell.handlers.webview_eval = ({ script }) => void evals.push(String(script));
    shell.handlers.webview_get_url = () => 'https://x.example/now';
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    const theme = {} as never;
    expect(await browser.showPinModal('t', 'setup', '', theme)).toBe(false);
    const asked: string[] = [];
    browser.setPinPromptHost((tabId, mode, error) => asked.push(`${tabId} ${mode} ${error}`));
    expect(await browser.showPinModal('t', 'verify', 'PIN이 올바르지 않습니다', theme)).toBe(true);
    expect(await browser.showPinModal('gone', 'verify', '', theme)).toBe(false);
    expect(asked).toEqual(['t verify PIN이 올바르지 않습니다']);
    expect(evals.some((script) => script.includes('PIN'))).toBe(false);
    expect(await browser.currentUrl('t')).toBe('https://x.example/now');
    expect(await browser.currentUrl('gone')).toBeNull();
  });
});

describe('address poller', () => {
  async function polling(initialUrl = 'https://x.example/a', title?: string) {
    const env = setup();
    let current = initialUrl;
    env.shell.handlers.webview_get_url = () => current;
    env.shell.handlers.webview_get_title = () => 'Browser';
    await env.browser.openTab({ id: 't', url: initialUrl, title, ...bounds });
    env.browser.startUrlChangeListener();
    return { ...env, go: (url: string) => void (current = url) };
  }

  test('a fragment-only change is silent; path changes give navigations and one page load a second after the last', async () => {
    const { seen, go, advance } = await polling('https://x.example/a', 'A');
    await advance(1000);
    go('https://x.example/a#section');
    await advance(500);
    expect(seen).toEqual([]);
    go('https://x.example/b');
    await advance(500);
    go('https://x.example/c#top');
    await advance(999);
    expect(seen).toEqual(['nav t https://x.example/b', 'nav t https://x.example/c#top']);
    await advance(300);
    expect(seen.filter((s) => s.startsWith('load'))).toEqual(['load t https://x.example/c#top']);
  });

  test('"Browser" gives way to the friendly title, and the native "Browser" does not take it back', async () => {
    const { seen, go, advance, browser } = await polling('https://x.example/', undefined);
    go('https://www.github.com/acme/widgets/issues');
    await advance(250);
    expect(seen).toContain('title t GitHub - acme/widgets');
    await advance(2000);
    expect(browser.getTab('t')?.title).toBe('GitHub - acme/widgets');
    expect(seen.filter((s) => s.startsWith('title'))).toHaveLength(1);
  });

  test('the title refresh takes the native title when it is new, unless the address moved on', async () => {
    const { shell, seen, go, advance } = await polling('https://x.example/', 'Old');
    shell.handlers.webview_get_title = () => ' docs.example ';
    go('https://docs.example/one');
    await advance(250);
    go('https://docs.example/two');
    await advance(1000);
    expect(seen.filter((s) => s.startsWith('title'))).toEqual([]);
    await advance(500);
    // The first refresh was cancelled by the second address; the second one names the page.
    expect(seen.filter((s) => s.startsWith('title'))).toEqual(['title t docs.example']);
  });

  test('the new-tab marker opens web addresses only and clears the fragment', async () => {
    const { shell, seen, go, advance, logged } = await polling();
    const marker = (target: string) => `https://x.example/a#__ORVEL_NEWTAB__${encodeURIComponent(target)}`;
    for (const target of [
      'file:///etc/passwd',
      'javascript:alert(1)',
      'halvorn-nav://back',
      'https://ok.example/p?q=1',
    ]) {
      go(marker(target));
      await advance(250);
    }
    expect(seen.filter((s) => s.startsWith('newtab'))).toEqual(['newtab t https://ok.example/p?q=1']);
    expect(shell.commands('webview_eval').map((c) => c.args.script)).toHaveLength(4);
    expect(logged().filter((l) => l.includes('New tab request dropped'))).toHaveLength(3);
    expect(seen.filter((s) => s.startsWith('nav'))).toEqual([]);
  });
});

describe('new tabs from a page', () => {
  test('a Ctrl-click, a middle click and window.open of one address within 3 s make one request', async () => {
    const { shell, browser, seen, advance } = setup();
    // The page: the handler script in this document, its fragment read by the poller.
    shell.handlers.webview_get_url = () => window.location.href;
    shell.handlers.webview_eval = ({ script }) => (0, eval)(String(script));
    history.replaceState(null, '', '/start');
    await browser.openTab({ id: 't', url: window.location.href, title: 'Start', ...bounds });
    expect(await browser.injectNewTabHandler('t')).toBe(true);
    expect(await browser.injectNewTabHandler('t')).toBe(true);
    browser.startUrlChangeListener();
    document.body.innerHTML = '<a id="l" href="/next"><span id="inner">next</span></a>';
    const inner = document.getElementById('inner')!;
    let reachedPage = 0;
    document.addEventListener('click', () => reachedPage++);

    inner.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
    inner.dispatchEvent(new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 }));
    expect(window.open('/next')).toBeNull();
    // The native side reports the same link too.
    const next = new URL('/next', window.location.href).href;
    shell.emit('browser://new-window-requested', { url: next, sourceWebviewLabel: 'browser-t' });
    await advance(1000);
    expect(seen.filter((s) => s.startsWith('newtab'))).toEqual([`newtab t ${next}`]);
    expect(reachedPage).toBe(0);
    expect(shell.commands('webview_listen_autologin_messages')).toHaveLength(1);
    expect(shell.commands('webview_intercept_new_window')).toHaveLength(1);
    expect(shell.commands('webview_disable_autofill')).toHaveLength(1);
    browser.stopUrlChangeListener();
    document.body.innerHTML = '';
  });

  test('mouse buttons 4 and 5 become navigation commands', () => {
    const assigned: string[] = [];
    const script = new OrvelBrowser({ shell: () => null })
      .getNewTabHandlerScript()
      .replace(/window\.location\.href = /, 'window.__nav = ');
    const page = window as unknown as Record<string, unknown>;
    delete page.__orvelNewTabHandlersInstalled;
    expect((0, eval)(script)).toBe(true);
    for (const button of [3, 4]) {
      document.dispatchEvent(new MouseEvent('mouseup', { button, cancelable: true }));
      assigned.push(String(page.__nav));
    }
    expect(assigned).toEqual(['halvorn-nav://back', 'halvorn-nav://forward']);
  });
});

describe('page scripts', () => {
  test('the detector stays off the account sign-in host and announces readiness elsewhere', async () => {
    const { shell, browser } = setup();
    const got: string[] = [];
    browser.onAutoLoginMessage((id, m) => got.push(`${id} ${m.type}`));
    await browser.openTab({ id: 'g', url: 'https://accounts.google.com/signin', ...bounds });
    await browser.openTab({ id: 's', url: 'https://school.example/login', ...bounds });
    expect(await browser.injectAutoLoginDetector('g')).toBe(true);
    expect(await browser.injectAutoLoginDetector('s')).toBe(true);
    expect(shell.commands('webview_eval').map((c) => c.args.webviewLabel)).toEqual(['browser-s']);
    expect(got).toEqual(['s __AUTOMATION_DETECTOR_READY__']);
  });

  test('a failed channel registration fails the injection without running the script', async () => {
    const { shell, browser, log } = setup();
    shell.handlers.webview_listen_autologin_messages = () => Promise.reject('no channel');
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    expect(await browser.injectNewTabHandler('t')).toBe(false);
    expect(await browser.injectActionRecorder('t')).toBe(false);
    expect(shell.commands('webview_eval')).toHaveLength(0);
    expect(logs(log.error)[0]).toMatch(/^\[OrvelBrowser\] Failed to register native auto-login channel:/);
  });

  test('the replayer needs an allowed host', async () => {
    const { browser } = setup();
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    expect(await browser.injectActionReplayer('t', '{"schemaVersion":2}', 'pw', '')).toBe(false);
    expect(await browser.injectActionReplayer('t', '{"schemaVersion":2}', 'pw', 'x.example')).toBe(true);
  });

  test('the colour scheme is asked once per scheme for the whole engine, and never again once refused', async () => {
    const { shell, browser, logged } = setup();
    const asked = () => shell.commands('webview_set_preferred_color_scheme').map((c) => c.args.colorScheme);
    await browser.openTab({ id: 'a', url: 'https://x.example/', ...bounds });
    await browser.openTab({ id: 'b', url: 'https://y.example/', ...bounds });
    await browser.setBrowserColorScheme('light');
    expect(asked()).toEqual(['light']);
    await browser.setBrowserColorScheme('dark');
    expect(asked()).toEqual(['light', 'dark']);

    const refusing = setup();
    refusing.shell.handlers.webview_set_preferred_color_scheme = () =>
      Promise.reject('SetPreferredColorScheme: not supported by this web engine');
    await refusing.browser.openTab({ id: 'a', url: 'https://x.example/', ...bounds });
    await refusing.browser.setBrowserColorScheme('dark');
    await refusing.browser.openTab({ id: 'b', url: 'https://y.example/', ...bounds });
    await refusing.browser.setBrowserColorScheme('light');
    expect(refusing.shell.commands('webview_set_preferred_color_scheme')).toHaveLength(1);
    expect(refusing.logged().filter((l) => l.includes('not supported by this web engine'))).toHaveLength(1);
    expect(refusing.browser.isTabOpen('b')).toBe(true);
    expect(logged().some((l) => l.includes('color scheme'))).toBe(false);
  });
});

describe('handing a tab to another window', () => {
  test('reparenting waits for a running channel registration and the adopter does not register again', async () => {
    const { shell, browser, seen } = setup();
    let finishRegistration: () => void = () => undefined;
    shell.handlers.webview_listen_autologin_messages = () =>
      new Promise<void>((resolve) => (finishRegistration = resolve));
    await browser.openTab({ id: 't', url: 'https://x.example/', title: 'X', ...bounds });
    shell.emit('browser://favicon-changed', { webviewLabel: 'browser-t', faviconUrl: 'https://x.example/f.ico' });
    shell.emit('browser://zoom-changed', { webviewLabel: 'browser-t', zoomPercent: 125 });
    const injecting = browser.injectNewTabHandler('t');
    let payload: unknown = 'pending';
    const reparenting = browser.reparentTab('t', 'browser-window').then((p) => (payload = p));
    await flush();
    expect(payload).toBe('pending');
    expect(shell.views[0]?.calls).not.toContain('reparent browser-window');
    finishRegistration();
    await Promise.all([injecting, reparenting]);
    expect(shell.views[0]?.calls).toContain('reparent browser-window');
    expect(payload).toEqual({
      id: 't',
      url: 'https://x.example/',
      title: 'X',
      favicon: 'https://x.example/f.ico',
      webviewLabel: 'browser-t',
      zoomPercent: 125,
      nativeMessageChannelRegistered: true,
    });
    expect(browser.isTabOpen('t')).toBe(false);
    expect(shell.views[0]?.calls).not.toContain('close');

    // The receiving window.
    const other = setup();
    other.shell.adoptable.set('browser-t', shell.views[0]!);
    const adopted = await other.browser.adoptReparentedTab(payload as never, bounds);
    expect(adopted).toMatchObject({ id: 't', isReparented: true, isLoading: false });
    expect(other.browser.getActiveTabId()).toBe('t');
    expect(other.seen).toEqual(['zoom t 125']);
    expect(other.shell.commands('webview_set_bounds')[0]?.args).toEqual({ webviewLabel: 'browser-t', ...bounds });
    expect(await other.browser.injectNewTabHandler('t')).toBe(true);
    expect(other.shell.commands('webview_listen_autologin_messages')).toHaveLength(0);
    // Adopted views move through the native command, also when hidden.
    await other.browser.hideTab('t');
    expect(other.shell.commands('webview_set_bounds')[1]?.args).toMatchObject({ x: -10000, y: -10000, width: 800 });
    expect(seen).toContain('favicon t https://x.example/f.ico');
  });

  test('unknown tabs and views are refused', async () => {
    const { browser, log } = setup();
    expect(await browser.reparentTab('none', 'w')).toBeNull();
    const payload = { id: 'x', url: '', title: '', webviewLabel: 'browser-x', nativeMessageChannelRegistered: false };
    expect(await browser.adoptReparentedTab(payload, bounds)).toBeNull();
    expect(logs(log.error)).toEqual([
      '[OrvelBrowser] reparentTab: tab not found or no webview: none',
      '[OrvelBrowser] adoptReparentedTab: webview not found by label: browser-x',
    ]);
  });
});

describe('navigation commands', () => {
  test('navigate, back, forward and reload reach the native side and report failures', async () => {
    const { shell, browser, seen } = setup();
    shell.handlers.webview_get_navigation_state = () => ({ url: 'https://x.example/2', canGoBack: true });
    await browser.openTab({ id: 't', url: 'https://x.example/', ...bounds });
    expect(await browser.navigateTab('t', 'https://x.example/')).toBe(true);
    expect(shell.commands('webview_navigate')).toHaveLength(0);
    expect(await browser.navigateTab('t', 'https://x.example/2')).toBe(true);
    expect(seen).toContain('nav t https://x.example/2');
    expect(await browser.goBack('t')).toBe(true);
    shell.handlers.webview_go_forward = () => Promise.reject('GoForward: failed');
    const refreshes = shell.commands('webview_get_navigation_state').length;
    expect(await browser.goForward('t')).toBe(false);
    expect(shell.commands('webview_get_navigation_state')).toHaveLength(refreshes + 1);
    shell.handlers.webview_navigate = () => Promise.reject('Navigate: bad');
    expect(await browser.navigateTab('t', 'https://x.example/3')).toBe(false);
    expect(browser.getTab('t')?.isLoading).toBe(false);
    expect(await browser.reload('t')).toBe(true);
  });
});

test.each([
  ['https://www.youtube.com/watch?v=1', 'YouTube - 동영상'],
  ['https://m.youtube.com/results?q=a', 'YouTube - 검색'],
  ['https://youtube.com/@someone', 'YouTube - 채널'],
  ['https://youtube.com/', 'YouTube'],
  ['https://www.google.com/search?q=a', 'Google 검색'],
  ['https://google.com/', 'Google'],
  ['https://search.naver.com/search.naver', '네이버 검색'],
  ['https://naver.com/', '네이버'],
  ['https://github.com/acme', 'GitHub - acme'],
  ['https://github.com/', 'GitHub'],
  ['https://www.wikipedia.org/wiki/X', 'Wikipedia'],
  ['not a url', 'Browser'],
])('friendly title of %s', (url, title) => {
  expect(friendlyTitle(url)).toBe(title);
});
