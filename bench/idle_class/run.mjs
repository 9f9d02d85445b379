// A class at rest: a teacher and three students as real instances of the application, each with a HOME of its own
// and each student on a virtual display of its own covered by the screen painter with a still picture in that
// student's colour. They walk into a running class through the screens as people do (consent, theme, sign-in, the
// teacher's room, the students' join by code, the start), the teacher's grid shows the three pictures, and then
// nobody does anything: thumbnails flow, nothing is shared. After a settling time the bench measures a span
// (default 60 s) and prints per instance the CPU of its process tree in % of one core, the three threads that spent
// most, and the PSS of the tree; then the closing line. The instances choose their rendering as on a user's machine
// (the application's own choice, not the tests' software setting) and the system's motion setting is left alone.
// No limit is asserted.
// Settings: TOVANTA_BENCH_MEASURE_MS (default 60000), TOVANTA_BENCH_SETTLE_MS (default 10000), TOVANTA_BENCH_HOLD_MS
// (keeps the class open that long after the figures, for a profiler entering the namespace; default 0),
// TOVANTA_BENCH_PROFILE (set: the teacher's page is sampled over the span and its busiest functions printed; the
// sampler costs CPU of its own).
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { keepMotion, poll } from '../../e2e/app/driver.mjs';
import { keep, walkIntoClass } from '../../e2e/app/classWalk.mjs';
import { LOOPBACK_WEBRTC_FLAGS } from '../../e2e/app/classRoomHooks.mjs';
import { colouredDisplays, showsStudent } from '../../e2e/app/colouredDisplays.mjs';
import { committedStamps, tileOf } from '../../e2e/app/gridReading.mjs';
import { fmt } from '../common/frame-counter.mjs';
import { cpuBetween, pssByProcess, pssMb, threadTicks, treePids } from './processes.mjs';
import { startPageProfile } from '../common/page-profile.mjs';

const env = (name) => {
  if (!process.env[name]) throw new Error(`${name} must be set`);
  return process.env[name];
};
const EXE = env('TOVANTA_EXE');
const PAINTER = env('TOVANTA_SCREEN_PAINTER');
const WORK = env('TOVANTA_E2E_WORK');
const MEASURE_MS = Number(process.env.TOVANTA_BENCH_MEASURE_MS ?? 60_000);
const SETTLE_MS = Number(process.env.TOVANTA_BENCH_SETTLE_MS ?? 10_000);
const HOLD_MS = Number(process.env.TOVANTA_BENCH_HOLD_MS ?? 0);
const STUDENTS = 3;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// The motion the user's system asks for is left as it is: the application tests ask for reduced motion.
keepMotion();
const displays = colouredDisplays(PAINTER);
const instances = [];
let passed = false;
try {
  const screens = await displays.start(STUDENTS);
  screens.forEach((display, index) => displays.paint(display, index));
  // The log level a user's installation has: the application tests' info level writes lines per lane packet.
  const flags = { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS, TOVANTA_LOG: 'warn' };
  const { teacher, students } = await walkIntoClass({
    exe: EXE,
    work: WORK,
    instances,
    names: { teacher: 'idle-teacher', student: 'idle-student' },
    students: STUDENTS,
    env: { teacher: flags, students: screens.map((DISPLAY) => ({ ...flags, DISPLAY })) },
  });
  const ids = students.map((s) => s.studentId);
  await poll("every student's tile in its colour", async () => {
    const tiles = await Promise.all(ids.map((id) => tileOf(teacher.page, id)));
    return tiles.every((tile, i) => tile.samples && showsStudent(tile.samples, i));
  }, 90_000).catch(async (error) => {
    await keep(teacher.page, 'idle-tiles-missing').catch(() => undefined);
    throw error;
  });
  await keep(teacher.page, 'idle-teacher-grid');
  await keep(students[0].page, 'idle-student-1');
  await sleep(SETTLE_MS);

  const members = [
    { name: 'teacher', side: teacher },
    ...students.map((side, i) => ({ name: `student-${i + 1}`, side })),
  ].map(({ name, side }) => ({ name, pid: side.instance.child.pid, home: join(side.instance.folder, 'home') }));
  const stampsBefore = await committedStamps(teacher.page, ids);
  const before = members.map((m) => threadTicks(treePids(m.pid, m.home)));
  const pssBefore = members.map((m) => pssMb(treePids(m.pid, m.home)));
  const startedAt = performance.now();
  const profile = process.env.TOVANTA_BENCH_PROFILE ? await startPageProfile(teacher.page) : null;
  await sleep(MEASURE_MS);
  const after = members.map((m) => threadTicks(treePids(m.pid, m.home)));
  await profile?.stopAndPrint("the teacher's page");
  const spanMs = performance.now() - startedAt;
  const stampsAfter = await committedStamps(teacher.page, ids);
  const stale = ids.filter((_, i) => !(stampsAfter[i] > stampsBefore[i]));
  if (stale.length > 0) throw new Error(`no new thumbnail of ${stale.join(', ')} during the measured span`);

  const figures = members.map((m, i) => {
    const pids = treePids(m.pid, m.home);
    const pss = pssMb(pids);
    return { ...m, cpu: cpuBetween(before[i], after[i], spanMs), pss, growth: pss - pssBefore[i], processes: pssByProcess(pids) };
  });
  console.log(`an idle class of a teacher and ${STUDENTS} students, ${fmt(spanMs / 1000, 1)} s measured after ` +
    `${SETTLE_MS / 1000} s settling; load average ${loadAverage()}`);
  for (const f of figures) {
    const top = f.cpu.threads.slice(0, 3).map((t) => `${t.name} ${fmt(t.pct, 1)}`).join(', ');
    const largest = f.processes.slice(0, 3).map((p) => `${p.kind} ${fmt(p.mb, 0)}`).join(', ');
    console.log(`${f.name.padEnd(10)} cpu% ${fmt(f.cpu.pct, 1).padStart(6)}  pss-MB ${fmt(f.pss, 0).padStart(5)}  ` +
      `growth-MB ${fmt(f.growth, 0).padStart(4)}  ` +
      `top threads: ${top}  largest processes (MB): ${largest}`);
  }
  const studentFigures = figures.slice(1);
  console.log('cpu%: CPU of the instance\'s process tree (the application, its web-engine processes and any process ' +
    'with its HOME) in % of one core; top threads as process-kind:thread-name % of one core; pss-MB: proportional ' +
    'set size of the tree in MB (10^6 bytes) at the end of the span; growth-MB: its change over the span');
  console.log(`idle_class: teacher_cpu_pct=${fmt(figures[0].cpu.pct, 1)} ` +
    `student_cpu_pct_max=${fmt(Math.max(...studentFigures.map((f) => f.cpu.pct)), 1)} ` +
    `teacher_pss_mb=${fmt(figures[0].pss, 0)} student_pss_mb_max=${fmt(Math.max(...studentFigures.map((f) => f.pss)), 0)}`);
  if (HOLD_MS > 0) {
    console.error(`holding the class for ${HOLD_MS} ms; pids ${members.map((m) => `${m.name}=${m.pid}`).join(' ')}; ` +
      `DevTools ports ${[teacher, ...students].map((s) => s.instance.port).join(' ')}`);
    await sleep(HOLD_MS);
  }
  passed = true;
} finally {
  for (const instance of instances) await instance.stop();
  await displays.quitAll();
  // A failed run keeps the instances' homes, logs and screenshots.
  if (passed) rmSync(WORK, { recursive: true, force: true });
  else console.error(`logs kept in ${WORK}`);
}
