// The teacher pauses the share from the floating bar and the student's picture stands still, then resumes it: a
// teacher and one student walk into a running class on one display, which the screen painter covers with a shade
// that changes every 33 ms and carries the painter's frame number in its top-left corner. The teacher shares,
// minimizes the main window and presses the bar's pause item: the frame number the student reads from its picture of
// the teacher's screen stops while the painter keeps painting; the bar's same item, now reading "resume", brings the
// changing picture back. Presses by CDP only. Runs in a network namespace of its own under one 1920x1080 virtual
// display; needs TOVANTA_EXE, TOVANTA_SCREEN_PAINTER and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, test } from 'node:test';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';
import { keep, ko, waitShowing, walkIntoClass } from './classWalk.mjs';
import { windowPage } from './desktopWindows.mjs';
import { poll } from './driver.mjs';
import { pressShareStart } from './sharePicker.mjs';

const exe = process.env.TOVANTA_EXE;
const painterExe = process.env.TOVANTA_SCREEN_PAINTER;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && painterExe && work, 'TOVANTA_EXE, TOVANTA_SCREEN_PAINTER and TOVANTA_E2E_WORK must be set');
const DISPLAY_WIDTH = 1920;
const NAMES = { teacher: 'pause-teacher', student: 'pause-student' };

const instances = [];
const pages = [];
const windows = [];
let painter = null;
async function stopAll() {
  for (const page of windows.splice(0)) page.close();
  for (const page of pages.splice(0)) {
    await page.evaluate('window.__tovantaE2E.autoConnectWatcher.disableAutoConnectWatcher().then(() => true)').catch(() => undefined);
  }
  for (const instance of instances.splice(0)) await instance.stop();
  await painter?.quit();
  painter = null;
}
after(stopAll);

