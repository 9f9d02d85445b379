// A student found and taken into the class room its teacher opens, against the classroom stand-in in this process:
// the student signs in and waits on the class selection; the demo teacher opens a room, which is bound to the
// student's class through the room service's bindClass on the page's test handle (the binding screen is another
// area); within one poll the student's banner lists the room and the student is in the teacher's waiting room
// without a click. The teacher starts the class and removes the student, who lands on the class selection with the
// removal notice and is not taken back in while the room stays open. Screenshots are kept under
// TOVANTA_E2E_WORK/artefacts.
// Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { classSelection, keep, ko, present, startAtLanding, startSignedInTeacher, studentSignsIn, uncovered, visibleText, waitShowing } from './classWalk.mjs';
import { poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const DEMO_SCHOOL_CODE = '7011001';
// The student form's first grade-5 class.
const STUDENT_CLASS = '5-1';
// A poll of the banner and of the auto-connect target comes at most this long after the room changes.
const ONE_POLL_MS = 15_000;

// Watches (only) whether the class banner has been on screen since now.
const watchBanner = `(() => {
  window.__bannerSeen = !!document.querySelector('[data-testid="class-banner"]');
  new MutationObserver(() => {
    if (document.querySelector('[data-testid="class-banner"]')) window.__bannerSeen = true;
  }).observe(document.body, { subtree: true, childList: true });
})()`;

test('a signed-in student is taken into the room bound to its class, and is not taken back after a removal', async () => {
  const teacher = await startSignedInTeacher({ exe, work, instances, prefix: 'preclass-teacher' });
  const student = await startAtLanding({ exe, work, name: 'preclass-student', instances });
  const standin = teacher.instance.standin;
  await studentSignsIn(student.page, 'preclass-student');

  // No room is bound yet: the student stays on the class selection.
  await new Promise((resolve) => setTimeout(resolve, 6_000));
  await classSelection(student.page, 'student');
  assert.equal(await student.page.evaluate(present('class-banner')), false);
  assert.ok(standin.stats.requests('/api/v1/proxy/preclass/target') > 0, 'the student polls its target');
  await student.page.evaluate(watchBanner);

  // The teacher opens a room and binds it to the student's class.
  await teacher.page.clickSelector('[data-testid="class-selection-create"]');
  await waitShowing(teacher.page, 'the host waiting room', `document.querySelector('[data-testid="screen-WaitingRoom"]')?.dataset.role === 'host' && /^\\d{6}$/.test(document.querySelector('[data-testid="waiting-room-code"]')?.textContent ?? '')`, 60_000);
  const roomCode = await teacher.page.evaluate(`document.querySelector('[data-testid="waiting-room-code"]').textContent`);
  const joinsBefore = standin.stats.messages('JOIN_ROOM');
  const bound = await teacher.page.evaluate(`(async () => {
    const room = window.__tovantaE2E.orvelWebRTC.serviceManager().getService('room');
    const reply = await room.bindClass(room.getRoomState().roomId, ${JSON.stringify(DEMO_SCHOOL_CODE)}, [${JSON.stringify(STUDENT_CLASS)}]);
    return reply.targetClasses ?? null;
  })()`);
  assert.deepEqual(bound, [STUDENT_CLASS]);

  // Within one poll: the banner lists it and the student waits in the teacher's room, without a click.
  await waitShowing(student.page, 'the student taken into the waiting room', `document.querySelector('[data-testid="waiting-text"]')?.textContent === ${JSON.stringify(ko['screen.class.waiting.student.waiting'])}`, ONE_POLL_MS + 15_000);
  assert.equal(await student.page.evaluate('window.__bannerSeen'), true, 'the banner listed the room');
  assert.equal(standin.stats.messages('JOIN_ROOM'), joinsBefore + 1, 'one join');
  const studentId = standin.control.roomSnapshot(roomCode).members.find((id) => id.startsWith('student-'));
  assert.ok(studentId, 'the stand-in holds the student in the room');
  await uncovered(student.page);
  await keep(student.page, 'preclass-student-waiting-room');

  // The class starts; the teacher removes the student from the class screen.
  await uncovered(teacher.page);
  await teacher.page.clickSelector('[data-testid="waiting-start"]');
  await waitShowing(teacher.page, 'the teacher in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'host'`);
  await waitShowing(student.page, 'the student in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'participant'`);
  await waitShowing(teacher.page, 'the student card', present(`landing-student-${studentId}`));
  await uncovered(teacher.page);
  // The tile's menu (a right click) removes the student.
  await teacher.page.clickSelector(`[data-testid="landing-student-${studentId}"]`, 15_000, 'right');
  await teacher.page.clickSelector(`[data-testid="tile-menu-${studentId}-kick"]`);
  await poll('the removal relayed', () => standin.control.relayedKicks().some((kick) => kick.to === studentId), 15_000);

  // The student lands on the class selection with the notice, and stays there while the room is open.
  await waitShowing(student.page, 'the removal notice', visibleText(ko['room.kicked.connectionEnded']), 20_000);
  await classSelection(student.page, 'student');
  await keep(student.page, 'preclass-student-removed');
  const targetPolls = standin.stats.requests('/api/v1/proxy/preclass/target');
  await new Promise((resolve) => setTimeout(resolve, ONE_POLL_MS));
  assert.ok(standin.stats.requests('/api/v1/proxy/preclass/target') > targetPolls, 'the student keeps polling');
  assert.ok(standin.control.roomSnapshot(roomCode), 'the room is still open');
  assert.equal(standin.stats.messages('JOIN_ROOM'), joinsBefore + 1, 'no second join');
  assert.equal(await student.page.evaluate(`document.querySelector('[data-testid="screen-ClassSelection"]')?.dataset.role ?? null`), 'student');
});
