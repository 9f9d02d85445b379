// The storage layer in the real application: secrets stored through StorageHelper stay out of the page's local
// storage, live in the private secrets.json of the instance's data folder, and survive a quit through the title bar
// and a restart with the same HOME. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { AppInstance, passFirstStart } from './driver.mjs';
import { quitThroughTitleBar } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const folder = join(work, 'storage');
const ACCESS = 'e2e-access-7f3a9c';
const REFRESH = 'e2e-refresh-1b8d42';
const running = [];

after(async () => {
  await Promise.all(running.map((instance) => instance.stop()));
});

const localStorageText = `Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\\n')`;

test('a teacher pair stored through StorageHelper stays out of local storage and survives a restart', async () => {
  // The stand-in answers the first start's consent, which would otherwise lie over the quit confirmation.
  const first = await AppInstance.start(exe, folder, {}, { standin: true });
  running.push(first);
  let page = await first.page();
  await passFirstStart(page);
  const stored = await page.evaluate(`(async () => {
    const s = window.__tovantaE2E.StorageHelper;
    return [await s.setItem('accessToken', '${ACCESS}'), await s.setItem('refreshToken', '${REFRESH}'),
            await s.setItem('teacherEmail', 'teacher@example.org')];
  })()`);
  assert.deepEqual(stored, [true, true, true]);
  const text = await page.evaluate(localStorageText);
  assert.doesNotMatch(text, new RegExp(`${ACCESS}|${REFRESH}`));
  assert.match(text, /teacherEmail="teacher@example.org"/);

  const secrets = join(folder, 'home/.local/share/com.halvorn.app/secrets.json');
  assert.equal(statSync(secrets).mode & 0o777, 0o600);
  assert.equal(statSync(join(secrets, '..')).mode & 0o777, 0o700);
  assert.match(readFileSync(secrets, 'utf8'), new RegExp(ACCESS));
  // Quit as the user would: the web view writes its local storage to disk when its profile closes, which a killed
  // process never does.
  await quitThroughTitleBar(page, first);
  page.close();
  assert.doesNotMatch(first.log(), new RegExp(`${ACCESS}|${REFRESH}`));

  const second = await AppInstance.start(exe, folder, {}, { fresh: false });
  running.push(second);
  page = await second.page();
  const readBack = await page.evaluate(`(async () => {
    const s = window.__tovantaE2E.StorageHelper;
    return [await s.getItem('accessToken'), await s.getItem('refreshToken'), await s.getItem('teacherEmail')];
  })()`);
  assert.deepEqual(readBack, [ACCESS, REFRESH, 'teacher@example.org']);
  assert.doesNotMatch(await page.evaluate(localStorageText), new RegExp(`${ACCESS}|${REFRESH}`));
  page.close();
});
