// The teacher's monitoring grid fed by N scripted students over real native lanes: the real application as teacher
// (through the screens into a running class, on the classroom stand-in in this process) shows the grid; each student
// is a page of the web build in one headless Chromium that joins the room through the page's test handle and starts
// its share as the in-class screen does. Its thumbnail uplink, lane owner and packet writer are the web build's own;
// the lane commands run in student_lanes on the project's lane runtime (a runtime per student), and the capture there
// is scripted: the student's own 854x480 picture, fitted to the budget as the native capture fits it, once a second.
// For N = 0, 8 and 24 it prints the teacher's CPU (application and web-engine processes) per delivered thumbnail
// beyond N = 0 beside one libturbojpeg encode of the same picture at quality 60 measured in the same run; lane
// payload and loopback bytes per thumbnail beside the budget; pictures delivered per student per second; and the
// latency from the teacher's receipt of a picture to its tile showing it (p50, p95). The teacher's page is only read.
// Settings: TOVANTA_BENCH_STUDENTS (default "0,8,24"), TOVANTA_BENCH_MEASURE_MS (default 20000),
// TOVANTA_BENCH_PROFILE (set: the teacher's page is sampled over the measured span and its busiest functions printed;
// the sampler costs CPU of its own, so the figures of such a run are not comparable), TOVANTA_BENCH_TRACE (set: the
// page's engine is traced over the span and its busiest threads' events printed; not comparable either).
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { poll } from '../../e2e/app/driver.mjs';
import { walkIntoClass, waitShowing } from '../../e2e/app/classWalk.mjs';
import { LOOPBACK_WEBRTC_FLAGS } from '../../e2e/app/classRoomHooks.mjs';
import { fmt, percentile } from '../common/frame-counter.mjs';
import { startPageProfile } from '../common/page-profile.mjs';
import { startPageTrace } from '../common/page-trace.mjs';
import { treeCpuNs } from '../classroom_share/classroom.mjs';
import { cpuBetween, threadTicks, treePids } from '../idle_class/processes.mjs';
import { enterRoom } from '../classroom_share/enterRoom.mjs';
import { launchStudentBrowser, serveWebBuild } from '../classroom_share/students.mjs';
import { openStudentPage, startStudentLanes } from './students.mjs';

const env = (name) => {
  if (!process.env[name]) throw new Error(`${name} must be set`);
  return process.env[name];
};
const EXE = env('TOVANTA_EXE');
const WEB_DIST = env('TOVANTA_WEB_DIST');
const LANES = env('TOVANTA_STUDENT_LANES');
const WORK = env('TOVANTA_E2E_WORK');
const WARM_UP_MS = 5000;
const MEASURE_MS = Number(process.env.TOVANTA_BENCH_MEASURE_MS ?? 20_000);
const STUDENT_COUNTS = (process.env.TOVANTA_BENCH_STUDENTS ?? '0,8,24').split(',').map(Number);
const JPEG_BUDGET = 23_552;
const PACKET_BUDGET = 24_576;
const ENCODE_ITERATIONS = 200;
const PROFILE = !!process.env.TOVANTA_BENCH_PROFILE;
const TRACE = !!process.env.TOVANTA_BENCH_TRACE;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Bytes through this network namespace's loopback (sysfs may show another namespace's; /proc/net is this one's).
const loopbackBytes = () => {
  const line = readFileSync('/proc/net/dev', 'utf8').split('\n').find((l) => l.trim().startsWith('lo:'));
  return Number(line.split(':')[1].trim().split(/\s+/)[0]);
};
const sum = (values) => values.reduce((a, b) => a + b, 0);

