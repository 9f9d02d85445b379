// The browser in a window of its own, used as a teacher in a class uses it, under openbox: a page in the main
// browser with text typed into a field and its zoom raised by Ctrl+wheel moves live into the browser window ("↗"),
// which opens 56 pixels right of and below the main window at 1280x862; the page keeps its text and zoom and is not
// loaded again. The window's quick bar shows and its attention button brings the main window's notice; a sign-in on
// school.test saved in the window behind a PIN set in the window's own dialog is offered again on a new tab there,
// asks the PIN there and signs in, the vault of the main window answering over the bridge; hiding the window and the
// system's close keep the tabs for the next open; "↙" moves the tab back; a visited page has no page API; ending the
// class closes the window's tabs and the window. Input by CDP to the pages, X input and window queries by xdotool.
// Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display, a session bus, openbox and xdotool.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { after, test } from 'node:test';
import { SCHOOL_HOST, startFixtureServer } from '../tests/autologinFixtures.mjs';
import { CdpPage, poll } from './driver.mjs';
import { ko, present, startSignedInTeacher, uncovered, visibleText, waitShowing } from './classWalk.mjs';
import { keepNonBlank, xdotool } from './desktopWindows.mjs';
import { startScreenSaver } from './screenSaver.mjs';
import { answerToast, enterPin, newTab, pinDialog, pressEnter, siteTarget, toastText } from './siteSignIn.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const TYPED = 'notes kept across windows';
const USER = 'kim.teacher';
const PASSWORD = 'pw"7 9';
const PIN = '246813';
const PAGES = {
  '/form': `<!doctype html><html><head><meta charset="utf-8"><title>Form</title></head>
    <body style="margin:0;height:100vh;background:#ffe0a0"><input id="note" style="width:400px;height:30px;font-size:20px"></body></html>`,
  '/other': `<!doctype html><html><head><meta charset="utf-8"><title>Other</title></head><body>other</body></html>`,
};

function startServer() {
  const requests = [];
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      const path = new URL(req.url, 'http://x').pathname;
      requests.push(path);
      if (PAGES[path]) res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PAGES[path]);
      else res.writeHead(404).end();
    });
    server.listen(0, '127.0.0.1', () =>
      resolve({ port: server.address().port, requests, close: () => new Promise((done) => server.close(done)) }),
    );
  });
}

const instances = [];
const pages = [];
let server;
let sites;
let saver;
let openbox;
after(async () => {
  for (const p of pages) p.close();
  await Promise.all(instances.map((instance) => instance.stop().catch(() => undefined)));
  await server?.close();
  await sites?.close();
  saver?.close();
  openbox?.kill();
});

// The page of a target, with its console kept as lines (`page.lines`) for the failure reports.
async function connect(target) {
  const page = await CdpPage.connect(target.webSocketDebuggerUrl);
  pages.push(page);
  return keepConsole(page);
}

async function keepConsole(page) {
  page.lines = [];
  page.socket.on('message', (data) => {
    const message = JSON.parse(String(data));
    if (message.method === 'Runtime.consoleAPICalled')
      page.lines.push(message.params.args.map((arg) => arg.value ?? arg.description ?? '').join(' '));
  });
  await page.send('Runtime.enable');
  return page;
}

