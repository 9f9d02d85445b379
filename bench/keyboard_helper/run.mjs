// The keyboard-hook helper's start: the time from its start to "ok" in its ready file, for the helper executable
// beside the old path (the whole application executable in its helper mode), both in the same run, first on an
// idle machine and then with one CPU burner per core. Prints the medians over TOVANTA_BENCH_RUNS starts (default
// 15) and the ratio old / new of each. Not a test: run it under a display with TOVANTA_EXE and
// TOVANTA_KEYBOARD_HELPER set, or `cmake --build <dir> --target keyboard_helper_bench`.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startCpuBurners } from '../../e2e/app/cpuBurners.mjs';

const exe = process.env.TOVANTA_EXE;
const helper = process.env.TOVANTA_KEYBOARD_HELPER;
if (!exe || !helper) {
  console.error('TOVANTA_EXE and TOVANTA_KEYBOARD_HELPER must name the application and the helper');
  process.exit(2);
}
const RUNS = Number(process.env.TOVANTA_BENCH_RUNS ?? 15);
const LIMIT_MS = 30_000;
const SWITCH = '--halv-keyboard-hook-helper';
const folder = mkdtempSync(join(tmpdir(), 'tovanta-keyboard-helper-'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function readReady(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

// Milliseconds from the spawn to "ok"; the helper is then ended (its grab with it) before the next start.
async function oneStart(program, run) {
  const ready = join(folder, `ready-${run}.txt`);
  const started = performance.now();
  const child = spawn(program, [SWITCH, ready, String(process.pid)], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    for (;;) {
      const text = readReady(ready);
      if (text !== null && text.trim() !== '') {
        if (text.trim() !== 'ok') throw new Error(`${program} answered ${JSON.stringify(text)}`);
        return performance.now() - started;
      }
      if (child.exitCode !== null) throw new Error(`${program} ended with ${child.exitCode} before answering`);
      if (performance.now() - started > LIMIT_MS) throw new Error(`${program} did not answer within ${LIMIT_MS} ms`);
      await sleep(1);
    }
  } finally {
    child.kill('SIGKILL');
    await exited;
    rmSync(ready, { force: true });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The two programs alternate, so that both meet the same machine.
async function measure() {
  const times = { helper: [], old: [] };
  for (let run = 0; run < RUNS; run++) {
    times.helper.push(await oneStart(helper, `h${run}`));
    times.old.push(await oneStart(exe, `o${run}`));
  }
  return { helper: median(times.helper), old: median(times.old) };
}

function print(label, result) {
  console.log(`  ${label}:`);
  console.log(`    helper executable, start to "ok":    ${result.helper.toFixed(1)} ms`);
  console.log(`    whole executable, start to "ok":     ${result.old.toFixed(1)} ms`);
  console.log(`    ratio whole executable / helper:     ${(result.old / result.helper).toFixed(1)}`);
}

try {
  console.log(`Keyboard-hook helper start, median of ${RUNS} starts each`);
  print('idle', await measure());
  const stop = await startCpuBurners();
  let busy;
  try {
    await sleep(500);
    busy = await measure();
  } finally {
    await stop();
  }
  print(`every core busy (${availableParallelism()} CPU burners)`, busy);
} finally {
  rmSync(folder, { recursive: true, force: true });
}
