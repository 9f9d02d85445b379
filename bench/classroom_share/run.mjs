// The teacher's screen shared with N students through the web road: the real application as teacher (X11 capture,
// native broadcast engine, its page's screen-share manager and WebRTC service on the classroom stand-in) and N
// students as pages of the web build in one headless Chromium (answering the teacher's offers and showing the
// share in their teacher-share receiver), under Xvfb at 1920x1080 with the screen painter's moving content and frame
// counter, in a loopback-only network namespace (see CMakeLists.txt). For N = 0 (capture and encode only), 1, 4
// and 8 it prints the teacher's CPU (the application and its web-engine processes) and its share per student beyond
// N = 0, the latency from drawing a frame to its display in each receiver's video (p50, p95) and the frames each
// student decodes per second; with TOVANTA_PIPELINE_PEER set, bench/broadcast_e2e's native-only road is measured in
// the same run at each N and the web road's per-student cost is printed as a ratio of it. No limits are asserted.
// Settings: TOVANTA_BENCH_STUDENTS (default "0,1,4,8"), TOVANTA_BENCH_MEASURE_MS (default 10000) and
// TOVANTA_BENCH_NATIVE=0 to leave the native-only road out.
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { poll } from '../../e2e/app/driver.mjs';
import { measureNativeRoad } from '../broadcast_e2e/road.mjs';
import {
  arrivalCount, arrivalsSince, fmt, latencies, paintedTimes, percentile, readFrameCounter,
} from '../common/frame-counter.mjs';
import { enterRoom } from './enterRoom.mjs';
import { TEACHER, startTeacher, treeCpuNs } from './classroom.mjs';
import { framesDecoded, launchStudentBrowser, openStudentPage, serveWebBuild } from './students.mjs';

const env = (name) => {
  if (!process.env[name]) throw new Error(`${name} must be set`);
  return process.env[name];
};
const EXE = env('TOVANTA_EXE');
const WEB_DIST = env('TOVANTA_WEB_DIST');
const PAINTER = env('TOVANTA_SCREEN_PAINTER');
const WORK = env('TOVANTA_E2E_WORK');
const NATIVE = process.env.TOVANTA_PIPELINE_PEER && process.env.TOVANTA_BENCH_NATIVE !== '0';
const WARM_UP_MS = 4000;
const MEASURE_MS = Number(process.env.TOVANTA_BENCH_MEASURE_MS ?? 10_000);
const STUDENT_COUNTS = (process.env.TOVANTA_BENCH_STUDENTS ?? '0,1,4,8').split(',').map(Number);
const RECEIVER_VIDEO = '[data-testid="orvel-teacher-share-receiver"] video';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The painter as a child program: moving content over every window, each frame's number and drawing time kept.
function startPainter() {
  const child = spawn(PAINTER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const seen = [];
  createInterface({ input: child.stdout }).on('line', (line) => seen.push(JSON.parse(line)));
  child.stdin.write(`${JSON.stringify({ type: 'paint', counter: true, cover: true })}\n`);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    seen,
    async quit() {
      child.stdin.end(`${JSON.stringify({ type: 'quit' })}\n`);
      if (!(await Promise.race([exited.then(() => true), sleep(5000)]))) child.kill('SIGKILL');
    },
  };
}

