// Start-up of the whole application: from exec to "app-ready" and to the first "screen-ready" of the main page,
// beside a bare page of the application's origin (the asset bench-bare-page.html) opened in the same shell during
// the same run. The application starts as a user's would, without the test hooks. Prints where the
// time goes as a table (the shell's own steps, the asset table's answers, the page's module fetch and evaluation,
// its providers and start-up gates), then the totals (medians over TOVANTA_BENCH_RUNS starts, default 5) and the
// ratio of the main page's own time to "app-ready" against the bare page's load, and last one "app_start:" line of
// the figures a release holds. Not a test: run it under a display and a session bus with TOVANTA_EXE set, or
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
const RUNS = Number(process.env.TOVANTA_BENCH_RUNS ?? 5);
const folder = join(tmpdir(), `tovanta-app-start-${process.pid}`);
const BARE_PATH = '/bench-bare-page.html';
const APP_READY_WAIT_MS = 500;

// The rows of the table, in start-up order: [key, label]. Keys are the shell's trace steps ("shell:<step>"), the
// page's marks ("mark:<name>") and a few derived points.
const ROWS = [
  ['shell:main', 'native: process start to main()'],
  ['shell:webview-runtime', 'native: web view runtime configured'],
  ['shell:telemetry', 'native: environment files, telemetry, crash hook'],
  ['shell:desktop-parts', 'native: desktop and media parts'],
  ['shell:context', 'native: configuration built'],
  ['shell:commands', 'native: states and commands registered'],
  ['shell:qt-application', 'native: Qt application'],
  ['shell:web-profile', 'native: web profile and page scripts'],
  ['shell:shell', 'native: shell built'],
  ['shell:framework', 'native: framework, single instance'],
  ['shell:window main created', 'native: main window created (first window)'],
  ['shell:windows', 'native: every configured window created'],
  ['shell:event-loop', 'native: event loop entered'],
  ['page:navigationStart', 'web engine: main page navigation starts'],
  ['shell:asset /index.html', 'asset table: first answer (/index.html)'],
  ['page:documentReceived', 'page: document received'],
  ['page:entryScriptsFetched', 'page: entry module and its chunks fetched'],
  ['mark:entry-evaluated', 'page: entry chunks evaluated'],
  ['mark:entry-done', 'page: entry module run'],
  ['page:appScriptsFetched', 'page: application module fetched'],
  ['mark:app-module-evaluated', 'page: application module evaluated'],
  ['mark:startup-cleanup-done', 'page: start-up clean-up done, root renders'],
  ['mark:app-content-mounted', 'page: providers and root mounted (splash starts)'],
  ['mark:auth-restored', 'page: stored sign-in restored'],
  ['mark:navigator-ready', 'page: navigator ready'],
  ['mark:first-screen-ready', 'page: first screen-ready'],
  ['mark:app-ready', 'page: app-ready sent'],
  ['shell:app-ready heard', 'native: app-ready heard'],
  ['mark:consent-checked', 'page: consent gate checked'],
];

// Everything the page recorded, as milliseconds since the epoch.
const PAGE_TIMES = `(() => {
  const origin = performance.timeOrigin;
  const out = { navigationStart: origin };
  const [nav] = performance.getEntriesByType('navigation');
  if (nav) out.documentReceived = origin + nav.responseEnd;
  for (const mark of performance.getEntriesByType('mark')) out['mark:' + mark.name] = origin + mark.startTime;
  return out;
})()`;

// The shell's "[startup] <epoch ms> <step>" lines; an asset answer's step is "asset <path> <n> bytes in <t> ms".
function shellTimes(log) {
  const times = {};
  const assets = [];
  for (const line of log.split('\n')) {
    const match = /^\[startup\] ([0-9.]+) (.*)$/.exec(line);
    if (!match) continue;
    const at = Number(match[1]);
    const step = match[2];
    const asset = /^asset (\S+) (\d+) bytes in ([0-9.]+) ms$/.exec(step);
    if (asset) {
      assets.push({ at, path: asset[1], bytes: Number(asset[2]), ms: Number(asset[3]) });
      times[`shell:asset ${asset[1]}`] ??= at;
    } else {
      times[`shell:${step}`] ??= at;
    }
  }
  return { times, assets };
}

// Milliseconds since the epoch at which the page set the mark.
const markAt = (page, name) =>
  page.evaluate(`(() => {
    const [mark] = performance.getEntriesByName(${JSON.stringify(name)});
    return mark ? { epoch: performance.timeOrigin + mark.startTime, page: mark.startTime } : null;
  })()`);

