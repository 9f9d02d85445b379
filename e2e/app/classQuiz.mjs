// A quiz in a running class of a teacher and three students, by clicks and typing only. The teacher opens the quiz
// editor from the header (the shell's log shows the main window protected from capture while it is open), writes a
// true/false, a choice with a picture picked in the real file dialog, a number and a text question with their
// answers, and hands it to everyone. Every student's sheet shows the picture. One student types an answer, is
// killed, starts again with the same HOME, comes back into the class and finds the answer restored. All three hand
// in (one types "007.50" for 7.5); the teacher sees 3/3 and each score, closes the quiz, and the saved results list
// holds it with its file on disk; the editor is closed again. Registered as a step of a shared class, which the
// restarted student rejoins; needs ImageMagick.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { passFirstStart, poll } from './driver.mjs';
import { putBack, restartStudent } from './classCast.mjs';
import { keep, ko, present, studentSignsIn, uncovered, visibleText, waitShowing } from './classWalk.mjs';
import { answerFileDialog } from './desktopWindows.mjs';
import { typeInto } from './signInSteps.mjs';

const quizzesOf = (instance) => join(instance.folder, 'home/.config/com.halvorn.app/quizzes');
const q = (testId) => `[data-testid="${testId}"]`;
const value = (selector) => `document.querySelector(${JSON.stringify(selector)})?.value`;

// Types at the end of a field that may already hold text.
async function typeAfter(page, selector, text) {
  const before = (await page.evaluate(value(selector))) ?? '';
  await page.clickUncovered(selector);
  await page.waitFor(`the caret in ${selector}`, `document.activeElement === document.querySelector(${JSON.stringify(selector)})`, 10_000);
  await page.type(text);
  await page.waitFor(`${selector} filled`, `${value(selector)} === ${JSON.stringify(before + text)}`, 10_000);
}

async function confirmDialog(page, message) {
  await waitShowing(page, `the question "${message}"`, visibleText(message), 10_000);
  await page.click('확인');
}

const logHas = (instance, line) => readFileSync(instance.logPath, 'utf8').includes(line);

