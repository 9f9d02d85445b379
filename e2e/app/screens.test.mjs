// The application root in the real shell, used as a person would, with the classroom stand-in in this process as
// its service: "app-ready" removes the start-up drag layer (no 15 s fallback), the sign-in screen shows, a page
// warning reaches the native log, and the title bar's close button goes through the native close request to the
// page's quit confirmation. Screenshots are kept under TOVANTA_E2E_WORK/artefacts. Needs TOVANTA_EXE and
// TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { AppInstance, colourCount, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const folder = join(work, 'screens');
let instance;
let page;

const invoke = (command, args = {}) =>
  page.evaluate(`window.__ORVEL__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

before(async () => {
  instance = await AppInstance.start(
    exe,
    folder,
    { TOVANTA_LOG: 'info', TOVANTA_ORVEL_LOG_FILE: join(folder, 'session', 'orvel.log') },
    { standin: true },
  );
  page = await instance.page();
});

after(async () => {
  page?.close();
  await instance?.stop();
});

test('app-ready reaches the shell before the drag layer fallback', async () => {
  await poll('the drag layer removed by app-ready', () => instance.log().includes('[BootstrapDrag] Native startup drag layer disabled'), 15_000);
  assert.doesNotMatch(instance.log(), /app-ready not received/);
});

test('the sign-in screen shows once the splash is over', async () => {
  await page.waitFor(
    'the sign-in screen',
    `!!document.querySelector('[data-testid="screen-AuthStack"]') && !document.querySelector('[data-testid="loading-overlay"]') && !document.getElementById('pre-app-loading')`,
    30_000,
  );
  assert.equal(await page.evaluate('document.title'), 'Tovanta');
  await page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
  const png = await page.keepScreenshot('screens-auth-stack');
  assert.ok((await colourCount(png)) > 16, 'the sign-in screenshot is blank');
});

test('a page warning shows in the native log with the renderer as its source', async () => {
  const marker = `screens e2e warning ${Date.now()}`;
  await page.evaluate(`console.warn(${JSON.stringify(marker)})`);
  const entry = await poll('the warning in logging_get_recent', async () => {
    const recent = await invoke('logging_get_recent', { count: 1000 });
    return recent.find((e) => e.message === marker);
  }, 15_000);
  assert.equal(entry.source, 'orvel-renderer');
  assert.equal(entry.level, 'warn');
});

test('the title bar close button asks the page to confirm through the native close request', async () => {
  await page.evaluate(`(async () => {
    window.__quitRequests = 0;
    await window.__ORVEL__.event.listen('orvel-quit-confirmation-requested', () => { window.__quitRequests += 1; });
  })()`);
  await page.click('Close window');
  await page.waitFor('the quit confirmation request', 'window.__quitRequests > 0', 10_000);
  await invoke('acknowledge_quit_confirmation');
  await invoke('cancel_quit');
  await page.keepScreenshot('screens-after-close-request');
  assert.equal(instance.child.exitCode, null, 'the window must stay until the page confirms');
});
