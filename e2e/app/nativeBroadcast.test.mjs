// The teacher's native broadcast end to end: the real application captures the virtual screen (1920x1080) with a
// capture pipeline; through the page test hooks the test gives the page a room of three students with their
// teacher-share records and a test host whose signalling client hands each offer to the test, which answers it from
// a headless Chromium page per student and brings back the answer and its candidates. The runtime controller
// creates the native peers one at a time, 120 ms apart; every student decodes 1920x1080 frames; the full clean-up
// removes the three peers and resets the session. Runs in a loopback-only network namespace under a virtual
// display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { answerOffer, launchChromium } from '../chromium.mjs';
import { AppInstance, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const ROOM = 4821;
const SESSION = String(ROOM);
const TEACHER = 'teacher-e2e';
const STUDENTS = ['student-1', 'student-2', 'student-3'];
const SPACING_MS = 120;

const call = (page, fn, arg) => page.evaluate(`(${fn})(${JSON.stringify(arg)})`);
const stats = (page) => page.evaluate(`window.__tovantaE2E.nativeBroadcast.commands.broadcast.getStats(${JSON.stringify(SESSION)})`);
const invoke = (page, command, args) =>
  page.evaluate(`window.__ORVEL__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

// In the page: the records as the teacher road makes them, the room, the test host, and the runtime started.
function startBroadcast({ roomId, teacher, students }) {
  const hooks = window.__tovantaE2E;
  const handle = hooks.nativeBroadcast;
  const controller = handle.controller;
  const records = new handle.TeacherShareStateMachine();
  for (const id of students) {
    records.ensureDescriptor({
      participantId: id,
      teacherShareSessionId: `ts-${roomId}`,
      authorityOwnerId: teacher,
      baselineAuthorityKey: `baseline:${id}`,
      lineageId: `lineage-${id}`,
      epoch: 1,
      expectedPhase: 'REALTIME',
      source: 'teacher-share-start',
    });
  }
  const room = { roomId, currentClientId: teacher, clientIds: [teacher, ...students], clients: {} };
  const seen = { offers: [], creates: [], removed: [], localCandidates: [], unlisten: null };
  window.__broadcastTest = seen;
  const createPeer = controller.createPeer.bind(controller);
  controller.createPeer = async (sessionId, peerId) => {
    const entry = { peerId, startedAt: performance.now(), endedAt: null };
    seen.creates.push(entry);
    try {
      return await createPeer(sessionId, peerId);
    } finally {
      entry.endedAt = performance.now();
    }
  };
  const removePeer = controller.removePeer;
  controller.removePeer = (sessionId, peerId) => (seen.removed.push(peerId), removePeer(sessionId, peerId));
  const signaling = {
    sendTeacherShareOfferAsync: async (_sessionId, to, description, metadata) => {
      seen.offers.push({ to, sdp: description.sdp, metadata });
      return true;
    },
  };
  const host = {
    getSignalingClient: () => signaling,
    ensureNativeBroadcastListeners: (sessionId) => {
      seen.unlisten ??= controller.onLocalIceCandidate(sessionId, (event) => seen.localCandidates.push(event));
    },
    dropNativeBroadcastListeners: () => {
      seen.unlisten?.();
      seen.unlisten = null;
    },
    shapeTeacherShareOffer: (sdp) => sdp,
    sanitizeOfferForInterop: (sdp) => sdp,
    quality: { resolveQualityMode: () => 'auto', bitrateForMode: () => 4_000_000, scheduleRefresh: () => {} },
    statisticsMonitor: { stop: () => {} },
    browserFrameProducer: { start: () => {}, stop: () => {} },
    setTransmitterConfig: () => {},
    allowsNativeBroadcastOverDcOnlyBaseline: () => false,
  };
  const runtime = handle.createTeacherSendRuntime({
    host,
    controller,
    records,
    getRoom: () => room,
    timers: handle.realTimers,
  });
  hooks.teacherSendRuntime = runtime;
  void runtime.runtime.start({ targetClientIds: students, source: 'e2e-share', sessionId: String(roomId) });
  return true;
}

// In a student's Chromium page: the received video's decoded frames and size.
function receivedVideo() {
  return window.pc.getStats().then((report) => {
    for (const stat of report.values()) {
      if (stat.type === 'inbound-rtp' && stat.kind === 'video') {
        return { framesDecoded: stat.framesDecoded ?? 0, width: stat.frameWidth ?? 0, height: stat.frameHeight ?? 0 };
      }
    }
    return { framesDecoded: 0, width: 0, height: 0 };
  });
}

test('the runtime controller broadcasts the screen to three students and cleans up', { timeout: 240_000 }, async () => {
  const app = await AppInstance.start(exe, join(work, 'native-broadcast'), {
    TOVANTA_LOG: 'info',
    VORDA_APP_STUN_SERVER: 'stun:127.0.0.1:3478',
  });
  const browser = await launchChromium();
  try {
    const page = await app.page();
    assert.equal(await invoke(page, 'wgc_pipeline_start', { options: { session_id: SESSION, source_kind: 'screen' } }), null);
    assert.equal(await call(page, startBroadcast, { roomId: ROOM, teacher: TEACHER, students: STUDENTS }), true);

    const students = new Map();
    for (const id of STUDENTS) {
      const offer = await poll(`the offer to ${id}`, () =>
        page.evaluate(`window.__broadcastTest.offers.find((o) => o.to === ${JSON.stringify(id)}) ?? null`),
      );
      assert.equal(offer.metadata.contract, 'teacher-broadcast-primary');
      const student = await browser.newPage();
      const { answer, candidates } = await answerOffer(student, offer.sdp, { showVideo: true });
      await page.evaluate(`window.__tovantaE2E.teacherSendRuntime.runtime.applyRemoteAnswer(
        { peerId: ${JSON.stringify(id)}, sdp: ${JSON.stringify(answer)} })`);
      for (const c of candidates) {
        const outcome = await page.evaluate(`window.__tovantaE2E.teacherSendRuntime.runtime.receiveStudentCandidate(
          ${JSON.stringify(id)}, ${JSON.stringify(c)})`);
        assert.equal(outcome, 'applied');
      }
      students.set(id, student);
    }

    const creates = await page.evaluate('window.__broadcastTest.creates');
    assert.deepEqual(creates.map((c) => c.peerId), STUDENTS);
    for (let i = 1; i < creates.length; i += 1) {
      // One at a time: the next creation starts only after the previous setup ended and the spacing passed.
      assert.ok(creates[i].startedAt >= creates[i - 1].endedAt, JSON.stringify(creates));
      assert.ok(creates[i].startedAt - creates[i - 1].startedAt >= SPACING_MS - 1, JSON.stringify(creates));
    }

    for (const [id, student] of students) {
      const video = await poll(`decoded 1920x1080 frames at ${id}`, async () => {
        const seen = await student.evaluate(receivedVideo);
        return seen.framesDecoded > 0 && seen.width === 1920 && seen.height === 1080 ? seen : false;
      }, 60_000);
      assert.ok(video.framesDecoded > 0);
    }
    const running = await stats(page);
    assert.equal(running.peer_count, 3, JSON.stringify(running));

    await page.evaluate('window.__tovantaE2E.teacherSendRuntime.removal.cleanupAllPeers()');
    assert.deepEqual((await page.evaluate('window.__broadcastTest.removed')).sort(), STUDENTS);
    const after = await stats(page);
    assert.deepEqual([after.peer_count, after.frames_pushed, after.bytes_pushed, after.encoder_instances],
      [0, 0, 0, 0], JSON.stringify(after));
    assert.equal(await page.evaluate('window.__tovantaE2E.nativeBroadcast.controller.isEnabled()'), false);
    assert.equal(await invoke(page, 'wgc_pipeline_stop', { sessionId: SESSION }), null);
    page.close();
  } finally {
    await browser.close();
    await app.stop();
  }
});
