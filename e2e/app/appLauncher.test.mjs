// Favourite apps and the app tab in a running class, under openbox. The teacher adds two catalogue apps in the
// favourites screen, moves the second up, restarts the application and finds that order. In class two students
// minimise their windows and the teacher calls them back from the share panel's app tab: both windows come back
// (mapped on the display, not minimised, focused) and both badges read "✓". Launching a catalogue app with focus mode
// on shows the students the refusal notice; their badges read no response and both are in focus mode. Only CDP input
// acts on the pages; the checks read state. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a session bus, openbox and xdotool.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppInstance, holdStandin, poll } from './driver.mjs';
import { xdotool } from './desktopWindows.mjs';
import {
  classSelection,
  keep,
  ko,
  present,
  signOutFromClassSelection,
  startSignedInTeacher,
  teacherSubmitsSignIn,
  uncovered,
  waitShowing,
  walkIntoClass,
} from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const FIRST = 'demo-calculator';
const SECOND = 'demo-notes';
const text = (testId) => `(document.querySelector('[data-testid="${testId}"]')?.textContent ?? null)`;
const favouriteOrder = `JSON.stringify([...document.querySelectorAll('[data-testid="favorite-apps-mine"] > [data-testid^="favorite-app-"]')].map((el) => el.dataset.testid.slice('favorite-app-'.length)))`;
const minimized = '(async () => await window.__ORVEL__.window.getCurrentWindow().isMinimized())()';

// Pressed (where nothing covers it) until `done` holds: a press while a screen still enters may be lost.
async function pressUntil(page, what, selector, done, limitMs = 30_000) {
  await poll(what, async () => {
    if (await page.evaluate(done)) return true;
    await page.clickUncovered(selector);
    return page.evaluate(done);
  }, limitMs);
}

async function openFavourites(page) {
  await uncovered(page);
  await pressUntil(page, 'the settings', '[data-testid="class-selection-settings"]', present('settings-tab-account'));
  await uncovered(page);
  await pressUntil(page, 'the favourite apps entry', '[data-testid="settings-tab-account"]', present('settings-entry-favoriteApps'));
  await pressUntil(page, 'the favourite apps screen', '[data-testid="settings-entry-favoriteApps"]', present('screen-FavoriteAppsManagement'));
  await waitShowing(page, 'the catalogue', present(`catalog-app-${FIRST}`), 30_000);
  await uncovered(page);
}

// Every toast text a page shows, noted as it appears (toasts go after a few seconds).
const recordToasts = (page) =>
  page.evaluate(`(() => {
    window.toastTexts = [];
    new MutationObserver(() => {
      const stack = document.querySelector('[data-testid="toast-stack"]');
      if (stack && stack.innerText) window.toastTexts.push(stack.innerText);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    window.focusEvents = 0;
    window.addEventListener('focus', () => { window.focusEvents += 1; });
    return true;
  })()`);

const lockOf = (page) =>
  page.evaluate('window.__tovantaE2E.TouchControlService.getCurrentOptions()?.focusMode === true');

