// The teacher's share panel with a class of three, driven only by clicks and typing: the panel opens from the header,
// the file tab takes a 64 MiB file from the real file dialog and sends it to everyone; the bar reaches 100, every
// badge reads "✓", every student's card showed a rising bar and then "completed", and every copy is the source.
// Then a second file with one student killed halfway: the others complete, its badge reads "!"; started again with
// its HOME it rejoins the class through its screens, the failed-only button chooses it alone, and the resend arrives
// byte-identical and is listed once in its received-files window.
// Registered as a step of a shared class whose instances have the loopback WebRTC switches; the returning student
// takes the killed one's place in the class, and the panel and its received-files window are closed at the end.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';
import { allowHostCandidates } from './classRoomHooks.mjs';
import { closeSharePanel, putBack, restartStudent } from './classCast.mjs';
import { classSelection, keep, ko, present, studentSignsIn, uncovered, waitShowing } from './classWalk.mjs';
import { answerFileDialog } from './desktopWindows.mjs';
import { poll } from './driver.mjs';
import { typeInto } from './signInSteps.mjs';
import { receivedFiles, sha256 } from './receivedFiles.mjs';
import { call } from './roomByHooks.mjs';

const MiB = 1024 * 1024;

// Copies of a file name below a student's home, in its dated received folders.
const receivedCopies = (folder, name) =>
  receivedFiles(folder).filter((path) => basename(path).startsWith(name.replace(/\.bin$/, '')));

const dataset = (testId) => `document.querySelector('[data-testid="${testId}"]')?.dataset`;
const percentOf = async (page) => Number((await page.evaluate(`${dataset('share-file-progress')}?.percent ?? '-1'`)));
const badges = (page, ids) => page.evaluate(`${JSON.stringify(ids)}.map((id) => document.querySelector('[data-testid="share-badge-' + id + '"]')?.textContent ?? null)`);

// What a student's receive card shows, sampled until stopped: the phases and percentages seen.
function watchCard(page) {
  const seen = [];
  let running = true;
  const done = (async () => {
    while (running) {
      const card = await page.evaluate(`(() => {
        const el = document.querySelector('[data-testid="receive-card"]');
        return el ? { phase: el.dataset.phase, percent: Number(el.dataset.percent), title: el.querySelector('[data-testid="receive-card-title"]')?.textContent } : null;
      })()`).catch(() => null);
      if (card) seen.push(card);
      await new Promise((resolve) => setImmediate(resolve));
    }
  })();
  return { seen, stop: async () => { running = false; await done; } };
}

function assertRisingThenCompleted(seen, who) {
  const receiving = seen.filter((c) => c.phase === 'receiving').map((c) => c.percent);
  assert.ok(new Set(receiving).size >= 2, `${who}'s card showed no rising bar: ${JSON.stringify(receiving.slice(0, 20))}`);
  assert.deepEqual(receiving, [...receiving].sort((a, b) => a - b), `${who}'s bar only rises`);
  assert.ok(seen.some((c) => c.phase === 'completed' && c.title === ko['fileTransfer.notification.completed']), `${who}'s card read completed`);
}

// The teacher's pick, answered in the real file dialog, names the file.
async function pickInDialog(teacher, path) {
  await answerFileDialog(teacher, '[data-testid="share-file-pick"]', path);
  await waitShowing(teacher.page, 'the picked file named', `document.querySelector('[data-testid="share-file-name"]')?.textContent.includes(${JSON.stringify(basename(path))})`);
}

