// One student's network breaks while its class runs, and the teacher's receive paths ride it out. A teacher and two
// students walk into a class through the screens on the classroom stand-in in this process, each student on a virtual
// display of its own painted in its colour; student A runs in a network namespace of its own behind a veth pair
// (studentNetwork.mjs), student B beside the teacher.
// 1. A's veth goes down for 3 s and comes back: all along A's tile stays a stream tile with A's picture (not torn
//    down), a frame A captured after the restore reaches the teacher within 10 s, and B's pictures never stop for more
//    than 3 s.
// 2. A in full view by a double press on its tile; A's media (RTP, not its connection checks) is dropped for 5 s: the
//    teacher's video track goes muted, the teacher asks for the video again on the video-recovery road (its log line),
//    and once the media passes the picture plays on the same receive connection and the same capture session of A,
//    not a new one.
// Only CDP input acts on the pages; the pages are otherwise only read. Runs in a network namespace with a veth pair;
// needs TOVANTA_EXE, TOVANTA_E2E_WORK, TOVANTA_SCREEN_PAINTER, a display, a session bus and the right to make network
// namespaces and links (root in that namespace).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';
import { poll } from './driver.mjs';
import { keep, walkIntoClass } from './classWalk.mjs';
import { LOOPBACK_WEBRTC_FLAGS, allowHostCandidates } from './classRoomHooks.mjs';
import { colouredDisplays, showsStudent as shows } from './colouredDisplays.mjs';
import { committedStamps, doublePressTile, fullViewOf, tileOf } from './gridReading.mjs';
import { call } from './roomByHooks.mjs';
import { launcherFor, studentNetwork } from './studentNetwork.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
const painterExe = process.env.TOVANTA_SCREEN_PAINTER;
assert.ok(exe && work && painterExe, 'TOVANTA_EXE, TOVANTA_E2E_WORK and TOVANTA_SCREEN_PAINTER must be set');

const CUT_MS = 3_000;
const FRESH_LIMIT_MS = 10_000;
const GAP_LIMIT_MS = 3_000;
const MUTE_MS = 5_000;
const js = (value) => JSON.stringify(value);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const env = { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS };
const names = { teacher: 'cut-teacher', student: 'cut-student' };

// The launcher starts every instance; the instances share the build's plugin registry as they would without it.
process.env.GST_REGISTRY ??= join(dirname(exe), 'e2e-gst-registry.bin');

const displays = colouredDisplays(painterExe);
const instances = [];
let network = null;
after(async () => {
  for (const instance of instances) await instance.stop();
  await displays.quitAll();
  await network?.close();
});

// What the teacher's page holds of a student's realtime path: the full view's track, the decoded frames of its receive
// connection, and whether that connection is still the one marked when the full view first played.
const realtimeOf = (page, id) =>
  page.evaluate(`(async () => {
    const pc = window.__tovantaE2E.orvelWebRTC.service().peerConnections.get(${js(`recv-rt-${id}`)}) ?? null;
    const video = document.querySelector('[data-testid="landing-focus-view"][data-client-id=${js(id)}] video');
    const track = video?.srcObject?.getVideoTracks?.()[0] ?? null;
    let decoded = 0;
    if (pc) for (const stat of (await pc.getStats()).values())
      if (stat.type === 'inbound-rtp' && stat.kind === 'video') decoded += stat.framesDecoded ?? 0;
    return { connection: pc?.connectionState ?? null, ice: pc?.iceConnectionState ?? null, decoded,
      muted: track ? track.muted : null, live: track?.readyState === 'live',
      same: !!pc && pc === window.__networkCutReceiver };
  })()`);

// The capture sessions a student's shell started and stopped, from its log.
function pipelines(folder) {
  const log = readFileSync(join(folder, 'app.log'), 'utf8');
  return {
    started: [...log.matchAll(/\[WGC\] pipeline started session=(\S+)/g)].map((m) => m[1]),
    stopped: [...log.matchAll(/\[WGC\] pipeline stopped for session: (\S+)/g)].map((m) => m[1]),
  };
}

