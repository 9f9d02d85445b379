// The teacher's receive contexts in a running class, against the classroom stand-in in this process: a teacher and
// two students walk into the class through the screens; each student commits the class start's forced thumbnail-only
// context and the teacher's startup ledger shows it acknowledged; a third student who joins the running class gets a
// fresh attach with no current baseline; when the stand-in cuts the teacher's socket and the teacher is back in the
// room, every student gets its context again, forced, as a teacher rejoin that restarts its uplink; then the teacher
// presses the share button and every student, still holding its thumbnail-only baseline, decodes the share. The test
// hooks only read the services' state. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { poll } from './driver.mjs';
import { keep, ko, present, startAtLanding, studentSignsIn, uncovered, waitShowing, walkIntoClass } from './classWalk.mjs';
import { typeInto } from './signInSteps.mjs';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';
import { pressShareStart } from './sharePicker.mjs';

const studentEnv = { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS };
const SHARE_BUTTON = '[data-testid="landing-share"]';

// In a student's page: the decoded frames of its open teacher-share connections.
async function decodedShareFrames(teacherId) {
  const service = window.__tovantaE2E.orvelWebRTC.service();
  let frames = 0;
  for (const [key, pc] of service?.peerConnections ?? []) {
    if (!/^(recv-|share-)/.test(key) || !key.includes(teacherId) || pc.connectionState === 'closed') continue;
    try {
      (await pc.getStats()).forEach((s) => {
        if (s.type === 'inbound-rtp' && (s.kind === 'video' || s.mediaType === 'video')) frames += s.framesDecoded ?? 0;
      });
    } catch {
      // a closed connection has no statistics
    }
  }
  return frames;
}

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const service = 'window.__tovantaE2E.orvelWebRTC.service()';
const committed = (page, teacherId) =>
  page.evaluate(`${service}?.receiveContexts.student.getCommitted(${JSON.stringify(teacherId)})?.context ?? null`);
const ledger = (page, studentId) =>
  page.evaluate(`${service}?.teacherDispatch.getLedger(${JSON.stringify(studentId)}) ?? null`);
const lastAck = (page, studentId) =>
  page.evaluate(`${service}?.receiveContexts.authority.lastAcknowledgement(${JSON.stringify(studentId)}) ?? null`);

test('class start, a late joiner and a teacher rejoin each send the students their receive context', { timeout: 400_000 }, async () => {
  const { teacher, students, standin, roomCode, hostId } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'recv-teacher', student: 'recv-student' },
    students: 2,
    env: { student: studentEnv },
  });

  // The class start: each student holds the forced thumbnail-only context, the teacher's ledger has it acknowledged.
  for (const { page, studentId } of students) {
    await poll(`${studentId} holds the class start's context`, async () => {
      const context = await committed(page, hostId);
      return context?.expectedOfferShape === 'dc-only' && context.reason === 'class-start';
    }, 30_000);
    await poll(`the teacher's ledger acknowledges ${studentId}`, async () => (await ledger(teacher.page, studentId))?.ackState === 'acked', 30_000);
  }
  const classStart = await Promise.all(students.map(({ page }) => committed(page, hostId)));
  assert.equal(new Set(classStart.map((c) => c.baselineAuthorityKey)).size, 1, 'one class-start authority for all');

  // A third student joins the running class through the screens: a fresh attach without a current baseline.
  const late = await startAtLanding({ exe, work, name: 'recv-student-3', instances, env: studentEnv });
  await studentSignsIn(late.page, 'recv-student-3', ko, '9', '이학생3');
  await late.page.click(ko['classSelection.student.primaryAction']);
  await waitShowing(late.page, 'the join screen', present('join-room-code'));
  await uncovered(late.page);
  await typeInto(late.page, '[data-testid="join-room-code"]', roomCode);
  await late.page.click(ko['screen.class.join.button.join']);
  await waitShowing(late.page, 'the late student in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'participant'`, 60_000);
  await keep(late.page, 'recv-student-3-in-class');
  const lateId = standin.control
    .roomSnapshot(roomCode)
    .members.find((id) => id.startsWith('student-') && !students.some((s) => s.studentId === id));
  assert.ok(lateId, 'the stand-in holds the late student');
  await poll('the late student holds a fresh attach', async () => {
    const context = await committed(late.page, hostId);
    return context?.useCase === 'initial-attach' && context.currentBaseline === null;
  }, 30_000);

  // The stand-in cuts the teacher's socket; back in the room, the teacher redelivers to every student, forced.
  const everyone = [...students.map((s) => s.studentId), lateId];
  const before = Object.fromEntries(await Promise.all(everyone.map(async (id) => [id, (await lastAck(teacher.page, id))?.requestId])));
  assert.equal(standin.control.dropClient(hostId), true);
  await poll('the teacher back in the room', () => standin.control.roomSnapshot(roomCode)?.members.includes(hostId), 30_000);
  for (const id of everyone) {
    await poll(`${id} acknowledges the teacher's rejoin`, async () => {
      const ack = await lastAck(teacher.page, id);
      return ack?.requestId !== before[id] && ack?.reentryIntent === 'teacher-rejoin' && ack.restartRequired === true;
    }, 45_000);
  }
  await keep(teacher.page, 'recv-teacher-after-rejoin');

  // The teacher's share reaches every student holding its thumbnail-only baseline.
  const sharing = (value) =>
    `document.querySelector('${SHARE_BUTTON}')?.dataset.sharing === '${value}' && !document.querySelector('${SHARE_BUTTON}').disabled`;
  await waitShowing(teacher.page, 'the share button', sharing('false'));
  await pressShareStart(teacher.page, SHARE_BUTTON);
  await waitShowing(teacher.page, 'the share running', sharing('true'), 60_000);
  for (const page of [...students.map((s) => s.page), late.page]) {
    assert.equal((await committed(page, hostId))?.expectedOfferShape, 'dc-only');
    await poll('decoded share frames at a student', async () =>
      (await page.evaluate(`(${decodedShareFrames})(${JSON.stringify(hostId)})`)) > 0, 90_000);
  }
  await keep(late.page, 'recv-student-3-teacher-share');
});
