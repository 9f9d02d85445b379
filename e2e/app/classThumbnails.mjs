// Every student's screen reaches the teacher in a running class, with no action on the students: a teacher and two
// students walk into the class through the screens on the classroom stand-in in this process; each student runs on a
// virtual display of its own where, once the class runs, the screen painter covers the screen with a still picture in
// that student's colour. Within 10 s of the class start the teacher's monitoring service holds a committed frame per
// student that decodes to its colour, the teacher's screen-share manager lists both with the source "dc-thumbnail",
// each student's committed frame at the teacher advances about once a second for 20 s of a still screen, and the
// room runtime-state report counts both students receiving thumbnails. No student presses anything and no picker
// shows. The pages are only read. Runs in a network namespace with a veth pair; needs TOVANTA_EXE, TOVANTA_E2E_WORK,
// TOVANTA_SCREEN_PAINTER, a display and a session bus. Registered as the first step of a shared class of two on
// coloured displays: it times the first frames from the class start the runner notes in `cast.startedAt`, and the
// runner paints the displays only once the class runs.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { poll } from './driver.mjs';
import { keep } from './classWalk.mjs';
import { SAMPLE_PICTURE, showsStudent } from './colouredDisplays.mjs';

const FIRST_FRAME_LIMIT_MS = 10_000;
const STILL_MS = 20_000;
const js = (value) => JSON.stringify(value);
const shows = (picture, index) => showsStudent(picture.samples, index);

// In the teacher's page: the committed frame's picture decoded, its corner colour.
const decodedCorner = (page, studentId) =>
  page.evaluate(`(async () => {
    const frame = window.__tovantaE2E.monitoringService.getCommittedCurrentSurveillanceFrame(${js(studentId)});
    if (!frame) return null;
    const image = new Image();
    image.src = frame.imageBase64;
    await image.decode();
    const samples = ${SAMPLE_PICTURE}(image, image.naturalWidth, image.naturalHeight);
    return { width: image.naturalWidth, height: image.naturalHeight, samples, data: frame.imageBase64 };
  })()`);

const listed = (page) =>
  page.evaluate(`window.__tovantaE2E.screenShareManager().getActiveStreams()
    .map((s) => ({ clientId: s.clientId, source: s.authoritativeSource ?? null }))`);

// No display picker, share prompt or confirmation on a student's screen.
const noPicker = (page) =>
  page.evaluate(`!document.querySelector('[role="dialog"], [role="alertdialog"], [data-testid*="picker"]')`);

/** The thumbnails' step in the class of two on coloured displays that `cast.walked` holds. */
export const classThumbnailsSteps = (cast) =>
  test('each student screen reaches the teacher as a live thumbnail without any student press', { timeout: 600_000 }, async () => {
  const { work } = cast;
  const classStartedAt = cast.startedAt;
  const { teacher, students, standin, roomCode } = cast.walked;
  const ids = students.map((s) => s.studentId);

  // A committed frame per student, in that student's colour, within 10 s of the start.
  const pictures = await poll("a committed frame of every student in that student's colour", async () => {
    const decoded = await Promise.all(ids.map((id) => decodedCorner(teacher.page, id)));
    return decoded.every((picture, index) => picture && shows(picture, index)) ? decoded : false;
  }, 90_000);
  const firstFrameMs = Date.now() - classStartedAt;
  for (const [index, picture] of pictures.entries()) {
    writeFileSync(join(work, `thumbs-student-${index + 1}.jpg`), Buffer.from(picture.data.split(',')[1], 'base64'));
    assert.ok(picture.data.startsWith('data:image/jpeg;base64,'));
    assert.ok(picture.width <= 854 && picture.height <= 480, `thumbnail size ${picture.width}x${picture.height}`);
  }
  assert.ok(firstFrameMs <= FIRST_FRAME_LIMIT_MS, `both thumbnails in colour ${firstFrameMs} ms after the start`);
  await keep(teacher.page, 'thumbs-teacher-monitoring');

  // Both listed by the teacher's screen-share manager as data-channel thumbnails.
  try {
    await poll('both students listed as dc-thumbnail', async () => {
      const list = await listed(teacher.page);
      return ids.every((id) => list.some((s) => s.clientId === id && s.source === 'dc-thumbnail')) ? list : false;
    }, 30_000);
  } catch (error) {
    const state = await teacher.page.evaluate(`(() => {
      const service = window.__tovantaE2E.orvelWebRTC.service();
      const manager = window.__tovantaE2E.screenShareManager();
      return { projection: service.projection.view(), userType: manager.getCurrentUserType(),
        listed: manager.getActiveStreams().map((s) => [s.clientId, s.authoritativeSource, s.clientProfile?.type ?? null]) };
    })()`);
    throw new Error(`${error.message}: ${js(state)}`);
  }

  // A still screen: each student's committed frame at the teacher keeps advancing about once a second. The
  // monitoring service is read every 200 ms; every new source time stamp is one more committed frame.
  const committedStamps = () =>
    teacher.page.evaluate(`${js(ids)}.map((id) =>
      window.__tovantaE2E.monitoringService.getCommittedCurrentSurveillanceFrame(id)?.sourceTimestamp ?? null)`);
  const advances = ids.map(() => 0);
  let stamps = await committedStamps();
  const stillStart = Date.now();
  while (Date.now() - stillStart < STILL_MS) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    const next = await committedStamps();
    next.forEach((stamp, index) => {
      if (stamp !== null && stamp !== stamps[index]) {
        assert.ok(stamps[index] === null || stamp > stamps[index], `student ${index + 1}'s committed frame went back`);
        advances[index] += 1;
      }
    });
    stamps = next;
  }
  const elapsed = Date.now() - stillStart;
  for (const [index, count] of advances.entries()) {
    // The still resend is looked at every 500 ms once 1 s passed: one new frame every 1 to 1.5 s.
    assert.ok(count >= elapsed / 1_500 - 2 && count <= elapsed / 1_000 + 3,
      `student ${index + 1}: its committed frame advanced ${count} times in ${elapsed} ms of a still screen`);
  }
  // The committed frames stay in each student's colour.
  for (const [index, id] of ids.entries()) {
    const picture = await decodedCorner(teacher.page, id);
    assert.ok(picture && shows(picture, index), `student ${index + 1}'s colour after the still screen`);
  }

  // The host's runtime-state report counts both as receiving thumbnails.
  const roomNumber = standin.control.roomSnapshot(roomCode).roomId;
  await poll('a runtime-state report with both students receiving thumbnails', () => {
    const kept = standin.control.runtimeStateReports().find((report) => report.roomNumber === roomNumber);
    const body = kept?.body ?? {};
    return body.studentsReceiving === 2 && body.thumbnailsAlive === 2 ? body : false;
  }, 30_000);

  for (const student of students) {
    assert.equal(await noPicker(student.page), true, 'no picker or dialog on a student screen');
    assert.equal(
      await student.page.evaluate(`window.__tovantaE2E.screenShareManager().getState().isSharing`),
      true,
      'the student shares by itself',
    );
  }
  await keep(students[0].page, 'thumbs-student-in-class');
});