test('a student whose network breaks keeps its tile and comes back, and a muted full view recovers in place', { timeout: 900_000 }, async () => {
  mkdirSync(work, { recursive: true });
  const screens = await displays.start(2);
  screens.forEach((display, index) => displays.paint(display, index));
  network = await studentNetwork({
    index: 1,
    folder: work,
    standinUrl: () => instances.find((instance) => instance.standin)?.standin.url,
  });
  const { teacher, students } = await walkIntoClass({
    exe: launcherFor(exe, work),
    work,
    instances,
    names,
    students: 2,
    env: {
      teacher: env,
      students: [
        { ...env, DISPLAY: screens[0], ...network.env },
        { ...env, DISPLAY: screens[1] },
      ],
    },
  });
  await Promise.all([teacher, ...students].map((side) => call(side.page, allowHostCandidates)));
  await teacher.page.recordConsole(join(work, names.teacher, 'console.log'));
  const ids = students.map((s) => s.studentId);
  const [a, b] = ids;

  let seen = [];
  await poll("both tiles in their students' colours", async () => {
    seen = await Promise.all(ids.map((id) => tileOf(teacher.page, id)));
    return seen.every((tile, i) => tile.kind === 'stream' && tile.samples && shows(tile.samples, i));
  }, 90_000).catch(async (error) => {
    await keep(teacher.page, 'cut-tiles-missing').catch(() => undefined);
    throw new Error(`${error.message}: ${js(seen)}`);
  });
  await keep(teacher.page, 'cut-1-grid');

  // 1. A's network down for 3 s. The tiles and the committed frames are read every 250 ms from the cut until a frame
  //    A captured after the restore has arrived, and for 10 s after the restore at least.
  let [lastA, lastB] = await committedStamps(teacher.page, ids);
  // A frame A captured after the restore is stamped at least the cut's length after A's last frame before it.
  const stampBeforeCut = lastA;
  let lastChangeB = Date.now();
  let longestGapB = 0;
  const tilesOfA = [];
  await network.cut();
  const cutAt = Date.now();
  let restoredAt = null;
  let freshAfterMs = null;
  while (restoredAt === null || freshAfterMs === null || Date.now() - restoredAt < FRESH_LIMIT_MS) {
    if (restoredAt === null && Date.now() - cutAt >= CUT_MS) {
      await network.restore();
      restoredAt = Date.now();
    }
    if (restoredAt !== null && Date.now() - restoredAt > 30_000) break;
    await sleep(250);
    const [stampA, stampB] = await committedStamps(teacher.page, ids);
    const now = Date.now();
    if (stampB !== lastB) lastChangeB = now;
    longestGapB = Math.max(longestGapB, now - lastChangeB);
    lastB = stampB;
    lastA = stampA;
    if (restoredAt !== null && freshAfterMs === null && stampA >= stampBeforeCut + (restoredAt - cutAt)) {
      freshAfterMs = now - restoredAt;
    }
    const tile = await tileOf(teacher.page, a);
    tilesOfA.push({ at: now - cutAt, kind: tile.kind, colour: !!tile.samples && shows(tile.samples, 0), state: tile.state });
  }
  console.log(`A's first picture after the restore came ${freshAfterMs} ms after it; B's longest gap ${longestGapB} ms; last stamps ${js([lastA, lastB])}`);
  const lost = tilesOfA.filter((tile) => tile.kind !== 'stream' || !tile.colour);
  assert.deepEqual(lost, [], "A's tile stays a stream tile with A's picture through the cut");
  assert.ok(freshAfterMs !== null && freshAfterMs <= FRESH_LIMIT_MS,
    `A's fresh picture came ${freshAfterMs} ms after the restore: ${js(tilesOfA.slice(-8))}`);
  assert.ok(longestGapB <= GAP_LIMIT_MS, `B went ${longestGapB} ms without a new picture while A's network was cut`);
  await keep(teacher.page, 'cut-1-after-restore');

  // 2. A in full view; its media dropped for 5 s.
  await doublePressTile(teacher.page, a);
  await poll("A's video in full view", async () => {
    const samples = await fullViewOf(teacher.page, a);
    return samples && shows(samples, 0);
  }, 60_000).catch(async (error) => {
    await keep(teacher.page, 'cut-2-full-view-missing').catch(() => undefined);
    throw error;
  });
  await keep(teacher.page, 'cut-2-full-view');
  const folderOfA = join(work, names.student);
  const session = await poll("A's realtime capture session", () => pipelines(folderOfA).started.find((s) => s.startsWith('sr-')), 30_000);
  // The receive connection is remembered by reference, so that a new one cannot pass for it.
  await teacher.page.evaluate(`window.__networkCutReceiver = window.__tovantaE2E.orvelWebRTC.service().peerConnections.get(${js(`recv-rt-${a}`)}); true`);
  const before = await realtimeOf(teacher.page, a);
  assert.ok(before.same && before.live && !before.muted, js(before));
  const consolePath = join(work, names.teacher, 'console.log');
  const consoleBefore = readFileSync(consolePath, 'utf8').length;

  await network.dropMedia();
  const droppedAt = Date.now();
  const muted = await poll("the full view's track muted", async () => {
    const state = await realtimeOf(teacher.page, a);
    return state.muted ? { ...state, afterMs: Date.now() - droppedAt } : null;
  }, MUTE_MS).catch(async (error) => {
    throw new Error(`${error.message}: ${js(await realtimeOf(teacher.page, a))}`);
  });
  await sleep(Math.max(0, MUTE_MS - (Date.now() - droppedAt)));
  await network.passMedia();
  const passedAt = Date.now();
  const decodedAtPass = (await realtimeOf(teacher.page, a)).decoded;
  let after = null;
  await poll("A's video playing again", async () => {
    after = await realtimeOf(teacher.page, a);
    const samples = await fullViewOf(teacher.page, a);
    return !after.muted && after.live && after.decoded > decodedAtPass && samples && shows(samples, 0);
  }, 30_000).catch(async (error) => {
    await keep(teacher.page, 'cut-2-not-recovered').catch(() => undefined);
    throw new Error(`${error.message}: ${js(after)}`);
  });
  console.log(`the track muted ${muted.afterMs} ms after the drop; the video played again ${Date.now() - passedAt} ms after the media passed`);
  await keep(teacher.page, 'cut-2-recovered');

  const logged = readFileSync(consolePath, 'utf8').slice(consoleBefore);
  // The console keeps the line's text only (its facts read "Object"); A is the only student in realtime, and a request
  // for a student without a video baseline is declined, not requested.
  const recovery = logged.split('\n').filter((line) => line.includes('TEACHER_RECV_VIDEO_RECOVERY_'));
  assert.ok(recovery.some((line) => line.includes('TEACHER_RECV_VIDEO_RECOVERY_REQUESTED')),
    `no video recovery requested after the mute; the recovery lines: ${js(recovery)}`);
  assert.ok(after.same, 'the full view plays on the receive connection it had before the mute');
  const { started, stopped } = pipelines(folderOfA);
  assert.deepEqual(started.filter((s) => s.startsWith('sr-')), [session], "A's realtime capture started once");
  assert.ok(!stopped.includes(session), "A's realtime capture never stopped");
});