// A student back in the class after a restart. A killed instance may lose what its page had not yet written to
// disk, so the way back goes through whatever the restart shows: the first start, the sign-in (with the same name
// and number, hence the same client id), the class selection and the room code, or the class itself.
async function backInClass(page, roomCode) {
  const screen = `(() => {
    if (document.getElementById('pre-app-loading')) return null;
    if (document.querySelector('[data-testid="screen-Landing"]')) return 'landing';
    if (document.querySelector('[data-testid="consent-row-terms_of_service"]')) return 'consent';
    if (document.querySelector('[data-testid="auth-landing"]')) return 'sign-in';
    if (document.querySelector('[data-testid="screen-ClassSelection"]') && !document.querySelector('[data-testid="class-selection-checking"]')) return 'selection';
    return null;
  })()`;
  let where = await poll('a screen after the restart', () => page.evaluate(screen), 90_000);
  if (where === 'consent') {
    await passFirstStart(page);
    where = await poll('a screen after the first start', () => page.evaluate(screen), 60_000);
  }
  if (where === 'sign-in') {
    await studentSignsIn(page, 'quiz-student-again');
    // The class selection takes a student back into a running class of its own accord.
    where = await poll('back in the class or still choosing', () => page.evaluate(`${present('screen-Landing')} ? 'landing' : null`), 30_000)
      .catch(() => 'selection');
  }
  if (where === 'selection') {
    await uncovered(page);
    await page.click(ko['classSelection.student.primaryAction']);
    await waitShowing(page, 'the join screen', present('join-room-code'));
    await typeInto(page, q('join-room-code'), roomCode);
    await page.click(ko['screen.class.join.button.join']);
  }
  await waitShowing(page, 'the student in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'participant'`, 90_000);
}

// One student's answers: "O"/"X", the choice's number, the number and the text.
async function answer(page, { ox, choice, number, text }) {
  await page.clickSelector(`${q('quiz-answer-question-1')} ${q(`quiz-answer-${ox}`)}`);
  await page.clickSelector(`${q('quiz-answer-question-2')} ${q(`quiz-answer-option-${choice}`)}`);
  if (number !== undefined) await typeAfter(page, `${q('quiz-answer-question-3')} ${q('quiz-answer-input')}`, number);
  if (text !== undefined) await typeAfter(page, `${q('quiz-answer-question-4')} ${q('quiz-answer-input')}`, text);
}

async function handIn(page) {
  await page.clickUncovered(q('quiz-submit'));
  await confirmDialog(page, ko['quiz.submitWarning']);
  await waitShowing(page, 'the answers handed in', present('quiz-answer-submitted'), 30_000);
}

/** The quiz's step in the class of three that `cast.walked` holds. */
export const quizSteps = (cast) =>
  test('a teacher writes, deploys and closes a quiz that three students answer, one after a crash', { timeout: 1_200_000 }, async () => {
    const { teacher, students, roomCode } = cast.walked;
    const picture = join(cast.work, 'quiz-picture.png');
    execFileSync('convert', ['-size', '1600x900', 'gradient:red-blue', picture]);

    // The editor opens behind the capture protection of the main window.
    await teacher.page.clickUncovered(q('landing-quiz'));
    await waitShowing(teacher.page, 'the quiz editor', present('quiz-editor'));
    await poll('the main window protected', async () => logHas(teacher.instance, 'capture protection: label=main, enabled=true'), 10_000);
    const page = teacher.page;

    await typeAfter(page, q('quiz-title'), ' 수학');
    // 1: true/false.
    await typeAfter(page, q('quiz-prompt'), '하늘은 파랗다');
    await page.clickSelector(q('quiz-solution-O'));
    // 2: a choice with a picture.
    await page.clickSelector(q('quiz-add-question'));
    await waitShowing(page, 'the second question', `document.querySelector('${q('quiz-question-tab-2')}')?.getAttribute('aria-current') === 'true'`);
    await typeAfter(page, q('quiz-prompt'), '그림의 위쪽 색은?');
    await typeAfter(page, q('quiz-option-1'), '초록');
    await typeAfter(page, q('quiz-option-2'), '빨강');
    await page.clickSelector(q('quiz-correct-2'));
    await answerFileDialog(teacher, q('quiz-attach-image'), picture);
    await waitShowing(page, 'the picture in the editor', `document.querySelector('${q('quiz-editor-image')}')?.src.startsWith('data:image/jpeg;base64,')`);
    // 3: a number.
    await page.clickSelector(q('quiz-add-question'));
    await page.clickSelector(q('quiz-kind-number'));
    await typeAfter(page, q('quiz-prompt'), '7과 2분의 1을 소수로 쓰세요');
    await typeAfter(page, q('quiz-solution'), '7.5');
    // 4: a short text.
    await page.clickSelector(q('quiz-add-question'));
    await page.clickSelector(q('quiz-kind-text'));
    await typeAfter(page, q('quiz-prompt'), '우리나라의 수도는?');
    await typeAfter(page, q('quiz-solution'), '서울');
    await keep(page, 'quiz-teacher-editor');
    assert.equal(await page.evaluate(`document.querySelector('${q('quiz-deploy')}').textContent`), ko['quiz.deployCount'].replace('{count}', '3'));
    await page.clickUncovered(q('quiz-deploy'));
    await waitShowing(page, 'the live view', present('quiz-live-view'), 30_000);
    await poll('the protection released', async () => logHas(teacher.instance, 'capture protection: label=main, enabled=false'), 10_000);

    // Every sheet shows the picture.
    for (const student of students) {
      await waitShowing(student.page, 'the answer sheet', present('quiz-answer-sheet'), 30_000);
      await waitShowing(student.page, 'the question picture', `(() => { const img = document.querySelector('${q('quiz-answer-image')}'); return !!img && img.complete && img.naturalWidth === 960; })()`, 30_000);
    }
    await keep(students[0].page, 'quiz-student-sheet');

    // The first student types an answer and crashes once it is kept on the machine.
    const [first, second, third] = students;
    await answer(first.page, { ox: 'O', choice: 2, text: '서울' });
    const quizId = await first.page.evaluate(`document.querySelector('${q('quiz-answer-sheet')}').dataset.quizId`);
    const draft = join(quizzesOf(first.instance), `draft-${quizId}-${first.studentId.replace(/[^a-zA-Z0-9_-]/g, '_')}.json`);
    await poll('the draft on disk', async () => existsSync(draft) && Object.values(JSON.parse(readFileSync(draft, 'utf8')).answers).includes('서울'), 20_000);
    first.instance.child.kill('SIGKILL');
    await first.instance.exit;
    const again = await restartStudent(cast, 0);
    await putBack(cast, 0, { instance: again, page: await again.page(), studentId: first.studentId });
    await backInClass(first.page, roomCode);
    await waitShowing(first.page, 'the sheet again', present('quiz-answer-sheet'), 60_000);
    await waitShowing(first.page, 'the answer restored', `${value(`${q('quiz-answer-question-4')} ${q('quiz-answer-input')}`)} === '서울'`, 30_000);
    await keep(first.page, 'quiz-student-restored');

    await typeAfter(first.page, `${q('quiz-answer-question-3')} ${q('quiz-answer-input')}`, '7.5');
    await answer(second.page, { ox: 'O', choice: 1, number: '007.50', text: '서울' });
    await answer(third.page, { ox: 'X', choice: 2, number: '3', text: '부산' });
    for (const student of students) await handIn(student.page);

    // The teacher's live view: 3/3 and each score.
    await waitShowing(page, '3/3', `document.querySelector('${q('quiz-submission-count')}')?.textContent.includes('3/3')`, 30_000);
    const percents = await page.evaluate(`Object.fromEntries([...document.querySelectorAll('${q('quiz-chip')}')].map((chip) => [chip.dataset.studentId, chip.dataset.percent]))`);
    assert.deepEqual(percents, { [first.studentId]: '100', [second.studentId]: '75', [third.studentId]: '25' });
    await keep(page, 'quiz-teacher-live');

    await page.clickUncovered(q('quiz-end'));
    await confirmDialog(page, ko['quiz.endConfirm']);
    await waitShowing(page, 'the quiz closed', `document.querySelector('${q('quiz-live-view')}')?.dataset.status === 'closed'`, 60_000);
    await waitShowing(page, 'a new quiz allowed', `document.querySelector('${q('quiz-start-new')}')?.disabled === false`, 30_000);
    const result = join(quizzesOf(teacher.instance), `result-${quizId}.json`);
    assert.ok(existsSync(result), 'the results file is on disk');
    assert.equal(JSON.parse(readFileSync(result, 'utf8')).view.submittedCount, 3);

    await page.clickUncovered(q('quiz-start-new'));
    await waitShowing(page, 'the editor again', present('quiz-editor'));
    await page.clickUncovered(q('quiz-library-toggle'));
    await waitShowing(page, 'the saved result listed', `!!document.querySelector('${q('quiz-library-result')}[data-quiz-id="${quizId}"]')`);
    await keep(page, 'quiz-teacher-results');
    await page.clickUncovered(q('quiz-editor-close'));
    await waitShowing(page, 'the editor closed', `!${present('quiz-editor')}`);
    for (const student of students) {
      if (await student.page.evaluate(present('quiz-answer-close'))) await student.page.clickUncovered(q('quiz-answer-close'));
    }
  });
