// The WebRTC service's thumbnail lane in a running class, against the classroom stand-in in this process: a teacher
// and one student walk into the class through the screens and the student commits its thumbnail-only context. The
// student's lane to the teacher, started through the test hook with the context's epoch, opens on both ends at that
// generation over the native lane runtime and the real signalling. One thumbnail packet handed to the lane's adapter
// (the hook stands in for the capture, which the student's uplink binds) is resent as a still screen about once a
// second and counted by the teacher's drain; a hold sent on the lane turns the packets into keepalives and its
// release brings them back, each acknowledged; a lane closed on the teacher's side is offered again by the student.
// Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus. Registered as a step of a shared class of one
// student whose instances have the loopback WebRTC switches, before any share; the lane it closed is open again when
// it ends.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll } from './driver.mjs';
import { keep } from './classWalk.mjs';

const service = 'window.__tovantaE2E.orvelWebRTC.service()';
const js = (value) => JSON.stringify(value);
const snapshot = (page, peerId) => page.evaluate(`${service}?.lanes.snapshot(${js(peerId)}) ?? null`);
const arrivals = async (page, studentId) =>
  (await page.evaluate(`${service}?.lanes.view().arrivals[${js(studentId)}] ?? null`)) ?? { packets: 0, keepalives: 0, acks: 0 };

// Waits until `count` more of one kind arrived at the teacher; what else arrived meanwhile and how long it took.
async function until(page, studentId, kind, count, limitMs = 60_000) {
  const start = await arrivals(page, studentId);
  const t0 = Date.now();
  const end = await poll(`${count} more ${kind} at the teacher`, async () => {
    const now = await arrivals(page, studentId);
    return now[kind] - start[kind] >= count ? now : false;
  }, limitMs);
  return {
    elapsedMs: Date.now() - t0,
    packets: end.packets - start.packets,
    keepalives: end.keepalives - start.keepalives,
  };
}

/** The thumbnail lane's step in the class of one student that `cast.walked` holds. */
export const laneServiceSteps = (cast) =>
  test('a student lane opens at the context epoch, resends a still screen, holds, and is offered again', { timeout: 400_000 }, async () => {
  const { teacher, student, studentId, hostId } = cast.walked;
  await keep(teacher.page, 'lane-teacher-in-class');

  const context = await poll('the student holds its thumbnail-only context', async () => {
    const committed = await student.page.evaluate(
      `${service}?.receiveContexts.student.getCommitted(${js(hostId)})?.context ?? null`,
    );
    return committed?.targetBaseline === 'dc-only' && Number(committed.epoch) > 0 ? committed : false;
  }, 60_000);
  const epoch = Number(context.epoch);

  await student.page.evaluate(`${service}.lanes.startOrvelSurveillanceLibdatachannelProductLane({
    teacherId: ${js(hostId)}, arm: 'startup', source: 'e2e', generation: ${epoch} }).then(() => true)`);
  await poll('the lane open on both ends at the epoch', async () => {
    const [own, far] = await Promise.all([snapshot(student.page, hostId), snapshot(teacher.page, studentId)]);
    return own?.state === 'open' && far?.state === 'open' && own.generation === epoch && far.generation === epoch;
  }, 60_000);

  // One thumbnail-sized packet; the lane resends it as a still screen.
  const handPacket = (seq) => `(() => {
    const meta = new TextEncoder().encode(JSON.stringify({ seq: ${seq}, e2e: true }));
    const packet = new Uint8Array(3 + meta.length + 8000);
    packet[0] = 1; packet[1] = meta.length >> 8; packet[2] = meta.length & 0xff;
    packet.set(meta, 3);
    return ${service}.lanes.adapterOf(${js(hostId)}).send(packet);
  })()`;
  assert.equal(await student.page.evaluate(handPacket(1)), true);
  await poll('the teacher drains a packet', async () => (await arrivals(teacher.page, studentId)).packets > 0, 30_000);
  // Eight resends take seven seconds and more; on a loaded machine the teacher's drain may count a few late and
  // together, so the bound allows 2.5 s of that while twice the rate would still fall below it.
  const still = await until(teacher.page, studentId, 'packets', 8);
  assert.ok(still.elapsedMs >= 4_500, `about one packet a second of a still screen: 8 in ${still.elapsedMs} ms`);
  assert.equal(still.keepalives, 0);

  // A hold from the teacher: only keepalives, acknowledged; the release brings the packets back, acknowledged.
  await teacher.page.evaluate(`(() => {
    const s = ${service};
    s.tables.activeStreams.add(${js(studentId)});
    s.lanes.syncOrvelSurveillanceSiblingThumbnailEmitHold(true, 'student-elsewhere', 'e2e-focus');
    return true;
  })()`);
  await poll('the hold acknowledged', async () =>
    (await teacher.page.evaluate(`${service}.lanes.view().pendingHolds.length`)) === 0, 30_000);
  await poll('the student holds', () => student.page.evaluate(`${service}.lanes.emissionHeld`), 10_000);
  const held = await until(teacher.page, studentId, 'keepalives', 3);
  assert.equal(held.packets, 0, 'no packets under the hold');
  assert.ok(held.elapsedMs >= 1_500, `a keepalive about once a second: 3 in ${held.elapsedMs} ms`);

  await teacher.page.evaluate(`${service}.lanes.syncOrvelSurveillanceSiblingThumbnailEmitHold(false, null, 'e2e-unfocus'), true`);
  // The teacher clears a pending hold only on an acknowledgement of its generation and sequence.
  await poll('the release acknowledged', async () =>
    (await teacher.page.evaluate(`${service}.lanes.view().pendingHolds.length`)) === 0, 30_000);
  assert.equal(await student.page.evaluate(`${service}.lanes.emissionHeld`), false);
  assert.equal(await student.page.evaluate(handPacket(2)), true);
  await until(teacher.page, studentId, 'packets', 2);

  // The teacher closes its end; the student's lane closes and the student offers it again.
  const offeredBefore = await student.page.evaluate(`${service}.tables.lastOfferSentTime.get(${js(`send-${hostId}`)}) ?? 0`);
  await teacher.page.evaluate(`${service}.lanes.closeLane(${js(studentId)}, 'e2e-teacher-close').then(() => true)`);
  await poll('the student offers the lane again', async () =>
    (await student.page.evaluate(`${service}.tables.lastOfferSentTime.get(${js(`send-${hostId}`)}) ?? 0`)) > offeredBefore, 60_000);
  await poll('the lane open again on both ends', async () => {
    const [own, far] = await Promise.all([snapshot(student.page, hostId), snapshot(teacher.page, studentId)]);
    return own?.state === 'open' && far?.state === 'open' && own.generation === epoch;
  }, 60_000);
  await keep(student.page, 'lane-student-reoffered');
});
