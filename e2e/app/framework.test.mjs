// The page API of the real shell through CDP, at a scale of 1.5: windows that the main page creates, their
// places in logical and physical pixels as the X server sees them, their events, close requests held by a page, a
// child web view on a loopback page, and a window under a label that the permissions do not cover. Needs
// TOVANTA_EXE, TOVANTA_E2E_WORK, a 2880x1620 display, QT_SCALE_FACTOR=1.5 and a session bus.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppInstance, CdpPage, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const run = (program, args) =>
  new Promise((resolve, reject) =>
    execFile(program, args, (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(stdout))),
  );

// The X server's view of the top-level window titled `title`.
async function xwindow(title) {
  const info = await run('xwininfo', ['-name', title]);
  const number = (label) => Number.parseInt(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1], 10);
  const state = await run('xprop', ['-name', title, '_NET_WM_STATE']);
  return { x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), state };
}

describe('the page API in the running shell', () => {
  let instance;
  let main;
  const extra = [];
  let server;
  let serverUrl;

  // The page of the window whose address ends in `path`, once its page API is there.
  async function pageOf(path) {
    const target = await poll(`a page ${path}`, async () => {
      const targets = await instance.targets();
      return targets.find((t) => t.type === 'page' && t.url.includes(path));
    });
    const page = await CdpPage.connect(target.webSocketDebuggerUrl);
    extra.push(page);
    await page.waitFor(`the page API in ${path}`, 'window.__ORVEL__ !== undefined && document.readyState === "complete"');
    return page;
  }

  const create = (label, options) =>
    main.evaluate(`(async () => {
      const w = new window.__ORVEL__.webviewWindow.WebviewWindow(${JSON.stringify(label)}, ${JSON.stringify(options)});
      try { await w.created; return 'created'; } catch (error) { return 'error: ' + error; }
    })()`);

  before(async () => {
    server = createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<!doctype html><title>loopback</title><body style="background:#0a0">a loopback page</body>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    serverUrl = `http://127.0.0.1:${server.address().port}/`;
    instance = await AppInstance.start(exe, join(work, 'framework'), { QT_SCALE_FACTOR: '1.5' });
    main = await instance.page();
  });

  after(async () => {
    for (const page of extra) page.close();
    main?.close();
    await instance?.stop();
    server?.close();
  });

  test('main creates the timer overlay, hears it created, and a second one is refused', async () => {
    const overlay = {
      url: '/src/orvel/ui/timer.html?mode=countdown',
      title: 'e2e-timer',
      width: 300,
      height: 200,
      decorations: false,
      transparent: true,
      alwaysOnTop: true,
      skipTaskbar: true,
      focus: false,
    };
    assert.equal(await create('timer', overlay), 'created');
    const timer = await pageOf('/src/orvel/ui/timer.html?mode=countdown');
    assert.equal(await timer.evaluate('window.__ORVEL__.window.getCurrentWindow().label'), 'timer');
    const { state } = await poll('the timer on the X server', () => xwindow('e2e-timer').catch(() => undefined));
    assert.match(state, /_NET_WM_STATE_ABOVE/);
    assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);

    assert.equal(await create('timer', overlay), 'error: a window with label `timer` already exists');
  });

  test('logical positions are physical at 1.5, and main hears the timer resize', async () => {
    const outer = await main.evaluate(`(async () => {
      const { Window } = window.__ORVEL__.window;
      const { LogicalPosition } = window.__ORVEL__.dpi;
      const timer = await Window.getByLabel('timer');
      await timer.setPosition(new LogicalPosition(1500, 900));
      const p = await timer.outerPosition();
      return { x: p.x, y: p.y, scale: await timer.scaleFactor() };
    })()`);
    assert.deepEqual(outer, { x: 2250, y: 1350, scale: 1.5 });
    const placed = await poll('the timer at 2250, 1350', async () => {
      const w = await xwindow('e2e-timer');
      return w.x === 2250 && w.y === 1350 ? w : undefined;
    });
    assert.equal(placed.x, 2250);

    await main.evaluate(`(async () => {
      const { Window } = window.__ORVEL__.window;
      const timer = await Window.getByLabel('timer');
      window.timerSizes = [];
      await timer.onResized((e) => window.timerSizes.push([e.payload.width, e.payload.height]));
      await timer.setSize(new window.__ORVEL__.dpi.LogicalSize(400, 240));
      return true;
    })()`);
    await main.waitFor('the timer resize in main', 'window.timerSizes.some(([w, h]) => w === 600 && h === 360)');
  });

  test('a browser window whose page prevents the close survives it; without that main hears it destroyed', async () => {
    // A page with no close handling of its own (the browser window's page keeps its tabs by hiding on close).
    assert.equal(await create('browser-window', { url: '/src/orvel/ui/trash.html?e2e=1', title: 'e2e-browser' }), 'created');
    const browser = await pageOf('/src/orvel/ui/trash.html?e2e=1');
    await browser.evaluate(`(async () => {
      window.offClose = await window.__ORVEL__.window.getCurrentWindow().onCloseRequested((e) => {
        window.closeRequests = (window.closeRequests || 0) + 1;
        e.preventDefault();
      });
      return true;
    })()`);
    await main.evaluate(`(async () => {
      window.heardDestroyed = false;
      await window.__ORVEL__.event.listen('orvel://destroyed', () => { window.heardDestroyed = true; }, { target: 'browser-window' });
      await (await window.__ORVEL__.window.Window.getByLabel('browser-window')).close();
      return true;
    })()`);
    await browser.waitFor('the close request in the browser window', 'window.closeRequests === 1');
    assert.equal(await main.evaluate('window.__ORVEL__.window.Window.getByLabel("browser-window").then((w) => w?.label)'), 'browser-window');
    assert.equal(await main.evaluate('window.heardDestroyed'), false);

    await browser.evaluate('(window.offClose(), true)');
    await main.evaluate(`window.__ORVEL__.window.Window.getByLabel('browser-window').then((w) => w.close()).then(() => true)`);
    await main.waitFor('main hearing the browser window destroyed', 'window.heardDestroyed');
    assert.equal(await main.evaluate('window.__ORVEL__.window.Window.getByLabel("browser-window")'), null);
  });

  test('a child web view on a loopback page moves and reparents', async () => {
    const moved = await main.evaluate(`(async () => {
      const { Webview } = window.__ORVEL__.webview;
      const { LogicalPosition } = window.__ORVEL__.dpi;
      const main = window.__ORVEL__.window.getCurrentWindow();
      const child = new Webview(main, 'e2e-child', { url: ${JSON.stringify(serverUrl)}, x: 10, y: 10, width: 200, height: 100 });
      await child.created;
      await child.setPosition(new LogicalPosition(40, 60));
      const p = await child.position();
      await child.reparent('timer');
      const all = await window.__ORVEL__.core.invoke('plugin:webview|get_all_webviews');
      return { x: p.x, y: p.y, parent: all.find((w) => w.label === 'e2e-child')?.windowLabel };
    })()`);
    assert.deepEqual(moved, { x: 60, y: 90, parent: 'timer' });
    const loopback = await poll('the loopback page target', async () =>
      (await instance.targets()).find((t) => t.url === serverUrl),
    );
    assert.ok(loopback);
  });

  test('a window under a label the permissions do not cover cannot emit', async () => {
    assert.equal(await create('rogue', { url: '/src/orvel/ui/trash.html?e2e=rogue', title: 'e2e-rogue' }), 'created');
    const rogue = await pageOf('/src/orvel/ui/trash.html?e2e=rogue');
    const refusal = await rogue.evaluate(
      `window.__ORVEL__.event.emit('timer:action', { action: 'stop' }).then(() => 'sent', (error) => String(error))`,
    );
    assert.match(refusal, /plugin:event\|emit not allowed on window "rogue"/);
  });
});
