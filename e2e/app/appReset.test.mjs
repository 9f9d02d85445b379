// The app reset as a teacher uses it: from the settings' general tab, confirmed in its dialog, the application empties
// its storage and asks the shell to restart. The driver cannot follow a process that starts itself again, so the
// test checks the request (the log line and a clean exit), ends the successor, and starts the application again on
// the same home: it comes up as on a first start, consent first and then the sign-in screen, nothing of the teacher
// left. Only CDP input acts on the page. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { AppInstance, passFirstStart, poll } from './driver.mjs';
import { classSelection, keep, ko, present, startSignedInTeacher, uncovered, waitShowing } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const storedKeys = 'JSON.stringify(Object.keys(localStorage).sort())';

test('the app reset empties the storage and restarts at the sign-in screen', async () => {
  const prefix = 'app-reset';
  const teacher = await startSignedInTeacher({ exe, work, instances, prefix });
  const { instance, page } = teacher;
  await classSelection(page, 'teacher');
  const before = JSON.parse(await page.evaluate(storedKeys));
  assert.ok(before.length > 0, 'the signed-in teacher has stored something');

  await page.clickSelector('[data-testid="class-selection-settings"]');
  await waitShowing(page, 'the general tab', present('settings-app-reset'), 30_000);
  await uncovered(page);
  await page.clickSelector('[data-testid="settings-app-reset"]');
  await waitShowing(page, 'the reset confirmation', `!!document.querySelector('[role="alertdialog"]')`, 15_000);
  await keep(page, `${prefix}-confirm`);
  // The dialog's last button is its destructive one, the reset itself.
  const lastButton = `document.querySelector('[role="alertdialog"] button:last-of-type')`;
  assert.equal(await page.evaluate(`${lastButton}.textContent`), ko['settings.general.clearCache.button']);
  await page.clickSelector('[role="alertdialog"] button:last-of-type');

  const exit = await Promise.race([instance.exit, new Promise((r) => setTimeout(() => r(null), 60_000))]);
  assert.deepEqual(exit, { code: 0, signal: null }, 'the application ended for its restart');
  assert.match(instance.log(), /\[system\] Restarting app\.\.\./);
  page.close();
  await instance.stop(); // also ends the successor the restart started on this home

  const again = await AppInstance.start(exe, join(work, prefix), { TOVANTA_LOG: 'info' }, { fresh: false, standin: true });
  instances.push(again);
  const fresh = await again.page();
  // Consent asked again: nothing of the earlier run was kept.
  await passFirstStart(fresh);
  await fresh.waitFor('the sign-in screen', `${present('auth-landing')} && !document.getElementById('pre-app-loading')`, 60_000);
  await poll('the start-up restore', async () =>
    fresh.evaluate('window.__tovantaE2E.auth.getState().isInitializing === false'),
  );
  assert.equal(await fresh.evaluate('window.__tovantaE2E.auth.getState().isAuthenticated'), false);
  const after = JSON.parse(await fresh.evaluate(storedKeys));
  for (const key of ['teacherEmail', 'accessToken', 'refreshToken']) assert.ok(!after.includes(key), `${key} is gone`);
  await keep(fresh, `${prefix}-signed-out`);
});
