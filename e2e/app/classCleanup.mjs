// The teacher's live class report and a student's clean leave, against the classroom stand-in in this process: two
// instances walk into a running class; while it runs the stand-in takes a runtime-state report from the host every
// 5 s with the room, one student and that student's picture source; the student's page holds two room keys and two
// lasting ones (written through the test hook), presses leave and confirms, and the room keys are gone while the
// lasting ones stay; the teacher ends the class and no report comes after. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a
// display and a session bus. Registered as the last step of a shared class of one student: the class ends.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll } from './driver.mjs';
import { keep, ko, visibleText, waitShowing } from './classWalk.mjs';

const INTERVAL_MS = 5_000;
const ROOM_KEYS = ['screen_share_session_x', 'file_transfer_history'];
const LASTING_KEYS = ['deviceId', 'diagnostic_consent'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const storedKeys = (page, keys) =>
  page.evaluate(`${JSON.stringify(keys)}.filter((key) => localStorage.getItem(key) !== null)`);

// The kept report of the room whenever its count grows past `last`, with the time the test saw it, until `wanted`
// were seen or `limitMs` passed.
async function watchReports(standin, roomNumber, wanted, limitMs, last = 0) {
  const seen = [];
  const started = Date.now();
  while (seen.length < wanted && Date.now() - started < limitMs) {
    const kept = standin.control.runtimeStateReports().find((report) => report.roomNumber === roomNumber);
    if (kept && kept.count > last) {
      last = kept.count;
      seen.push({ ...kept, seenAt: Date.now() });
    }
    await sleep(50);
  }
  return seen;
}

/** The class report's and leave's step in the class of one student that `cast.walked` holds; it ends the class. */
export const classCleanupSteps = (cast) =>
  test('the host reports the class every 5 s; a leave clears the room keys; no report after the class ends', { timeout: 280_000 }, async () => {
  const { teacher, student, standin, roomCode, hostId, studentId } = cast.walked;
  const roomNumber = standin.control.roomSnapshot(roomCode).roomId;
  assert.ok(roomNumber > 0, `room number ${roomNumber}`);

  // Four reports: three intervals between them, each 5 s give or take 1 s.
  const reports = await watchReports(standin, roomNumber, 4, 4 * INTERVAL_MS + 10_000);
  assert.equal(reports.length, 4, `reports seen: ${JSON.stringify(reports.map((r) => r.count))}`);
  for (let i = 1; i < reports.length; i++) {
    const gap = reports[i].receivedAt - reports[i - 1].receivedAt;
    assert.ok(Math.abs(gap - INTERVAL_MS * (reports[i].count - reports[i - 1].count)) <= 1_000, `gap ${gap} ms`);
  }
  const { body, sender } = reports.at(-1);
  assert.equal(sender, hostId);
  assert.equal(body.roomId, roomNumber);
  assert.equal(typeof body.timestamp, 'number');
  assert.equal(body.studentsTotal, 1);
  // The student's thumbnails start with the class: the report names their lane once the first one arrived.
  assert.deepEqual(body.students.map((s) => s.clientId), [studentId]);
  assert.ok(['none', 'dc-thumbnail'].includes(body.students[0].source), `source ${body.students[0].source}`);

  // The student's room keys and two lasting ones, through the test hook's storage.
  const write = (key, value) =>
    student.page.evaluate(`window.__tovantaE2E.StorageHelper.setItem(${JSON.stringify(key)}, ${JSON.stringify(value)})`);
  await write('screen_share_session_x', { roomCode });
  await write('file_transfer_history', [{ name: 'worksheet.pdf' }]);
  for (const key of LASTING_KEYS) {
    if ((await storedKeys(student.page, [key])).length === 0) await write(key, key === 'deviceId' ? 'device-e2e' : true);
  }
  assert.deepEqual(await storedKeys(student.page, [...ROOM_KEYS, ...LASTING_KEYS]), [...ROOM_KEYS, ...LASTING_KEYS]);

  // The student leaves through the in-class leave button and its confirmation.
  await student.page.clickUncovered('[data-testid="landing-leave"]');
  await waitShowing(student.page, 'the leave question', visibleText(ko['monitoring.confirmLeaveClass']), 10_000);
  await keep(student.page, 'cleanup-student-leave-question');
  await student.page.click(ko['common.leave']);
  await poll('the room keys gone from the student', async () => (await storedKeys(student.page, ROOM_KEYS)).length === 0, 20_000);
  assert.deepEqual(await storedKeys(student.page, LASTING_KEYS), LASTING_KEYS);
  await poll('the student out of the room', () => !standin.control.roomSnapshot(roomCode).members.includes(studentId), 15_000);
  await keep(student.page, 'cleanup-student-after-leave');

  // The teacher ends the class; once the stand-in knows, no further report arrives.
  await teacher.page.clickUncovered('[data-testid="landing-end-class"]');
  await waitShowing(teacher.page, 'the end-class question', visibleText(ko['monitoring.confirmEndClass']), 10_000);
  await teacher.page.click('확인');
  await poll('the class ended', () => standin.control.roomSnapshot(roomCode)?.classStarted !== true, 15_000);
  const countAtEnd = standin.control.runtimeStateReports().find((r) => r.roomNumber === roomNumber)?.count ?? 0;
  // Two intervals and a second watched: the first report after the end fails the step at once.
  const late = await watchReports(standin, roomNumber, 1, 2 * INTERVAL_MS + 1_000, countAtEnd);
  assert.deepEqual(late.map((r) => r.count), [], 'a runtime-state report arrived after the class ended');
  await keep(teacher.page, 'cleanup-teacher-class-ended');
});
