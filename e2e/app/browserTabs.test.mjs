// The in-app browser's tab service in the running application: pages from a loopback HTTP server in child web
// views, the service driven through the page's test handle (the browser screens are not built yet), what a person
// does in a page sent by CDP input to the child's own target, and Ctrl+wheel by xdotool on the real window. Needs
// TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { AppInstance, CdpPage, poll } from './driver.mjs';

const run = promisify(execFile);
const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

// A 1x1 PNG.
const ICON = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

const page = (title, body) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>` +
  `<link rel="icon" href="/icon.png"></head><body style="height:2000px">${body}</body></html>`;

// /a links to /b and, like many sites, also opens the link itself with window.open when Ctrl is held.
const PAGES = {
  '/a': page(
    'Page A',
    `<a id="next" href="/b" style="display:block;width:300px;height:80px;font-size:40px">to B</a>
     <script>
       window.addEventListener('click', (e) => {
         const link = e.target.closest && e.target.closest('a');
         if (link && e.ctrlKey) window.open(link.href);
       }, true);
     </script>`,
  ),
  '/b': page('Page B', '<p>B</p>'),
  '/c': page('Page C', '<p>C</p>'),
  '/form': page('Form', '<input id="field" style="width:300px;height:40px">'),
};

function startServer() {
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      const path = new URL(req.url, 'http://x').pathname;
      if (path === '/icon.png') {
        res.writeHead(200, { 'content-type': 'image/png' }).end(ICON);
      } else if (PAGES[path]) {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PAGES[path]);
      } else {
        res.writeHead(404).end();
      }
    });
    server.listen(0, '127.0.0.1', () =>
      resolve({ port: server.address().port, close: () => new Promise((done) => server.close(done)) }),
    );
  });
}

// Callbacks of a page's service kept in `window.bt`, and the poller running, as the browser core will do it.
const WATCH = `(() => {
  const b = window.__tovantaE2E.browserTabs;
  window.bt = { nav: [], title: [], favicon: [], zoom: [], newTab: [], load: [] };
  b.onNavigation((id, url) => bt.nav.push([id, url]));
  b.onTitleChange((id, title) => bt.title.push([id, title]));
  b.onFaviconChange((id, url) => bt.favicon.push([id, url]));
  b.onZoomChange((id, zoom) => bt.zoom.push([id, zoom]));
  b.onNewTabRequest((id, url) => bt.newTab.push([id, url]));
  b.onPageLoad((id, url) => { bt.load.push([id, url]); void b.injectNewTabHandler(id); });
  b.startUrlChangeListener();
  return true;
})()`;

const TAB = { x: 0, y: 120, width: 900, height: 600 };

describe('browser tabs in child web views', () => {
  let instance;
  let main;
  let second;
  let server;
  let base;
  const children = [];

  const service = (expression, on = main) => on.evaluate(`(async () => { const b = window.__tovantaE2E.browserTabs; ${expression} })()`);
  const seen = (kind, on = main) => on.evaluate(`window.bt.${kind}`);

  async function childPage(url) {
    const target = await poll(`the child page ${url}`, async () =>
      (await instance.targets()).find((t) => t.type === 'page' && t.url === url),
    );
    const child = await CdpPage.connect(target.webSocketDebuggerUrl);
    children.push(child);
    await child.waitFor(`${url} loaded`, 'document.readyState === "complete"');
    return child;
  }

  before(async () => {
    server = await startServer();
    base = `http://127.0.0.1:${server.port}`;
    instance = await AppInstance.start(exe, join(work, 'browser-tabs'));
    main = await instance.page();
    await main.waitFor('the tab service handle', 'window.__tovantaE2E.browserTabs !== undefined');
    await main.evaluate(WATCH);
  });

  after(async () => {
    for (const child of children) child.close();
    second?.close();
    main?.close();
    await instance?.stop();
    await server?.close();
  });

  test("a tab's title and favicon arrive", async () => {
    const tab = await service(`return b.openTab({ id: 'one', url: ${JSON.stringify(`${base}/a`)}, ...${JSON.stringify(TAB)} });`);
    assert.equal(tab.webviewLabel, 'browser-one');
    await poll('the page title', async () => (await seen('title')).some(([id, t]) => id === 'one' && t === 'Page A'));
    await poll('the favicon', async () =>
      (await seen('favicon')).some(([id, url]) => id === 'one' && url.endsWith('/icon.png')),
    );
  });

  test('a Ctrl-click on a link that the page also opens with window.open gives one new tab', async () => {
    const child = await childPage(`${base}/a`);
    assert.equal(await service(`return b.injectNewTabHandler('one');`), true);
    await child.waitFor('the handler script', 'window.__orvelNewTabHandlersInstalled === true');
    // The poller is running: an in-page address change reaches the service.
    await child.evaluate(`(history.replaceState(null, '', '/a?ready'), true)`);
    await poll('the poller', async () => (await seen('nav')).some(([, url]) => url === `${base}/a?ready`));
    await child.evaluate(`(window.__hashes = [], addEventListener('hashchange', () => __hashes.push(location.hash)), true)`);
    const box = await child.evaluate(`(() => { const r = document.getElementById('next').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
    const mouse = (type, extra = {}) =>
      child.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, modifiers: 2, ...extra });
    await mouse('mouseMoved');
    await mouse('mousePressed', { button: 'left', buttons: 1, clickCount: 1 });
    await mouse('mouseReleased', { button: 'left', buttons: 0, clickCount: 1 });
    await poll('the new-tab request', async () => (await seen('newTab')).length > 0).catch(async (error) => {
      const hashes = await child.evaluate('window.__hashes');
      const started = Date.now();
      await main.evaluate(`window.__ORVEL__.core.invoke('webview_get_url', { webviewLabel: 'browser-one' })`);
      const latency = Date.now() - started;
      throw new Error(`${error.message}; the page's fragments: ${JSON.stringify(hashes)}; an address read takes ${latency} ms`);
    });
    // Both channels and both page paths have had their time to report the link again.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.deepEqual(await seen('newTab'), [['one', `${base}/b`]]);
    assert.equal(await child.evaluate('location.pathname + location.hash'), '/a');
  });

  test('back and forward follow the history', async () => {
    const lastNav = async () => (await seen('nav')).filter(([id]) => id === 'one').at(-1)?.[1];
    assert.equal(await service(`return b.navigateTab('one', ${JSON.stringify(`${base}/b`)});`), true);
    await poll('the navigation to B', async () => (await lastNav()) === `${base}/b`);
    assert.equal(await service(`return b.navigateTab('one', ${JSON.stringify(`${base}/c`)});`), true);
    await poll('the navigation to C', async () => (await lastNav()) === `${base}/c`);
    await poll('history with a way back', async () => (await service(`return b.getHistoryState('one');`)).canGoBack);
    assert.equal(await service(`return b.goBack('one');`), true);
    await poll('back on B', async () => (await lastNav()) === `${base}/b`);
    await poll('history with a way forward', async () =>
      (await service(`return b.getHistoryState('one');`)).canGoForward,
    );
    assert.equal(await service(`return b.goForward('one');`), true);
    await poll('forward on C', async () => (await lastNav()) === `${base}/c`);
  });

  test('Ctrl+wheel over the tab changes the zoom announced', async () => {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(instance.child.pid)]);
    const windows = stdout.trim().split('\n').filter(Boolean);
    let origin = null;
    for (const id of windows) {
      const geometry = (await run('xdotool', ['getwindowgeometry', '--shell', id])).stdout;
      const value = (key) => Number(new RegExp(`${key}=(-?\\d+)`).exec(geometry)?.[1]);
      if (value('WIDTH') >= TAB.width && value('HEIGHT') >= TAB.y + 200) origin = { x: value('X'), y: value('Y'), id };
    }
    assert.ok(origin, 'the main window on the display');
    await run('xdotool', ['mousemove', String(origin.x + 300), String(origin.y + TAB.y + 250)]);
    await poll('a zoom announcement', async () => {
      await run('xdotool', ['keydown', 'ctrl', 'click', '4', 'keyup', 'ctrl']);
      return (await seen('zoom')).some(([id, zoom]) => id === 'one' && zoom > 100);
    }, 20_000);
  });

  test('a hidden tab sits at -10000, -10000 and comes back', async () => {
    const position = () =>
      main.evaluate(`window.__ORVEL__.webview.Webview.getByLabel('browser-one').then((w) => w.position())
        .then((p) => ({ x: p.x, y: p.y }))`);
    await service(`await b.hideTab('one'); return true;`);
    assert.deepEqual(await position(), { x: -10000, y: -10000 });
    await service(`await b.showTab('one'); return true;`);
    const back = await position();
    const scale = await main.evaluate('window.devicePixelRatio');
    assert.deepEqual(back, { x: TAB.x * scale, y: TAB.y * scale });
  });

  test('a tab handed to a second application window keeps what was typed into its page', async () => {
    await service(`return b.navigateTab('one', ${JSON.stringify(`${base}/form`)});`);
    const form = await childPage(`${base}/form`);
    await form.evaluate(`document.getElementById('field').focus(), true`);
    await form.send('Input.insertText', { text: 'typed before the move' });
    assert.equal(await form.evaluate(`document.getElementById('field').value`), 'typed before the move');

    await main.evaluate(`(async () => {
      const w = new window.__ORVEL__.webviewWindow.WebviewWindow('browser-window',
        { url: '/index.html', width: 1000, height: 800, x: 100, y: 50 });
      await w.created;
      return true;
    })()`);
    const target = await poll('the second window page', async () => {
      const pages = (await instance.targets()).filter((t) => t.type === 'page' && t.url.endsWith('/index.html'));
      return pages.length >= 2 ? pages : undefined;
    });
    for (const t of target) {
      const candidate = await CdpPage.connect(t.webSocketDebuggerUrl);
      const label = await candidate
        .waitFor('the page test hooks', 'window.__tovantaE2E?.browserTabs && window.__ORVEL__.window.getCurrentWindow().label')
        .catch(() => null);
      if (label === 'browser-window') second = candidate;
      else candidate.close();
    }
    assert.ok(second, 'the second window page');
    await second.evaluate(WATCH);

    const payload = await service(`return b.reparentTab('one', 'browser-window');`);
    assert.equal(payload.webviewLabel, 'browser-one');
    assert.equal(await service(`return b.isTabOpen('one');`), false);
    const adopted = await service(
      `return b.adoptReparentedTab(${JSON.stringify(payload)}, ${JSON.stringify(TAB)});`,
      second,
    );
    assert.equal(adopted.isReparented, true);
    assert.equal(await form.evaluate(`document.getElementById('field').value`), 'typed before the move');
    await form.send('Input.insertText', { text: ', and after' });
    assert.equal(await form.evaluate(`document.getElementById('field').value`), 'typed before the move, and after');
  });

  test('after closeAllTabs no child view is left', async () => {
    await service(`return b.openTab({ id: 'two', url: ${JSON.stringify(`${base}/c`)}, ...${JSON.stringify(TAB)} });`);
    const children = () =>
      main.evaluate(`window.__ORVEL__.webview.getAllWebviews().then((all) =>
        all.map((w) => w.label).filter((label) => label.startsWith('browser-') && label !== 'browser-window'))`);
    assert.deepEqual((await children()).sort(), ['browser-one', 'browser-two']);
    await service(`await b.closeAllTabs(); return true;`);
    await service(`await b.closeAllTabs(); return true;`, second);
    await poll('no child view left', async () => (await children()).length === 0);
  });
});
