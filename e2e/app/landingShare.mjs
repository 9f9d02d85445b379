// The teacher's screen on the student's in-class screen, between two real instances of the application on the
// classroom stand-in in this process: both walk into a running class as people would (the shared class walk), the
// display's root window is painted a colour nothing on either page uses, the teacher presses the in-class screen's
// share button, and the student's share surface reaches "ready"/"fresh" with its video
// playing; the student's screenshot shows the teacher's screen (the painted colour) and no waiting text. Runs in a
// network namespace under one 1920x1080 virtual display; needs TOVANTA_EXE and TOVANTA_E2E_WORK. Registered as a step
// of a shared class of one student: the root window is painted before the walk, while no window lies over it.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { keep, ko, present, waitShowing } from './classWalk.mjs';
import { pressShareStart } from './sharePicker.mjs';

const MARK = '#ff00ff';
// The share button refuses a press sooner than this after the last one it took.
const PRESS_DEBOUNCE_MS = 1_500;

// The share of a PNG's pixels near `colour` (the video's encoding shifts colours a little), through ImageMagick.
function shareOfColour(png, colour) {
  return new Promise((resolve, reject) => {
    const args = ['png:-', '-alpha', 'off', '-fuzz', '20%', '-fill', 'black', '+opaque', colour, '-fill', 'white', '-opaque', colour, '-format', '%[fx:mean]', 'info:'];
    const child = execFile('convert', args, (error, stdout) => (error ? reject(error) : resolve(Number.parseFloat(stdout))));
    child.stdin.end(png);
  });
}

// The whole root window of the display painted one colour; ImageMagick answers 1 even when it painted, so the
// display is read back to tell.
async function paintRoot(work, colour) {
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
  assert.ok((await shareOfColour(root, colour)) > 0.99, 'the root window was not painted');
}

const surfaceOf = (page) => page.evaluate('window.__tovantaE2E.landing.teacherShareSurface()');

/** The landing share's step in the class of one student that `cast.walked` holds. */
export function landingShareSteps(cast) {
  cast.beforeWalk.push(() => paintRoot(cast.work, MARK));
  // A student's class selection starts the background watcher: switched off before the instances stop.
  cast.beforeStop.push(async () => {
    for (const { page } of cast.walked?.students ?? []) {
      await page.evaluate('window.__tovantaE2E.autoConnectWatcher.disableAutoConnectWatcher().then(() => true)').catch(() => undefined);
    }
  });
  test('the teacher shares the screen and the student’s in-class screen shows it', { timeout: 360_000 }, async () => {
  const { teacher, student, hostId } = cast.walked;

  // Before the share: the student waits for it, with the host as the target and nothing to draw.
  await waitShowing(student.page, 'the waiting share text', `document.querySelector('[data-testid="landing-waiting-teacher-share"]')?.textContent === ${JSON.stringify(ko['screen.share.waitingForTeacherShare'])}`);
  const waiting = await surfaceOf(student.page);
  assert.equal(waiting.target, hostId, JSON.stringify(waiting));
  assert.notEqual(waiting.waitReason, 'ready');
  const before = await keep(student.page, 'share-student-waiting');
  assert.ok((await shareOfColour(before, MARK)) < 0.001, 'the painted colour shows before any share');

  const button = '[data-testid="landing-share"]';
  await waitShowing(teacher.page, 'the share button', `document.querySelector('${button}')?.dataset.sharing === 'false'`);
  await pressShareStart(teacher.page, button, { uncovered: false });
  const pressedAt = Date.now();
  await waitShowing(teacher.page, 'the share running', `document.querySelector('${button}')?.dataset.sharing === 'true'`, 60_000);

  // The student's surface reaches "ready"/"fresh" on the teacher's share, and its video plays.
  try {
    await student.page.waitFor('the surface ready and fresh', `(() => {
      const s = window.__tovantaE2E.landing.teacherShareSurface();
      return !!s && s.waitReason === 'ready' && s.freshness === 'fresh' && s.renderable && s.fullScreen;
    })()`, 90_000);
  } catch (error) {
    throw new Error(`${error.message}; the surface: ${JSON.stringify(await surfaceOf(student.page))}\nstudent log:\n${student.instance.log().slice(-6_000)}`);
  }
  const ready = await surfaceOf(student.page);
  assert.equal(ready.target, hostId);
  assert.equal(ready.resolution, 'teacher-share-public-identity');
  assert.ok(ready.teacherShareSessionId, JSON.stringify(ready));
  await waitShowing(student.page, 'the teacher’s video playing', `(() => {
    const video = document.querySelector('[data-testid="landing-teacher-share"] video');
    return !!video && video.videoWidth > 0 && video.readyState >= 2 && !video.paused;
  })()`, 30_000);
  assert.equal(await student.page.evaluate(present('landing-waiting-teacher-share')), false);

  // The screenshot shows the teacher's screen: the painted root, seen through the share.
  const shown = await keep(student.page, 'share-student-teacher-screen');
  const share = await shareOfColour(shown, MARK);
  assert.ok(share > 0.05, `only ${share} of the student's screenshot shows the teacher's painted screen`);

  // The stop press waits out what is left of the button's debounce (the share has mostly taken longer to show).
  const debounceLeft = PRESS_DEBOUNCE_MS + 200 - (Date.now() - pressedAt);
  if (debounceLeft > 0) await new Promise((resolve) => setTimeout(resolve, debounceLeft));
  await teacher.page.clickSelector(button);
  await waitShowing(teacher.page, 'the share stopped', `document.querySelector('${button}')?.dataset.sharing === 'false'`, 30_000);
  });
}
