// The whole application through CDP: the page's native bridge against the real shell, the real window's full
// screen, the start-up root replacing the splash, and two instances side by side. Needs TOVANTA_EXE
// (build/src/tovanta) and TOVANTA_E2E_WORK (a folder for the instances), a display and a session bus.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppInstance, colourCount } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

describe('the application with its web interface', () => {
  const instances = [];
  const pages = [];

  before(async () => {
    // Two instances at once, each with its own home, XDG folders and debugging port.
    instances.push(...(await Promise.all(['first', 'second'].map((name) => AppInstance.start(exe, join(work, name))))));
    pages.push(...(await Promise.all(instances.map((instance) => instance.page()))));
  });

  after(async () => {
    for (const page of pages) page.close();
    await Promise.all(instances.map((instance) => instance.stop()));
  });

  test('the native bridge answers through the shell', async () => {
    const [page] = pages;
    const greeting = await page.evaluate('window.__tovantaE2E.OrvelAPI.greet("e2e")');
    assert.match(greeting, /e2e/);
    assert.equal(await page.evaluate('window.__tovantaE2E.OrvelAPI.system.getPlatform()'), 'linux');
    assert.equal(await page.evaluate('window.__tovantaE2E.OrvelAPI.isOrvel()'), true);
    assert.equal(await page.evaluate('window.__tovantaE2E.getAppVersionAsync()'), 'halvorn@0.7.0+orvel-renderer.prod');
    await assert.rejects(
      page.evaluate('window.__tovantaE2E.OrvelAPI.system.getPath("bogus")'),
      /Unknown path type: bogus/,
    );
  });

  test('two quick full-screen toggles leave the real window as it was', async () => {
    const [page] = pages;
    const state = 'window.__tovantaE2E.windowCommands.getState()';
    const bounds = 'window.__tovantaE2E.windowCommands.getBounds()';
    const before = { state: await page.evaluate(state), bounds: await page.evaluate(bounds) };
    assert.equal(before.state.is_fullscreen, false);
    assert.ok(before.bounds.width > 0 && before.bounds.height > 0, JSON.stringify(before.bounds));

    const toggles = await page.evaluate(`(async () => {
      const w = window.__tovantaE2E.windowCommands;
      const first = w.toggleFullscreen();
      const second = w.toggleFullscreen();
      const during = [];
      await first;
      during.push(await w.isFullscreen(), document.body.classList.contains('fullscreen'));
      await second;
      return { first: await first, second: await second, during };
    })()`);
    assert.deepEqual(toggles, { first: true, second: false, during: [true, true] });

    assert.deepEqual(await page.evaluate(state), before.state);
    assert.deepEqual(await page.evaluate(bounds), before.bounds);
    assert.equal(await page.evaluate('document.body.classList.contains("fullscreen")'), false);
  });

  test('window operations on a label that names no window do nothing', async () => {
    const [page] = pages;
    assert.deepEqual(await page.evaluate('window.__tovantaE2E.windowCommands.getBounds("no-such-window")'), {
      x: 0,
      y: 0,
      width: 0,
      height: 0,
    });
    assert.equal(await page.evaluate('window.__ORVEL__.window.Window.getByLabel("no-such-window")'), null);
    assert.equal(await page.evaluate('window.__ORVEL__.window.Window.getByLabel("student-overlay").then((w) => w.label)'), 'student-overlay');
  });

  test('the splash fades and goes once the start-up root shows', async () => {
    const [page] = pages;
    await page.waitFor(
      'the splash removed under the start-up root',
      `!document.getElementById('pre-app-loading') && !!document.querySelector('[data-testid="app-root"]')`,
    );
    const root = await page.evaluate(`(() => {
      const box = document.querySelector('[data-testid="app-root"]').getBoundingClientRect();
      return { width: box.width > 0, height: box.height > 0 };
    })()`);
    assert.deepEqual(root, { width: true, height: true });
    const png = await page.screenshot();
    writeFileSync(join(work, 'root.png'), png);
    const colours = await colourCount(png);
    assert.ok(colours > 16, `the screenshot is blank (${colours} colours)`);
  });

  test('the second instance runs beside the first', async () => {
    const [, second] = pages;
    assert.match(await second.evaluate('window.__tovantaE2E.OrvelAPI.greet("second")'), /second/);
    assert.notEqual(instances[0].port, instances[1].port);
    assert.ok(instances.every((instance) => instance.child.exitCode === null));
  });
});
