// Start-up of the whole application: from exec to "app-ready" and to the first "screen-ready" of the main page,
// beside a bare page of the application's origin opened in the same shell during the same run. Prints the times
// (medians over TOVANTA_BENCH_RUNS starts, default 3) and the ratio of the main page's own time to "app-ready"
// against the bare page's load. Not a test: run it under a display and a session bus with TOVANTA_EXE set, or
// `cmake --build <dir> --target app_start_bench`.
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { rmSync } from 'node:fs';
import { AppInstance, CdpPage, poll } from '../../e2e/app/driver.mjs';

const exe = process.env.TOVANTA_EXE;
if (!exe) {
  console.error('TOVANTA_EXE must name the application executable');
  process.exit(2);
}
const RUNS = Number(process.env.TOVANTA_BENCH_RUNS ?? 3);
const folder = join(tmpdir(), `tovanta-app-start-${process.pid}`);
const BARE_PATH = '/bench-bare-page.html';

// Milliseconds since the epoch at which the page set the mark.
const markAt = (page, name) =>
  page.evaluate(`(() => {
    const [mark] = performance.getEntriesByName(${JSON.stringify(name)});
    return mark ? { epoch: performance.timeOrigin + mark.startTime, page: mark.startTime } : null;
  })()`);

async function oneRun(run) {
  const execAt = Date.now();
  const app = await AppInstance.start(exe, join(folder, `run-${run}`));
  try {
    const page = await app.page('/index.html', 120_000);
    const ready = await poll('the app-ready mark', () => markAt(page, 'app-ready'), 60_000);
    const screen = await poll('the first screen-ready mark', () => markAt(page, 'first-screen-ready'), 60_000);
    // The bare page: a window of the same origin whose address the asset table does not hold, in the same shell.
    await page.evaluate(`window.__ORVEL__.core.invoke('plugin:webview|create_webview_window',
      { label: 'bench-bare', options: { url: ${JSON.stringify(BARE_PATH)}, visible: false } })`);
    const target = await poll('the bare page', async () =>
      (await app.targets()).find((t) => t.type === 'page' && new URL(t.url).pathname === BARE_PATH));
    const bare = await CdpPage.connect(target.webSocketDebuggerUrl);
    const bareLoad = await poll('the bare page load', () =>
      bare.evaluate(`(() => {
        const [nav] = performance.getEntriesByType('navigation');
        return nav && nav.loadEventEnd > 0 ? nav.loadEventEnd : null;
      })()`));
    bare.close();
    page.close();
    return {
      execToReady: ready.epoch - execAt,
      execToScreen: screen.epoch - execAt,
      pageToReady: ready.page,
      bareLoad,
    };
  } finally {
    await app.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  const runs = [];
  for (let run = 0; run < RUNS; run++) runs.push(await oneRun(run));
  const m = (key) => median(runs.map((r) => r[key]));
  console.log(`Application start-up, median of ${RUNS} runs`);
  console.log(`  exec to app-ready:                 ${m('execToReady').toFixed(0)} ms`);
  console.log(`  exec to first screen-ready:        ${m('execToScreen').toFixed(0)} ms`);
  console.log(`  main page start to app-ready:      ${m('pageToReady').toFixed(0)} ms`);
  console.log(`  bare page of the origin, load:     ${m('bareLoad').toFixed(1)} ms`);
  console.log(`  ratio main page to app-ready / bare page load: ${(m('pageToReady') / m('bareLoad')).toFixed(1)}`);
  console.log(`  ratio exec to app-ready / bare page load:      ${(m('execToReady') / m('bareLoad')).toFixed(1)}`);
} finally {
  rmSync(folder, { recursive: true, force: true });
}
