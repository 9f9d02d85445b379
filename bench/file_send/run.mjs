// One 256 MiB file from the teacher to N students, beside the same bytes served over HTTP. The teacher is the real
// application (its page's own file transmitter, started through its test handle, on the classroom stand-in); the
// students are pages of the web build, each in a headless Chromium of its own (as each student has a computer of
// its own: one browser for all of them made its network process, which carries every student's packets, the
// bottleneck of the run), that speak the file messages and take the chunks over the data channel (receiver.mjs). In the same run, N parallel curl downloads of the file from a local
// node:http server. For N = 1, 4 and 8 it prints the throughput per student and in total for both roads, the
// teacher's CPU (the application and its web-engine processes) and the server's, each as CPU seconds per GiB
// delivered, and their ratios. No limits are asserted. Runs in a network namespace (see CMakeLists.txt). The last
// line sums up the run with 3 students (the last run when there is none):
// "file_send: n=3 mib_s_per_student=X teacher_cpu_s_per_gib=Y". The README records the figures.
// Settings: TOVANTA_BENCH_STUDENTS (default "1,3,8"), TOVANTA_BENCH_FILE_MIB (default 256).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { LOOPBACK_WEBRTC_FLAGS } from '../../e2e/app/classRoomHooks.mjs';
import { poll } from '../../e2e/app/driver.mjs';
import { call } from '../../e2e/app/roomByHooks.mjs';
import { startTeacher, treeCpuNs } from '../classroom_share/classroom.mjs';
import { enterRoom } from '../classroom_share/enterRoom.mjs';
import { launchStudentBrowser, openStudentPage, serveWebBuild } from '../classroom_share/students.mjs';
import { fmt } from '../common/frame-counter.mjs';
import { becomeReceiver } from './receiver.mjs';

const env = (name) => {
  if (!process.env[name]) throw new Error(`${name} must be set`);
  return process.env[name];
};
const EXE = env('TOVANTA_EXE');
const WEB_DIST = env('TOVANTA_WEB_DIST');
const WORK = env('TOVANTA_E2E_WORK');
const STUDENT_COUNTS = (process.env.TOVANTA_BENCH_STUDENTS ?? '1,3,8').split(',').map(Number);
const SIZE = Number(process.env.TOVANTA_BENCH_FILE_MIB ?? 256) * 1024 * 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * MIB;
const SEND_LIMIT_MS = 900_000;

// In a page: the web engine enumerates host addresses for a page that holds a media permission.
async function allowHostCandidates() {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: false, video: true });
  for (const track of stream.getTracks()) track.stop();
  return true;
}

// The teacher's page sends the file to `students`; returns the wall time, the teacher's CPU and each student's end.
async function measureSend(teacher, pages, ids, source) {
  const roomState = `window.__tovantaE2E.orvelWebRTC.serviceManager().getService('room').getRoomState()`;
  await teacher.page.waitFor('every student in the teacher\'s room',
    `${JSON.stringify(ids)}.every((id) => ${roomState}.clientIds.includes(id))`, 60_000);
  const pid = teacher.app.child.pid;
  const cpuBefore = treeCpuNs(pid);
  const started = Date.now();
  const index = await teacher.page.evaluate(
    `window.__tovantaE2E.fileTransfer.send(${JSON.stringify(source)}, ${JSON.stringify(ids)}, ${teacher.room.roomId})`);
  const result = await poll('the send\'s result',
    () => teacher.page.evaluate(`window.__tovantaE2E.fileTransfer.run(${index})?.result ?? null`), SEND_LIMIT_MS);
  const wallMs = Date.now() - started;
  const cpuNs = treeCpuNs(pid) - cpuBefore;
  if (!result.success || result.completedStudents.length !== ids.length) {
    throw new Error(`the send did not reach every student: ${JSON.stringify(result)}`);
  }
  const ends = [];
  for (const page of pages) {
    const seen = await page.evaluate((fileId) => {
      const file = window.__benchReceived.get(fileId);
      return file ? { doneAt: file.doneAt, ok: file.ok, bytes: file.bytes } : null;
    }, result.fileId);
    if (!seen?.ok) throw new Error(`a student's copy does not match: ${JSON.stringify(seen)}`);
    ends.push(seen.doneAt - started);
  }
  return { wallMs, cpuNs, ends };
}

async function startServer(path) {
  const child = spawn(process.execPath, [new URL('./httpServer.mjs', import.meta.url).pathname, path], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the HTTP server ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve(Number(line)));
  });
  return { child, url: `http://127.0.0.1:${port}/file` };
}

