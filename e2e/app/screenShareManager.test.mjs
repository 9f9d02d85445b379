// The page's screen-share manager in two real instances of the application, each with its own HOME, both served by
// the classroom stand-in in this process. The teacher signs in and creates a room, the student joins it; each page's
// manager is bound to its own socket and room as the class-room screens bind it. The teacher's manager starts the
// share (the X11 capture) while a second start made meanwhile is refused; the stand-in records the transmit result
// with the started state, and the student's manager lists the teacher's stream. The teacher's stop sends one stop
// request with the user's origin, and the student's list empties. Runs in a loopback-only network namespace under a
// virtual display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { enterRoom } from './classRoomHooks.mjs';
import { AppInstance, passFirstStart, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const TEACHER = 'teacher-1';
const STUDENT = 'student-e2e-1';
const TRANSMIT_RESULT = 31;
const STOP_REQUEST = 32;

const call = (page, fn, arg) => page.evaluate(`(${fn})(${JSON.stringify(arg ?? null)})`);

// In the teacher's page: a start, and a second start made while the first is running.
async function startTwice() {
  const manager = window.__tovantaE2E.screenShareManager();
  const first = manager.startScreenShare();
  const second = await manager.startScreenShare();
  return { first: await first, second, state: manager.getState() };
}

const streamsOf = (page) =>
  page.evaluate(`window.__tovantaE2E.screenShareManager().getActiveStreams().map((s) => s.clientId)`);

test('two instances: the manager starts the share once, the student lists it, the stop empties the list', { timeout: 300_000 }, async () => {
  const teacherApp = await AppInstance.start(exe, join(work, 'teacher'), { TOVANTA_LOG: 'info' }, { standin: true });
  const studentApp = await AppInstance.start(exe, join(work, 'student'), { TOVANTA_LOG: 'info' }, { standin: true });
  try {
    const { standin } = teacherApp;
    const { DEMO_TEACHER_EMAIL, DEMO_TEACHER_PASSWORD } = await import('../../tools/classroom-standin/dist/index.js');
    const [teacher, student] = await Promise.all([teacherApp.page(), studentApp.page()]);
    await Promise.all([passFirstStart(teacher), passFirstStart(student)]);

    const signIn = await fetch(`${standin.url}/api/v1/license/user/sign-in`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: DEMO_TEACHER_EMAIL, password: process.env.TOVANTA_STANDIN_TEACHER_PASSWORD || DEMO_TEACHER_PASSWORD }),
    });
    assert.equal(signIn.status, 200);
    const { accessToken } = await signIn.json();

    const created = await call(teacher, enterRoom, { clientId: TEACHER, token: accessToken });
    assert.ok(created.roomId !== null && created.roomCode, JSON.stringify(created));
    const joined = await call(student, enterRoom, { clientId: STUDENT, token: null, roomCode: created.roomCode });
    assert.equal(joined.roomId, created.roomId);

    const service = 'window.__tovantaE2E.orvelWebRTC.service()';
    await teacher.waitFor('the teacher service bound to the room',
      `${service}?.isInitialized() && ${service}.getRoomId() === ${created.roomId}`, 30_000);
    const room = `window.__tovantaE2E.orvelWebRTC.serviceManager().getService('room').getRoomState()`;
    await teacher.waitFor('the student in the teacher\'s room', `${room}.clientIds.includes(${JSON.stringify(STUDENT)})`, 20_000);
    assert.deepEqual(await streamsOf(student), []);

    const started = await call(teacher, startTwice);
    assert.equal(started.second, false, 'a second start while the first runs is refused');
    assert.equal(started.first, true, JSON.stringify(started.state));
    assert.equal(started.state.isSharing, true);
    assert.equal(started.state.error, null);

    // The transmit result travels over the teacher's socket after the start resolved: wait for it to arrive.
    const transmitResults = () => standin.control.screenShareReports().filter((r) => r.msgType === TRANSMIT_RESULT);
    await poll('the transmit result at the stand-in', async () => transmitResults().length > 0, 10_000);
    const results = transmitResults();
    assert.equal(results.length, 1, JSON.stringify(results));
    const [result] = results;
    assert.equal(result.sender, TEACHER);
    assert.equal(result.roomId, created.roomId);
    assert.equal(result.body.success?.state, 'ACTIVE', JSON.stringify(result.body));
    assert.equal(typeof result.body.success?.sessionId, 'string');
    assert.equal(result.body.errorMessage ?? null, null);

    await poll('the teacher\'s stream at the student', async () => {
      const ids = await streamsOf(student);
      return ids.length === 1 && ids[0] === TEACHER;
    }, 20_000);
    assert.deepEqual(await streamsOf(teacher), [], 'the teacher does not list its own share');

    assert.equal(await teacher.evaluate(`window.__tovantaE2E.screenShareManager().stopScreenShare()`), true);
    await poll('the student\'s list emptied', async () => (await streamsOf(student)).length === 0, 20_000);
    const stops = standin.control.screenShareReports().filter((r) => r.msgType === STOP_REQUEST);
    assert.equal(stops.length, 1, JSON.stringify(stops));
    assert.equal(stops[0].sender, TEACHER);
    assert.equal(stops[0].body.stopOrigin, 'user');
    assert.equal(stops[0].body.clientId, TEACHER);
    const after = await teacher.evaluate(`window.__tovantaE2E.screenShareManager().getState()`);
    assert.equal(after.isSharing, false);
    assert.equal(after.lastStopDisposition, 'terminal');
    // A stop with nothing running sends nothing more.
    assert.equal(await teacher.evaluate(`window.__tovantaE2E.screenShareManager().stopScreenShare()`), false);
    assert.equal(standin.control.screenShareReports().filter((r) => r.msgType === STOP_REQUEST).length, 1);
    teacher.close();
    student.close();
  } finally {
    await Promise.all([teacherApp.stop(), studentApp.stop()]);
  }
  // Passed: the instances' homes and logs are not needed any more.
  rmSync(join(work, 'teacher'), { recursive: true, force: true });
  rmSync(join(work, 'student'), { recursive: true, force: true });
});
