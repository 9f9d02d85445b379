// A whole class walked through as two people would, against the classroom stand-in in this process: two instances
// with their own HOME pass consent and theme; the teacher signs in with the demo account and opens a room from the
// class selection; the student signs in through the school search, goes from the class selection to the join screen,
// types the room code and waits; the teacher sees one participant and starts the class; both reach the in-class
// screen. The teacher quits through the title bar with the expel box on (the removed student is back on the class
// selection), then the student without it; the stand-in heard the leave and one removal, and holds neither client
// afterwards. Every screen passed is kept as a screenshot
// under TOVANTA_E2E_WORK/artefacts and checked non-blank. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a
// session bus.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { poll } from './driver.mjs';
import { clickElement } from './signInSteps.mjs';
import { keep, ko, quitThroughTitleBar, visibleText, waitShowing, walkIntoClass } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const quit = (who, side, expelBox) =>
  quitThroughTitleBar(side.page, side.instance, { who: `the ${who}`, keepAs: `class-${who}-quit-dialog`, expelBox });

test('a whole class: sign-in, room, join, start, the in-class screens, and both quit', { timeout: 280_000 }, async () => {
  const { teacher, student, standin, roomCode, hostId, studentId } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'class-teacher', student: 'class-student' },
  });
  await waitShowing(student.page, 'the waiting share text', `document.querySelector('[data-testid="landing-waiting-teacher-share"]')?.textContent === ${JSON.stringify(ko['screen.share.waitingForTeacherShare'])}`);
  await keep(teacher.page, 'class-teacher-landing');
  await keep(student.page, 'class-student-landing');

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
