// File collection with a class of three, driven only by clicks and typing: the teacher opens a collection of PDFs,
// at most two each, opening by itself; every student's submission window opens on its own, each picks a PDF in the
// real file dialog and submits it; the teacher's tally reaches "제출 3/3" and every saved file is the one its student
// chose. A ".txt" picked by a student is refused with the text naming PDF. Then the teacher closes the collection
// while a student uploads a large file: that student is told the collection closed, the teacher's row reads
// "수집 종료로 제출 취소".
// Registered as a step of a shared class whose instances have the loopback WebRTC switches; it ends with the share
// panel closed.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';
import { keep, present, waitShowing } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { answerFileDialog } from './desktopWindows.mjs';
import { typeInto } from './signInSteps.mjs';
import { closeSharePanel } from './classCast.mjs';

const MiB = 1024 * 1024;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const pdf = (size) => Buffer.concat([Buffer.from('%PDF-1.4\n'), randomBytes(size)]);

// Files received under a home, in its dated received folders, whose names start like `name`.
function receivedCopies(folder, name) {
  const home = existsSync(join(folder, 'home')) ? join(folder, 'home') : folder;
  const stem = name.replace(/\.[^.]+$/, '');
  return readdirSync(home, { recursive: true })
    .map((entry) => join(home, entry))
    .filter((path) => /Tovanta\/\d{4}-\d{2}-\d{2}\//.test(path) && basename(path).startsWith(stem) && statSync(path).isFile());
}

// The student's pick button: it opens the real file dialog.
const PICK = '[data-testid="collect-submit-pick"]';
const text = (testId) => `document.querySelector('[data-testid="${testId}"]')?.textContent`;
// A toast with this text shown since `before` (ids already seen).
const toastSince = (before, message) =>
  `(window.__tovantaE2E?.toastStore.getToasts() ?? []).some((toast) => !${JSON.stringify(before)}.includes(toast.id) && toast.message === ${JSON.stringify(message)})`;
const toastIds = (page) => page.evaluate('(window.__tovantaE2E?.toastStore.getToasts() ?? []).map((toast) => toast.id)');

/** The collection's step in the class of three that `cast.walked` holds. */
export const collectFilesSteps = (cast) =>
  test('a teacher collects a PDF from each of three students and closes the collection during an upload', { timeout: 1_200_000 }, async () => {
    const { work } = cast;
    const { teacher, students } = cast.walked;

    // The collect tab: a title, PDF only, at most two, opening by itself (the default).
    await teacher.page.clickUncovered('[data-testid="landing-share-panel"]');
    await waitShowing(teacher.page, 'the share panel', present('share-panel'));
    await teacher.page.clickUncovered('[data-testid="share-tab-collectFile"]');
    await waitShowing(teacher.page, 'the collect form', present('collect-title'));
    await waitShowing(teacher.page, 'every student chosen', `${text('share-summary')} === '전체'`);
    await typeInto(teacher.page, '[data-testid="collect-title"]', '수업 활동지 제출');
    await teacher.page.clickSelector('[data-testid="collect-type-pdf"]');
    await teacher.page.clickSelector('[data-testid="collect-max-up"]');
    await waitShowing(teacher.page, 'PDF and two', `document.querySelector('[data-testid="collect-type-pdf"]')?.getAttribute('aria-pressed') === 'true' && ${text('collect-max')} === '2'`);
    assert.equal(await teacher.page.evaluate(`document.querySelector('[data-testid="collect-auto-open"]').checked`), true);
    await teacher.page.clickSelector('[data-testid="collect-start"]');
    await waitShowing(teacher.page, 'the tally', `${text('collect-counts')} === '제출 0/3 · 업로드 중 0 · 실패 0'`);

    // Each window opens by itself; each student submits its own PDF through the real dialog.
    const chosen = [];
    for (const [index, student] of students.entries()) {
      await waitShowing(student.page, 'the submission window', `${text('collect-submit-count')} === '제출 횟수 0/2'`, 30_000);
      if (index === 0) await keep(student.page, 'collect-student-window');
      const path = join(work, `worksheet-${index + 1}.pdf`);
      const bytes = pdf(256 * 1024 + index);
      writeFileSync(path, bytes);
      chosen.push({ name: basename(path), digest: sha256(bytes) });
      await answerFileDialog(student, PICK, path);
      await waitShowing(student.page, 'the picked file', `${text('collect-submit-pick')}?.startsWith(${JSON.stringify(basename(path))})`);
      await student.page.clickSelector('[data-testid="collect-submit-send"]');
    }
    // A submission whose file channel to the teacher did not open in time fails with a notice and leaves the file
    // picked; the student presses "파일 제출" again, as a person does.
    for (const student of students) {
      let pressedAt = Date.now();
      await poll('the submission done', async () => {
        if (await student.page.evaluate(`${text('collect-submit-count')} === '제출 횟수 1/2'`)) return true;
        const idle = await student.page.evaluate(`!${present('collect-submit-progress')} && document.querySelector('[data-testid="collect-submit-send"]')?.disabled === false`);
        if (idle && Date.now() - pressedAt >= 5_000) {
          pressedAt = Date.now();
          await student.page.clickSelector('[data-testid="collect-submit-send"]');
        }
        return false;
      }, 120_000);
    }
    await waitShowing(teacher.page, 'three submitted', `${text('collect-counts')} === '제출 3/3 · 업로드 중 0 · 실패 0'`, 120_000);
    await keep(teacher.page, 'collect-teacher-tally');
    const teacherHome = teacher.instance.folder;
    for (const { name, digest } of chosen) {
      const copies = receivedCopies(teacherHome, name);
      assert.equal(copies.length, 1, `the teacher holds one ${name}`);
      assert.equal(sha256(readFileSync(copies[0])), digest, `the teacher's ${name} is the student's file`);
    }

    // A ".txt" is refused with the text naming PDF.
    const [first, , third] = students;
    const notes = join(work, 'notes.txt');
    writeFileSync(notes, 'not a pdf\n');
    let before = await toastIds(first.page);
    await answerFileDialog(first, PICK, notes);
    await waitShowing(first.page, 'the type refused', toastSince(before, '허용되지 않는 파일 형식입니다. 제출 가능 형식: PDF'));
    assert.ok(!(await first.page.evaluate(`${text('collect-submit-pick')}?.startsWith('notes.txt')`)), 'the .txt is not taken');

    // A large upload closed under the student: told on its side, failed on the teacher's.
    const large = join(work, 'portfolio.pdf');
    writeFileSync(large, pdf(120 * MiB));
    await answerFileDialog(third, PICK, large);
    await waitShowing(third.page, 'the large file picked', `${text('collect-submit-pick')}?.startsWith('portfolio.pdf')`);
    before = await toastIds(third.page);
    await third.page.clickSelector('[data-testid="collect-submit-send"]');
    await waitShowing(teacher.page, 'the third student uploading', `document.querySelector('[data-testid="collect-row-${third.studentId}"]')?.dataset.status === 'uploading'`, 60_000);
    // Above 15 % the bar is past preparing and waiting for the teacher: the file is on its way.
    await waitShowing(third.page, 'the upload under way', `Number(document.querySelector('[data-testid="collect-submit-progress"]')?.dataset.percent ?? 0) > 15`, 240_000);
    await teacher.page.clickSelector('[data-testid="collect-close"]');
    await waitShowing(teacher.page, 'the row cancelled by the close', `${text(`collect-row-${third.studentId}`)}?.includes('수집 종료로 제출 취소')`);
    await waitShowing(third.page, 'the close told', toastSince(before, '파일 수집이 종료되어 제출이 취소되었습니다.'), 60_000);
    await waitShowing(third.page, 'the window gone', `!${present('collect-submit')}`);
    await keep(teacher.page, 'collect-teacher-closed');
    assert.equal(receivedCopies(teacherHome, 'portfolio.pdf').length, 0, 'no part of the cancelled upload is kept');
    await closeSharePanel(teacher.page);
  });
