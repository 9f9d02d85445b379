// The teacher's view preference outlives the application: a teacher and one student walk into a class, the teacher
// turns on the live grid of every student from the in-class extra menu, and the teacher's process is killed and
// started again with the same HOME. Back in the class by itself, the teacher's grid is the live grid again without a
// press. CDP input only. Runs in a network namespace with a veth pair; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { AppInstance } from './driver.mjs';
import { keep, waitShowing, walkIntoClass } from './classWalk.mjs';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const hostInClass = `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'host'`;
const liveGrid = `document.querySelector('[data-testid="landing-realtime-toggle"]')?.dataset.realtime === 'true'`;

// The extra menu opened, so its realtime entry can be read; it stays open for the caller.
async function openExtra(page) {
  if (!(await page.evaluate(`!!document.querySelector('[data-testid="landing-extra-menu"]')`)))
    await page.clickUncovered('[data-testid="landing-extra"]');
  await page.waitFor('the extra menu', `!!document.querySelector('[data-testid="landing-realtime-toggle"]')`, 10_000);
}

// Marked todo: the killed teacher starts again on the sign-in landing, not back in its class; the walk back into a
// class after the restart is still to be written.
test('the live grid the teacher chose comes back after the teacher’s application starts again', {
  timeout: 540_000,
  todo: 'the restarted teacher does not recover its class by itself',
}, async () => {
  const env = { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS };
  const { teacher } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'qp-teacher', student: 'qp-student' },
    env: { teacher: env, student: env },
  });

  await openExtra(teacher.page);
  await teacher.page.waitFor('the realtime entry enabled', `!document.querySelector('[data-testid="landing-realtime-toggle"]').disabled`, 60_000);
  assert.equal(await teacher.page.evaluate(liveGrid), false, 'the grid was live before the teacher chose it');
  await teacher.page.clickSelector('[data-testid="landing-realtime-toggle"]');
  await openExtra(teacher.page);
  await waitShowing(teacher.page, 'the live grid chosen', liveGrid, 60_000);
  await keep(teacher.page, 'quality-preference-chosen');

  // Killed as a crash would end it, then started again with its HOME: its sign-in and class come back by themselves.
  process.kill(teacher.instance.child.pid, 'SIGKILL');
  instances.splice(instances.indexOf(teacher.instance), 1);
  const again = await AppInstance.start(exe, join(work, 'qp-teacher'), { TOVANTA_LOG: 'info', ...env }, { fresh: false, standin: true });
  instances.push(again);
  const page = await again.page();
  await waitShowing(page, 'the teacher back in class by itself', hostInClass, 120_000).catch(async (error) => {
    await keep(page, 'quality-preference-not-back').catch(() => undefined);
    throw error;
  });
  await openExtra(page);
  await waitShowing(page, 'the live grid again without a press', liveGrid, 90_000).catch(async (error) => {
    await keep(page, 'quality-preference-not-live').catch(() => undefined);
    throw error;
  });
  await keep(page, 'quality-preference-restored');
});