// The instance's X windows on screen, with their geometry.
async function xWindows(instance) {
  // xdotool's search fails when it finds nothing.
  const found = await xdotool('search', '--onlyvisible', '--pid', instance.child.pid).catch(() => '');
  const windows = [];
  for (const id of found.trim().split('\n').filter(Boolean)) {
    const shell = await xdotool('getwindowgeometry', '--shell', id);
    const value = (name) => Number(new RegExp(`${name}=(-?\\d+)`).exec(shell)?.[1]);
    windows.push({ id, x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') });
  }
  return windows;
}

// The largest of the instance's windows that is not one of `except` (ids); null when none shows.
async function xWindow(instance, except = []) {
  const windows = (await xWindows(instance)).filter((w) => !except.includes(w.id) && w.width > 100 && w.height > 100);
  return windows.sort((a, b) => b.width * b.height - a.width * a.height)[0] ?? null;
}

// The X pointer put just inside the corners of the browser's place (in window pixels: the main page is zoomed) lands
// just inside the corners of the visited page: its view sits exactly over the place.
async function viewOverPlace(instance, main, form) {
  const mainWindow = await poll('the main window on screen', () => xWindow(instance));
  const place = await main.evaluate(`(() => { const r = document.querySelector('[data-testid="browser-placeholder"]').getBoundingClientRect();
    const zoom = window.devicePixelRatio;
    return { left: r.left * zoom, top: r.top * zoom, right: r.right * zoom, bottom: r.bottom * zoom }; })()`);
  await form.evaluate(`window.addEventListener('mousemove', (e) => { window.lastPointer = [e.clientX, e.clientY]; }), true`);
  const size = await form.evaluate('[window.innerWidth, window.innerHeight]');
  const inset = 6;
  for (const [x, y, expected] of [
    [place.left + inset, place.top + inset, [inset, inset]],
    [place.right - inset, place.bottom - inset, [size[0] - inset, size[1] - inset]],
  ]) {
    await xdotool('mousemove', '--window', mainWindow.id, Math.round(x), Math.round(y));
    const seen = await poll(`the pointer at ${expected} in the page`, async () => {
      const at = await form.evaluate('window.lastPointer ?? null');
      return at && Math.abs(at[0] - expected[0]) <= 2 && Math.abs(at[1] - expected[1]) <= 2 ? at : null;
    }, 5_000).catch(async () => form.evaluate('window.lastPointer ?? null'));
    assert.ok(
      seen && Math.abs(seen[0] - expected[0]) <= 2 && Math.abs(seen[1] - expected[1]) <= 2,
      `the pointer at ${[x, y]} of the window landed at ${seen} of the page, not ${expected}; place ${JSON.stringify(place)}`,
    );
  }
}

test('a live tab moved into the browser window and back', { timeout: 420_000 }, async () => {
  server = await startServer();
  sites = await startFixtureServer();
  saver = await startScreenSaver();
  openbox = spawn('openbox', [], { stdio: 'ignore' });
  const base = `http://127.0.0.1:${server.port}`;
  const school = `http://${SCHOOL_HOST}:${sites.port}`;
  const flags = [process.env.QTWEBENGINE_CHROMIUM_FLAGS ?? '', `--host-resolver-rules="MAP ${SCHOOL_HOST} 127.0.0.1"`];

  // The teacher in a class of their own, the browser open on the form page.
  const { instance, page: main } = await startSignedInTeacher({
    exe,
    work,
    instances,
    prefix: 'window-teacher',
    env: { QTWEBENGINE_CHROMIUM_FLAGS: flags.join(' ').trim() },
  });
  await keepConsole(main);

  // The display size raised to 125 % in the settings: the whole page zooms (its window pixels per page pixel).
  await main.clickSelector('[data-testid="class-selection-settings"]');
  await waitShowing(main, 'the display size setting', present('settings-ui-scale'), 30_000);
  const widthAt100 = await main.evaluate('window.innerWidth');
  for (const percent of [105, 110, 115, 120, 125]) {
    // Scrolled to, as a person would: the teacher's room and network sections come first.
    await main.evaluate(`document.querySelector('[data-testid="settings-ui-scale-up"]').scrollIntoView({ block: 'center' })`);
    await main.clickUncovered('[data-testid="settings-ui-scale-up"]');
    await waitShowing(main, `the display size at ${percent} %`, `document.querySelector('[data-testid="settings-ui-scale"]')?.textContent === '${percent}%'`);
  }
  await main
    .waitFor('the page zoomed to 125 %', `window.devicePixelRatio === 1.25 && Math.abs(window.innerWidth * 1.25 - ${widthAt100}) <= 2`, 20_000)
    .catch(async (error) => {
      const now = await main.evaluate('[window.devicePixelRatio, window.innerWidth, document.documentElement.style.zoom]');
      throw new Error(`${error.message}: ratio, width and root zoom ${now} (width ${widthAt100} at 100 %); ${main.lines.filter((l) => /UiScale|zoom/i.test(l)).join(' | ')}`);
    });
  await main.clickSelector('[data-testid="settings-back"]');
  await main.clickSelector('[data-testid="class-selection-create"]');
  await waitShowing(main, 'the host waiting room', `document.querySelector('[data-testid="screen-WaitingRoom"]')?.dataset.role === 'host'`, 60_000);
  await uncovered(main);
  await main.clickSelector('[data-testid="waiting-start"]');
  await waitShowing(main, 'the teacher in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'host'`, 60_000);
  await uncovered(main);
  await main.clickUncovered('[data-testid="landing-browser"]');
  await waitShowing(main, 'the address field focused', `document.activeElement?.dataset.testid === 'browser-address'`);
  await main.type(`${base}/form`);
  await pressEnter(main);
  const target = await poll('the form page target', async () =>
    (await instance.targets()).find((t) => t.type === 'page' && t.url === `${base}/form`),
  );
  const form = await connect(target);
  await form.waitFor('the form loaded', 'document.readyState === "complete"');
  // The view shows once the browser has heard of the navigation: clicks before that fall nowhere.
  await waitShowing(main, 'the page shown', `!!document.querySelector('[data-testid="browser-move-tab"]')`);
  await viewOverPlace(instance, main, form);
  await poll('the field focused by a click', async () => {
    await form.clickSelector('#note');
    return form.evaluate(`document.activeElement?.id === 'note' && document.hasFocus()`);
  });
  await form.type(TYPED);
  await form.waitFor('the text in the field', `document.getElementById('note').value === ${JSON.stringify(TYPED)}`);
  assert.equal(await form.evaluate('window.__ORVEL__'), undefined, 'a visited page holds the page API');

  // Ctrl+wheel over the page, as X input: the zoom badge follows to 150 %.
  const mainWindow = await poll('the main window on screen', () => xWindow(instance));
  const placeholder = await main.evaluate(`(() => { const r = document.querySelector('[data-testid="browser-placeholder"]').getBoundingClientRect();
    const zoom = window.devicePixelRatio;
    return { x: Math.round((r.left + r.width / 2) * zoom), y: Math.round((r.top + r.height / 2) * zoom) }; })()`);
  await xdotool('mousemove', '--window', mainWindow.id, placeholder.x, placeholder.y);
  const zoom = `document.querySelector('[data-testid="browser-zoom"]')?.textContent`;
  await poll('the zoom at 150 %', async () => {
    const now = await main.evaluate(zoom);
    if (now === '150%') return true;
    assert.ok(!now || Number.parseInt(now, 10) < 150, `the zoom went past 150 %: ${now}`);
    await xdotool('keydown', 'ctrl', 'click', '4', 'keyup', 'ctrl');
    await new Promise((resolve) => setTimeout(resolve, 300));
    return main.evaluate(`${zoom} === '150%'`);
  }, 30_000);

  // "↗" moves the page live into the browser window beside the main window.
  await waitShowing(main, 'the move button with the host', `document.querySelector('[data-testid="browser-move-tab"]')?.textContent === '↗ 127.0.0.1'`);
  await main.clickSelector('[data-testid="browser-move-tab"]');
  const windowTarget = await poll('the browser window page', async () =>
    (await instance.targets()).find((t) => t.type === 'page' && t.url.includes('browserWindow.html')),
  );
  const win = await connect(windowTarget);
  await win.waitFor('the moved tab in the window', `document.querySelector('[data-testid="browser-zoom"]')?.textContent === '150%'`, 30_000).catch(async (error) => {
    throw new Error(`${error.message}; the window shows: ${await win.evaluate('document.body.innerText')}; its console: ${win.lines.join(' | ')}; the main console: ${main.lines.filter((l) => /Browser/.test(l)).join(' | ')}`);
  });
  const placed = await poll('the browser window on screen', () => xWindow(instance, [mainWindow.id]));
  const mainNow = (await xWindows(instance)).find((w) => w.id === mainWindow.id);
  assert.deepEqual(
    [placed.x - mainNow.x, placed.y - mainNow.y, placed.width, placed.height],
    [56, 56, 1280, 862],
    `window at ${JSON.stringify(placed)}, main at ${JSON.stringify(mainNow)}`,
  );
  assert.deepEqual(server.requests.filter((path) => path === '/form'), ['/form'], 'the page was loaded again');
  assert.equal(await form.evaluate('document.getElementById("note").value'), TYPED, 'the page lost its text');
  assert.equal(await win.evaluate('document.title'), 'Tovanta');
  await keepNonBlank(win, 'browser-window-moved-tab');

  // The window's quick bar shows; its attention button brings the main window's notice.
  await win.waitFor('the quick bar in the window', `!!document.querySelector('[data-testid="quick-bar"]')`, 15_000);
  await win.clickSelector('[data-testid="quick-bar-attention"]');
  await waitShowing(main, 'the main window\'s notice', visibleText(ko['monitoring.quickbar.notImplemented']), 10_000);

  // A sign-in on school.test in the window: offered for saving, saved behind a PIN set twice in the window's own
  // dialog, and kept by the service; the vault lives in the main window and answers over the bridge.
  await newTab(win, `${school}/login`);
  const first = await siteTarget(instance, `${school}/login`, pages);
  await first.waitFor('the recorder on the login form', 'typeof window.stopActionRecording === "function"');
  await first.clickSelector('#userId');
  await first.type(USER);
  await first.clickSelector('#userPw');
  await first.type(PASSWORD);
  await first.clickSelector('#loginButton');
  await poll('the sign-in the person sent', () => sites.received.find((r) => r.host === SCHOOL_HOST && r.path === '/signin'));
  await first.waitFor('the save offer', `${toastText}.includes('로그인 정보 저장')`, 30_000);
  await answerToast(first, '저장');
  await enterPin(win, PIN, 'PIN 설정', '다음');
  await enterPin(win, PIN, 'PIN 확인', '확인');
  await waitShowing(win, 'the dialog closed', `!document.querySelector('#pin-dialog-title')`);
  await poll('the sign-in kept by the service', () => {
    const rows = instance.standin.control.databaseRows().credentials;
    return rows.length === 1 && rows[0].domain === school; // the http fixture's origin
  });

  // The screen locks and comes back, locking the vault; a new tab in the window is offered the sign-in, asks the PIN
  // in the window's dialog (not the main window's) and signs in.
  await saver.lock(instance.child.pid);
  await saver.lock(instance.child.pid, false);
  await poll('the vault locked with the screen', () => main.lines.some((line) => line.includes('Session locked with the screen')));
  sites.received.length = 0;
  await newTab(win, `${school}/login`);
  const second = await siteTarget(instance, `${school}/login`, pages);
  await second.waitFor('the sign-in offer', `${toastText}.includes('자동 로그인') && ${toastText}.includes(${JSON.stringify(USER)})`, 30_000);
  await answerToast(second, '로그인');
  await waitShowing(win, 'the PIN asked in the window', pinDialog('PIN 입력'));
  assert.equal(await main.evaluate(`!!document.querySelector('#pin-dialog-title')`), false, 'the PIN asked in the main window');
  await enterPin(win, PIN, 'PIN 입력', '확인');
  const replayed = await poll('the replayed sign-in', () => sites.received.find((r) => r.host === SCHOOL_HOST && r.path === '/signin'));
  assert.deepEqual([...new URLSearchParams(replayed.body)], [['userId', USER], ['userPw', PASSWORD]]);
  assert.equal(await second.evaluate('window.__ORVEL__'), undefined, 'a visited page in the window holds the page API');
  const windowTabs = await win.evaluate(`document.querySelectorAll('[role="tab"]').length`);

  // Hidden by its button, then closed by the system (Alt+F4 to the window manager): the tab stays for the next open.
  await win.clickSelector('[aria-label="Hide browser window"]');
  await poll('the window hidden', async () => (await xWindow(instance, [mainWindow.id])) === null);
  assert.ok((await instance.targets()).some((t) => t.url === `${base}/form`), 'the hidden window lost its tab');
  // The main browser closed with its last tab; the header's button opens it again on a blank tab.
  await main.clickUncovered('[data-testid="landing-browser"]');
  await waitShowing(main, 'the address field focused', `document.activeElement?.dataset.testid === 'browser-address'`);
  await main.type(`${base}/other`);
  await pressEnter(main);
  await waitShowing(main, 'the second page', `document.querySelector('[data-testid="browser-move-tab"]')?.textContent === '↗ 127.0.0.1'`);
  await main.clickSelector('[data-testid="browser-move-tab"]');
  const shown = await poll('the window shown again', () => xWindow(instance, [mainWindow.id]));
  await win.waitFor('the second page beside the others', `document.querySelectorAll('[role="tab"]').length === ${windowTabs + 1}`);
  await xdotool('windowactivate', '--sync', shown.id).catch(() => undefined);
  await xdotool('key', 'alt+F4');
  await poll('the window hidden by the system close', async () => (await xWindow(instance, [mainWindow.id])) === null);
  assert.equal(await win.evaluate(`document.querySelectorAll('[role="tab"]').length`), windowTabs + 1, 'the close lost tabs');

  // "↙" moves the form page back into the main browser, still with its text.
  const formTab = await win.evaluate(`[...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.includes('Form'))?.dataset.testid`);
  await win.clickSelector(`[data-testid="${formTab}"]`);
  await win.waitFor('the form tab active', `document.querySelector('[data-testid="browser-move-tab"]')?.textContent === '↙ 127.0.0.1' && document.querySelector('[data-testid="browser-zoom"]')?.textContent === '150%'`);
  await win.clickSelector('[data-testid="browser-move-tab"]');
  await waitShowing(main, 'the form back in the main browser', `[...document.querySelectorAll('[data-testid="tab-title"]')].some((t) => t.textContent === 'Form')`);
  assert.equal(await form.evaluate('document.getElementById("note").value'), TYPED);
  assert.deepEqual(server.requests.filter((path) => path === '/form'), ['/form']);

  // Ending the class (the main browser minimized out of the way) closes the window's tabs and the window.
  await main.clickSelector('[data-testid="browser-minimize"]');
  await waitShowing(main, 'the browser chip', present('browser-chip'));
  await main.clickUncovered('[data-testid="landing-end-class"]');
  await waitShowing(main, 'the end-class question', visibleText(ko['monitoring.confirmEndClass']), 10_000);
  await main.click('확인');
  await poll('the browser window gone', async () =>
    !(await instance.targets()).some(
      (t) => t.url.includes('browserWindow.html') || t.url === `${base}/other` || t.url.startsWith(school),
    ),
  30_000);
  assert.equal(await main.evaluate(present('browser-layer')), false);
  assert.ok(!(await instance.targets()).some((t) => t.url === `${base}/form`), 'the main browser kept its tab');
});
