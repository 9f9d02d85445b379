// The teacher's view preference outlives the application: a teacher and one student walk into a class, the teacher
// turns on the live grid of every student from the in-class extra menu, and the teacher's process is killed as a
// crash would end it and started again with the same HOME. The teacher, signed in again, takes up the class the
// crash left from the class selection's offer; the stored preference is the live grid's
// ("realtime-all"), and the live grid comes back without a press. CDP input only. Runs in a network namespace with a
// veth pair; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';
import { classSelection, keep, ko, present, teacherSubmitsSignIn, visibleText, waitShowing, walkIntoClass } from './classWalk.mjs';
import { AppInstance, poll } from './driver.mjs';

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

// The last value of the preference in the teacher's local-storage files (the engine's append-only logs), or null.
function storedOnDisk(folder) {
  const found = readdirSync(folder, { recursive: true }).filter((name) => /Local Storage\/leveldb\/\d+\.log$/.test(name));
  let value = null;
  for (const name of found.sort()) {
    const text = readFileSync(join(folder, name)).toString('latin1');
    const at = text.lastIndexOf('monitoring_quality_preference');
    if (at >= 0) value = /(adaptive|focused|realtime-all)/.exec(text.slice(at, at + 80))?.[1] ?? value;
  }
  return value;
}

// The extra menu opened, so its realtime entry can be read; it stays open for the caller.
async function openExtra(page) {
  if (!(await page.evaluate(`!!document.querySelector('[data-testid="landing-extra-menu"]')`)))
    await page.clickUncovered('[data-testid="landing-extra"]');
  await page.waitFor('the extra menu', `!!document.querySelector('[data-testid="landing-realtime-toggle"]')`, 10_000);
}

test('the live grid the teacher chose comes back after a restart and a new sign-in', { timeout: 540_000 }, async () => {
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
  // The engine writes local storage to disk lazily (a minute may pass); a crash before that would lose any choice.
  await poll('the choice on disk', () => storedOnDisk(join(work, 'qp-teacher')) === 'realtime-all', 120_000);

  // Killed as a crash would end it, then started again with its HOME.
  process.kill(teacher.instance.child.pid, 'SIGKILL');
  instances.splice(instances.indexOf(teacher.instance), 1);
  const again = await AppInstance.start(exe, join(work, 'qp-teacher'), { TOVANTA_LOG: 'info', ...env }, { fresh: false, standin: true });
  instances.push(again);
  const page = await again.page();
  // The tokens the crash left sign the teacher in by themselves once they reached the disk with the choice; a
  // landing instead is signed in through its screens.
  const landing = `${present('auth-landing')} && !document.getElementById('pre-app-loading')`;
  const selection = `document.querySelector('[data-testid="screen-ClassSelection"]')?.dataset.role === 'teacher'`;
  await waitShowing(page, 'the landing or the class selection', `(${landing}) || (${selection})`, 120_000);
  if (await page.evaluate(landing)) await teacherSubmitsSignIn(page, 'qp-teacher-again');
  await classSelection(page, 'teacher');
  // The class selection offers the class the crash left; the teacher takes it up again.
  await waitShowing(page, 'the offer to reconnect', visibleText(ko['reconnect.abnormalSession.title']), 30_000);
  await keep(page, 'quality-preference-reconnect-offer');
  await page.clickSettled(ko['reconnect.abnormalSession.action']);
  await waitShowing(page, 'the teacher back in class', hostInClass, 120_000);
  assert.equal(await page.evaluate(storedPreference), 'realtime-all', 'the restarted teacher’s class found another preference');
  // The student still streams: the stored choice brings the live grid back without a press.
  await openExtra(page);
  await waitShowing(page, 'the live grid again without a press', liveGrid, 90_000);
  await keep(page, 'quality-preference-after-restart');
});