async function oneRun(run) {
  const execAt = Date.now();
  // An ordinary start: without the test hooks, whose handles the page loads only for tests.
  const app = await AppInstance.start(exe, join(folder, `run-${run}`), {
    TOVANTA_STARTUP_TRACE: '1',
    TOVANTA_E2E_HOOKS: '0',
  });
  let result;
  try {
    const main = await poll(
      'the main page',
      async () => {
        if (app.child.exitCode !== null) throw new Error(`the application exited early:\n${app.log()}`);
        return (await app.targets()).find((t) => t.type === 'page' && new URL(t.url).pathname === '/index.html');
      },
      120_000,
    );
    const page = await CdpPage.connect(main.webSocketDebuggerUrl);
    const ready = await poll('the app-ready mark', () => markAt(page, 'app-ready'), 60_000);
    const screen = await poll('the first screen-ready mark', () => markAt(page, 'first-screen-ready'), 60_000);
    // An executable without the gate's mark (an older build measured for comparison) skips that row.
    await poll('the consent gate', () => markAt(page, 'consent-checked'), 10_000).catch(() => null);
    const pageTimes = await page.evaluate(PAGE_TIMES);
    // The bare page: a window of the same origin in the same shell, an asset of its own with nothing to load.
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
    result = {
      execToReady: ready.epoch - execAt,
      execToScreen: screen.epoch - execAt,
      pageToReady: ready.page,
      bareLoad,
      pageTimes,
    };
  } finally {
    await app.stop();
  }
  const { times, assets } = shellTimes(app.log());
  const since = {};
  for (const [key, value] of Object.entries(pageTimes(result.pageTimes))) since[key] = value - execAt;
  for (const [key, value] of Object.entries(times)) since[key] = value - execAt;
  const pageAssets = assets.filter((a) => a.at <= execAt + result.execToReady);
  // The page's script modules as the asset table answered them: the last one before each evaluation mark.
  const lastScriptBefore = (mark) => {
    const ends = assets.filter((a) => a.path.endsWith('.js') && a.at <= since[mark] + execAt).map((a) => a.at);
    return ends.length ? Math.max(...ends) - execAt : undefined;
  };
  since['page:entryScriptsFetched'] = lastScriptBefore('mark:entry-evaluated');
  since['page:appScriptsFetched'] = lastScriptBefore('mark:app-module-evaluated');
  const scripts = pageAssets.filter((a) => a.path.endsWith('.js'));
  return {
    ...result,
    since,
    assetCount: pageAssets.length,
    assetMs: pageAssets.reduce((sum, a) => sum + a.ms, 0),
    slowestAsset: pageAssets.reduce((worst, a) => (worst && worst.ms >= a.ms ? worst : a), null),
    scripts: scripts.length,
    scriptBytes: scripts.reduce((sum, a) => sum + a.bytes, 0),
  };
}

function pageTimes(times) {
  const out = {};
  for (const [key, value] of Object.entries(times)) {
    if (typeof value !== 'number') continue;
    out[key.startsWith('mark:') ? key : `page:${key}`] = value;
  }
  return out;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const pad = (text, width) => String(text).padStart(width);

try {
  const runs = [];
  for (let run = 0; run < RUNS; run++) runs.push(await oneRun(run));
  const m = (key) => median(runs.map((r) => r[key]));

  console.log(`Application start-up, median of ${RUNS} runs (ms since exec; step: since the row above)`);
  console.log(`  ${'step'.padEnd(52)} ${pad('at', 8)} ${pad('step', 8)}`);
  let previous = 0;
  for (const [key, label] of ROWS) {
    const values = runs.map((r) => r.since[key]).filter((v) => typeof v === 'number');
    if (values.length === 0) continue;
    const at = median(values);
    console.log(`  ${label.padEnd(52)} ${pad(at.toFixed(0), 8)} ${pad((at - previous).toFixed(0), 8)}`);
    previous = at;
  }
  const slowest = runs.map((r) => r.slowestAsset).filter(Boolean);
  console.log(`  asset answers before app-ready: ${m('assetCount')}, ${m('assetMs').toFixed(1)} ms answering in all` +
    (slowest.length ? `; slowest ${slowest[0].path} ${median(slowest.map((s) => s.ms)).toFixed(1)} ms` : ''));
  console.log(`  script modules answered before app-ready (every window): ${m('scripts')}, ${(m('scriptBytes') / 1024).toFixed(0)} KiB`);
  console.log('');
  console.log(`  exec to app-ready:                 ${m('execToReady').toFixed(0)} ms`);
  console.log(`  exec to first screen-ready:        ${m('execToScreen').toFixed(0)} ms`);
  console.log(`  main page start to app-ready:      ${m('pageToReady').toFixed(0)} ms`);
  console.log(`  bare page of the origin, load:     ${m('bareLoad').toFixed(1)} ms`);
  console.log(`  ratio main page to app-ready / bare page load: ${(m('pageToReady') / m('bareLoad')).toFixed(1)}`);
  console.log(`  ratio exec to app-ready / bare page load:      ${(m('execToReady') / m('bareLoad')).toFixed(1)}`);
  // The page sends "app-ready" a fixed 500 ms after its desktop initialisation; the rest of its time is ours.
  console.log(
    `app_start: exec_to_first_screen_ms=${m('execToScreen').toFixed(0)} exec_to_app_ready_ms=${m('execToReady').toFixed(0)}` +
      ` page_to_ready_minus_part_wait_ms=${(m('pageToReady') - APP_READY_WAIT_MS).toFixed(0)}` +
      ` bare_page_ms=${m('bareLoad').toFixed(0)}`,
  );
} finally {
  rmSync(folder, { recursive: true, force: true });
}