// N parallel curl downloads of the file; each one's time and the server's CPU over all of them.
async function measureHttp(server, students) {
  const cpuBefore = treeCpuNs(server.child.pid);
  const started = Date.now();
  const ends = await Promise.all(Array.from({ length: students }, () => new Promise((resolve, reject) => {
    const curl = spawn('curl', ['-s', '-o', '/dev/null', '-w', '%{size_download}', server.url], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    curl.stdout.on('data', (bytes) => void (out += bytes));
    curl.once('exit', (code) => {
      if (code !== 0 || Number(out) !== SIZE) reject(new Error(`curl ended with ${code} after ${out} bytes`));
      else resolve(Date.now() - started);
    });
  })));
  return { wallMs: Date.now() - started, cpuNs: treeCpuNs(server.child.pid) - cpuBefore, ends };
}

const mibPerS = (bytes, ms) => bytes / MIB / (ms / 1000);
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
// CPU seconds per GiB delivered to the students together.
const cpuPerGib = (cpuNs, n) => cpuNs / 1e9 / ((SIZE * n) / GIB);

// The closing line of the run with `n` students: the mean throughput per student and the teacher's CPU.
const summary = ({ n, send }) =>
  `file_send: n=${n} mib_s_per_student=${fmt(mean(send.ends.map((ms) => mibPerS(SIZE, ms))), 2)} ` +
  `teacher_cpu_s_per_gib=${fmt(cpuPerGib(send.cpuNs, n), 2)}`;

// One line of figures for N students, printed as soon as they are measured.
function row({ n, send, http }) {
  const sendPer = send.ends.map((ms) => mibPerS(SIZE, ms));
  const httpPer = http.ends.map((ms) => mibPerS(SIZE, ms));
  const sendTotal = mibPerS(SIZE * n, Math.max(...send.ends));
  const httpTotal = mibPerS(SIZE * n, Math.max(...http.ends));
  const teacherCpu = cpuPerGib(send.cpuNs, n);
  const serverCpu = cpuPerGib(http.cpuNs, n);
  return [
    String(n).padStart(8), fmt(mean(sendPer), 2).padStart(19), fmt(Math.min(...sendPer), 2).padStart(7),
    fmt(sendTotal, 2).padStart(17), fmt(mean(httpPer), 1).padStart(19), fmt(httpTotal, 1).padStart(17),
    fmt(sendTotal / httpTotal, 4).padStart(10), fmt(teacherCpu, 2).padStart(18), fmt(serverCpu, 3).padStart(17),
    fmt(teacherCpu / serverCpu, 1).padStart(15),
  ].join(' ');
}

console.log(`one ${SIZE / MIB} MiB file to N students: the teacher's application over the data channel, and N curl ` +
  'downloads from a local node:http server');
console.log('students  send-MiB/s/student  lowest  send-total-MiB/s  http-MiB/s/student  http-total-MiB/s  ' +
  'send/http  teacher-cpu-s/GiB  server-cpu-s/GiB  teacher/server');

mkdirSync(WORK, { recursive: true });
const source = join(WORK, 'lesson.bin');
writeFileSync(source, randomBytes(SIZE));
const site = await serveWebBuild(WEB_DIST);
const server = await startServer(source);
process.on('exit', () => server.child.kill());
const folder = join(WORK, 'teacher');
const teacher = await startTeacher(EXE, folder, { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS });
let passed = false;
const measured = [];
try {
  await call(teacher.page, allowHostCandidates);
  for (const n of STUDENT_COUNTS) {
    const pages = [];
    const browsers = [];
    const ids = Array.from({ length: n }, (_, i) => `student-n${n}-${i + 1}`);
    try {
      for (const id of ids) {
        const browser = await launchStudentBrowser();
        browsers.push(browser);
        const page = await openStudentPage(browser, site.url, teacher.standin.url, join(WORK, `${id}.log`));
        pages.push(page);
        const joined = await page.evaluate(enterRoom, { clientId: id, token: null, roomCode: teacher.room.roomCode });
        if (joined.roomId !== teacher.room.roomId) throw new Error(`${id} joined ${JSON.stringify(joined)}`);
        await page.evaluate(allowHostCandidates);
        await page.evaluate(becomeReceiver, { clientId: id });
      }
      const send = await measureSend(teacher, pages, ids, source);
      const http = await measureHttp(server, n);
      console.log(row({ n, send, http }));
      measured.push({ n, send });
    } finally {
      for (const page of pages) await page.context().close().catch(() => undefined);
      for (const browser of browsers) await browser.close().catch(() => undefined);
    }
  }
  passed = true;
} finally {
  teacher.page.close();
  await teacher.app.stop();
  server.child.kill();
  await site.close();
  // A failed run keeps the teacher's home and the students' page logs.
  if (passed) rmSync(WORK, { recursive: true, force: true });
  else console.error(`logs kept in ${WORK}`);
}

console.log('send: from the start of the teacher\'s send (reading, checksum, readiness included) to each student\'s ' +
  'whole copy, checked by CRC-32C; teacher CPU: the application and its web-engine processes over the whole send; ' +
  'server CPU: the node:http process over the downloads; send/http and teacher/server: the ratios of the two roads');
const closing = measured.find((run) => run.n === 3) ?? measured.at(-1);
if (closing) console.log(summary(closing));
