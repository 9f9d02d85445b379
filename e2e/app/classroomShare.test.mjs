// The teacher's screen received by two students, each a real instance of the application with its own HOME and
// XDG folders, all three served by the classroom stand-in in this process. Sign-in, room, join and class start go
// through the pages' test hooks; the teacher's screen-share manager starts the share (X11 capture, native broadcast
// engine). Each student answers from a browser connection in its web engine, its teacher-share receiver (mounted
// through the hooks) reports the first frame and the connection decodes 1920x1080 video. The teacher's stop then
// reaches each student as "teacher-share-stop": the connection closes, the receiver waits without the error
// overlay, no teacher-share offer request follows, the students' managers list no stream, and the teacher's
// pipeline is stopped and its broadcast session reset. Runs in a loopback-only network namespace under a 1920x1080
// virtual display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { enterRoom, LOOPBACK_WEBRTC_FLAGS, START_UP_GONE } from './classRoomHooks.mjs';
import { AppInstance, passFirstStart, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const TEACHER = 'teacher-1';
const STUDENTS = ['student-e2e-1', 'student-e2e-2'];
const TEACHER_SHARE_SIGNALING = 72;
const QUIET_AFTER_STOP_MS = 20_000;
const call = (page, fn, arg) => page.evaluate(`(${fn})(${JSON.stringify(arg ?? null)})`);

const splashGone = (page) => page.waitFor('the start-up splash gone', START_UP_GONE, 60_000);

// In a page: record every teacher-share signalling record that arrives.
function recordShareSignals() {
  window.__shareRecords = [];
  window.__tovantaE2E.orvelWebRTC.connectionManager().getTransport().onMessageType(72, (envelope) => {
    const data = envelope?.data ?? envelope?.body ?? envelope;
    window.__shareRecords.push({ at: Date.now(), type: data?.type ?? null, fromId: data?.fromId ?? null });
  });
}

// In a student's page: the teacher-share connections of the service with their states and inbound video.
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

const streamsOf = (page) =>
  page.evaluate(`window.__tovantaE2E.screenShareManager().getActiveStreams().map((s) => s.clientId)`);
const receiverStatus = (page) => page.evaluate(`window.__tovantaE2E.teacherShareReceiver.status()`);
const shareRecords = (page, type, since = 0) =>
  page.evaluate(`(window.__shareRecords ?? []).filter((r) => r.type === ${JSON.stringify(type)} && r.at >= ${since})`);

test('the teacher shares the screen with two student instances, which show it, then stops', { timeout: 420_000 }, async () => {
  const start = (name, env = {}) =>
    AppInstance.start(exe, join(work, name), { TOVANTA_LOG: 'info', ...env }, { standin: true });
  const teacherApp = await start('teacher');
  const studentApps = await Promise.all(
    STUDENTS.map((id) => start(id, { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS })),
  );
  const apps = [teacherApp, ...studentApps];
  try {
    const { standin } = teacherApp;
    const { DEMO_TEACHER_EMAIL, DEMO_TEACHER_PASSWORD } = await import('../../tools/classroom-standin/dist/index.js');
    const pages = await Promise.all(apps.map((app) => app.page()));
    const [teacher, ...students] = pages;
    await Promise.all(pages.map(splashGone));
    await Promise.all(pages.map(passFirstStart));

    const signIn = await fetch(`${standin.url}/api/v1/license/user/sign-in`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: DEMO_TEACHER_EMAIL, password: process.env.TOVANTA_STANDIN_TEACHER_PASSWORD || DEMO_TEACHER_PASSWORD }),
    });
    assert.equal(signIn.status, 200);
    const { accessToken } = await signIn.json();

    const created = await call(teacher, enterRoom, { clientId: TEACHER, token: accessToken });
    assert.ok(created.roomId !== null && created.roomCode, JSON.stringify(created));
    await call(teacher, recordShareSignals);
    for (const [index, student] of students.entries()) {
      const joined = await call(student, enterRoom, { clientId: STUDENTS[index], token: null, roomCode: created.roomCode });
      assert.equal(joined.roomId, created.roomId);
      await call(student, recordShareSignals);
    }
    const service = 'window.__tovantaE2E.orvelWebRTC.service()';
    const room = `window.__tovantaE2E.orvelWebRTC.serviceManager().getService('room').getRoomState()`;
    await teacher.waitFor('both students in the teacher\'s room',
      `${JSON.stringify(STUDENTS)}.every((id) => ${room}.clientIds.includes(id))`, 20_000);

    // The class starts: the teacher's start goes through the class service and reaches both students.
    assert.equal(await teacher.evaluate(`window.__tovantaE2E.orvelWebRTC.serviceManager().getService('class')
      .startClass(${created.roomId}, ${JSON.stringify(TEACHER)})`), true);
    for (const page of pages) await page.waitFor('the class started', `${room}.classStarted === true`, 20_000);
    for (const page of pages) {
      await page.waitFor('the WebRTC service bound to the room',
        `${service}?.isInitialized() && ${service}.getRoomId() === ${created.roomId}`, 30_000);
    }
    for (const student of students) await student.evaluate(`window.__tovantaE2E.teacherShareReceiver.mount(${JSON.stringify(TEACHER)})`);

    // The share starts through the teacher's manager.
    const session = String(created.roomId);
    const invoke = (command, args) =>
      teacher.evaluate(`window.__tovantaE2E.OrvelAPI.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
    assert.equal(await teacher.evaluate(`window.__tovantaE2E.screenShareManager().startScreenShare()`), true);
    assert.equal(await invoke('wgc_pipeline_is_running', { sessionId: session }), true);

    for (const [index, student] of students.entries()) {
      const who = STUDENTS[index];
      const status = await poll(`the first frame at ${who}`, async () => {
        const now = await receiverStatus(student);
        return now?.firstFrames > 0 && now;
      }, 60_000).catch(async (error) => {
        throw new Error(`${error.message}; receiver ${JSON.stringify(await receiverStatus(student))}; ` +
          `connections ${JSON.stringify(await call(student, shareConnections, TEACHER))}`);
      });
      assert.equal(status.firstFrames, 1);
      assert.equal(status.errorOverlay, false);
      const [connection] = await poll(`decoded 1920x1080 video at ${who}`, async () => {
        const found = await call(student, shareConnections, TEACHER);
        return found.length === 1 && found[0].framesDecoded > 0 && found[0].frameWidth === 1920 && found;
      }, 30_000).catch(async (error) => {
        throw new Error(`${error.message}; ${JSON.stringify(await call(student, shareConnections, TEACHER))}`);
      });
      assert.equal(connection.frameHeight, 1080);
      assert.equal(connection.connectionState, 'connected');
    }
    for (const student of students) {
      assert.deepEqual(await streamsOf(student), [TEACHER]);
      // Kept to see it close: the service forgets the connection when the share stops.
      await student.evaluate(`window.__sharePcs = [...window.__tovantaE2E.orvelWebRTC.service().peerConnections]
        .filter(([key]) => /^(recv-|share-)/.test(key) && key.includes(${JSON.stringify(TEACHER)})).map(([, pc]) => pc)`);
    }

    // The teacher stops.
    assert.equal(await teacher.evaluate(`window.__tovantaE2E.screenShareManager().stopScreenShare()`), true);
    const stoppedAt = Date.now();
    for (const [index, student] of students.entries()) {
      const who = STUDENTS[index];
      await poll(`"teacher-share-stop" at ${who}`, async () => (await shareRecords(student, 'teacher-share-stop')).length > 0, 20_000);
      await student.waitFor(`the share connection closed at ${who}`,
        `window.__sharePcs.length === 1 && window.__sharePcs.every((pc) => pc.connectionState === 'closed')`, 20_000);
      assert.deepEqual(await call(student, shareConnections, TEACHER), [], `${who} still holds a share connection`);
      await poll(`the empty stream list at ${who}`, async () => (await streamsOf(student)).length === 0, 20_000);
    }
    assert.equal(await invoke('wgc_pipeline_is_running', { sessionId: session }), false);
    assert.equal(await teacher.evaluate(`window.__tovantaE2E.screenShareManager().getState().isSharing`), false);
    const stats = await invoke('screenshare_broadcast_get_stats', { sessionId: session });
    assert.equal(stats.peer_count ?? stats.peerCount, 0, JSON.stringify(stats));

    // Twenty quiet seconds: no student asks for a fresh offer, each receiver waits without the error overlay.
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, QUIET_AFTER_STOP_MS - (Date.now() - stoppedAt))));
    assert.deepEqual(await shareRecords(teacher, 'teacher-share-request-offer', stoppedAt), [], 'an offer request after the stop');
    for (const [index, student] of students.entries()) {
      const status = await receiverStatus(student);
      assert.equal(status.errorOverlay, false, `${STUDENTS[index]}: ${JSON.stringify(status)}`);
      assert.equal(status.hasStream, false, `${STUDENTS[index]} still shows the stopped stream`);
      assert.equal(status.waitingOverlay, true, `${STUDENTS[index]}: ${JSON.stringify(status)}`);
      assert.deepEqual(await streamsOf(student), []);
    }
    for (const page of pages) page.close();
  } finally {
    await Promise.all(apps.map((app) => app.stop()));
  }
  for (const name of ['teacher', ...STUDENTS]) rmSync(join(work, name), { recursive: true, force: true });
});
