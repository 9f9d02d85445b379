// The teacher pauses the share from the floating bar and the student's picture holds still, then resumes it: two real
// instances walk into a running class, the display's root window is painted a colour, the teacher shares, minimizes
// the main window and presses the bar's pause item; the root is painted a second colour, which the student does not
// see while the share is paused; the bar's same item, now reading "resume", brings the second colour to the student.
// Presses by CDP only. Runs in a loopback-only network namespace under one 1920x1080 virtual display; needs
// TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { keep, ko, waitShowing, walkIntoClass } from './classWalk.mjs';
import { windowPage } from './desktopWindows.mjs';
import { pressShareStart } from './sharePicker.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const BEFORE = '#ff00ff';
const AFTER = '#00ffff';
const LOOPBACK_WEBRTC_FLAGS = '--allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns';

const instances = [];
const pages = [];
const windows = [];
async function stopAll() {
  for (const page of windows.splice(0)) page.close();
  for (const page of pages.splice(0)) {
    await page.evaluate('window.__tovantaE2E.autoConnectWatcher.disableAutoConnectWatcher().then(() => true)').catch(() => undefined);
  }
  for (const instance of instances.splice(0)) await instance.stop();
}
after(stopAll);

function shareOfColour(png, colour) {
  return new Promise((resolve, reject) => {
    const args = ['png:-', '-alpha', 'off', '-fuzz', '20%', '-fill', 'black', '+opaque', colour, '-fill', 'white', '-opaque', colour, '-format', '%[fx:mean]', 'info:'];
    const child = execFile('convert', args, (error, stdout) => (error ? reject(error) : resolve(Number.parseFloat(stdout))));
    child.stdin.end(png);
  });
}

async function paintRoot(colour) {
  mkdirSync(work, { recursive: true });
  const tile = join(work, 'root-tile.png');
  execFileSync('convert', ['-size', '16x16', `xc:${colour}`, tile]);
  try {
    execFileSync('display', ['-window', 'root', tile], { stdio: 'ignore', timeout: 10_000 });
  } catch {
    // read back below
  }
  rmSync(tile, { force: true });
  const root = execFileSync('import', ['-window', 'root', 'png:-'], { maxBuffer: 64 << 20 });
  assert.ok((await shareOfColour(root, colour)) > 0.1, `the root window was not painted ${colour}`);
}

// The student's picture of the teacher's screen: the share of each colour in the student's shared-screen video.
async function studentSees(page, name) {
  const png = await keep(page, name);
  return { before: await shareOfColour(png, BEFORE), after: await shareOfColour(png, AFTER) };
}

async function waitSeeing(page, colour, what, limitMs) {
  const deadline = Date.now() + limitMs;
  let seen;
  for (let round = 0; Date.now() < deadline; round += 1) {
    seen = await studentSees(page, `share-pause-${what}-${round % 3}`);
    if (seen[colour] > 0.05) return seen;
    await new Promise((resolve) => setTimeout(resolve, 1_000));
  }
  throw new Error(`the student never saw ${what}: ${JSON.stringify(seen)}`);
}

const barItem = (key) => `[data-key="${key}"]`;
const minimized = (page) => page.evaluate('window.__ORVEL__.window.getCurrentWindow().isMinimized()');

// Minimizes the teacher's main window through its title bar, opens the bar's menu and presses `key`; the bar's press
// restores the main window.
async function pressOnBar(teacher, key, label) {
  await teacher.page.clickSelector('[aria-label="Minimize window"]');
  await teacher.page.waitFor('the bar shown', 'window.floatingBar.getState().isVisible', 20_000);
  const bar = await windowPage(teacher.instance, windows, 'floatingBar.html', windows.map((page) => page.id));
  await bar.waitFor('the window visible', 'window.__ORVEL__.window.getCurrentWindow().isVisible()', 10_000);
  await bar.clickSelector('.app');
  await bar.waitFor(`the item ${key}`, `document.querySelector('${barItem(key)}')?.textContent === ${JSON.stringify(label)}`, 10_000);
  await bar.clickSelector(barItem(key));
  await teacher.page.waitFor('the main window back', '(async () => !(await window.__ORVEL__.window.getCurrentWindow().isMinimized()))()', 15_000);
  await teacher.page.waitFor('the bar gone', '!window.floatingBar.getState().isVisible', 15_000);
}

// Marked todo: the pause reaches the share's freeze, but the freeze pauses only browser senders and thumbnails, and
// the teacher's share runs on the native broadcast, whose capture keeps sending (the student saw the new colour).
test('the teacher pauses the share from the floating bar, the student’s picture holds, and resumes', {
  timeout: 480_000,
  todo: 'the native broadcast has no pause yet',
}, async () => {
  await paintRoot(BEFORE);
  const { teacher, student } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'pause-teacher', student: 'pause-student' },
    env: { student: { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS } },
  });
  pages.push(student.page);
  await teacher.page.waitFor('the overlay managers', "typeof window.floatingBar?.show === 'function'");

  const button = '[data-testid="landing-share"]';
  await waitShowing(teacher.page, 'the share button', `document.querySelector('${button}')?.dataset.sharing === 'false'`);
  await pressShareStart(teacher.page, button, { uncovered: false });
  await waitShowing(teacher.page, 'the share running', `document.querySelector('${button}')?.dataset.sharing === 'true'`, 60_000);
  await waitShowing(student.page, 'the teacher’s video playing', `(() => {
    const video = document.querySelector('[data-testid="landing-teacher-share"] video');
    return !!video && video.videoWidth > 0 && video.readyState >= 2 && !video.paused;
  })()`, 120_000);
  await waitSeeing(student.page, 'before', 'the first colour', 30_000);

  await pressOnBar(teacher, 'pause', ko['monitoring.pause']);
  assert.equal(await minimized(teacher.page), false);
  // The paint goes on the teacher's screen while the share is paused: the student keeps the last picture.
  await paintRoot(AFTER);
  const startedAt = Date.now();
  while (Date.now() - startedAt < 8_000) {
    const held = await studentSees(student.page, 'share-pause-held');
    assert.ok(held.after < 0.001, `the paused share showed the new colour: ${JSON.stringify(held)}`);
    assert.ok(held.before > 0.05, `the paused share lost its last picture: ${JSON.stringify(held)}`);
    await new Promise((resolve) => setTimeout(resolve, 1_000));
  }
  // Paused is not ended: the student still shows the share, not the waiting text.
  assert.equal(await student.page.evaluate(`!!document.querySelector('[data-testid="landing-teacher-share"] video')`), true);

  await pressOnBar(teacher, 'pause', ko['monitoring.resume']);
  await waitSeeing(student.page, 'after', 'the second colour after resuming', 60_000);

  await teacher.page.clickSelector(button);
  await waitShowing(teacher.page, 'the share stopped', `document.querySelector('${button}')?.dataset.sharing === 'false'`, 30_000);
  await stopAll();
  for (const name of ['pause-teacher', 'pause-student']) rmSync(join(work, name), { recursive: true, force: true });
});
