// The in-app browser over the teacher's class screen, used as a person uses it: the header's browser button, an
// address typed into the address field, a `_blank` link clicked inside the page (CDP input on the tab's own target),
// Ctrl+Tab, back, the bookmark star, saving the open tabs as class content, minimizing to the chip. Then the teacher
// quits through the title bar, starts again with the same HOME, opens a class again and finds the bookmark and the
// saved collection. Pages come from a loopback HTTP server. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a
// session bus.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, test } from 'node:test';
import { AppInstance, CdpPage, colourCount, poll } from './driver.mjs';
import {
  classSelection,
  keep,
  ko,
  present,
  quitThroughTitleBar,
  teacherSubmitsSignIn,
  uncovered,
  waitShowing,
  walkIntoClass,
} from './classWalk.mjs';
import { typeInto } from './signInSteps.mjs';

const run = promisify(execFile);
const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

// A 1x1 PNG.
const ICON = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);
const MAGENTA = [255, 0, 255];

const page = (title, colour, body) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title><link rel="icon" href="/icon.png">` +
  `</head><body style="margin:0;height:100vh;background:${colour}">${body}</body></html>`;
const LINK = 'display:block;width:300px;height:60px;font-size:32px;background:#fff';
const PAGES = {
  '/a': page(
    'Page A',
    '#ff00ff',
    `<a id="blank" href="/b" target="_blank" style="${LINK}">to B</a><a id="same" href="/c" style="${LINK}">to C</a>`,
  ),
  '/b': page('Page B', '#00c000', '<p>B</p>'),
  '/c': page('Page C', '#0000ff', '<p>C</p>'),
};

function startServer() {
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      const path = new URL(req.url, 'http://x').pathname;
      if (path === '/icon.png') res.writeHead(200, { 'content-type': 'image/png' }).end(ICON);
      else if (PAGES[path]) res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PAGES[path]);
      else res.writeHead(404).end();
    });
    server.listen(0, '127.0.0.1', () =>
      resolve({ port: server.address().port, close: () => new Promise((done) => server.close(done)) }),
    );
  });
}

const instances = [];
const pages = [];
let server;
after(async () => {
  for (const p of pages) p.close();
  await Promise.all(instances.map((instance) => instance.stop().catch(() => undefined)));
  await server?.close();
});

const key = async (target, type, fields) => target.send('Input.dispatchKeyEvent', { type, ...fields });
async function pressEnter(target) {
  await key(target, 'rawKeyDown', { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
  await key(target, 'char', { key: 'Enter', text: '\r', unmodifiedText: '\r' });
  await key(target, 'keyUp', { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
}
async function pressCtrlTab(target) {
  await key(target, 'rawKeyDown', { key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9, modifiers: 2 });
  await key(target, 'keyUp', { key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9, modifiers: 2 });
}

// The tab's own page, by address, reached through its CDP target.
async function tabTarget(instance, url) {
  const target = await poll(`the tab page ${url}`, async () =>
    (await instance.targets()).find((t) => t.type === 'page' && t.url === url),
  );
  const child = await CdpPage.connect(target.webSocketDebuggerUrl);
  pages.push(child);
  await child.waitFor(`${url} loaded`, 'document.readyState === "complete"');
  return child;
}

async function clickIn(target, selector) {
  const box = await target.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
  await target.clickAt(box);
}

// The average colour of the middle of the placeholder, read from the X server (the native view is drawn there,
// not in the page's own pixels).
async function placeholderColour(instance, main) {
  const rect = await main.evaluate(`(() => { const r = document.querySelector('[data-testid="browser-placeholder"]').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height, scale: devicePixelRatio }; })()`);
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(instance.child.pid)]);
  let best = null;
  for (const id of stdout.trim().split('\n').filter(Boolean)) {
    const geometry = (await run('xdotool', ['getwindowgeometry', '--shell', id])).stdout;
    const value = (name) => Number(new RegExp(`${name}=(-?\\d+)`).exec(geometry)?.[1]);
    const area = value('WIDTH') * value('HEIGHT');
    if (!best || area > best.area) best = { id, area, x: value('X'), y: value('Y') };
  }
  assert.ok(best, 'the teacher window on the display');
  await run('xdotool', ['windowraise', best.id]).catch(() => undefined);
  await new Promise((resolve) => setTimeout(resolve, 500));
  const shot = (await run('import', ['-window', 'root', 'png:-'], { encoding: 'buffer', maxBuffer: 64 << 20, timeout: 20_000 })).stdout;
  const s = rect.scale;
  const crop = `${Math.round(rect.width * s * 0.5)}x${Math.round(rect.height * s * 0.3)}+${Math.round(best.x + (rect.x + rect.width * 0.25) * s)}+${Math.round(best.y + (rect.y + rect.height * 0.6) * s)}`;
  let probe = null;
  try {
    probe = execFileSync('convert', ['png:-', '-crop', crop, '+repage', '-scale', '1x1!', '-format', '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]', 'info:'], {
      input: shot,
      timeout: 10_000,
    }).toString();
  } catch {
    // read again on the next round
  }
  return { shot, colour: probe ? probe.trim().split(',').map(Number) : null, crop };
}

const activeTabId = `document.querySelector('[role="tab"][aria-selected="true"]')?.dataset.testid`;
const addressValue = `document.querySelector('[data-testid="browser-address"]')?.value`;

test('browsing over the class screen, and the bookmark and saved content after a restart', { timeout: 420_000 }, async () => {
  server = await startServer();
  const base = `http://127.0.0.1:${server.port}`;
  const { teacher } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'browser-teacher', student: 'browser-student' },
  });
  const main = teacher.page;

  // The header's browser button shows the layer on a blank tab with the address field focused.
  await main.clickUncovered('[data-testid="landing-browser"]');
  await waitShowing(main, 'the browser layer', present('browser-layer'));
  await waitShowing(main, 'the address field focused', `document.activeElement?.dataset.testid === 'browser-address'`);
  await keep(main, 'browser-blank-tab');

  // An address typed and Enter: the page shows in the placeholder, its title and favicon on the tab.
  await main.type(`${base}/a`);
  await pressEnter(main);
  const firstTab = `[data-testid="browser-tab-initial-browser-tab"]`;
  await waitShowing(main, 'the title on the tab', `document.querySelector('${firstTab} [data-testid="tab-title"]')?.textContent === 'Page A'`);
  await waitShowing(main, 'the favicon on the tab', `document.querySelector('${firstTab} [data-testid="tab-favicon"]')?.src.endsWith('/icon.png') === true`);
  const childA = await tabTarget(teacher.instance, `${base}/a`);
  let probe;
  await poll('the page drawn in the placeholder', async () => {
    probe = await placeholderColour(teacher.instance, main);
    return probe.colour && probe.colour.every((value, i) => Math.abs(value - MAGENTA[i]) < 40);
  }, 30_000).catch((error) => {
    throw new Error(`${error.message}; last colour ${JSON.stringify(probe?.colour)} at ${probe?.crop}`);
  });
  assert.ok((await colourCount(probe.shot)) > 16, 'the X11 screenshot is blank');
  await keep(main, 'browser-page-a');

  // A `_blank` link opens a second tab; Ctrl+Tab goes back to the first.
  await clickIn(childA, '#blank');
  await waitShowing(main, 'the second tab', `[...document.querySelectorAll('[role="tab"]')].filter((t) => t.dataset.testid.startsWith('browser-tab-tab-')).length === 1`);
  await waitShowing(main, 'the second tab active', `${activeTabId}?.startsWith('browser-tab-tab-') === true`);
  await waitShowing(main, 'the second tab titled', `[...document.querySelectorAll('[data-testid="tab-title"]')].some((t) => t.textContent === 'Page B')`);
  await main.clickSelector('[data-testid="browser-address"]');
  await pressCtrlTab(main);
  await waitShowing(main, 'the first tab active again', `${activeTabId} === 'browser-tab-initial-browser-tab'`);

  // A link followed in the page, then back returns.
  await clickIn(childA, '#same');
  await waitShowing(main, 'page C in the address field', `${addressValue} === ${JSON.stringify(`${base}/c`)}`);
  await waitShowing(main, 'back available', `document.querySelector('[data-testid="browser-back"]:not([disabled])') !== null`);
  await main.clickSelector('[data-testid="browser-back"]');
  await waitShowing(main, 'page A again', `${addressValue} === ${JSON.stringify(`${base}/a`)}`);

  // The star bookmarks the page.
  await main.clickSelector('[data-testid="browser-star"]');
  await waitShowing(main, 'the page bookmarked', `document.querySelector('[data-testid="browser-star"][data-bookmarked="true"]') !== null`);
  await waitShowing(main, 'the bookmark bar', present('browser-bookmark-bar'));

  // Save current content: a new collection of both tabs.
  await main.clickSelector('[data-testid="browser-save-content"]');
  await main.clickSelector('[data-testid="collection-mode-new"]');
  await typeInto(main, '[data-testid="collection-name"]', '수업 자료');
  await keep(main, 'browser-save-dialog');
  await main.clickSelector('[data-testid="collection-create"]');
  await waitShowing(main, 'the dialog closed', `!document.querySelector('[data-testid="collection-name"]')`);
  const saved = await main.evaluate('window.__tovantaE2E.collections.collections()');
  assert.deepEqual(
    saved.map((c) => [c.name, c.items.map((item) => item.url)]),
    [['수업 자료', [`${base}/a`, `${base}/b`]]],
  );

  // Minimized: the chip with "+1".
  await main.clickSelector('[data-testid="browser-minimize"]');
  await waitShowing(main, 'the chip', `document.querySelector('[data-testid="browser-chip-count"]')?.textContent === '+1'`);
  assert.equal(await main.evaluate(present('browser-layer')), false);
  await keep(main, 'browser-chip');

  // Quit through the title bar, start again with the same HOME and open a class again.
  const favoritesBefore = await main.evaluate('window.__tovantaE2E.collections.favorites()');
  assert.deepEqual(favoritesBefore.map((f) => f.url), [`${base}/a`]);
  await quitThroughTitleBar(main, teacher.instance, { who: 'the teacher' });
  const again = await AppInstance.start(exe, join(work, 'browser-teacher'), { TOVANTA_LOG: 'info' }, { fresh: false, standin: true });
  instances.push(again);
  const next = await again.page();
  pages.push(next);
  await next.waitFor('the landing', `${present('auth-landing')} && !document.getElementById('pre-app-loading')`, 60_000);
  await uncovered(next);
  await teacherSubmitsSignIn(next, 'browser-teacher-again');
  await classSelection(next, 'teacher');
  await next.clickSelector('[data-testid="class-selection-create"]');
  await waitShowing(next, 'the host waiting room', `document.querySelector('[data-testid="screen-WaitingRoom"]')?.dataset.role === 'host'`, 60_000);
  await uncovered(next);
  await next.clickSelector('[data-testid="waiting-start"]');
  await waitShowing(next, 'the teacher in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'host'`, 60_000);
  await uncovered(next);

  // The bookmark is listed and opens the page.
  await next.clickUncovered('[data-testid="landing-browser"]');
  await waitShowing(next, 'the browser layer', present('browser-layer'));
  await waitShowing(next, 'the bookmark', `document.querySelector('[data-testid="browser-bookmark"]')?.dataset.url === ${JSON.stringify(`${base}/a`)}`).catch(async (error) => {
    const kept = await next.evaluate('window.__tovantaE2E.collections.favorites()');
    throw new Error(`${error.message}; favourites after the restart: ${JSON.stringify(kept)}`);
  });
  await keep(next, 'browser-bookmarks-after-restart');
  await next.clickSelector('[data-testid="browser-bookmark"]');
  await waitShowing(next, 'the bookmarked page open', `document.querySelector('${firstTab} [data-testid="tab-title"]')?.textContent === 'Page A'`);

  // The save dialog lists the collection with its two items.
  await next.clickSelector('[data-testid="browser-save-content"]');
  const itemCount = ko['collection.itemCount'].replace('{count}', '2');
  await waitShowing(next, 'the saved collection listed', `[...document.querySelectorAll('[data-testid="collection-list"] li')].some((li) => li.textContent.includes('수업 자료') && li.textContent.includes(${JSON.stringify(itemCount)}))`);
  await keep(next, 'browser-collection-after-restart');
});
