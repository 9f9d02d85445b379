// The page's WebRTC service in two real instances of the application, each with its own HOME, both served by the
// classroom stand-in in this process: the teacher signs in and creates a room through the page's room service, the
// student joins it, and both WebRTC services initialise on the real service socket. The student's recovery offer
// request reaches the teacher through the stand-in; the teacher's share is not running, so the routing queues it,
// and the student retries once with "_retry". The teacher's room exit then runs its clean-up plan, and `destroy`
// leaves no path, timer or native event listener behind. Runs in a loopback-only network namespace under a
// virtual display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { AppInstance, passFirstStart, poll } from './driver.mjs';
import { call, enterOneRoom } from './roomByHooks.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const TEACHER = 'teacher-1';
const STUDENT = 'student-e2e-1';
const RECOVERY_REASON = 'e2e_recv_recovery';

// In a page: whether the service is initialised on a connected signalling client for this room and role.
function serviceState() {
  const service = window.__tovantaE2E.orvelWebRTC.service();
  if (!service || !service.isInitialized()) return null;
  return {
    clientId: service.getClientId(),
    roomId: service.getRoomId(),
    isTeacher: service.getIsTeacher(),
    connected: service.getSignalingClient()?.isConnected() ?? false,
    gate: service.getSwitches().gate,
  };
}

// In the teacher's page: record each offer request the service's signalling callback receives.
function recordOfferRequests() {
  const service = window.__tovantaE2E.orvelWebRTC.service();
  const seen = [];
  window.__offerRequests = seen;
  // The service routes its signalling callbacks through its routes collaborator.
  const routes = service.routes;
  const original = routes.onRequestOffer.bind(routes);
  routes.onRequestOffer = (record) => {
    seen.push({ fromId: record.fromId, reason: record.reason ?? null });
    return original(record);
  };
  return true;
}

test('two instances: recovery offer request, queued routing, one retry, room exit and destroy', { timeout: 300_000 }, async () => {
  const teacherApp = await AppInstance.start(exe, join(work, 'teacher'), { TOVANTA_LOG: 'info' }, { standin: true });
  const studentApp = await AppInstance.start(exe, join(work, 'student'), { TOVANTA_LOG: 'info' }, { standin: true });
  try {
    const [teacher, student] = await Promise.all([teacherApp.page(), studentApp.page()]);
    await Promise.all([passFirstStart(teacher), passFirstStart(student)]);

    const created = await enterOneRoom({
      standinUrl: teacherApp.standin.url, teacher, student, teacherId: TEACHER, studentId: STUDENT,
    });

    const teacherService = await poll('the teacher service initialised', () => call(teacher, serviceState), 30_000);
    const studentService = await poll('the student service initialised', () => call(student, serviceState), 30_000);
    assert.deepEqual(teacherService, { clientId: TEACHER, roomId: created.roomId, isTeacher: true, connected: true, gate: true });
    assert.deepEqual(studentService, { clientId: STUDENT, roomId: created.roomId, isTeacher: false, connected: true, gate: true });

    assert.equal(await call(teacher, recordOfferRequests), true);
    const outcome = await student.evaluate(`window.__tovantaE2E.orvelWebRTC.service()
      .requestTeacherRecoveryOffer(${JSON.stringify(TEACHER)}, ${JSON.stringify(RECOVERY_REASON)}, { channel: 'recvVideo' })`);
    assert.equal(outcome, 'dispatched');

    const first = await poll('the request at the teacher', () => teacher.evaluate('window.__offerRequests[0] ?? null'), 15_000);
    assert.deepEqual(first, { fromId: STUDENT, reason: RECOVERY_REASON });
    await poll('the request queued', () =>
      teacher.evaluate(`window.__tovantaE2E.orvelWebRTC.service().getPendingOfferRequests().includes(${JSON.stringify(STUDENT)})`), 10_000);

    const retry = await poll('the retry at the teacher', () => teacher.evaluate('window.__offerRequests[1] ?? null'), 20_000);
    assert.deepEqual(retry, { fromId: STUDENT, reason: `${RECOVERY_REASON}_retry` });
    // No second retry: the student's retry timer is spent, nothing else arrives.
    await poll('the student retry timer spent', () =>
      student.evaluate(`Object.keys(window.__tovantaE2E.orvelWebRTC.service().residue().timers).length === 0`), 10_000);
    await new Promise((resolve) => setTimeout(resolve, 6_000));
    assert.equal(await teacher.evaluate('window.__offerRequests.length'), 2);

    // The room exit's clean-up plan keeps the signalling client; destroy then leaves nothing behind.
    await teacher.evaluate(`window.__tovantaE2E.orvelWebRTC.service().ensureNativeBroadcastListeners(${JSON.stringify(String(created.roomId))})`);
    assert.equal(await teacher.evaluate('window.__tovantaE2E.orvelWebRTC.service().residue().nativeListeners'), 2);
    const exit = await teacher.evaluate(`window.__tovantaE2E.ClassCleanupManager.executeRegisteredTasks(['webrtc-p2p'])`);
    assert.deepEqual(exit.failed ?? [], [], JSON.stringify(exit));
    const afterExit = await teacher.evaluate(`(() => {
      const service = window.__tovantaE2E.orvelWebRTC.service();
      return { signaling: service.getSignalingClient() !== null, residue: service.residue() };
    })()`);
    assert.equal(afterExit.signaling, true, 'the room exit keeps the signalling client');
    assert.deepEqual(afterExit.residue.queuedOfferRequests, 0);
    assert.equal(afterExit.residue.nativeListeners, 0);

    await teacher.evaluate(`window.__tovantaE2E.orvelWebRTC.service().destroy('room_exit')`);
    const residue = await teacher.evaluate(`window.__tovantaE2E.orvelWebRTC.service().residue()`);
    assert.deepEqual(residue, {
      tables: {},
      healthCheck: false,
      roomPoll: false,
      peerConnections: 0,
      dataChannels: 0,
      queuedOfferRequests: 0,
      timers: {},
      nativeListeners: 0,
      transmitterConfig: false,
      livenessRounds: false,
    });
    assert.equal(await teacher.evaluate('window.__tovantaE2E.orvelWebRTC.service().isInitialized()'), false);
    teacher.close();
    student.close();
  } finally {
    await Promise.all([teacherApp.stop(), studentApp.stop()]);
  }
  // Passed: the instances' homes and logs are not needed any more.
  rmSync(join(work, 'teacher'), { recursive: true, force: true });
  rmSync(join(work, 'student'), { recursive: true, force: true });
});