async function measureWebRoad(students, site, browser) {
  const folder = join(WORK, `teacher-${students}`);
  const teacher = await startTeacher(EXE, folder);
  const painter = startPainter();
  const pages = [];
  let passed = false;
  try {
    for (let i = 0; i < students; i++) {
      const page = await openStudentPage(browser, site.url, teacher.standin.url, join(folder, `student-${i + 1}.log`));
      pages.push(page);
      const joined = await page.evaluate(enterRoom, { clientId: `student-${i + 1}`, token: null, roomCode: teacher.room.roomCode });
      if (joined.roomId !== teacher.room.roomId) throw new Error(`student ${i + 1} joined ${JSON.stringify(joined)}`);
      await page.evaluate((id) => window.__tovantaE2E.teacherShareReceiver.mount(id), TEACHER);
    }
    const roomState = `window.__tovantaE2E.orvelWebRTC.serviceManager().getService('room').getRoomState()`;
    await teacher.page.waitFor('every student in the teacher\'s room',
      `${roomState}.clientIds.filter((id) => id.startsWith('student-')).length === ${students}`, 30_000);

    const started = await teacher.page.evaluate(`window.__tovantaE2E.screenShareManager().startScreenShare()`);
    if (started !== true) {
      const state = await teacher.page.evaluate(`window.__tovantaE2E.screenShareManager().getState()`);
      throw new Error(`the teacher's share did not start: ${JSON.stringify(state)}`);
    }
    for (const [i, page] of pages.entries()) {
      await poll(`the first frame at student ${i + 1}`,
        () => page.evaluate(() => window.__tovantaE2E.teacherShareReceiver.status()?.firstFrames > 0), 60_000);
      await readFrameCounter(page, RECEIVER_VIDEO);
    }
    await sleep(WARM_UP_MS);

    const decodedBefore = await Promise.all(pages.map(framesDecoded));
    const arrivalsFrom = await Promise.all(pages.map(arrivalCount));
    const paintedFrom = painter.seen.length;
    const cpuBefore = treeCpuNs(teacher.app.child.pid);
    const wallBefore = process.hrtime.bigint();
    await sleep(MEASURE_MS);
    const cpuAfter = treeCpuNs(teacher.app.child.pid);
    const wallNs = Number(process.hrtime.bigint() - wallBefore);
    const decodedAfter = await Promise.all(pages.map(framesDecoded));

    const painted = paintedTimes(painter.seen.slice(paintedFrom));
    const arrivals = [];
    for (const [i, page] of pages.entries()) arrivals.push(...(await arrivalsSince(page, arrivalsFrom[i])));
    const displayed = latencies(painted, arrivals, 'displayMs');
    const fps = decodedAfter.map((after, i) => (after - decodedBefore[i]) / (wallNs / 1e9));
    await teacher.page.evaluate(`window.__tovantaE2E.screenShareManager().stopScreenShare()`);
    passed = true;
    return {
      students,
      corePercent: (100 * (cpuAfter - cpuBefore)) / wallNs,
      latencyP50: percentile(displayed, 50), latencyP95: percentile(displayed, 95), latencySamples: displayed.length,
      fpsPerStudent: fps.length > 0 ? fps.reduce((a, b) => a + b, 0) / fps.length : NaN,
      fpsLowest: fps.length > 0 ? Math.min(...fps) : NaN,
    };
  } finally {
    for (const page of pages) await page.context().close().catch(() => undefined);
    await painter.quit();
    teacher.page.close();
    await teacher.app.stop();
    // A failed run keeps the teacher's home, its log and the students' page logs.
    if (passed) rmSync(folder, { recursive: true, force: true });
    else console.error(`logs kept in ${folder}`);
  }
}

const native = new Map();
if (NATIVE) {
  for (const n of STUDENT_COUNTS) {
    native.set(n, await measureNativeRoad(n, { warmUpMs: WARM_UP_MS, measureMs: MEASURE_MS }));
    console.error(`native road N=${n}: ${native.get(n).corePercent.toFixed(1)} % of a core`);
  }
}
const site = await serveWebBuild(WEB_DIST);
const browser = await launchStudentBrowser();
const web = [];
try {
  for (const n of STUDENT_COUNTS) {
    web.push(await measureWebRoad(n, site, browser));
    console.error(`web road N=${n}: ${web.at(-1).corePercent.toFixed(1)} % of a core`);
  }
} finally {
  await browser.close();
  await site.close();
}

const base = web.find((r) => r.students === 0);
// The native sender paints the moving content in its own process; the teacher does not: its painting thread is left out.
const nativeCore = (n) => ({ students: n.viewers, corePercent: n.corePercent - n.painterCorePercent });
const nativeBase = native.has(0) ? nativeCore(native.get(0)) : null;
const perStudent = (r, b) => (b && r.students > 0 ? (r.corePercent - b.corePercent) / r.students : NaN);
console.log(`teacher's screen to N students through the web road, 1920x1080 at 30 fps, ${MEASURE_MS / 1000} s per run`);
console.log('students  teacher-core%  N=0-core%  per-student-core%  native-core%  native-per-viewer%  web/native  ' +
  'display-p50-ms  p95-ms  native-p50  native-p95  decoded-fps/student  lowest  samples');
for (const r of web) {
  const n = native.get(r.students);
  const webPer = perStudent(r, base);
  const nativePer = n ? perStudent(nativeCore(n), nativeBase) : NaN;
  console.log([
    String(r.students).padStart(8), fmt(r.corePercent, 1).padStart(14), fmt(base?.corePercent, 1).padStart(10),
    fmt(webPer).padStart(18), fmt(n ? nativeCore(n).corePercent : NaN, 1).padStart(13),
    fmt(nativePer).padStart(19), fmt(webPer / nativePer).padStart(11),
    fmt(r.latencyP50, 0).padStart(15), fmt(r.latencyP95, 0).padStart(7),
    fmt(n?.displayP50, 0).padStart(11), fmt(n?.displayP95, 0).padStart(11),
    fmt(r.fpsPerStudent, 1).padStart(20), fmt(r.fpsLowest, 1).padStart(7), String(r.latencySamples).padStart(8),
  ].join(' '));
}
console.log('per-student-core%: (teacher-core% - N=0-core%) / students, the same run\'s capture-and-encode cost taken ' +
  'out; native-core%: the native-only sender at the same N without its painting thread; native-per-viewer%: the same ' +
  'per-student figure for bench/broadcast_e2e\'s native-only road at the same N; web/native: ' +
  'their ratio; latencies: from drawing a frame to its expected display in each student\'s receiver video');
