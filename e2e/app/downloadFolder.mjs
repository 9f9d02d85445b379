// The download folder as a teacher changes it: in the settings opened from class selection the teacher picks another
// folder through the real folder dialog; in the class that follows a student hands in a file through the teacher's
// collection, and the file lands below the chosen folder, byte-identical, and nowhere below the old one.
// Runs in a network namespace of its own (see its CTest entry) under a virtual display; needs TOVANTA_EXE and
// TOVANTA_E2E_WORK. Registered as a step of a shared class of one student whose pages allow host candidates: the
// folder changes before the room opens, and the collection is closed when the step ends.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';
import { closeSharePanel } from './classCast.mjs';
import { keep, present, waitShowing } from './classWalk.mjs';
import { answerFileDialog } from './desktopWindows.mjs';
import { receivedFiles, sha256 } from './receivedFiles.mjs';
import { typeInto } from './signInSteps.mjs';

const text = (testId) => `document.querySelector('[data-testid="${testId}"]')?.textContent`;

// At class selection: the settings, the folder dialog answered with `folder`, and back.
async function changeDownloadFolder(teacher, folder) {
  const { page } = teacher;
  await page.clickSelector('[data-testid="class-selection-settings"]');
  await waitShowing(page, 'the general settings', present('settings-download-change'), 30_000);
  await waitShowing(page, 'the current folder', `!!${text('settings-download-folder')}`);
  const before = await page.evaluate(text('settings-download-folder'));
  await answerFileDialog(teacher, '[data-testid="settings-download-change"]', folder);
  await waitShowing(page, 'the chosen folder', `${text('settings-download-folder')}?.startsWith(${JSON.stringify(folder)})`);
  await keep(page, 'download-folder-teacher-settings');
  await page.clickSelector('[data-testid="settings-back"]');
  return before;
}

/** The download folder's step in the class of one student that `cast.walked` holds. */
export function downloadFolderSteps(cast) {
  const { work } = cast;
  const chosen = join(work, 'chosen-downloads');
  let before = null;
  cast.beforeWalk.push(() => {
    rmSync(chosen, { recursive: true, force: true }); // files of an earlier run
    mkdirSync(chosen, { recursive: true });
  });
  cast.beforeRoom.push(async (side) => {
    before = await changeDownloadFolder(side, chosen);
  });
  test('a file received after the teacher changed the download folder lands in the chosen folder', { timeout: 900_000 }, async () => {
  {
    const { teacher, student } = cast.walked;
    assert.ok(before && !before.startsWith(chosen), `the folder before the change (${before}) is not the chosen one`);

    // A collection of any file; the student's window opens by itself and the student hands in one file.
    await teacher.page.clickUncovered('[data-testid="landing-share-panel"]');
    await waitShowing(teacher.page, 'the share panel', present('share-panel'));
    // The class-start toast lies over the tabs for its few seconds, as it does for a person.
    await teacher.page.clickUncovered('[data-testid="share-tab-collectFile"]');
    await waitShowing(teacher.page, 'the collect form', present('collect-title'));
    await typeInto(teacher.page, '[data-testid="collect-title"]', '과제 제출');
    await teacher.page.clickSelector('[data-testid="collect-start"]');
    await waitShowing(teacher.page, 'the tally', `${text('collect-counts')}?.startsWith('제출 0/1')`);

    await waitShowing(student.page, 'the submission window', present('collect-submit-pick'), 60_000);
    const path = join(work, 'homework.pdf');
    const bytes = Buffer.concat([Buffer.from('%PDF-1.4\n'), randomBytes(64 * 1024)]);
    writeFileSync(path, bytes);
    await answerFileDialog(student, '[data-testid="collect-submit-pick"]', path);
    await waitShowing(student.page, 'the picked file', `${text('collect-submit-pick')}?.startsWith('homework.pdf')`);
    await student.page.clickSelector('[data-testid="collect-submit-send"]');
    await waitShowing(teacher.page, 'one submitted', `${text('collect-counts')}?.startsWith('제출 1/1')`, 120_000);
    await keep(teacher.page, 'download-folder-teacher-tally');

    const landed = receivedFiles(chosen).filter((file) => basename(file).startsWith('homework'));
    assert.equal(landed.length, 1, `one homework file below ${chosen}`);
    assert.equal(sha256(readFileSync(landed[0])), sha256(bytes), 'the saved file is the student’s');
    const teacherHome = teacher.instance.folder;
    const elsewhere = existsSync(teacherHome) ? receivedFiles(teacherHome).filter((file) => basename(file).startsWith('homework')) : [];
    assert.deepEqual(elsewhere, [], 'nothing lands in the old download folder');
    // The collection closed: the student's submission window goes, and the teacher's panel closes.
    await teacher.page.clickSelector('[data-testid="collect-close"]');
    await waitShowing(student.page, 'the submission window gone', `!${present('collect-submit')}`, 60_000);
    await closeSharePanel(teacher.page);
  }
  });
}
