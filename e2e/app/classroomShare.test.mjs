// A class of one teacher and two students, each a real instance of the application with its own HOME and XDG
// folders, all served by the classroom stand-in in this process, walked through the screens by CDP input alone: no
// test hook binds or starts anything, the pages are only read. The teacher's in-class screen lists each student's
// card; the teacher presses the share button and the share reaches both students (their connections decode
// 1920x1080 video, their in-class screens play it). The desktop then locks the teacher's screen (a screen saver on
// the session bus) and both students see the share end. The teacher shares again and quits through the title bar;
// both students see the end again, and the teacher signs in at once on a fresh instance, which the service only
// allows once the quit gave the active-login lease back. Runs in a loopback-only network namespace under a
// 1920x1080 virtual display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';
import { keep, ko, present, startSignedInTeacher, visibleText, waitShowing, walkIntoClass } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { startScreenSaver } from './screenSaver.mjs';
import { pressShareStart } from './sharePicker.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const WATCHDOG_MS = 30_000;
const QUIT_TITLE = '앱을 종료하시겠습니까?';
const SHARE_BUTTON = '[data-testid="landing-share"]';
const NAMES = ['share-teacher', 'share-student', 'share-student-2', 'share-teacher-again'];

const call = (page, fn, arg) => page.evaluate(`(${fn})(${JSON.stringify(arg ?? null)})`);

// In a student's page: the teacher-share connections of the WebRTC service, their states and inbound video.
async function shareConnections(teacherId) {
  const service = window.__tovantaE2E.orvelWebRTC.service();
  const found = [];
  for (const [key, pc] of service?.peerConnections ?? []) {
    if (!/^(recv-|share-)/.test(key) || !key.includes(teacherId)) continue;
    let video = null;
    try {
      (await pc.getStats()).forEach((s) => {
        if (s.type === 'inbound-rtp' && (s.kind === 'video' || s.mediaType === 'video')) video = s;
      });
    } catch {
      // a closed connection has no statistics
    }
    found.push({
      key,
      connectionState: pc.connectionState,
      framesDecoded: video?.framesDecoded ?? 0,
      frameWidth: video?.frameWidth ?? 0,
      frameHeight: video?.frameHeight ?? 0,
    });
  }
  return found;
}

// In the teacher's page: each student's share record in the negotiation authority, the offer it built for the
// student and the answer the student sent back, by their share ids.
function shareAuthority(studentIds) {
  const authority = window.__tovantaE2E.orvelWebRTC.service()?.negotiationAuthority;
  const ids = (m) => m && {
    teacherShareSessionId: m.teacherShareSessionId ?? null,
    contractSessionId: m.contractSessionId ?? null,
    activeLaneId: m.activeLaneId ?? null,
  };
  return studentIds.map((id) => ({
    id,
    record: ids(authority?.getTeacherShareSessionAuthority(id)),
    offer: ids(authority?.getObservation(`send-${id}`)?.metadata),
    answer: ids(authority?.getObservedAnswer(`send-${id}`)?.metadata),
  }));
}

// The share's records are the authority's: every student's offer and answer name the canonical contract session
// and lane of its record.
async function answersMatchAuthority(teacher, students, round) {
  const studentIds = students.map((s) => s.studentId);
  const found = await poll(`the students' answers observed (${round})`, async () => {
    const rows = await call(teacher.page, shareAuthority, studentIds);
    return rows.every((row) => row.record && row.answer) && rows;
  }, 30_000).catch(async (error) => {
    throw new Error(`${error.message}; ${JSON.stringify(await call(teacher.page, shareAuthority, studentIds))}`);
  });
  for (const { id, record, offer, answer } of found) {
    assert.match(record.contractSessionId, /^teacher-share:teacher-/, `${id}: canonical contract session`);
    assert.match(record.activeLaneId, /^teacher-share-lane:teacher-/, `${id}: canonical lane`);
    assert.deepEqual(offer, record, `${id}: the offer names the record's ids (${round})`);
    assert.equal(answer.contractSessionId, record.contractSessionId, `${id}: the answer's contract session (${round})`);
    assert.equal(answer.activeLaneId, record.activeLaneId, `${id}: the answer's lane (${round})`);
  }
}

const surfaceOf = (page) => page.evaluate('window.__tovantaE2E.landing.teacherShareSurface()');
const sharingButton = (value) =>
  `document.querySelector('${SHARE_BUTTON}')?.dataset.sharing === '${value}' && !document.querySelector('${SHARE_BUTTON}').disabled`;

const instances = [];
let saver = null;
after(async () => {
  for (const instance of instances.splice(0)) await instance.stop();
  saver?.close();
});

