// Idle cost of open browser tabs: the processor time of the application (the shell and every engine process below
// it) over TOVANTA_BENCH_IDLE_S seconds (default 30) with one tab open, then with 12, each tab a static page from a
// loopback server and the address poller running as the browser keeps it running. Prints both times and the ratio.
// Not a test: run it under a display and a session bus with TOVANTA_EXE set, or
// `cmake --build <dir> --target browser_tabs_bench`.
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppInstance, poll } from '../../e2e/app/driver.mjs';

const exe = process.env.TOVANTA_EXE;
if (!exe) {
  console.error('TOVANTA_EXE must name the application executable');
  process.exit(2);
}
const IDLE_S = Number(process.env.TOVANTA_BENCH_IDLE_S ?? 30);
const TICKS_PER_S = 100; // USER_HZ on Linux

const server = createServer((req, res) =>
  res
    .writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
    .end(`<!doctype html><title>Tab ${req.url}</title><p>${'static text '.repeat(200)}</p>`),
);
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

// utime + stime of `pid` and all its descendants, in seconds.
function treeCpuSeconds(root) {
  const parents = new Map();
  const ticks = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
      ticks.set(Number(entry), Number(fields[11]) + Number(fields[12]));
    } catch {
      // gone meanwhile
    }
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) if (p === root) return true;
    return false;
  };
  let total = 0;
  for (const [pid, t] of ticks) if (inTree(pid)) total += t;
  return total / TICKS_PER_S;
}

async function idleCpu(app, seconds) {
  const before = treeCpuSeconds(app.child.pid);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  return treeCpuSeconds(app.child.pid) - before;
}

const app = await AppInstance.start(exe, join(tmpdir(), `tovanta-browser-tabs-${process.pid}`));
try {
  const page = await app.page('/index.html', 120_000);
  await page.waitFor('the tab service handle', 'window.__tovantaE2E.browserTabs !== undefined');
  const open = async (from, to) => {
    await page.evaluate(`(async () => {
      const b = window.__tovantaE2E.browserTabs;
      for (let i = ${from}; i < ${to}; i++) {
        if (!(await b.openTab({ id: 'bench' + i, url: '${base}/' + i, x: 0, y: 100, width: 900, height: 600 })))
          throw new Error('tab ' + i + ' did not open');
        if (i > 0) await b.hideTab('bench' + (i - 1));
      }
      b.startUrlChangeListener();
      return true;
    })()`);
    // Let the pages load and settle before measuring.
    await poll('the pages loaded', async () => (await app.targets()).filter((t) => t.url.startsWith(base)).length === to);
    await new Promise((resolve) => setTimeout(resolve, 5000));
  };
  await open(0, 1);
  const one = await idleCpu(app, IDLE_S);
  await open(1, 12);
  const twelve = await idleCpu(app, IDLE_S);
  console.log(`processor time over ${IDLE_S} s idle: 1 tab ${one.toFixed(2)} s, 12 tabs ${twelve.toFixed(2)} s`);
  console.log(`ratio 12 tabs / 1 tab: ${(twelve / Math.max(one, 0.01)).toFixed(2)}`);
  page.close();
} finally {
  await app.stop();
  server.close();
}
