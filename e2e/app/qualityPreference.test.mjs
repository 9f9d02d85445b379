// The teacher's view preference outlives the application: a teacher and one student walk into a class, the teacher
// turns on the live grid of every student from the in-class extra menu, and the teacher's process is killed as a
// crash would end it and started again with the same HOME. The teacher signs in again through the screens, opens a
// class and starts it; the preference that class reads is the live grid's ("realtime-all"). CDP input only. Runs in
// a network namespace with a veth pair; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';
import { classSelection, keep, present, teacherSubmitsSignIn, uncovered, waitShowing, walkIntoClass } from './classWalk.mjs';
import { AppInstance } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const hostInClass = `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'host'`;
const liveGrid = `document.querySelector('[data-testid="landing-realtime-toggle"]')?.dataset.realtime === 'true'`;
// The preference as the in-class screen reads it at its start.
const storedPreference = `window.__tovantaE2E.StorageHelper.getItem('monitoring_quality_preference')`;

// The extra menu opened, so its realtime entry can be read; it stays open for the caller.
async function openExtra(page) {
  if (!(await page.evaluate(`!!document.querySelector('[data-testid="landing-extra-menu"]')`)))
    await page.clickUncovered('[data-testid="landing-extra"]');
  await page.waitFor('the extra menu', `!!document.querySelector('[data-testid="landing-realtime-toggle"]')`, 10_000);
}

test('the live grid the teacher chose is the preference of the teacher’s next class after a restart', { timeout: 540_000 }, async () => {
  const env = { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS };
  const { teacher } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'qp-teacher', student: 'qp-student' },
    env: { teacher: env, student: env },
  });
  assert.notEqual(await teacher.page.evaluate(storedPreference), 'realtime-all', 'the live grid was stored before the teacher chose it');

  await openExtra(teacher.page);
  await teacher.page.waitFor('the realtime entry enabled', `!document.querySelector('[data-testid="landing-realtime-toggle"]').disabled`, 60_000);
  assert.equal(await teacher.page.evaluate(liveGrid), false, 'the grid was live before the teacher chose it');
  await teacher.page.clickSelector('[data-testid="landing-realtime-toggle"]');
  await openExtra(teacher.page);
  await waitShowing(teacher.page, 'the live grid chosen', liveGrid, 60_000);
  await teacher.page.waitFor('the choice stored', `${storedPreference}.then((stored) => stored === 'realtime-all')`, 10_000);
  await keep(teacher.page, 'quality-preference-chosen');

  // Killed as a crash would end it, then started again with its HOME: the sign-in landing, where the teacher signs in.
  process.kill(teacher.instance.child.pid, 'SIGKILL');
  instances.splice(instances.indexOf(teacher.instance), 1);
  const again = await AppInstance.start(exe, join(work, 'qp-teacher'), { TOVANTA_LOG: 'info', ...env }, { fresh: false, standin: true });
  instances.push(again);
  const page = await again.page();
  await waitShowing(page, 'the sign-in landing', `${present('auth-landing')} && !document.getElementById('pre-app-loading')`, 120_000);
  await teacherSubmitsSignIn(page, 'qp-teacher-again');
  await classSelection(page, 'teacher');
  await page.clickSelector('[data-testid="class-selection-create"]');
  await waitShowing(page, 'the host waiting room', `document.querySelector('[data-testid="screen-WaitingRoom"]')?.dataset.role === 'host'`, 60_000);
  await uncovered(page);
  await page.clickSelector('[data-testid="waiting-start"]');
  await waitShowing(page, 'the teacher in the new class', hostInClass, 60_000);
  assert.equal(await page.evaluate(storedPreference), 'realtime-all', 'the restarted teacher’s class found another preference');
  await keep(page, 'quality-preference-after-restart');
});
