// How fast the timer window shows something: from the main page's show() to the first painted frame of the timer
// page, beside the same for a bare page of the application's origin in a window of the timer's size, ten rounds
// each in one running shell. Prints the medians and their ratio. Not a test: run it under a display and a session
// bus with TOVANTA_EXE set, or `cmake --build <dir> --target tool_windows_bench`.
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { rmSync } from 'node:fs';
import { AppInstance, CdpPage, poll } from '../../e2e/app/driver.mjs';

const exe = process.env.TOVANTA_EXE;
if (!exe) {
  console.error('TOVANTA_EXE must name the application executable');
  process.exit(2);
}
const ROUNDS = Number(process.env.TOVANTA_BENCH_ROUNDS ?? 10);
const folder = join(tmpdir(), `tovanta-tool-windows-${process.pid}`);
const BARE_PATH = '/bench-bare-page.html';

// The epoch time of the page's first painted frame (its first paint, else its load's end).
const FIRST_FRAME = `(() => {
  const [paint] = performance.getEntriesByName('first-paint');
  if (paint) return performance.timeOrigin + paint.startTime;
  const [nav] = performance.getEntriesByType('navigation');
  return nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : null;
})()`;

const now = (page) => page.evaluate('performance.timeOrigin + performance.now()');

async function firstFrame(app, matches, except) {
  const target = await poll('the window page', async () =>
    (await app.targets()).find((t) => t.type === 'page' && matches(new URL(t.url).pathname) && !except.has(t.id)),
  );
  except.add(target.id);
  const page = await CdpPage.connect(target.webSocketDebuggerUrl);
  try {
    return await poll('its first painted frame', () => page.evaluate(FIRST_FRAME), 30_000);
  } finally {
    page.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const app = await AppInstance.start(exe, join(folder, 'app'));
try {
  const main = await app.page('/index.html', 120_000);
  await main.waitFor('the timer window interface', "typeof window.timer?.show === 'function'", 60_000);
  const seen = new Set();
  const timer = [];
  const bare = [];
  for (let round = 0; round < ROUNDS; round++) {
    let started = await now(main);
    await main.evaluate('window.timer.show()');
    timer.push((await firstFrame(app, (path) => path.endsWith('/src/orvel/ui/timer.html'), seen)) - started);
    await main.evaluate('window.timer.hide()');

    started = await now(main);
    await main.evaluate(`window.__ORVEL__.core.invoke('plugin:webview|create_webview_window', { label: 'bench-bare',
      options: { url: ${JSON.stringify(BARE_PATH)}, width: 320, height: 400, decorations: false } })`);
    bare.push((await firstFrame(app, (path) => path === BARE_PATH, seen)) - started);
    await main.evaluate(`(async () => {
      const w = await window.__ORVEL__.window.Window.getByLabel('bench-bare');
      await w?.destroy();
      return true;
    })()`);
  }
  main.close();
  console.log(`Tool window to its first painted frame, median of ${ROUNDS} rounds`);
  console.log(`  timer window (show() to first paint):      ${median(timer).toFixed(1)} ms`);
  console.log(`  bare page of the origin, same size window: ${median(bare).toFixed(1)} ms`);
  console.log(`  ratio timer / bare: ${(median(timer) / median(bare)).toFixed(2)}`);
} finally {
  await app.stop();
  rmSync(folder, { recursive: true, force: true });
}
