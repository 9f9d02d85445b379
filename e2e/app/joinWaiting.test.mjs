// Joining a class by its code and the waiting room, against the classroom stand-in in this process: the demo teacher
// opens a room from the class selection and waits in it; a second instance with its own HOME signs a student in,
// types the code on the join screen and waits for the lesson (the shared class walk, stopped before the start); the
// teacher's participants dialog lists the student; the teacher leaves with the expel box ticked, and the stand-in
// relays one removal to the student and hears the teacher's LEAVE_ROOM. A socket cut by the stand-in shows the
// student the connection banner until it is back. Screenshots are kept under
// TOVANTA_E2E_WORK/artefacts.
// Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { keep, walkIntoClass, waitShowing } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { settled } from './signInSteps.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

test('a student joins the teacher’s room by its code, waits, and is expelled when the teacher leaves', async () => {
  const { teacher, student, standin, roomCode, hostId, studentId } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'join-teacher', student: 'join-student' },
    startClass: false,
  });

  // A cut socket shows the student the connection banner until the socket is back in the room.
  assert.equal(standin.control.dropClient(studentId), true);
  await waitShowing(student.page, 'the connection banner', `!!document.querySelector('[data-testid="connection-banner"]')`, 15_000);
  await keep(student.page, 'join-student-connection-banner');
  await waitShowing(student.page, 'the banner gone', `!document.querySelector('[data-testid="connection-banner"]')`, 30_000);
  await poll('the student back in the room', () => standin.control.roomSnapshot(roomCode)?.members.includes(studentId), 15_000);

  // The teacher's participants dialog lists the student.
  await teacher.page.clickSelector('[data-testid="waiting-participants"]');
  await waitShowing(teacher.page, 'the student among the participants', `!!document.querySelector('[data-testid="participants-dialog"] li[data-client-id=${JSON.stringify(studentId)}]')`);
  await teacher.page.clickSelector('[data-testid="participants-dialog"] > button');
  await teacher.page.waitFor('the dialog closed', `!document.querySelector('[data-testid="participants-dialog"]')`, 10_000);

  // The teacher leaves with the expel box ticked (on by default).
  const leavesBefore = standin.stats.messages('LEAVE_ROOM');
  await teacher.page.clickSelector('[data-testid="waiting-leave"]');
  await teacher.page.waitFor('the leave confirm', `document.querySelector('[role="alertdialog"] input[type="checkbox"]')?.checked === true`, 10_000);
  await settled(teacher.page);
  await teacher.page.clickSelector('[role="alertdialog"] button:nth-of-type(2)');
  await poll('the teacher LEAVE_ROOM at the stand-in', () => standin.stats.messages('LEAVE_ROOM') > leavesBefore, 15_000);
  const kicks = standin.control.relayedKicks();
  assert.equal(kicks.length, 1, JSON.stringify(kicks));
  assert.equal(kicks[0].to, studentId);
  assert.equal(kicks[0].reason, 'class_ended');
  assert.equal(kicks[0].kickedBy, hostId);
  assert.equal(standin.stats.messages('LEAVE_ROOM'), leavesBefore + 1);
  assert.equal(standin.control.roomSnapshot(roomCode), null);
  await waitShowing(teacher.page, 'the teacher home', `!document.querySelector('[data-testid="screen-WaitingRoom"]')`);
});
