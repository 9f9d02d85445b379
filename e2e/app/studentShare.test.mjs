// A student's screen share in the whole application: the screen painter holds a still picture (one colour with a
// large rectangle of the opposite colour) on the 1920x1080 virtual display; one real instance plays the student
// through the page's test hooks. Its screen-share adapter, in thumbnail mode with the native student profile, hands
// a recording sender surveillance packets whose JPEG fits the capture's budget and decodes at the screen fitted into
// 854x480 (853x480) in the picture's colours; a still screen restarts nothing; a thumbnail capture stopped behind
// the adapter's back is restarted and packets flow again. Then its realtime native session offers the screen as H.264 to a headless
// Chromium page acting as teacher, which decodes 1920x1080 frames; the stop removes the peer and the pipeline.
// Runs in a network namespace with a veth pair under a virtual display; needs TOVANTA_EXE, TOVANTA_E2E_WORK and
// TOVANTA_SCREEN_PAINTER.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { answerOffer, launchChromium } from '../chromium.mjs';
import { AppInstance, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
const painterExe = process.env.TOVANTA_SCREEN_PAINTER;
assert.ok(exe && work && painterExe, 'TOVANTA_EXE, TOVANTA_E2E_WORK and TOVANTA_SCREEN_PAINTER must be set');

const COLOUR = 0x3060c0;
const RGB = [0x30, 0x60, 0xc0];
const OPPOSITE = RGB.map((c) => 255 - c);
const STUDENT = 'student-e2e';
const TEACHER = 'teacher-e2e';
const ROOM = 5123;
const THUMBNAIL_SESSION = `surveillance_${STUDENT}_1765000000000.5`;
const REALTIME_SESSION = `sr-${ROOM}-${STUDENT}-${TEACHER}`;
// The native capture's JPEG budget.
const MAX_JPEG_BYTES = 23_552;
// The 1920x1080 screen fitted into the 854x480 profile, aspect kept and sides truncated: 853.33 becomes 853.
const THUMBNAIL_SIZE = [853, 480];
const STILL_MS = 20_000;

const js = (value) => JSON.stringify(value);
const invoke = (page, command, args) => page.evaluate(`window.__ORVEL__.core.invoke(${js(command)}, ${js(args)})`);
const share = (expression) => `(() => { const s = window.__studentShare; return ${expression}; })()`;
const close = (a, b, tolerance = 24) => a.every((c, i) => Math.abs(c - b[i]) <= tolerance);

function startPainter() {
  const child = spawn(painterExe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const painted = [];
  createInterface({ input: child.stdout }).on('line', (line) => painted.push(JSON.parse(line)));
  child.stdin.write(`${js({ type: 'paint', cover: true, picture: COLOUR })}\n`);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    painted,
    async quit() {
      child.stdin.end(`${js({ type: 'quit' })}\n`);
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// In the teacher's Chromium page: a JPEG's size and the colours of its corner and its centre.
async function decodeJpeg(base64) {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, 0, 0);
  const at = (x, y) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3));
  return {
    width: bitmap.width,
    height: bitmap.height,
    corner: at(20, 20),
    // Inside the rectangle, away from the pointer the display shows at its very centre.
    centre: at(Math.floor((bitmap.width * 3) / 8), Math.floor((bitmap.height * 3) / 8)),
  };
}

async function receivedVideo() {
  const report = await window.pc.getStats();
  for (const stat of report.values()) {
    if (stat.type === 'inbound-rtp' && stat.kind === 'video') {
      return {
        framesDecoded: stat.framesDecoded ?? 0,
        keyFramesDecoded: stat.keyFramesDecoded ?? 0,
        width: stat.frameWidth ?? 0,
        height: stat.frameHeight ?? 0,
      };
    }
  }
  return { framesDecoded: 0, keyFramesDecoded: 0, width: 0, height: 0 };
}

// The newest recorded packet after the first `from`, checked and decoded by the teacher's page.
async function checkedPacket(page, decoder, from, what) {
  const packet = await poll(what, () =>
    page.evaluate(share(`s.recorder.count() > ${from} ? s.recorder.packets[s.recorder.packets.length - 1] : null`)),
  ).catch(async (error) => {
    // What the adapter said and what the shell reports of the capture, for the failure's text.
    const logs = await page.evaluate(share('s.recorder.logs')).catch(() => []);
    const status = await invoke(page, 'student_thumbnail_status', { sessionId: THUMBNAIL_SESSION }).catch(String);
    throw new Error(`${error.message}\nstatus ${JSON.stringify(status)}\n${logs.join('\n')}`);
  });
  assert.deepEqual(
    { cid: packet.metadata?.cid, w: packet.metadata?.w, h: packet.metadata?.h, fmt: packet.metadata?.fmt },
    { cid: STUDENT, w: THUMBNAIL_SIZE[0], h: THUMBNAIL_SIZE[1], fmt: 'jpeg' },
  );
  const jpegBytes = Buffer.from(packet.jpegBase64, 'base64').length;
  assert.ok(jpegBytes > 0 && jpegBytes <= MAX_JPEG_BYTES, `JPEG of ${jpegBytes} bytes`);
  const picture = await decoder.evaluate(decodeJpeg, packet.jpegBase64);
  assert.deepEqual([picture.width, picture.height], THUMBNAIL_SIZE);
  assert.ok(close(picture.corner, RGB), `corner ${picture.corner} is not ${RGB}`);
  assert.ok(close(picture.centre, OPPOSITE), `centre ${picture.centre} is not ${OPPOSITE}`);
  return packet;
}

test('a student sends thumbnails of its still screen and its whole screen in realtime', { timeout: 300_000 }, async () => {
  const app = await AppInstance.start(exe, join(work, 'student-share'), {
    TOVANTA_LOG: 'info',
    VORDA_APP_STUN_SERVER: 'stun:127.0.0.1:3478',
  }, { standin: true });
  const browser = await launchChromium();
  let painter = null;
  try {
    const page = await app.page();
    const teacher = await browser.newPage();
    // The picture's cover goes above the application's window, so it starts once that window is up.
    painter = startPainter();
    await poll('the still picture on the display', () => painter.painted.length > 0, 30_000);

    // Thumbnail mode with the native student profile.
    const started = await page.evaluate(`(async () => {
      const handle = window.__tovantaE2E.studentShare;
      const recorder = handle.recordingAdapter();
      window.__studentShare = { recorder };
      const { adapter } = recorder;
      if (!adapter.createSession(${js(THUMBNAIL_SESSION)}, {})) return 'no session';
      return adapter.startThumbnailMode(${js(THUMBNAIL_SESSION)}, '', 0, '', ${js(STUDENT)},
        { width: 854, height: 480, fps: 1, quality: 0.6 });
    })()`);
    assert.equal(started, true);
    assert.deepEqual(
      await page.evaluate(share(`(({ native, mode, config }) => ({ native, mode, quality: config.quality }))(
        s.recorder.adapter.sessionView(${js(THUMBNAIL_SESSION)}))`)),
      { native: true, mode: 'thumbnail', quality: 0.6 },
    );
    await checkedPacket(page, teacher, 0, 'a first thumbnail packet');

    // A still screen: the capture keeps running for 20 s and the adapter restarts nothing.
    const status = await poll('the still capture 20 s old', async () => {
      const s = await invoke(page, 'student_thumbnail_status', { sessionId: THUMBNAIL_SESSION });
      return s.since_start_ms >= STILL_MS ? s : null;
    }, STILL_MS + 30_000);
    assert.equal(status.known, true);
    assert.equal(status.alive, true);
    assert.ok(status.frames_emitted >= 1);
    const stillLogs = await page.evaluate(share('s.recorder.logs'));
    assert.deepEqual(stillLogs.filter((line) => line.includes('capture restart')), []);
    // Frames stop on a still screen, so the watchdog asks the capture and leaves it alone, logging that once.
    const ignored = stillLogs.filter((line) => line.includes('STALL_IGNORED_SCREEN_IDLE'));
    assert.equal(ignored.length, 1, stillLogs.join('\n'));
    console.log(`still screen: ${status.frames_emitted} frames in ${status.since_start_ms} ms; ${ignored[0]}`);
    assert.equal(await page.evaluate(share(`s.recorder.adapter.sessionView(${js(THUMBNAIL_SESSION)}).restartAttempts`)), 0);

    // The capture stopped behind the adapter's back: the watchdog finds it missing and starts it again.
    const before = await page.evaluate(share('s.recorder.count()'));
    assert.equal(await invoke(page, 'student_thumbnail_stop', { sessionId: THUMBNAIL_SESSION }), null);
    const restart = await poll('the capture restarted', () =>
      page.evaluate(share(`s.recorder.logs.find((line) => line.includes('capture restart')) ?? null`)),
    );
    assert.match(restart, /"reason":"native-session-missing"/);
    await checkedPacket(page, teacher, before, 'a thumbnail packet after the restart');
    assert.equal((await invoke(page, 'student_thumbnail_status', { sessionId: THUMBNAIL_SESSION })).known, true);

    // Realtime: the thumbnail capture pauses and the session offers the whole screen to the teacher.
    assert.equal(await page.evaluate(share('s.recorder.adapter.pauseThumbnailForH264()')), true);
    assert.equal((await invoke(page, 'student_thumbnail_status', { sessionId: THUMBNAIL_SESSION })).known, false);
    const offer = await page.evaluate(`(async () => {
      const s = window.__studentShare;
      s.candidates = [];
      s.realtime = window.__tovantaE2E.studentShare.realtimeSession();
      return s.realtime.start({
        sessionId: ${js(REALTIME_SESSION)}, teacherPeerId: ${js(TEACHER)},
        width: 1920, height: 1080, fps: 12, bitrate: 4000000,
        onLocalIceCandidate: (candidate) => s.candidates.push(candidate),
      });
    })()`);
    assert.match(offer, /m=video/);
    await page.evaluate(share('s.realtime.markOfferSignaled()'));
    const signalledAt = Date.now();
    const { answer, candidates } = await answerOffer(teacher, offer, { showVideo: true });
    await page.evaluate(share(`s.realtime.applyAnswer(${js(answer)})`));
    for (const candidate of candidates) {
      assert.equal(await page.evaluate(share(`s.realtime.addRemoteIce(${js(candidate)})`)), 'applied');
    }
    for (const candidate of await page.evaluate(share('s.candidates'))) {
      await teacher.evaluate((c) => window.pc.addIceCandidate(c).catch(() => undefined), candidate);
    }
    const video = await poll('decoded 1920x1080 frames at the teacher', async () => {
      const seen = await teacher.evaluate(receivedVideo);
      return seen.framesDecoded > 0 && seen.width === 1920 && seen.height === 1080 ? seen : null;
    });
    assert.ok(video.keyFramesDecoded >= 1, JSON.stringify(video));
    console.log(`first 1920x1080 picture ${Date.now() - signalledAt} ms after the offer was signalled`);
    assert.equal(await invoke(page, 'wgc_pipeline_is_running', { sessionId: REALTIME_SESSION }), true);
    const stats = () => page.evaluate(`window.__tovantaE2E.nativeBroadcast.commands.broadcast.getStats(${js(REALTIME_SESSION)})`);
    const running = await stats();
    assert.equal(running.peer_count, 1, JSON.stringify(running));

    await page.evaluate(share('s.realtime.stop()'));
    assert.equal(await page.evaluate(share('s.realtime.isRunning()')), false);
    assert.equal(await invoke(page, 'wgc_pipeline_is_running', { sessionId: REALTIME_SESSION }), false);
    const after = await stats();
    assert.equal(after.peer_count, 0, JSON.stringify(after));

    // Back to thumbnails once realtime ends.
    const resumedFrom = await page.evaluate(share('s.recorder.count()'));
    assert.equal(await page.evaluate(share('s.recorder.adapter.resumeThumbnailMode()')), true);
    await checkedPacket(page, teacher, resumedFrom, 'a thumbnail packet after realtime');
    await page.evaluate(share('s.recorder.adapter.stopActiveThumbnailMode()'));
    page.close();
  } finally {
    await browser.close();
    await app.stop();
    await painter?.quit();
  }
});
