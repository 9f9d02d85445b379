// One student in full view: a teacher and two students walk into a class through the screens on the classroom
// stand-in in this process, each student on a virtual display of its own painted in its colour. Once both
// thumbnails arrive, the teacher's stream-select handler (through the test hook, as a tile's double click calls it)
// opens student A: A runs its native realtime session "sr-<room>-<A>-<teacher>", the teacher's "recv-rt-A"
// connection decodes video frames and the full view's picture has A's colour, while B's committed frames stop and
// its lane carries keepalives only. The focus view's close returns: A's session and capture pipeline stop and both
// students' committed frames advance again. The pages are only read. Runs in a network namespace with a veth pair;
// needs TOVANTA_EXE, TOVANTA_E2E_WORK, TOVANTA_SCREEN_PAINTER, a display and a session bus. Registered as a step of a
// shared class of two on coloured displays, before any other step opens a student in full view: A's session name is
// looked for in A's log.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { poll } from './driver.mjs';
import { keep } from './classWalk.mjs';
import { SAMPLE_PICTURE, showsStudent } from './colouredDisplays.mjs';

const js = (value) => JSON.stringify(value);
const service = 'window.__tovantaE2E.orvelWebRTC.service()';
// Keepalives come about once a second: five more span the seconds B's frame is watched standing still.
const HELD_KEEPALIVES = 5;

// In the teacher's page: each student's committed frame, its source time stamp and sampled colours.
const committed = (page, ids) =>
  page.evaluate(`Promise.all(${js(ids)}.map(async (id) => {
    const frame = window.__tovantaE2E.monitoringService.getCommittedCurrentSurveillanceFrame(id);
    if (!frame) return null;
    const image = new Image();
    image.src = frame.imageBase64;
    await image.decode();
    return { stamp: frame.sourceTimestamp, samples: ${SAMPLE_PICTURE}(image, image.naturalWidth, image.naturalHeight) };
  }))`);

// The full view's video, sampled, and the frames the teacher's realtime connection of `id` decoded.
const fullView = (page, id) =>
  page.evaluate(`(async () => {
    const video = document.querySelector('[data-testid="landing-focus-view"][data-client-id=${js(id)}] video');
    const samples = video && video.videoWidth ? ${SAMPLE_PICTURE}(video, video.videoWidth, video.videoHeight) : null;
    const pc = ${service}.peerConnections.get(${js(`recv-rt-${id}`)});
    let decoded = 0;
    if (pc) for (const stat of (await pc.getStats()).values())
      if (stat.type === 'inbound-rtp' && stat.kind === 'video') decoded += stat.framesDecoded ?? 0;
    return { samples, decoded };
  })()`);

const arrivals = async (page, id) =>
  (await page.evaluate(`${service}.lanes.view().arrivals[${js(id)}] ?? null`)) ?? { packets: 0, keepalives: 0 };

// The capture pipelines a student's shell started and stopped, from its log.
function pipelines(folder) {
  const log = readFileSync(join(folder, 'app.log'), 'utf8');
  return {
    started: [...log.matchAll(/\[WGC\] pipeline started session=(\S+)/g)].map((m) => m[1]),
    stopped: [...log.matchAll(/\[WGC\] pipeline stopped for session: (\S+)/g)].map((m) => m[1]),
  };
}

/** The full view's step in the class of two on coloured displays that `cast.walked` holds. */
export const focusViewSteps = (cast) =>
  test('a student in full view switches to video while its classmate holds its thumbnails, and both come back', { timeout: 600_000 }, async () => {
  const { teacher, students, standin, roomCode, hostId } = cast.walked;
  const ids = students.map((s) => s.studentId);
  const [a, b] = ids;
  const folderOfA = students[0].instance.folder;

  let frames = [];
  await poll("both students' committed frames in their colours", async () => {
    frames = await committed(teacher.page, ids);
    return frames.every((frame, index) => frame && showsStudent(frame.samples, index));
  }, 90_000).catch((error) => {
    throw new Error(`${error.message}: ${js(frames)}`);
  });

  // A in full view.
  assert.equal(await teacher.page.evaluate(`window.__tovantaE2E.landing.selectStream(${js(a)})`), true);
  const roomId = standin.control.roomSnapshot(roomCode).roomId;
  const session = `sr-${roomId}-${a}-${hostId}`;
  await poll(`A runs ${session}`, () => pipelines(folderOfA).started.includes(session), 30_000);
  await poll("A's video decoded at the teacher and shown in full view in A's colour", async () => {
    const view = await fullView(teacher.page, a);
    return view.decoded > 0 && view.samples && showsStudent(view.samples, 0);
  }, 60_000);
  await keep(teacher.page, 'focus-teacher-full-view');

  // Meanwhile B's committed frame stands still and its lane brings keepalives.
  const [, heldB] = await committed(teacher.page, ids);
  const laneB = await arrivals(teacher.page, b);
  const laneBAfter = await poll(`${HELD_KEEPALIVES} more keepalives on B's lane`, async () => {
    const now = await arrivals(teacher.page, b);
    return now.keepalives - laneB.keepalives >= HELD_KEEPALIVES ? now : false;
  }, 30_000).catch((error) => {
    throw new Error(`${error.message}: ${js(laneB)}`);
  });
  const [, stillB] = await committed(teacher.page, ids);
  assert.equal(stillB.stamp, heldB.stamp, "B's committed frame stays while A is in full view");
  assert.ok(laneBAfter.keepalives > laneB.keepalives, `B's lane carries keepalives: ${js([laneB, laneBAfter])}`);
  assert.equal(laneBAfter.packets, laneB.packets, "B's lane carries no thumbnails while A is in full view");

  // Back to the grid: A's realtime session ends and both students' frames advance again.
  const before = await committed(teacher.page, ids);
  assert.equal(await teacher.page.evaluate('window.__tovantaE2E.landing.closeFocusView()'), true);
  const returnedAt = Date.now();
  await poll("A's realtime pipeline stopped", () => pipelines(folderOfA).stopped.includes(session), 30_000);
  await poll("both students' committed frames advancing after the return", async () => {
    const frames = await committed(teacher.page, ids);
    return frames.every((frame, index) => frame && frame.stamp > before[index].stamp && showsStudent(frame.samples, index));
  }, 30_000);
  console.log(`both students' frames advanced ${Date.now() - returnedAt} ms after the return`);
  await keep(teacher.page, 'focus-teacher-back');
});
