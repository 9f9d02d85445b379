// A whole class walked through as two people would, against the classroom stand-in in this process: two instances
// with their own HOME pass consent and theme; the teacher signs in with the demo account and opens a room from the
// class selection; the student signs in through the school search, goes from the class selection to the join screen,
// types the room code and waits; the teacher sees one participant and starts the class; both reach the in-class
// screen. At 1280 wide both read whole Korean words, controls named in Korean and in the interface's font. The student
// opens the in-app browser and minimizes it: its chip leaves the room code free. The teacher's poll and file collection
// each come in front of the student's open browser; the student puts the poll away (its return button stays only
// while the poll is open) and picks a file with a Korean name in the real file dialog, which speaks Korean. The
// teacher locks the student from its tile, which shows the lock alone. The teacher quits through the title bar with
// the expel box on (the removed student is back on the class selection), then the student without it; the stand-in
// heard the leave and one removal, and holds neither client afterwards. Every screen passed is kept as a screenshot
// under TOVANTA_E2E_WORK/artefacts and checked non-blank. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display, a session
// bus and xdotool.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { poll } from './driver.mjs';
import { clickElement, typeInto } from './signInSteps.mjs';
import { keep, ko, present, quitThroughTitleBar, visibleText, waitShowing, walkIntoClass } from './classWalk.mjs';
import { brokenWords, controlsInOtherFonts, covers, unnamedControls } from './classLooks.mjs';
import { answerFileDialog } from './desktopWindows.mjs';
import { chooseFromTileMenu, lockOf } from './tileMenu.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const quit = (who, side, expelBox) =>
  quitThroughTitleBar(side.page, side.instance, { who: `the ${who}`, keepAs: `class-${who}-quit-dialog`, expelBox });

const pollView = (status) => `document.querySelector('[data-testid="poll-view"]')?.dataset.status === '${status}'`;
const browserAside = `${present('browser-chip')} && !${present('browser-layer')}`;

