// The browser core over a fake tab service on fake time.
import { describe, expect, test, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { FakeTabService } from '../../testing/fakeTabService';
import type { AutoLoginMessage, TabBounds } from '../tabs/orvelBrowser';
import { normalizeAddress } from './address';
import {
  BrowserCore,
  HOME_TAB_ID,
  INITIAL_TAB_ID,
  LOADING_TITLE,
  NEW_TAB_TITLE,
  STANDALONE_TAB_ID,
  type BrowserCoreOptions,
  type BrowserMode,
  type KeyLike,
} from './browserCore';

const RECT = { x: 0, y: 80, width: 800, height: 600 };

function setup(mode: BrowserMode = 'modal', options: Partial<BrowserCoreOptions> = {}) {
  const service = new FakeTabService();
  const timers = new FakeTimers();
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  let uuid = 0;
  const core = new BrowserCore({ mode, service, timers, log, randomUUID: () => `u${++uuid}` });
  let rect: TabBounds | null = { ...RECT };
  core.setMeasure(() => rect);
  const onAllTabsClosed = vi.fn();
  const onCleanup = vi.fn();
  const base: BrowserCoreOptions = {
    isActive: true,
    isHidden: false,
    isMinimized: false,
    onAllTabsClosed,
    onCleanup,
    ...options,
  };
  core.setOptions(base);
  const flush = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  const advance = async (ms: number) => {
    for (let t = 0; t < Math.max(ms, 1); t += 50) {
      timers.advance(Math.min(50, ms - t));
      await flush();
    }
  };
  const ids = () => core.snapshot().tabs.map((tab) => tab.id);
  // Opens the active tab on `url` and lets the service announce it.
  const browse = async (url: string) => {
    core.navigateToUrl(url);
    await advance(100);
    service.emit('navigation', core.snapshot().activeTabId, url);
  };
  return {
    core,
    service,
    timers,
    log,
    onAllTabsClosed,
    onCleanup,
    advance,
    flush,
    ids,
    browse,
    setRect: (next: TabBounds | null) => (rect = next),
    setOptions: (changes: Partial<BrowserCoreOptions>) => core.setOptions({ ...base, ...changes }),
  };
}

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe('addresses', () => {
  test.each([
    ['', 'https://www.google.com'],
    ['   ', 'https://www.google.com'],
    ['school.test', 'https://school.test'],
    ['  school.test/path?x=1 ', 'https://school.test/path?x=1'],
    ['two words', 'https://www.google.com/search?q=two%20words'],
    ['http://127.0.0.1:8080/x', 'http://127.0.0.1:8080/x'],
    ['https://example.org', 'https://example.org'],
    // Hosts that do not end in letters are searched, as typed without a scheme.
    ['10.0.0.5:8080', 'https://www.google.com/search?q=10.0.0.5%3A8080'],
    ['localhost:3000', 'https://www.google.com/search?q=localhost%3A3000'],
    ['a&b=c', 'https://www.google.com/search?q=a%26b%3Dc'],
  ])('%j → %s', (input, expected) => expect(normalizeAddress(input)).toBe(expected));
});

describe('initial tabs', () => {
  test('the main window starts on a blank tab beside the home tab; the browser window on its own tab', () => {
    const modal = setup('modal').core.snapshot();
    expect(modal.tabs.map((tab) => [tab.id, tab.type])).toEqual([
      [HOME_TAB_ID, 'halvorn'],
      [INITIAL_TAB_ID, 'browser'],
    ]);
    expect(modal.activeTabId).toBe(INITIAL_TAB_ID);
    expect(modal.tabMetadata[INITIAL_TAB_ID]?.title).toBe(NEW_TAB_TITLE);
    const standalone = setup('standalone').core.snapshot();
    expect(standalone.tabs.map((tab) => tab.id)).toEqual([STANDALONE_TAB_ID]);
    expect(standalone.activeTabId).toBe(STANDALONE_TAB_ID);
  });

  test('new tab ids carry a UUID, or the time and eight base-36 characters without one', () => {
    const { core } = setup();
    core.addNewTab();
    expect(core.snapshot().activeTabId).toBe('tab-u1');
    const timers = new FakeTimers(1234);
    const bare = new BrowserCore({ mode: 'modal', service: new FakeTabService(), timers, randomUUID: null });
    bare.addDocumentTab({ uri: 'file:///a.pdf', fileName: 'a.pdf', documentType: 'pdf' });
    bare.addDocumentTab({ uri: 'file:///b.pdf', fileName: 'b.pdf', documentType: 'pdf' });
    bare.addNewTab();
    const ids = bare.snapshot().tabs.map((tab) => tab.id);
    expect(ids[2]).toMatch(/^doc-1234-[0-9a-z]{8}$/);
    expect(ids[3]).toMatch(/^tab-1234-[0-9a-z]{8}$/);
  });
});

describe('navigation', () => {
  test('a submitted address opens the tab at the measured rectangle and waits for the service', async () => {
    const { core, service, advance } = setup();
    // The once-per-life injection is not this test's.
    await advance(1500);
    core.setEditingUrl('school.test');
    core.handleUrlSubmit();
    let snap = core.snapshot();
    expect(snap.tabs[1]).toMatchObject({ url: 'https://school.test', isLoading: true, showWebView: true });
    expect(snap.tabMetadata[INITIAL_TAB_ID]?.title).toBe(LOADING_TITLE);
    expect(service.opened).toEqual([]);
    await advance(100);
    expect(service.opened).toEqual([{ id: INITIAL_TAB_ID, url: 'https://school.test', title: LOADING_TITLE, ...RECT }]);
    await advance(1500);
    expect(service.callsOf('handler')).toEqual([`handler ${INITIAL_TAB_ID}`]);
    expect(service.callsOf('detector')).toEqual([`detector ${INITIAL_TAB_ID}`]);
    expect(core.snapshot().tabs[1]?.isLoading).toBe(true);

    service.emit('navigation', INITIAL_TAB_ID, 'https://school.test/home');
    snap = core.snapshot();
    expect(snap.tabs[1]).toMatchObject({ url: 'https://school.test/home', isLoading: false });
    expect(snap.editingUrl).toBe('https://school.test/home');
    // Navigating an open tab goes through the service's navigate.
    core.navigateToUrl('other.test');
    await advance(100);
    expect(service.callsOf('navigate')).toEqual([`navigate ${INITIAL_TAB_ID} https://other.test`]);
  });

  test('an empty submit does nothing', async () => {
    const { core, service, advance } = setup();
    core.setEditingUrl('   ');
    core.handleUrlSubmit();
    await advance(3000);
    expect(core.snapshot().tabs[1]).toMatchObject({ url: '', isLoading: false, showWebView: false });
    expect(service.opened).toEqual([]);
  });

  test('without a laid-out placeholder for 20 tries the tab stops loading and nothing opens', async () => {
    const { core, service, setRect, advance, log } = setup();
    setRect({ ...RECT, width: 0 });
    core.navigateToUrl('school.test');
    await advance(100 * 19);
    expect(core.snapshot().tabs[1]?.isLoading).toBe(true);
    await advance(100);
    expect(core.snapshot().tabs[1]?.isLoading).toBe(false);
    setRect(RECT);
    await advance(1000);
    expect(service.opened).toEqual([]);
    expect(log.warn).toHaveBeenCalled();
  });

  test('navigation announcements inject the handler after 100 ms and the detector with it after 700 ms', async () => {
    const { core, service, browse, advance } = setup('modal', { autoLoginDisabled: false });
    await browse('https://a.test/');
    await advance(2000);
    service.calls = [];
    service.emit('navigation', INITIAL_TAB_ID, 'https://a.test/next');
    await advance(100);
    expect(service.calls).toEqual([`handler ${INITIAL_TAB_ID}`]);
    await advance(600);
    expect(service.calls.slice(1)).toEqual([`handler ${INITIAL_TAB_ID}`, `detector ${INITIAL_TAB_ID}`]);
    core.setOptions({ isActive: true, isHidden: false, isMinimized: false, autoLoginDisabled: true });
    service.emit('pageLoad', INITIAL_TAB_ID, 'https://a.test/next');
    expect(service.callsOf('detector')).toHaveLength(1);
  });
});

describe('closing tabs', () => {
  test('closing the only browser tab resets the main window and reports on the next tick', async () => {
    const { core, service, onAllTabsClosed, browse, advance, ids } = setup();
    await browse('https://a.test/');
    core.closeTab(INITIAL_TAB_ID);
    expect(service.callsOf('close')).toEqual([`close ${INITIAL_TAB_ID}`]);
    expect(ids()).toEqual([HOME_TAB_ID, INITIAL_TAB_ID]);
    const snap = core.snapshot();
    expect(snap.activeTabId).toBe(INITIAL_TAB_ID);
    expect(snap.tabs[1]).toMatchObject({ url: '', showWebView: false });
    expect(snap.editingUrl).toBe('');
    expect(onAllTabsClosed).not.toHaveBeenCalled();
    await advance(0);
    expect(onAllTabsClosed).toHaveBeenCalledOnce();
  });

  test('closing the browser window’s last tab empties it; the home tab never closes', async () => {
    const { core, onAllTabsClosed, advance, ids } = setup('standalone');
    core.closeTab(STANDALONE_TAB_ID);
    expect(ids()).toEqual([]);
    await advance(0);
    expect(onAllTabsClosed).toHaveBeenCalledOnce();

    const modal = setup();
    modal.core.closeTab(HOME_TAB_ID);
    expect(modal.ids()).toEqual([HOME_TAB_ID, INITIAL_TAB_ID]);
  });

  test.each([
    ['the middle of three activates the next', 1, 2],
    ['the last of three activates the one before', 2, 1],
    ['the first of three activates the next', 0, 1],
  ])('closing %s', (_, closed, successor) => {
    const { core, ids } = setup();
    core.addNewTab();
    core.addNewTab();
    const browserIds = ids().slice(1);
    core.switchTab(browserIds[closed]!);
    core.closeTab(browserIds[closed]!);
    expect(core.snapshot().activeTabId).toBe(browserIds[successor]);
  });

  test('closing an inactive tab keeps the active one', () => {
    const { core, ids } = setup();
    core.addNewTab();
    const [, first, second] = ids();
    core.closeTab(first!);
    expect(core.snapshot().activeTabId).toBe(second);
  });
});

describe('shortcuts', () => {
  test('Ctrl+Tab from the home tab goes to the first browser tab; with one browser tab nothing happens', () => {
    const { core, ids } = setup();
    core.switchTab(HOME_TAB_ID);
    expect(core.handleKey(key('Tab', { ctrlKey: true }))).toBe(true);
    expect(core.snapshot().activeTabId).toBe(HOME_TAB_ID);

    core.addNewTab();
    core.switchTab(HOME_TAB_ID);
    core.handleKey(key('Tab', { ctrlKey: true }));
    expect(core.snapshot().activeTabId).toBe(ids()[1]);
    core.switchTab(HOME_TAB_ID);
    core.handleKey(key('Tab', { ctrlKey: true, shiftKey: true }));
    expect(core.snapshot().activeTabId).toBe(ids()[2]);
    // Cyclic from the active tab.
    core.handleKey(key('Tab', { ctrlKey: true }));
    expect(core.snapshot().activeTabId).toBe(ids()[1]);
  });

  test('keys: Ctrl+T adds, Ctrl+W closes, modifiers that do not belong are ignored', () => {
    const { core, ids } = setup();
    expect(core.handleKey(key('t', { ctrlKey: true, shiftKey: true }))).toBe(false);
    expect(core.handleKey(key('t', { ctrlKey: true, altKey: true }))).toBe(false);
    expect(core.handleKey(key('t', { ctrlKey: true }))).toBe(true);
    expect(ids()).toHaveLength(3);
    expect(core.handleKey(key('W', { ctrlKey: true }))).toBe(true);
    expect(ids()).toHaveLength(2);
    expect(core.handleKey(key('x', { ctrlKey: true }))).toBe(false);
  });

  test('back and forward by Alt+arrows and the side buttons; nothing while inactive', async () => {
    const { core, service, browse, setOptions } = setup();
    await browse('https://a.test/');
    core.handleKey(key('ArrowLeft', { altKey: true }));
    core.handleKey(key('ArrowRight', { altKey: true }));
    expect(core.handleKey(key('ArrowLeft', { altKey: true, ctrlKey: true }))).toBe(false);
    core.handleMouseButton(3);
    core.handleMouseButton(4);
    expect(core.handleMouseButton(0)).toBe(false);
    expect([...service.callsOf('back'), ...service.callsOf('forward')]).toEqual([
      `back ${INITIAL_TAB_ID}`,
      `back ${INITIAL_TAB_ID}`,
      `forward ${INITIAL_TAB_ID}`,
      `forward ${INITIAL_TAB_ID}`,
    ]);
    setOptions({ isActive: false, isMinimized: true });
    expect(core.handleKey(key('t', { ctrlKey: true }))).toBe(false);
  });

  test('shortcut messages from a page act on that page’s tab', async () => {
    const { core, service, browse, flush, ids } = setup();
    await browse('https://a.test/');
    const message = (action: string): AutoLoginMessage => ({ type: '__BROWSER_SHORTCUT__', action });
    service.emit('autoLogin', INITIAL_TAB_ID, message('go-back'));
    expect(service.callsOf('back')).toEqual([`back ${INITIAL_TAB_ID}`]);

    service.emit('autoLogin', INITIAL_TAB_ID, message('new-tab'));
    await flush();
    expect(service.callsOf('chrome')).toHaveLength(1);
    expect(ids()).toHaveLength(3);

    core.switchTab(INITIAL_TAB_ID);
    service.emit('autoLogin', INITIAL_TAB_ID, message('next-tab'));
    expect(core.snapshot().activeTabId).toBe(ids()[2]);

    // Closing from the page focuses the successor's page, or the browser's controls for a blank one.
    service.emit('autoLogin', INITIAL_TAB_ID, message('close-tab'));
    expect(ids()).toHaveLength(2);
    expect(service.callsOf('chrome')).toHaveLength(3);
    // Messages of another window's tab are not this core's.
    service.emit('autoLogin', 'elsewhere', message('new-tab'));
    await flush();
    expect(ids()).toHaveLength(2);
  });
});

describe('views', () => {
  test('a page’s new-tab request while minimized opens at the last rectangle and stays hidden', async () => {
    const { core, service, browse, setOptions, advance, ids } = setup();
    await browse('https://a.test/');
    setOptions({ isActive: false, isMinimized: true });
    expect(service.callsOf('hide')).toContain(`hide ${INITIAL_TAB_ID}`);
    service.calls = [];
    service.emit('newTab', INITIAL_TAB_ID, 'https://b.test/');
    const id = ids()[2]!;
    expect(core.snapshot()).toMatchObject({ activeTabId: id, editingUrl: 'https://b.test/' });
    expect(core.snapshot().tabMetadata[id]?.title).toBe(LOADING_TITLE);
    await advance(0);
    expect(service.opened.at(-1)).toEqual({ id, url: 'https://b.test/', title: LOADING_TITLE, ...RECT });
    expect(service.callsOf('focus')).toEqual([]);
    expect(service.callsOf('hide')).toContain(`hide ${id}`);
    expect(service.callsOf('show')).toEqual([]);
    await advance(1500);
    expect(service.callsOf('detector')).toContain(`detector ${id}`);

    // Coming back shows the active view only.
    service.calls = [];
    setOptions({});
    expect(service.callsOf('show')).toEqual([`show ${id}`]);
    expect(service.callsOf('hide')).toEqual([`hide ${INITIAL_TAB_ID}`]);
  });

  test('resizes move the open view, but not for changes under a pixel', async () => {
    const { core, service, browse, setRect, advance } = setup();
    await browse('https://a.test/');
    service.calls = [];
    setRect({ ...RECT, width: 800.6, y: 80.4 });
    core.windowResized();
    await advance(50);
    expect(service.callsOf('bounds')).toEqual([]);
    setRect({ ...RECT, width: 640 });
    core.windowResized();
    await advance(50);
    expect(service.callsOf('bounds')).toEqual([`bounds ${INITIAL_TAB_ID} 0,80,640x600`]);
  });

  test('switching tabs shows the active view, hides the others and re-reads its history', async () => {
    const { core, service, browse, ids } = setup();
    await browse('https://a.test/');
    service.emit('history', INITIAL_TAB_ID, true, false);
    expect(core.snapshot().canGoBack).toBe(true);
    core.addNewTab();
    expect(core.snapshot()).toMatchObject({ canGoBack: false, canGoForward: false, editingUrl: '' });
    expect(service.callsOf('hide')).toContain(`hide ${INITIAL_TAB_ID}`);
    service.calls = [];
    core.switchTab(INITIAL_TAB_ID);
    expect(service.calls).toEqual(expect.arrayContaining([`show ${INITIAL_TAB_ID}`, `refresh ${INITIAL_TAB_ID}`]));
    expect(core.snapshot().editingUrl).toBe('https://a.test/');
    expect(ids()).toHaveLength(3);
  });

  test('the address poller runs only while active', () => {
    const { service, setOptions, core } = setup();
    expect(service.callsOf('poll-start')).toHaveLength(1);
    setOptions({ isActive: false, isMinimized: true });
    setOptions({ isActive: false, isHidden: true });
    expect(service.callsOf('poll-stop')).toHaveLength(1);
    setOptions({});
    core.dispose();
    expect(service.callsOf('poll-stop')).toHaveLength(2);
  });
});

describe('requests and life', () => {
  test('documents take the first blank tab; addresses wait for their tab to be active', async () => {
    const { core, service, advance, ids } = setup();
    core.addDocumentTab({ uri: 'file:///d/a.pdf', fileName: 'a.pdf', documentType: 'pdf' });
    expect(core.snapshot().tabs[1]).toMatchObject({ id: INITIAL_TAB_ID, type: 'document', documentType: 'pdf' });
    expect(core.snapshot().tabMetadata[INITIAL_TAB_ID]?.title).toBe('a.pdf');
    core.addDocumentTab({ uri: 'file:///d/b.mp4', fileName: 'b.mp4', documentType: 'video' });
    expect(ids()[2]).toBe('doc-u1');

    core.addNewTabWithUrl('https://c.test/', 'C');
    expect(core.snapshot().activeTabId).toBe(ids()[3]);
    await advance(100);
    expect(service.opened.map((request) => request.url)).toEqual(['https://c.test/']);
  });

  test('the initial address takes the blank tab 100 ms later, and is handled once', async () => {
    const { service, setOptions, advance, ids } = setup('modal', { isHidden: true, isActive: false });
    setOptions({ isHidden: true, isActive: false, initialUrl: 'https://init.test/' });
    await advance(500);
    expect(service.opened).toEqual([]);
    setOptions({ initialUrl: 'https://init.test/', isHidden: false, isActive: true });
    await advance(200);
    expect(service.opened.map((request) => [request.id, request.url])).toEqual([
      [INITIAL_TAB_ID, 'https://init.test/'],
    ]);
    setOptions({ initialUrl: 'https://init.test/', isHidden: false, isActive: false, isMinimized: true });
    setOptions({ initialUrl: 'https://init.test/', isHidden: false, isActive: true });
    await advance(500);
    expect(ids()).toHaveLength(2);
  });

  test('logout blocking follows the option and is cleared on unmount; the page’s block is logged', async () => {
    const { core, service, setOptions, onCleanup, browse, log } = setup('modal', { logoutBlockingEnabled: true });
    setOptions({ logoutBlockingEnabled: true });
    setOptions({ logoutBlockingEnabled: false });
    expect(service.callsOf('logout-blocking')).toEqual(['logout-blocking true', 'logout-blocking false']);
    await browse('https://a.test/');
    service.emit('autoLogin', INITIAL_TAB_ID, { type: '__LOGOUT_BLOCKED__', url: 'https://a.test/logout' });
    expect(log.log).toHaveBeenCalledWith('[BrowserCore]', 'Logout blocked:', 'https://a.test/logout');
    core.dispose();
    core.dispose();
    expect(service.callsOf('logout-blocking').at(-1)).toBe('logout-blocking false');
    expect(service.callsOf('close')).toEqual([`close ${INITIAL_TAB_ID}`]);
    expect(onCleanup).toHaveBeenCalledOnce();
  });

  test('the browser window hides its views on clean-up instead of closing them', async () => {
    const { core, service, browse } = setup('standalone');
    await browse('https://a.test/');
    core.dispose();
    expect(service.callsOf('close')).toEqual([]);
    expect(service.callsOf('hide')).toContain(`hide ${STANDALONE_TAB_ID}`);
  });

  test('once per life, 1.5 s after first showing, every open page gets the handler', async () => {
    const service = new FakeTabService();
    const timers = new FakeTimers();
    service.open.add(INITIAL_TAB_ID);
    const core = new BrowserCore({ mode: 'modal', service, timers, randomUUID: () => 'x' });
    core.setTabs(core.snapshot().tabs.map((tab) => (tab.type === 'browser' ? { ...tab, showWebView: true } : tab)));
    core.setOptions({ isActive: true, isHidden: false, isMinimized: false });
    core.setOptions({ isActive: false, isHidden: true, isMinimized: false });
    core.setOptions({ isActive: true, isHidden: false, isMinimized: false });
    timers.advance(1500);
    expect(service.callsOf('handler')).toEqual([`handler ${INITIAL_TAB_ID}`]);
  });
});

describe('tabs moving between windows', () => {
  const payload = {
    id: 'tab-moved',
    url: 'https://moved.test/page',
    title: 'Moved',
    favicon: 'https://moved.test/icon.png',
    webviewLabel: 'view-moved',
    zoomPercent: 150,
    nativeMessageChannelRegistered: true,
  };

  test('an adopted tab takes the blank tab’s place with its title, favicon, address and zoom', async () => {
    const { core, service, advance, setRect } = setup('standalone');
    setRect(null);
    await expect(core.adoptTab(payload, { x: 0, y: 80, width: 1200, height: 700 })).resolves.toBe(true);
    expect(service.calls).toContain('adopt tab-moved 0,80,1200x700');
    const snap = core.snapshot();
    expect(snap.tabs.map((tab) => [tab.id, tab.url, tab.showWebView])).toEqual([['tab-moved', payload.url, true]]);
    expect(snap.activeTabId).toBe('tab-moved');
    expect(snap.tabMetadata['tab-moved']).toEqual({ title: 'Moved', favicon: payload.favicon });
    expect(snap.tabZoom['tab-moved']).toBe(150);
    expect(snap.editingUrl).toBe(payload.url);
    await advance(499);
    expect(service.callsOf('detector')).toEqual([]);
    await advance(1);
    expect(service.callsOf('detector')).toEqual(['detector tab-moved']);

    // With no blank tab a second one is appended; a refused adoption changes nothing.
    await core.adoptTab({ ...payload, id: 'tab-second' }, { x: 0, y: 80, width: 1200, height: 700 });
    expect(core.snapshot().tabs.map((tab) => tab.id)).toEqual(['tab-moved', 'tab-second']);
    service.adoptRefused = true;
    await expect(core.adoptTab({ ...payload, id: 'tab-third' }, RECT)).resolves.toBe(false);
    expect(core.snapshot().tabs.map((tab) => tab.id)).toEqual(['tab-moved', 'tab-second']);
  });

  test('a handed-over tab leaves without its view being closed; a refused one stays', async () => {
    const { core, service, browse, ids } = setup('modal');
    await browse('https://a.test/');
    core.addNewTab();
    await browse('https://b.test/');
    const id = core.snapshot().activeTabId;
    service.reparentRefused = true;
    await expect(core.handOverTab(id, 'browser-window')).resolves.toBeNull();
    expect(ids()).toContain(id);

    service.reparentRefused = false;
    const moved = await core.handOverTab(id, 'browser-window');
    expect(moved?.webviewLabel).toBe(`view-${id}`);
    expect(ids()).not.toContain(id);
    expect(service.callsOf('close')).toEqual([]);
  });
});