// The painter over the whole display, above every window: a shade changing every 33 ms with the frame number drawn
// as 16 black or white 32-pixel blocks from the top-left corner. `latest()` is the last frame it reported painted.
function startPainter() {
  const child = spawn(painterExe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let latest = -1;
  createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    if (message.type === 'painted') latest = message.frame;
  });
  child.stdin.write(`${JSON.stringify({ type: 'paint', counter: true, cover: true })}\n`);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    latest: () => latest,
    async quit() {
      child.stdin.end(`${JSON.stringify({ type: 'quit' })}\n`);
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// The frame number in the student's picture of the teacher's screen (the picture is the display scaled), and the
// shade under it; null while no picture plays.
const READ_PICTURE = `(() => {
  const video = document.querySelector('[data-testid="landing-teacher-share"] video');
  if (!video || !video.videoWidth || video.readyState < 2) return null;
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext('2d');
  context.drawImage(video, 0, 0);
  const scale = video.videoWidth / ${DISPLAY_WIDTH};
  const at = (x, y) => Array.from(context.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3));
  let frame = 0;
  for (let bit = 0; bit < 16; bit += 1) {
    const [r, g, b] = at((bit * 32 + 16) * scale, 16 * scale);
    if (r + g + b > 384) frame |= 1 << bit;
  }
  return { frame, shade: at(video.videoWidth / 2, video.videoHeight / 2) };
})()`;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Pictures read `gapMs` apart until two in a row show different frame numbers.
async function waitChanging(page, what, limitMs) {
  let previous = null;
  return poll(what, async () => {
    const seen = await page.evaluate(READ_PICTURE);
    const changed = previous && seen && seen.frame !== previous.frame;
    previous = seen;
    if (!changed) await pause(700);
    return changed ? seen : null;
  }, limitMs);
}

const barItem = (key) => `[data-key="${key}"]`;

// The floating bar's page: the one already connected while its window lives on, else the newly created one.
async function barPage(instance) {
  const targets = await instance.targets();
  const known = windows.find((page) => targets.some((t) => t.id === page.id && t.url.includes('floatingBar.html')));
  return known ?? windowPage(instance, windows, 'floatingBar.html', windows.map((page) => page.id));
}

// Minimizes the teacher's main window through its title bar, opens the bar's menu and presses `key`, which must read
// `label`; the bar's press restores the main window.
async function pressOnBar(teacher, key, label) {
  await teacher.page.clickSelector('[aria-label="Minimize window"]');
  await teacher.page.waitFor('the bar shown', 'window.floatingBar.getState().isVisible', 20_000);
  const bar = await barPage(teacher.instance);
  await bar.waitFor('the window visible', 'window.__ORVEL__.window.getCurrentWindow().isVisible()', 10_000);
  // The menu opens on the application button; the bar may keep it open from the last press.
  if (!(await bar.evaluate(`!!document.querySelector('.floating-bar.open')`))) await bar.clickSelector('.app');
  await bar.waitFor(`the item ${key}`, `document.querySelector('${barItem(key)}')?.textContent === ${JSON.stringify(label)}`, 10_000);
  await bar.clickSelector(barItem(key));
  await teacher.page.waitFor('the main window back', '(async () => !(await window.__ORVEL__.window.getCurrentWindow().isMinimized()))()', 15_000);
  await teacher.page.waitFor('the bar gone', '!window.floatingBar.getState().isVisible', 15_000);
}

test('the teacher pauses the share from the floating bar, the student’s picture stands still, and resumes', { timeout: 540_000 }, async () => {
  const { teacher, student } = await walkIntoClass({
    exe,
    work,
    instances,
    names: NAMES,
    env: { student: { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS } },
  });
  pages.push(student.page);
  await teacher.page.waitFor('the overlay managers', "typeof window.floatingBar?.show === 'function'");
  painter = startPainter();
  await poll('the painter painting', () => painter.latest() > 30, 20_000);

  const button = '[data-testid="landing-share"]';
  await waitShowing(teacher.page, 'the share button', `document.querySelector('${button}')?.dataset.sharing === 'false'`);
  await pressShareStart(teacher.page, button, { uncovered: false });
  await waitShowing(teacher.page, 'the share running', `document.querySelector('${button}')?.dataset.sharing === 'true'`, 60_000);
  await waitShowing(student.page, 'the teacher’s picture playing', `(${READ_PICTURE}) !== null`, 120_000);
  await waitChanging(student.page, 'the student’s picture changing while the share is live', 60_000);
  await keep(student.page, 'share-pause-live');

  await pressOnBar(teacher, 'pause', ko['monitoring.pause']);
  // The pause holds on the next whole picture: once two readings agree, the picture stays while the painter paints.
  let previous = null;
  const held = await poll('the student’s picture standing still', async () => {
    const seen = await student.page.evaluate(READ_PICTURE);
    const same = previous && seen && seen.frame === previous.frame;
    previous = seen;
    if (!same) await pause(1_000);
    return same ? seen : null;
  }, 15_000);
  const paintedAtHold = painter.latest();
  for (let round = 0; round < 8; round += 1) {
    await pause(1_000);
    const seen = await student.page.evaluate(READ_PICTURE);
    assert.ok(seen, 'the paused share stopped playing');
    assert.deepEqual(seen, held, `the paused share moved on (painter at frame ${painter.latest()})`);
  }
  assert.ok(painter.latest() - paintedAtHold > 100, `the teacher's display stood still too: ${paintedAtHold} -> ${painter.latest()}`);
  await keep(student.page, 'share-pause-held');

  await pressOnBar(teacher, 'pause', ko['monitoring.resume']);
  const resumed = await waitChanging(student.page, 'the student’s picture changing again after the resume', 60_000);
  assert.notEqual(resumed.frame, held.frame);
  await keep(student.page, 'share-pause-resumed');

  await teacher.page.clickSelector(button);
  await waitShowing(teacher.page, 'the share stopped', `document.querySelector('${button}')?.dataset.sharing === 'false'`, 30_000);
  await stopAll();
  for (const name of Object.values(NAMES)) rmSync(join(work, name), { recursive: true, force: true });
});
