// The settings screen as people use it, against the classroom stand-in in this process: a student of a school with
// a settings password finds the settings locked, opens them with the password, switches the screen to English and
// reads the release notes from the release host; a teacher issues an unlock QR and a second student opens the lock
// by typing its short code, the teacher's status then counting one use. Only CDP input acts on the pages. Needs
// TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { poll } from './driver.mjs';
import {
  classSelection,
  en,
  keep,
  ko,
  present,
  startAtLanding,
  startSignedInTeacher,
  studentSignsIn,
  uncovered,
  waitShowing,
} from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const SCHOOL_CODE = '7011001';
const PASSWORD = '482913';

const instances = [];
const pages = [];
after(async () => {
  for (const page of pages) {
    await page
      .evaluate('window.__tovantaE2E.autoConnectWatcher.disableAutoConnectWatcher().then(() => true)')
      .catch(() => undefined);
  }
  for (const instance of instances) await instance.stop();
});

async function lockedStudent(name, number, studentName) {
  const { instance, page } = await startAtLanding({ exe, work, name, instances });
  pages.push(page);
  assert.equal(instance.standin.control.setSettingsPassword(SCHOOL_CODE, PASSWORD), true);
  await studentSignsIn(page, name, ko, number, studentName);
  await page.clickSelector('[data-testid="class-selection-settings"]');
  await waitShowing(page, 'the settings lock', present('settings-lock'), 30_000);
  await uncovered(page);
  await keep(page, `${name}-locked`);
  return { instance, page };
}

test('a student opens the locked settings with the school password and switches the screen to English', async () => {
  const { page } = await lockedStudent('settings-student', '7', '이학생');
  assert.equal(await page.evaluate(present('settings-tab-general')), false);

  await page.clickSelector('[data-testid="settings-lock-pin"]');
  await page.type('48a2913');
  assert.equal(await page.evaluate(`document.querySelector('[data-testid="settings-lock-pin"]').value`), PASSWORD);
  await page.clickSelector('[data-testid="settings-lock-confirm"]');
  await waitShowing(page, 'the unlocked settings', present('settings-tab-general'), 20_000);

  await page.clickSelector('[data-testid="settings-language"]');
  await page.clickSelector('[data-testid="settings-language-en"]');
  await waitShowing(
    page,
    'the settings in English',
    `document.querySelector('[data-testid="settings-tab-general"]')?.textContent === ${JSON.stringify(en['settings.menu.general'])}`,
    20_000,
  );
  assert.equal(await page.evaluate(`localStorage.getItem('language')`), JSON.stringify('en'));
  await keep(page, 'settings-student-english');

  // The about tab carries the running version's release notes from the release host (the stand-in here).
  await page.clickSelector('[data-testid="settings-tab-about"]');
  await waitShowing(page, 'the release notes', present('settings-release-notes'), 20_000);
  const text = (testId) => `document.querySelector('[data-testid="${testId}"]').textContent`;
  const version = await page.evaluate(text('settings-version'));
  assert.match(await page.evaluate(text('settings-release-notes')), new RegExp(`^${version.replaceAll('.', '\\.')} update`));
  await keep(page, 'settings-student-release-notes');
});

test("a teacher's unlock QR opens a second student's settings by its typed code and counts the use", async () => {
  const teacher = await startSignedInTeacher({ exe, work, instances, prefix: 'settings-teacher' });
  pages.push(teacher.page);
  await classSelection(teacher.page, 'teacher');
  await teacher.page.clickSelector('[data-testid="class-selection-settings"]');
  await waitShowing(teacher.page, 'the teacher settings', present('settings-tab-account'), 30_000);
  await uncovered(teacher.page);
  // A press during the screen's entry can fall on its fading cover: press the tab until the account tab shows.
  await poll('the account tab with the QR section', async () => {
    if (await teacher.page.evaluate(present('settings-qr-issue'))) return true;
    await teacher.page.clickSelector('[data-testid="settings-tab-account"]');
    return teacher.page.evaluate(`new Promise((r) => setTimeout(() => r(${present('settings-qr-issue')}), 500))`);
  }, 30_000);
  await teacher.page.clickSelector('[data-testid="settings-qr-issue"]');
  await waitShowing(teacher.page, 'the issued QR', present('settings-qr-code'), 20_000);
  const code = (await teacher.page.evaluate(`document.querySelector('[data-testid="settings-qr-code"]').textContent`))
    .replace('코드: ', '')
    .trim();
  assert.match(code, /^[A-Z0-9]{6}$/);
  await keep(teacher.page, 'settings-teacher-qr');

  const { page } = await lockedStudent('settings-student-qr', '8', '김학생');
  await page.clickSelector('[data-testid="settings-lock-code"]');
  await page.type(code.toLowerCase());
  await page.clickSelector('[data-testid="settings-lock-code-confirm"]');
  await waitShowing(page, 'the settings opened by the code', present('settings-tab-general'), 20_000);

  await waitShowing(
    teacher.page,
    "one use on the teacher's QR",
    `/ · 1명 사용됨$/.test(document.querySelector('[data-testid="settings-qr-status"]')?.textContent ?? '')`,
    20_000,
  );
  await keep(teacher.page, 'settings-teacher-qr-used');
});