// In the teacher's page: every thumbnail the monitoring service delivers (student, receipt time), and every time a
// tile's canvas has drawn a new picture (its count of pictures drawn moves on), the student, the time and the
// monitoring service's committed frame then (its receipt time and source stamp). Reads only.
function installTileProbe() {
  const probe = { shown: [], delivered: [] };
  window.__roadProbe = probe;
  window.__tovantaE2E.monitoringService.addThumbnailListener('thumbnail-road-probe', (t) => {
    probe.delivered.push({ id: t.clientId, receivedAt: t.receivedAt, deliveredAt: t.deliveredAt });
  });
  const prefix = 'grid-tile-image-';
  const note = (picture) => {
    const id = picture.dataset.testid?.slice(prefix.length);
    if (!id || !picture.dataset.drawn) return;
    const frame = window.__tovantaE2E.monitoringService.getCommittedCurrentSurveillanceFrame(id);
    probe.shown.push({ id, at: Date.now(), receivedAt: frame?.receivedAt ?? null, stamp: frame?.sourceTimestamp ?? null });
  };
  const watch = (node) => {
    if (node.nodeType !== 1) return;
    if (node.matches(`[data-testid^="${prefix}"]`)) note(node);
    for (const picture of node.querySelectorAll(`[data-testid^="${prefix}"]`)) note(picture);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') watch(record.target);
      else for (const node of record.addedNodes) watch(node);
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-drawn'] });
  return true;
}

async function measure(count, site, browser) {
  const folder = join(WORK, `road-${count}`);
  const instances = [];
  const pages = [];
  mkdirSync(folder, { recursive: true });
  const lanes = startStudentLanes(LANES, join(folder, 'student-lanes.log'));
  let passed = false;
  try {
    const teacherEnv = { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS };
    const { teacher, standin, roomCode } = await walkIntoClass({
      exe: EXE, work: folder, instances, names: { teacher: 'road-teacher', student: 'road-student' },
      env: { teacher: teacherEnv }, students: 0, startClass: false,
    });
    for (let i = 0; i < count; i++) {
      const student = `student-${i + 1}`;
      const page = await openStudentPage(browser, {
        pageUrl: site.url, serviceUrl: standin.url, lanes, student, logPath: join(folder, `${student}.log`),
      });
      pages.push(page);
      const joined = await page.evaluate(enterRoom, { clientId: student, token: null, roomCode });
      if (!joined.roomId) throw new Error(`${student} did not join: ${JSON.stringify(joined)}`);
    }
    await poll('every student in the room', () => {
      const members = standin.control.roomSnapshot(roomCode)?.members ?? [];
      return members.filter((id) => id.startsWith('student-')).length === count;
    }, 60_000);
    const ids = standin.control.roomSnapshot(roomCode).members.filter((id) => id.startsWith('student-'));

    await teacher.page.clickSelector('[data-testid="waiting-start"]');
    await waitShowing(teacher.page, 'the teacher in class',
      `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'host'`, 60_000);
    await teacher.page.evaluate(`(${installTileProbe})()`);
    for (const page of pages) {
      const started = await page.evaluate(() => window.__tovantaE2E.screenShareManager().startScreenShare());
      if (started !== true) throw new Error(`a student's share did not start: ${started}`);
    }
    const tiles = `window.__roadProbe.shown.map((s) => s.id)`;
    await poll('a picture in every student tile', async () => {
      const seen = new Set(await teacher.page.evaluate(tiles));
      return ids.every((id) => seen.has(id));
    }, 120_000).catch(async (error) => {
      await teacher.page.keepScreenshot(`road-${count}-tiles-missing`).catch(() => undefined);
      throw error;
    });
    await sleep(WARM_UP_MS);
    await teacher.page.keepScreenshot(`road-${count}-grid`);

    const pid = teacher.instance.child.pid;
    const [shownFrom, deliveredFrom] = await teacher.page.evaluate(
      '[window.__roadProbe.shown.length, window.__roadProbe.delivered.length]');
    const sentFrom = new Map([...lanes.sentBytes].map(([student, sizes]) => [student, sizes.length]));
    const wireBefore = loopbackBytes();
    const cpuBefore = treeCpuNs(pid);
    const threadsBefore = threadTicks(treePids(pid));
    const profile = PROFILE && count > 0 ? await startPageProfile(teacher.page) : null;
    const trace = TRACE && count > 0 ? await startPageTrace(teacher.page) : null;
    const wallBefore = process.hrtime.bigint();
    await sleep(MEASURE_MS);
    await profile?.stopAndPrint(`page profile at n=${count}`);
    await trace?.stopAndPrint(`page trace at n=${count}`);
    const cpuAfter = treeCpuNs(pid);
    const wallNs = Number(process.hrtime.bigint() - wallBefore);
    const threads = cpuBetween(threadsBefore, threadTicks(treePids(pid)), wallNs / 1e6).threads;
    const wireBytes = loopbackBytes() - wireBefore;
    const shown = await teacher.page.evaluate(`window.__roadProbe.shown.slice(${shownFrom})`);
    const delivered = await teacher.page.evaluate(`window.__roadProbe.delivered.slice(${deliveredFrom})`);
    const sent = [...lanes.sentBytes].flatMap(([student, sizes]) => sizes.slice(sentFrom.get(student) ?? 0));
    const encode = await lanes.encodeCpuNs(ENCODE_ITERATIONS);
    passed = true;
    const seconds = wallNs / 1e9;
    const perStudent = ids.map((id) => delivered.filter((s) => s.id === id).length / seconds);
    const tilesPerStudent = ids.map((id) => shown.filter((s) => s.id === id).length / seconds);
    const delays = shown.filter((s) => s.receivedAt !== null).map((s) => s.at - s.receivedAt);
    const fromCapture = shown.filter((s) => s.stamp !== null).map((s) => s.at - s.stamp);
    return {
      students: count,
      cpuNsPerSecond: (cpuAfter - cpuBefore) / seconds,
      delivered: delivered.length,
      seconds,
      wireBytesPerSecond: wireBytes / seconds,
      payloadBytes: sent.length > 0 ? sum(sent) / sent.length : NaN,
      deliveredPerStudent: perStudent.length > 0 ? sum(perStudent) / perStudent.length : NaN,
      lowestPerStudent: perStudent.length > 0 ? Math.min(...perStudent) : NaN,
      tilesPerStudent: tilesPerStudent.length > 0 ? sum(tilesPerStudent) / tilesPerStudent.length : NaN,
      p50: percentile(delays, 50), p95: percentile(delays, 95), samples: delays.length,
      captureP50: percentile(fromCapture, 50), captureP95: percentile(fromCapture, 95),
      encodeNs: encode.cpuNs, encodeBytes: encode.bytes, threads,
    };
  } finally {
    for (const page of pages) await page.context().close().catch(() => undefined);
    for (const instance of instances) await instance.stop();
    await lanes.quit();
    // A failed run keeps the teacher's home, its log, the students' page logs and the screenshots.
    if (passed) rmSync(folder, { recursive: true, force: true });
    else console.error(`logs kept in ${folder}`);
  }
}

const site = await serveWebBuild(WEB_DIST);
const browser = await launchStudentBrowser();
const runs = [];
try {
  for (const n of STUDENT_COUNTS) {
    runs.push(await measure(n, site, browser));
    const r = runs.at(-1);
    console.error(`N=${n}: ${(r.cpuNsPerSecond / 1e7).toFixed(1)} % of a core, ${r.delivered} thumbnails delivered`);
  }
} finally {
  await browser.close();
  await site.close();
}

const base = runs.find((r) => r.students === 0);
console.log(`the teacher's monitoring grid fed by N scripted students over native lanes, 854x480 thumbnails, ` +
  `${MEASURE_MS / 1000} s per run; load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
console.log('students  teacher-core%  cpu-us/thumb  encode-us  cpu/encode  payload-B  payload/packet-budget  ' +
  'jpeg-B(ref q60)  wire-B/thumb  wire/packet-budget  delivered/student/s  lowest  tiles/student/s  ' +
  'tile-p50-ms  p95-ms  capture-p50-ms  p95-ms  samples');
const extraCpuOf = (r) =>
  base && r.students > 0 ? (r.cpuNsPerSecond - base.cpuNsPerSecond) / (r.delivered / r.seconds) : NaN;
for (const r of runs) {
  const extraCpu = extraCpuOf(r);
  const extraWire = base && r.students > 0 ? (r.wireBytesPerSecond - base.wireBytesPerSecond) / (r.delivered / r.seconds) : NaN;
  console.log([
    String(r.students).padStart(8), fmt(r.cpuNsPerSecond / 1e7, 1).padStart(14), fmt(extraCpu / 1e3, 0).padStart(13),
    fmt(r.encodeNs / 1e3, 0).padStart(10), fmt(extraCpu / r.encodeNs).padStart(11), fmt(r.payloadBytes, 0).padStart(10),
    fmt(r.payloadBytes / PACKET_BUDGET).padStart(22), `${r.encodeBytes}`.padStart(16), fmt(extraWire, 0).padStart(13),
    fmt(extraWire / PACKET_BUDGET).padStart(19), fmt(r.deliveredPerStudent).padStart(20), fmt(r.lowestPerStudent).padStart(7),
    fmt(r.tilesPerStudent).padStart(16),
    fmt(r.p50, 0).padStart(12), fmt(r.p95, 0).padStart(7), fmt(r.captureP50, 0).padStart(15),
    fmt(r.captureP95, 0).padStart(7), String(r.samples).padStart(8),
  ].join(' '));
}
console.log(`cpu-us/thumb: (teacher CPU per second at N - at N = 0) / thumbnails delivered per second, the application and ` +
  `its web-engine processes; encode-us: one libturbojpeg encode of the same 854x480 picture at quality 60 (CPU of ` +
  `the encoding thread, mean of ${ENCODE_ITERATIONS}); payload-B: mean lane payload a student handed to its lane ` +
  `(packet budget ${PACKET_BUDGET} B, JPEG budget ${JPEG_BUDGET} B); wire-B/thumb: loopback bytes beyond N = 0 per ` +
  `thumbnail delivered (lane packets with their SCTP/DTLS/UDP/IP framing, the signalling and the page drivers' traffic); ` +
  `delivered/student/s: thumbnails the teacher's monitoring service delivered per student per second; ` +
  `tiles/student/s: new pictures a tile decoded and showed per student per second; tile latency: from the teacher's receipt ` +
  `of the picture (the time its page took the packet from the lane's drain) to its tile having decoded it; ` +
  `capture latency: from the student's capture stamp to the same (student page, lane and drain poll included)`);
// Where the teacher's CPU went: its busiest threads at each N (same-named threads of a process kind summed).
for (const r of runs) {
  const byName = new Map();
  for (const t of r.threads) byName.set(t.name, (byName.get(t.name) ?? 0) + t.pct);
  const top = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 8);
  console.log(`teacher threads at n=${r.students}: ${top.map(([name, pct]) => `${name} ${fmt(pct, 1)}%`).join(', ')}`);
}
// The closing lines, one per class size: the teacher's CPU per delivered thumbnail, and the share of delivered
// pictures the tiles showed.
for (const r of runs.filter((run) => run.students > 0))
  console.log(`thumbnail_road: n=${r.students} cpu_us_per_thumb=${fmt(extraCpuOf(r) / 1e3, 0)} ` +
    `tiles_per_delivered=${fmt(r.tilesPerStudent / r.deliveredPerStudent)}`);
