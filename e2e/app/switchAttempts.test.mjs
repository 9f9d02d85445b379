// Switches between thumbnails and realtime end once: a teacher and one student walk into a class on the classroom
// stand-in, the student on a virtual display of its own. Through CDP input only, the teacher opens the student's
// full view (a double press on its tile) and leaves it (the full view's close) five times quickly, then turns the
// realtime grid on and off twice from the extra menu. The student's page keeps a ledger of its transition attempts
// (read through the service, never written): once the class settles back on thumbnails every attempt has ended
// exactly once (active, superseded, restored or failed closed) and none is open. Runs in a network namespace with a
// veth pair; needs TOVANTA_EXE, TOVANTA_E2E_WORK, TOVANTA_SCREEN_PAINTER, a display and a session bus.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { join } from 'node:path';
import { poll } from './driver.mjs';
import { walkIntoClass } from './classWalk.mjs';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';
import { colouredDisplays } from './colouredDisplays.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
const painterExe = process.env.TOVANTA_SCREEN_PAINTER;
assert.ok(exe && work && painterExe, 'TOVANTA_EXE, TOVANTA_E2E_WORK and TOVANTA_SCREEN_PAINTER must be set');

const js = (value) => JSON.stringify(value);
const displays = colouredDisplays(painterExe);
const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
  await displays.quitAll();
});

const ledgerOf = (page) => page.evaluate('window.__tovantaE2E.orvelWebRTC.service().attemptLedger.snapshot()');
const present = (testId) => `!!document.querySelector('[data-testid="${testId}"]')`;

// A double press as a person makes it, on the centre of the student's cell in the thumbnail grid.
async function doubleClickTile(page, id) {
  const selector = `[data-testid="grid-cell-${id}"]`;
  const { x, y } = await poll(`the tile of ${id}`, () => page.evaluate(`(() => {
    const box = document.querySelector(${js(selector)})?.getBoundingClientRect();
    return box && box.width > 0 ? { x: box.left + box.width / 2, y: box.top + box.height / 2 } : null;
  })()`), 30_000);
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  for (const clickCount of [1, 2]) {
    await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount });
    await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount });
  }
}

async function toggleRealtimeGrid(page, on) {
  await page.clickSelector('[data-testid="landing-extra"]', 20_000);
  await page.clickUncovered('[data-testid="landing-realtime-toggle"]');
  await page.waitFor(`the realtime grid ${on ? 'on' : 'off'}`,
    `window.__tovantaE2E.monitoringService.getMonitoringState().isRealtimeMode === ${on}`, 30_000);
  if (!on) await thumbnailsBack(page);
}

// A person turns the realtime grid on once the thumbnails are back, not while their return still runs.
const thumbnailsBack = (page) => page.waitFor('the thumbnails back',
  '!window.__tovantaE2E.monitoringService.getPendingSurveillanceResumeState().active', 30_000);

test('each switch between thumbnails and realtime ends once and none is left open', { timeout: 600_000 }, async () => {
  const screens = await displays.start(1);
  const env = { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS };
  const { teacher, students } = await walkIntoClass({
    exe, work, instances, names: { teacher: 'switch-teacher', student: 'switch-student' }, students: 1,
    env: { teacher: env, students: screens.map((DISPLAY) => ({ ...env, DISPLAY })) },
  });
  displays.paint(screens[0], 0);
  await students[0].page.recordConsole(join(work, 'student-console.log'));
  await teacher.page.recordConsole(join(work, 'teacher-console.log'));
  const [student] = students;
  const id = student.studentId;

  await poll("the student's tile shows its thumbnails", () => teacher.page.evaluate(
    `!!window.__tovantaE2E.monitoringService.getCommittedCurrentSurveillanceFrame(${js(id)})`), 90_000);
  await poll('the start-up attempt ended', async () => (await ledgerOf(student.page)).some((e) => e.outcomes.length > 0), 60_000);

  for (let round = 0; round < 5; round++) {
    // A double press on a grid still settling after the last full view can be lost: a person presses again.
    for (let press = 1; ; press++) {
      await doubleClickTile(teacher.page, id);
      const opened = await teacher.page.waitFor('the full view', present('landing-focus-view'), press < 3 ? 8_000 : 30_000)
        .then(() => true, (error) => (press < 3 ? false : Promise.reject(error)));
      if (opened) break;
      console.log(`round ${round + 1}: the full view did not open on press ${press}; pressing again`);
    }
    await teacher.page.clickSelector('[data-testid="landing-focus-close"]', 20_000);
    await teacher.page.waitFor('back to the grid', `!${present('landing-focus-view')}`, 20_000);
  }
  await thumbnailsBack(teacher.page);
  for (let round = 0; round < 2; round++) {
    await toggleRealtimeGrid(teacher.page, true);
    await toggleRealtimeGrid(teacher.page, false);
  }

  let ledger = [];
  await poll('every attempt ended', async () => {
    ledger = await ledgerOf(student.page);
    return ledger.length > 0 && ledger.every((entry) => entry.outcomes.length > 0 || entry.cleared);
  }, 60_000).catch((error) => {
    throw new Error(`${error.message}: ${js(ledger)}`);
  });
  console.log(`attempts: ${js(ledger.map((e) => [e.attemptKind, e.outcomes]))}`);
  assert.ok(ledger.length >= 2, `the switches ran as attempts: ${js(ledger)}`);
  for (const entry of ledger) {
    assert.equal(entry.outcomes.length, 1, `attempt ${entry.attemptKind} ended once: ${js(entry)}`);
    assert.equal(entry.cleared, false, `attempt ${entry.attemptKind} was not dropped while open: ${js(entry)}`);
  }
  assert.ok(ledger.some((e) => e.attemptKind === 'direct-primary'), `a realtime attempt ran: ${js(ledger)}`);
  assert.equal(ledger.at(-1).attemptKind, 'surveillance-restore', `the class ends on thumbnails: ${js(ledger.at(-1))}`);
});