/** The share panel's file step in the class of three that `cast.walked` holds. */
export const sharePanelSteps = (cast) =>
  test('the share panel sends a file to a class, shows who has it, and resends to the one that failed', { timeout: 1_200_000 }, async () => {
    const { work } = cast;
    const { teacher, students, standin, roomCode } = cast.walked;
    const ids = students.map((s) => s.studentId);

    const first = join(work, 'lesson.bin');
    const firstBytes = randomBytes(64 * MiB);
    writeFileSync(first, firstBytes);

    // The panel from the header; every student chosen; the file tab.
    await teacher.page.clickUncovered('[data-testid="landing-share-panel"]');
    await waitShowing(teacher.page, 'the share panel', present('share-panel'));
    await teacher.page.clickUncovered('[data-testid="share-tab-file"]');
    await waitShowing(teacher.page, 'the file tab', present('share-file-tab'));
    await waitShowing(teacher.page, 'every student chosen', `document.querySelector('[data-testid="share-summary"]')?.textContent === '전체'`);
    await pickInDialog(teacher, first);

    const cards = students.map((s) => watchCard(s.page));
    await teacher.page.clickSelector('[data-testid="share-file-send"]');
    const percents = [];
    await poll('the bar at 100 and three ticks', async () => {
      percents.push(await percentOf(teacher.page));
      return (await badges(teacher.page, ids)).every((b) => b === '✓') && percents.at(-1) === 100;
    }, 600_000).catch(async (error) => {
      throw new Error(`${error.message}: the bar at ${percents.at(-1)}, badges ${JSON.stringify(await badges(teacher.page, ids))}`);
    });
    const shown = percents.filter((p) => p >= 0);
    assert.deepEqual(shown, [...shown].sort((a, b) => a - b), 'the bar only rises');
    await keep(teacher.page, 'panel-teacher-all-sent');
    // Each card read completed; it leaves 10 s later, which on a busy machine can be before the teacher's last tick.
    for (const [index, card] of cards.entries()) {
      await poll(`student ${index + 1}'s card completed`, () => card.seen.some((c) => c.phase === 'completed'), 60_000);
      await keep(students[index].page, `panel-student-${index + 1}-card`);
    }
    for (const card of cards) await card.stop();
    for (const [index, card] of cards.entries()) assertRisingThenCompleted(card.seen, `student ${index + 1}`);
    const digest = sha256(firstBytes);
    for (const index of [0, 1, 2]) {
      const copies = receivedCopies(students[index].instance.folder, 'lesson.bin');
      assert.equal(copies.length, 1, `student ${index + 1} holds one copy`);
      assert.equal(sha256(readFileSync(copies[0])), digest, `student ${index + 1}'s copy is the source`);
    }

    // A second file; the third student is killed halfway.
    const second = join(work, 'worksheet.bin');
    const secondBytes = randomBytes(64 * MiB);
    writeFileSync(second, secondBytes);
    await pickInDialog(teacher, second);
    await teacher.page.clickUncovered('[data-testid="share-file-send"]');
    const victim = students[2];
    await poll('half of the second file sent', async () =>
      (await teacher.page.evaluate(`${dataset('share-file-progress')}?.stage`)) === 'transmitting' && (await percentOf(teacher.page)) >= 50, 300_000);
    victim.instance.child.kill('SIGKILL');
    await victim.instance.exit;
    await waitShowing(teacher.page, 'two ticks and a failure', `${JSON.stringify(ids)}.map((id) => document.querySelector('[data-testid="share-badge-' + id + '"]')?.textContent).join(',') === '✓,✓,!'`, 600_000);
    await keep(teacher.page, 'panel-teacher-one-failed');
    const secondDigest = sha256(secondBytes);
    for (const index of [0, 1]) {
      const copies = receivedCopies(students[index].instance.folder, 'worksheet.bin');
      assert.equal(copies.length, 1, `student ${index + 1} holds one copy of the second file`);
      assert.equal(sha256(readFileSync(copies[0])), secondDigest, `student ${index + 1}'s second copy is the source`);
    }

    // The killed student again, with its HOME, back in the class through its screens.
    const folder = victim.instance.folder;
    const again = await restartStudent(cast, 2);
    const page = await again.page();
    await page.waitFor('the landing or the class selection', `${present('auth-landing')} || ${present('screen-ClassSelection')}`, 60_000);
    if (await page.evaluate(present('auth-landing'))) await studentSignsIn(page, 'panel-student-3-again', ko, '9', '이학생3');
    else await classSelection(page, 'student');
    // A student whose class still runs goes back into it after signing in; otherwise it joins by the code.
    const inClass = `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'participant'`;
    const back = await page.waitFor('the class again', inClass, 15_000).then(() => true, () => false);
    if (!back) {
      await page.click(ko['classSelection.student.primaryAction']);
      await waitShowing(page, 'the join screen', present('join-room-code'));
      await uncovered(page);
      await typeInto(page, '[data-testid="join-room-code"]', roomCode);
      await page.click(ko['screen.class.join.button.join']);
    }
    await waitShowing(page, 'the student back in class', inClass, 60_000);
    await uncovered(page);
    await call(page, allowHostCandidates);
    await poll('the student in the room again', async () => standin.control.roomSnapshot(roomCode).members.includes(victim.studentId), 60_000);

    // The failed-only button chooses it alone; the resend reaches it.
    await waitShowing(teacher.page, 'the student listed in the panel', `!!document.querySelector('[data-testid="share-student-${victim.studentId}"]')`);
    await teacher.page.clickUncovered('[data-testid="share-failed-only"]');
    await waitShowing(teacher.page, 'only the failed student chosen', `document.querySelector('[data-testid="share-summary"]')?.textContent === '실패만'`);
    const chosen = await teacher.page.evaluate(`[...document.querySelectorAll('[data-testid^="share-student-"]')].filter((box) => box.checked).map((box) => box.dataset.testid.slice('share-student-'.length))`);
    assert.deepEqual(chosen, [victim.studentId]);
    const returnedCard = watchCard(page);
    await teacher.page.clickUncovered('[data-testid="share-file-send"]');
    await waitShowing(teacher.page, 'the resend arrived', `document.querySelector('[data-testid="share-badge-${victim.studentId}"]')?.textContent === '✓' && ${dataset('share-file-progress')}?.percent === '100'`, 600_000);
    const copies = receivedCopies(folder, 'worksheet.bin');
    assert.equal(copies.length, 1, 'the returning student holds one whole copy of the second file');
    assert.equal(sha256(readFileSync(copies[0])), secondDigest, 'its copy is the source');
    await poll('the returning student\'s card completed', () => returnedCard.seen.some((c) => c.phase === 'completed'), 60_000);
    await returnedCard.stop();
    // The card's own button while it shows, else the header's received-files button.
    if (await page.evaluate(`${dataset('receive-card')}?.phase === 'completed'`).catch(() => false))
      await page.clickSelector('[data-testid="receive-card-view-all"]');
    else await page.clickSelector('[data-testid="landing-received-files"]');
    const names = `[...document.querySelectorAll('[data-testid="received-files"] [data-testid="received-file-name"]')].map((el) => el.textContent)`;
    await waitShowing(page, 'the received file listed', `${names}.includes('worksheet.bin')`);
    const listed = await page.evaluate(names);
    assert.equal(listed.filter((name) => name === 'worksheet.bin').length, 1, `the received-files window lists the file once: ${JSON.stringify(listed)}`);
    await keep(page, 'panel-student-3-received');
    await putBack(cast, 2, { instance: again, page, studentId: victim.studentId });
    await page.clickSelector('[data-testid="received-files-close"]');
    await waitShowing(page, 'the received-files window closed', `!${present('received-files')}`);
    await closeSharePanel(teacher.page);
  });
