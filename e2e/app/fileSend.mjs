// One file from the teacher to a whole class: a teacher and three students walk into a running class through the
// screens; the teacher's own transmitter (started through its test handle) sends a 64 MiB file to every student the
// service names. One student is killed halfway: the other two end with the source's SHA-256 and the file in their
// received-files window, the progress rises to 100, and the result names the killed student failed. Started again
// with its HOME and back in the class, that student gets the file from a second send to it alone, byte-identical.
// Registered as a step of a shared class whose instances have the loopback WebRTC switches; the returning student
// takes the killed one's place in the class, and the received-files windows are closed at the end.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { allowHostCandidates } from './classRoomHooks.mjs';
import { putBack, restartStudent } from './classCast.mjs';
import { classSelection, joinWithCode, keep, ko, present, studentSignsIn, waitShowing } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { receivedFiles, sha256 } from './receivedFiles.mjs';
import { call } from './roomByHooks.mjs';

const SIZE = 64 * 1024 * 1024;

const startSend = (page, path, targets, roomId) =>
  page.evaluate(`window.__tovantaE2E.fileTransfer.send(${JSON.stringify(path)}, ${JSON.stringify(targets)}, ${roomId})`);
const runOf = (page, index) => page.evaluate(`window.__tovantaE2E.fileTransfer.run(${index})`);

// Whole files of the sent size below a student's home, in its dated received folders.
const receivedCopies = (folder) => receivedFiles(folder).filter((path) => statSync(path).size === SIZE);

async function lastTransmit(page, index) {
  const run = await runOf(page, index);
  const values = (run?.events ?? []).map((e) => e.transmitProgress).filter((v) => typeof v === 'number');
  return values.at(-1) ?? 0;
}

/** The transmitter's step in the class of three that `cast.walked` holds. */
export const fileSendSteps = (cast) =>
  test('a file reaches every student of a class; a student killed halfway fails alone and gets it again later', { timeout: 1_500_000 }, async () => {
    const { work } = cast;
    const { teacher, students, standin, roomCode } = cast.walked;
    const roomId = Number(await teacher.page.evaluate(`document.querySelector('[data-testid="screen-Landing"]').dataset.roomId`));
    assert.ok(Number.isInteger(roomId), 'the in-class screen names its room');
    assert.equal(await teacher.page.evaluate(present('landing-send-file')), true, 'the teacher has the send entry');

    const source = join(work, 'lesson.bin');
    const bytes = randomBytes(SIZE);
    writeFileSync(source, bytes);
    const digest = sha256(bytes);

    const first = await startSend(teacher.page, source, [], roomId);
    const victim = students[2];
    // A send that ends before half of it went out shows its result instead of a time-out.
    const early = await poll('half of the file sent', async () =>
      (await runOf(teacher.page, first))?.result ?? ((await lastTransmit(teacher.page, first)) >= 50 ? 'half' : null), 600_000);
    assert.equal(early, 'half', `the send ended before half of it went out: ${JSON.stringify(early)}`);
    victim.instance.child.kill('SIGKILL');
    await victim.instance.exit;

    const result = await poll('the first send ended', async () => (await runOf(teacher.page, first))?.result ?? null, 600_000);
    assert.equal(result.success, true, JSON.stringify(result));
    assert.deepEqual([...result.completedStudents].sort(), [students[0].studentId, students[1].studentId].sort(), JSON.stringify(result));
    assert.ok(result.failedStudents[victim.studentId], `the result names ${victim.studentId} failed`);
    const run = await runOf(teacher.page, first);
    const transmit = run.events.map((e) => e.transmitProgress).filter((v) => typeof v === 'number');
    assert.deepEqual(transmit, [...transmit].sort((a, b) => a - b), 'the progress only rises');
    assert.equal(transmit.at(-1), 100);

    for (const [index, student] of students.slice(0, 2).entries()) {
      const copies = receivedCopies(student.instance.folder);
      assert.equal(copies.length, 1, `student ${index + 1} holds one copy`);
      assert.equal(sha256(readFileSync(copies[0])), digest, `student ${index + 1}'s copy is the source`);
      await student.page.clickUncovered('[data-testid="landing-received-files"]');
      await waitShowing(student.page, 'the received file listed', `document.body.innerText.includes('lesson.bin')`);
      await keep(student.page, `send-student-${index + 1}-received`);
    }

    // The killed student again, with its HOME, back in the class.
    const folder = victim.instance.folder;
    const again = await restartStudent(cast, 2);
    const page = await again.page();
    await page.waitFor('the landing or the class selection',
      `${present('auth-landing')} || ${present('screen-ClassSelection')}`, 60_000);
    if (await page.evaluate(present('auth-landing'))) await studentSignsIn(page, 'send-student-3-again', ko, '9', '이학생3');
    else await classSelection(page, 'student');
    const known = students.slice(0, 2).map((s) => s.studentId);
    // A student whose class is still running goes back into it after signing in; otherwise it joins by the code.
    const inClass = `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'participant'`;
    await page.waitFor('the class or the class selection', `${inClass} || ${present('class-selection-join')}`, 60_000);
    const back = await page.waitFor('the class again', inClass, 15_000).then(() => true, () => false);
    if (!back) await joinWithCode(page, roomCode);
    await waitShowing(page, 'the student back in class', inClass, 60_000);
    await keep(page, 'send-student-3-back-in-class');
    await call(page, allowHostCandidates);
    const rejoined = await poll('the student in the room again', async () =>
      standin.control.roomSnapshot(roomCode).members.find((id) => id.startsWith('student-') && !known.includes(id) && id !== victim.studentId)
      ?? (standin.control.connectedClients().includes(victim.studentId) ? victim.studentId : null), 60_000);

    const second = await startSend(teacher.page, source, [rejoined], roomId);
    const resent = await poll('the second send ended', async () => (await runOf(teacher.page, second))?.result ?? null, 600_000);
    assert.equal(resent.success, true, JSON.stringify(resent));
    assert.deepEqual(resent.completedStudents, [rejoined]);
    const copies = receivedCopies(folder);
    assert.equal(copies.length, 1, 'the returning student holds one whole copy');
    assert.equal(sha256(readFileSync(copies[0])), digest, 'its copy is the source');
    await putBack(cast, 2, { instance: again, page, studentId: rejoined });
    for (const student of students.slice(0, 2)) {
      await student.page.clickSelector('[data-testid="received-files-close"]');
      await waitShowing(student.page, 'the received-files window closed', `!${present('received-files')}`);
    }
  });
