// The class tools in a running class of a teacher and three students, under openbox with dunst as the notification
// server. With the teacher's window minimized a student raises a hand: the teacher's page shows the raised-hand toast
// with the name and dunst holds the "hand_raise" notification; the floating bar brings the window back. The teacher
// opens the random picker from the header, switches no-repeat on and draws three times: three different names, three
// history entries, and the draw button disabled. The student list shows the three students as PCs; kicking one from
// its row takes that student out of the stand-in's room and back to class selection. The stand-in's school roster
// holds the three students once. The teacher ticks two students on their tiles and locks both with one press: both
// answer the lock and the third student stays free; one unlock press frees both.
// Presses go by CDP. Needs a session bus, openbox, dunst and xdotool. Registered as steps of a shared class, whose
// walk they start openbox and dunst for: the kick takes the third student out of the class, so these steps come last.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { poll } from './driver.mjs';
import { run, startNotificationServer, windowPage } from './desktopWindows.mjs';
import { keep, ko, present } from './classWalk.mjs';

const NAMES = ['이학생', '이학생2', '이학생3'];
const text = (testId) => `(document.querySelector('[data-testid="${testId}"]')?.textContent ?? null)`;

/** The class tools' steps in the class of three that `cast.walked` holds; the last of a runner's steps. */
export const classToolsSteps = (cast) => describe('the class tools', () => {
  const pages = [];
  let walked;
  let main;
  let openbox;
  let dunst;

  // The window manager and the notification server are there before the instances start, as on a desktop.
  cast.beforeWalk.push(async () => {
    openbox = spawn('openbox', [], { stdio: 'ignore' });
    dunst = await startNotificationServer();
  });
  cast.cleanups.push(async () => {
    dunst?.kill();
    openbox?.kill();
  });

  before(() => {
    walked = cast.walked;
    main = walked.teacher.page;
  });

  after(() => {
    for (const page of pages) page.close();
  });

  test('a raised hand gives the teacher a toast and a system notification', { timeout: 180_000 }, async () => {
    const [, raiser] = walked.students;
    // Every text the toast stack shows is noted as it appears (toasts go after a few seconds).
    await main.evaluate(`(() => {
      window.toastTexts = [];
      new MutationObserver(() => {
        const stack = document.querySelector('[data-testid="toast-stack"]');
        if (stack && stack.innerText) window.toastTexts.push(stack.innerText);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;
    })()`);
    await main.clickSelector('[aria-label="Minimize window"]');
    await main.waitFor('the window minimized', '(async () => await window.__ORVEL__.window.getCurrentWindow().isMinimized())()', 15_000);
    const bar = await windowPage(walked.teacher.instance, pages, 'floatingBar.html');
    await main.waitFor('the floating bar', 'window.floatingBar.getState().isVisible', 15_000);

    await raiser.page.waitFor('the raise button', present('landing-hand'), 15_000);
    await raiser.page.clickSelector('[data-testid="landing-hand"]');
    const raised = ko['handRaise.toast.raised'].replace('{name}', NAMES[1]);
    await main.waitFor('the raised-hand toast', `window.toastTexts.some((t) => t.includes(${JSON.stringify(raised)}))`, 15_000);
    // A shown notification reaches dunst's history once it is closed.
    await poll('the hand_raise notification in dunst', async () => {
      await run('dunstctl', ['close-all']);
      const history = await run('dunstctl', ['history']);
      return history.includes(raised) && history.includes(`"${NAMES[1]}"`);
    }, 20_000);

    await bar.clickSelector('.app');
    await bar.clickSelector('[data-key="restoreApp"]');
    await main.waitFor('the main window back', '(async () => !(await window.__ORVEL__.window.getCurrentWindow().isMinimized()))()', 15_000);
  });

  test('the picker draws three different students with no-repeat, then no more', { timeout: 120_000 }, async () => {
    await main.waitFor('the picker button', present('landing-student-picker'), 15_000);
    await main.clickUncovered('[data-testid="landing-student-picker"]');
    await main.waitFor('the picker', present('student-picker'), 10_000);
    await main.clickSelector('[data-testid="picker-no-repeat"]');
    await main.waitFor('three left', `${text('picker-remaining')} === '(남은 학생수: 3명)'`, 5_000);
    for (const left of [2, 1, 0]) {
      await main.clickUncovered('[data-testid="picker-draw"]');
      await main.waitFor(`${left} left`, `${text('picker-remaining')} === '(남은 학생수: ${left}명)'`, 15_000);
    }
    assert.equal(await main.evaluate(`document.querySelector('[data-testid="picker-draw"]').disabled`), true);
    await main.clickSelector('[data-testid="picker-history-toggle"]');
    await main.waitFor('the history', present('picker-history'), 5_000);
    await main.waitFor('three history entries', `document.querySelectorAll('[data-testid="picker-history-entry"]').length === 3`, 10_000);
    const drawn = await main.evaluate(
      `[...document.querySelectorAll('[data-testid="picker-history-entry"] strong')].map((el) => el.textContent)`,
    );
    assert.equal(drawn.length, 3);
    assert.deepEqual([...drawn].sort(), [...NAMES].sort());
    assert.equal(await main.evaluate(text('picker-history-toggle')), '추첨 기록 (3회)');
    await keep(main, 'class-tools-picker');
    await main.clickSelector('[data-testid="picker-close"]');
    await main.waitFor('the picker closed', `!${present('student-picker')}`, 5_000);
  });

  test('two students ticked on their tiles are locked and unlocked at once', { timeout: 120_000 }, async () => {
    const [first, second, third] = walked.students.map((s) => s.studentId);
    const lockOf = (id) => `(document.querySelector('[data-testid="tile-lock-${id}"]')?.dataset.applied ?? null)`;
    for (const id of [first, second]) {
      await main.waitFor(`the tick of ${id}`, present(`tile-select-${id}`), 30_000);
      await main.clickUncovered(`[data-testid="tile-select-${id}"]`);
    }
    await main.waitFor('two ticked', `document.querySelector('[data-testid="landing-selection-bar"]')?.dataset.count === '2'`, 10_000);
    await main.clickUncovered('[data-testid="landing-selection-lock"]');
    // Every student instance here shares one X display, and only one of them can hold its input at a time: a student
    // whose blocker is refused answers "error". Either way the lock reached it and it answered for it.
    const answered = (id) => `['applied', 'error'].includes(${lockOf(id)})`;
    await main.waitFor('both students answered the lock', `${answered(first)} && ${answered(second)}`, 30_000).catch(async (error) => {
      const tiles = await main.evaluate(`[${lockOf(first)}, ${lockOf(second)}]`);
      throw new Error(`${error.message}; tiles ${JSON.stringify(tiles)}`);
    });
    assert.ok((await main.evaluate(`[${lockOf(first)}, ${lockOf(second)}]`)).includes('applied'), 'a lock applied');
    assert.equal(await main.evaluate(lockOf(third)), null, 'the third student is not locked');
    await keep(main, 'class-tools-two-locked');
    await main.clickUncovered('[data-testid="landing-selection-unlock"]');
    await main.waitFor('both unlocked', `${lockOf(first)} === null && ${lockOf(second)} === null`, 30_000);
    await main.clickUncovered('[data-testid="landing-selection-clear"]');
    await main.waitFor('the selection bar gone', `!${present('landing-selection-bar')}`, 10_000);
  });

  test('the student list shows the PCs and kicks a student out of the room', { timeout: 120_000 }, async () => {
    const { standin, roomCode, students } = walked;
    await main.clickUncovered('[data-testid="landing-student-list"]');
    const battery = `[...document.querySelectorAll('[data-testid="student-list-battery"]')].map((el) => el.textContent)`;
    await main.waitFor('three PCs', `JSON.stringify(${battery}) === '["PC","PC","PC"]'`, 15_000);
    await keep(main, 'class-tools-student-list');
    const kicked = students[2].studentId;
    await main.clickUncovered(`[data-testid="student-list-row"][data-client-id="${kicked}"] [data-testid="student-list-kick"]`);
    await poll('the kick relayed to the student', () => standin.control.relayedKicks().some((k) => k.to === kicked), 15_000);
    await poll('the student out of the room', () => !standin.control.roomSnapshot(roomCode).members.includes(kicked), 15_000);
    await students[2].page.waitFor('the kicked student at class selection', `!!document.querySelector('[data-testid="screen-ClassSelection"]')`, 60_000);
    await main.waitFor('two rows', `document.querySelectorAll('[data-testid="student-list-row"]').length === 2`, 15_000);
  });

  test("the school's roster holds the joined students once", { timeout: 60_000 }, async () => {
    const { standin } = walked;
    const rows = await poll('three roster entries', () => {
      const all = standin.control.rosterStudents();
      return all.length >= 3 ? all : undefined;
    }, 20_000);
    assert.deepEqual(
      rows.map((r) => [r.name, r.current_grade, r.current_class, r.current_number, r.school_code]).sort(),
      NAMES.map((name, i) => [name, '5', '1', 7 + i, '7011001']).sort(),
    );
  });
});