// The share reaches a student: decoded 1920x1080 video on a connected teacher-share connection, and the in-class
// screen's surface ready with its video playing.
async function receives(student, hostId, round) {
  const who = `${student.studentId} (${round})`;
  const [connection] = await poll(`decoded 1920x1080 video at ${who}`, async () => {
    const found = (await call(student.page, shareConnections, hostId)).filter((c) => c.connectionState !== 'closed');
    return found.length === 1 && found[0].framesDecoded > 0 && found[0].frameWidth === 1920 && found;
  }, 90_000).catch(async (error) => {
    throw new Error(`${error.message}; ${JSON.stringify(await call(student.page, shareConnections, hostId))}; ` +
      `surface ${JSON.stringify(await surfaceOf(student.page))}\n${student.instance.log().slice(-6_000)}`);
  });
  assert.equal(connection.frameHeight, 1080);
  assert.equal(connection.connectionState, 'connected');
  await waitShowing(student.page, `the teacher's video playing at ${who}`, `(() => {
    const video = document.querySelector('[data-testid="landing-teacher-share"] video');
    const s = window.__tovantaE2E.landing.teacherShareSurface();
    return !!video && video.videoWidth > 0 && !video.paused && !!s && s.waitReason === 'ready';
  })()`, 60_000);
}

// The share ended at a student: no open teacher-share connection and no teacher's video on its screen; a student
// still in the class (`inClass`) waits for a share again.
async function sawEnd(student, hostId, round, inClass) {
  const who = `${student.studentId} (${round})`;
  await poll(`the share connection gone at ${who}`, async () =>
    (await call(student.page, shareConnections, hostId)).every((c) => c.connectionState === 'closed'), 30_000);
  await waitShowing(student.page, `no teacher's video at ${who}`,
    `!document.querySelector('[data-testid="landing-teacher-share"] video')`, 30_000);
  if (!inClass) return;
  await waitShowing(student.page, `the waiting text again at ${who}`,
    `document.querySelector('[data-testid="landing-waiting-teacher-share"]')?.textContent === ${JSON.stringify(ko['screen.share.waitingForTeacherShare'])}`, 30_000);
}

test('two students receive the teacher’s share; a screen lock and the quit each end it, and the lease goes back', { timeout: 840_000 }, async () => {
  saver = await startScreenSaver();
  const { teacher, students, hostId } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: NAMES[0], student: NAMES[1] },
    students: 2,
    env: { student: { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS } },
  });

  // Every student has a card on the teacher's screen, streaming or not.
  for (const student of students) {
    await waitShowing(teacher.page, `${student.studentId}'s card`, present(`landing-student-${student.studentId}`));
  }
  await keep(teacher.page, 'share-teacher-cards');

  // The teacher presses the share button; both students receive the share.
  await waitShowing(teacher.page, 'the share button', sharingButton('false'));
  await pressShareStart(teacher.page, SHARE_BUTTON);
  await waitShowing(teacher.page, 'the share running', sharingButton('true'), 60_000);
  for (const student of students) await receives(student, hostId, 'first share');
  await answersMatchAuthority(teacher, students, 'first share');
  await keep(students[0].page, 'share-student-teacher-screen');

  // The desktop locks the teacher's screen: the share stops and both students see it end.
  await saver.lock(teacher.instance.child.pid);
  await waitShowing(teacher.page, 'the share stopped by the lock', sharingButton('false'), 30_000);
  for (const student of students) await sawEnd(student, hostId, 'screen lock', true);
  await saver.lock(teacher.instance.child.pid, false);

  // Shared again, then the teacher quits through the title bar: both students see the end.
  await new Promise((resolve) => setTimeout(resolve, 2_000));
  await pressShareStart(teacher.page, SHARE_BUTTON);
  await waitShowing(teacher.page, 'the share running again', sharingButton('true'), 60_000);
  for (const student of students) await receives(student, hostId, 'second share');
  await answersMatchAuthority(teacher, students, 'second share');
  await teacher.page.click('Close window');
  await waitShowing(teacher.page, 'the quit dialog', visibleText(QUIT_TITLE), 10_000);
  await teacher.page.click('종료');
  const exited = await Promise.race([teacher.instance.exit, new Promise((resolve) => setTimeout(resolve, WATCHDOG_MS, null))]);
  assert.deepEqual(exited, { code: 0, signal: null }, teacher.instance.log().slice(-6_000));
  for (const student of students) await sawEnd(student, hostId, 'teacher quit', false);

  // At once, on a fresh instance, the same teacher signs in: the lease was given back.
  await startSignedInTeacher({ exe, work, instances, prefix: NAMES[3] });

  for (const instance of instances.splice(0)) await instance.stop();
  for (const name of NAMES) rmSync(join(work, name), { recursive: true, force: true });
});