test('a whole class: sign-in, room, join, start, the in-class screens, and both quit', { timeout: 420_000 }, async () => {
  const { teacher, student, standin, roomCode, hostId, studentId } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'class-teacher', student: 'class-student' },
  });
  await waitShowing(student.page, 'the waiting share text', `document.querySelector('[data-testid="landing-waiting-teacher-share"]')?.textContent === ${JSON.stringify(ko['screen.share.waitingForTeacherShare'])}`);
  await keep(teacher.page, 'class-teacher-landing');
  await keep(student.page, 'class-student-landing');

  // What both read at 1280 wide: whole Korean words, every control named in Korean, the interface's font.
  for (const [who, side] of [['teacher', teacher], ['student', student]]) {
    assert.deepEqual(await brokenWords(side.page, '[data-testid="landing-header"]'), [], `the ${who}'s header breaks words`);
    assert.deepEqual(await unnamedControls(side.page, '[data-testid="screen-Landing"]'), [], `the ${who}'s unnamed controls`);
    assert.deepEqual(await controlsInOtherFonts(side.page), [], `the ${who}'s controls in another font`);
  }

  // The student's in-app browser, its controls named; minimized, its chip leaves the room code free.
  await student.page.clickUncovered('[data-testid="landing-browser"]');
  await waitShowing(student.page, 'the browser', present('browser-layer'));
  assert.deepEqual(await unnamedControls(student.page, '[data-testid="browser-layer"]'), [], "the browser's unnamed controls");
  await keep(student.page, 'class-student-browser');
  await student.page.clickSelector('[data-testid="browser-minimize"]');
  await waitShowing(student.page, 'the browser chip', present('browser-chip'));
  assert.equal(await covers(student.page, 'browser-chip', 'landing-room-code'), false, 'the chip covers the room code');
  await keep(student.page, 'class-student-browser-chip');

  // A poll comes in front of the student's open browser; put away, it leaves a way back only while it is open.
  await student.page.clickSelector('[data-testid="browser-chip"]');
  await waitShowing(student.page, 'the browser again', present('browser-layer'));
  await teacher.page.clickUncovered('[data-testid="landing-poll"]');
  await waitShowing(teacher.page, 'the poll creator', present('poll-creator'));
  await typeInto(teacher.page, '[data-testid="poll-title"]', '점심 메뉴');
  for (const [index, option] of ['김밥', '라면', '비빔밥'].entries()) {
    await typeInto(teacher.page, `[data-testid="poll-option-title-${index}"]`, option);
  }
  await teacher.page.clickSelector('[data-testid="poll-start"]');
  await waitShowing(teacher.page, 'the open poll', pollView('open'));
  await waitShowing(student.page, 'the poll in front of the browser', `${pollView('open')} && ${browserAside}`);
  await keep(student.page, 'class-student-poll');
  await student.page.clickSelector('[data-testid="poll-view-close"]');
  await waitShowing(student.page, "the poll's return button", present('poll-return'));
  await teacher.page.clickSelector('[data-testid="poll-teacher-button"]');
  await waitShowing(teacher.page, 'the closed poll', pollView('closed'));
  await waitShowing(student.page, "the return button gone with the poll", `!${present('poll-return')}`);
  await keep(student.page, 'class-student-poll-closed');
  await teacher.page.clickSelector('[data-testid="poll-view-close"]');

  // A file collection's submission window comes in front of the browser too; the real file dialog speaks Korean and
  // takes a Korean file name typed into it.
  await student.page.clickSelector('[data-testid="browser-chip"]');
  await waitShowing(student.page, 'the browser again', present('browser-layer'));
  await teacher.page.clickUncovered('[data-testid="landing-share-panel"]');
  await waitShowing(teacher.page, 'the share panel', present('share-panel'));
  await teacher.page.clickUncovered('[data-testid="share-tab-collectFile"]');
  await waitShowing(teacher.page, 'the collect form', `document.querySelector('[data-testid="collect-start"]')?.disabled === false`);
  await teacher.page.clickSelector('[data-testid="collect-start"]');
  await waitShowing(student.page, 'the submission window in front of the browser', `${present('collect-submit')} && ${browserAside}`);
  await keep(student.page, 'class-student-submission');
  const worksheet = join(work, '활동지.txt');
  writeFileSync(worksheet, '이름: 이학생\n');
  const dialogTitle = await answerFileDialog(student, '[data-testid="collect-submit-pick"]', worksheet);
  assert.match(dialogTitle, /[\uAC00-\uD7A3]/, `the file dialog's title is not Korean: ${dialogTitle}`);
  await waitShowing(student.page, 'the Korean name chosen',
    `document.querySelector('[data-testid="collect-submit-pick"]')?.textContent.startsWith('활동지.txt')`);
  await keep(student.page, 'class-student-submission-picked');
  await student.page.clickSelector('[data-testid="collect-submit-cancel"]');
  await teacher.page.clickSelector('[data-testid="collect-close"]');
  await teacher.page.clickSelector('[data-testid="share-close"]');
  await waitShowing(teacher.page, 'the share panel closed', `!${present('share-panel')}`);

  // Locked from its tile, the student's tile shows the lock alone.
  await chooseFromTileMenu(teacher.page, studentId, 'lockScreen');
  await poll('the student locked', async () => {
    const lock = await lockOf(student.page);
    return lock.blocked && lock.lockScreen;
  }, 30_000);
  await waitShowing(teacher.page, 'the lock on the tile', present(`tile-lock-${studentId}`));
  assert.equal(await teacher.page.evaluate(`document.querySelector('[data-testid="tile-lock-${studentId}"]').textContent`), '🔒');
  await keep(teacher.page, 'class-teacher-locked-tile');
  await chooseFromTileMenu(teacher.page, studentId, 'lockScreen');
  await poll('the student unlocked', async () => !(await lockOf(student.page)).lockScreen, 30_000);

  // The teacher quits with the expel box on: the leave and one removal of the student. The removal's notice is
  // watched for from before the quit: it may come and go while a loaded machine is still ending the teacher's process.
  const leavesBefore = standin.stats.messages('LEAVE_ROOM');
  const noticeShown = waitShowing(student.page, 'the class-ended notice', visibleText(ko['screen.class.waiting.notification.classEndedByTeacherLeave']), 120_000);
  noticeShown.catch(() => undefined);
  await quit('teacher', teacher, true);
  assert.ok(standin.stats.messages('LEAVE_ROOM') > leavesBefore, 'the stand-in got no LEAVE_ROOM');
  const kicks = standin.control.relayedKicks();
  assert.equal(kicks.length, 1, JSON.stringify(kicks));
  assert.deepEqual([kicks[0].to, kicks[0].reason, kicks[0].kickedBy], [studentId, 'class_ended', hostId]);

  // The removal takes the student to the class selection with the notice that the teacher ended the class; the
  // student quits the same way, without the box.
  await noticeShown;
  await waitShowing(student.page, 'the student class selection', `document.querySelector('[data-testid="screen-ClassSelection"]')?.dataset.role === 'student'`);
  await keep(student.page, 'class-student-class-ended');
  // The in-class screen may also have told of the teacher's leave in a dialog of its own before the removal took the
  // student away; it is answered as a person would before quitting.
  const endedDialogButton = `[...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent.trim() === ${JSON.stringify(ko['common.confirm'])})`;
  if (await student.page.evaluate(`!!(${endedDialogButton})`)) {
    await clickElement(student.page, 'the class-ended dialog', endedDialogButton);
    await waitShowing(student.page, 'the dialog gone', `!document.querySelector('[role="alertdialog"]')`);
  }
  await quit('student', student, false);
  await poll('both clients gone from the stand-in', () =>
    standin.control.roomSnapshot(roomCode) === null &&
    !standin.control.connectedClients().includes(studentId) &&
    !standin.control.connectedClients().includes(hostId), 15_000);
});