describe('favourite apps and calling students back', () => {
  const instances = [];
  let openbox;
  let walked;
  let release = async () => undefined;

  before(async () => {
    openbox = spawn('openbox', [], { stdio: 'ignore' });
    // The favourites outlive the teacher's restart only while the stand-in does.
    release = await holdStandin();
  });

  after(async () => {
    for (const instance of instances) await instance.stop();
    await release();
    openbox?.kill();
  });

  test('the favourites keep their order across a restart', { timeout: 300_000 }, async () => {
    const first = await startSignedInTeacher({ exe, work, instances, prefix: 'apps-favourites' });
    await openFavourites(first.page);
    for (const id of [FIRST, SECOND]) {
      await pressUntil(first.page, `${id} added`, `[data-testid="catalog-app-add-${id}"]`, present(`catalog-app-added-${id}`));
    }
    await first.page.waitFor('both listed', `${favouriteOrder} === ${JSON.stringify(JSON.stringify([FIRST, SECOND]))}`, 10_000);
    const moved = JSON.stringify(JSON.stringify([SECOND, FIRST]));
    await pressUntil(first.page, 'the second moved up', `[data-testid="favorite-app-up-${SECOND}"]`, `${favouriteOrder} === ${moved}`);
    await keep(first.page, 'apps-favourites-moved');
    await first.instance.stop();

    const again = await AppInstance.start(exe, join(work, 'apps-favourites'), { TOVANTA_LOG: 'info' }, { fresh: false, standin: true });
    instances.push(again);
    const page = await again.page();
    await page.waitFor(
      'the landing or the class selection',
      `(${present('auth-landing')} || ${present('screen-ClassSelection')}) && !document.getElementById('pre-app-loading')`,
      60_000,
    );
    if (await page.evaluate(present('auth-landing'))) await teacherSubmitsSignIn(page, 'apps-favourites-again');
    await classSelection(page, 'teacher');
    await openFavourites(page);
    await page.waitFor('the order after the restart', `${favouriteOrder} === ${moved}`, 15_000);
    await keep(page, 'apps-favourites-after-restart');
    // Back to the class selection and signed out, so that the class's teacher may sign in on its own device.
    await pressUntil(page, 'the settings again', '[data-testid="favorite-apps-back"]', present('settings-back'));
    await pressUntil(page, 'the class selection again', '[data-testid="settings-back"]', present('screen-ClassSelection'));
    await classSelection(page, 'teacher');
    await signOutFromClassSelection(page);
    await again.stop();
  });

  test('calling two minimised students back brings both windows to the front', { timeout: 600_000 }, async () => {
    walked = await walkIntoClass({
      exe,
      work,
      instances,
      names: { teacher: 'apps-teacher', student: 'apps-student' },
      students: 2,
    });
    const main = walked.teacher.page;
    await pressUntil(main, 'the share panel', '[data-testid="landing-share-panel"]', present('share-panel'));
    await pressUntil(main, 'the app tab', '[data-testid="share-tab-app"]', present('share-app-tab'));
    await waitShowing(main, 'the favourites in the app tab', present(`share-app-${SECOND}`), 30_000);
    const picked = JSON.stringify([SECOND, FIRST]);
    assert.equal(
      await main.evaluate(`JSON.stringify([...document.querySelectorAll('[data-testid="share-app-tab"] button[data-testid^="share-app-demo"]')].map((b) => b.dataset.testid.slice('share-app-'.length)))`),
      picked,
    );

    for (const student of walked.students) {
      await recordToasts(student.page);
      await student.page.clickSelector('[aria-label="Minimize window"]');
      await student.page.waitFor('the window minimised', minimized, 15_000);
    }
    await keep(main, 'apps-app-tab');
    await main.clickSelector('[data-testid="share-app-return-action"]');
    for (const { studentId } of walked.students) {
      await waitShowing(main, `${studentId}'s badge`, `${text(`share-badge-${studentId}`)} === '✓'`, 30_000);
    }
    for (const student of walked.students) {
      await student.page.waitFor('the window restored and focused', `(async () => !(await ${minimized}) && window.focusEvents > 0)()`, 30_000);
      const visible = await poll('the window mapped on the display', async () =>
        (await xdotool('search', '--onlyvisible', '--pid', student.instance.child.pid).catch(() => '')).trim(),
      15_000);
      assert.ok(visible.length > 0);
    }
    await keep(main, 'apps-called-back');
  });

  test('a catalogue app launched with focus mode is refused by the students, who are in focus mode', { timeout: 180_000 }, async () => {
    const main = walked.teacher.page;
    await main.clickSelector(`[data-testid="share-app-${FIRST}"]`);
    await waitShowing(main, 'the options', present('share-app-options'), 15_000);
    assert.equal(await main.evaluate(`document.querySelector('[data-testid="share-app-focus"]').checked`), true);
    await main.clickSelector('[data-testid="share-app-launch"]');
    await waitShowing(main, 'back to the picker', present('share-app-tab'), 30_000);
    const noResponse = ko['shareModal.sidebar.status.noResponse'];
    for (const { studentId } of walked.students) {
      await main.waitFor(`${studentId} reads no response`, `${text(`share-badge-${studentId}`)} === ${JSON.stringify(noResponse)}`, 15_000);
    }
    const refusal = ko['remoteLauncher.student.webUnsupported'];
    for (const student of walked.students) {
      await student.page.waitFor('the refusal notice', `window.toastTexts.some((t) => t.includes(${JSON.stringify(refusal)}))`, 20_000);
      await poll('focus mode on at the student', () => lockOf(student.page), 60_000);
    }
    await keep(main, 'apps-launched');
    // No result came: the badges still read no response.
    for (const { studentId } of walked.students) {
      assert.equal(await main.evaluate(text(`share-badge-${studentId}`)), noResponse);
    }
  });
});
