// How the drawing canvas keeps up with the mouse: 240 moves a second for 10 s (one 2,400-point stroke) into the
// canvas page with the pen and with the highlighter (whose stroke is redrawn whole on every move), beside a bare page
// of the application's origin that draws one line per move, all in one running shell. Per move, the handling time
// (mean, p50, p95) and, over the run, the frames missed at 60 Hz; printed with their ratios to the bare page. Not a
// test: run it under a display and a session bus with TOVANTA_EXE set, or
// `cmake --build <dir> --target drawing_overlay_bench`.
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { rmSync } from 'node:fs';
import { AppInstance, CdpPage, poll } from '../../e2e/app/driver.mjs';

const exe = process.env.TOVANTA_EXE;
if (!exe) {
  console.error('TOVANTA_EXE must name the application executable');
  process.exit(2);
}
const SECONDS = Number(process.env.TOVANTA_BENCH_SECONDS ?? 10);
const RATE = 240;
const folder = join(tmpdir(), `tovanta-drawing-overlay-${process.pid}`);
const BARE_PATH = '/bench-bare-canvas.html';

// Runs in a page: presses on `target`, moves it RATE times a second along a zig-zag for SECONDS, releases; returns
// the handling time of every move and the frames missed meanwhile. `setup` prepares the page and names the target.
const MOVES = (setup) => `(async () => {
  const target = (${setup})();
  const rate = ${RATE}, count = ${RATE * SECONDS};
  const at = (i) => ({ clientX: 200 + (i * 7) % 1400, clientY: 200 + Math.floor(i / 200) * 50, bubbles: true, button: 0 });
  const frames = [];
  let running = true;
  const frame = (t) => { frames.push(t); if (running) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  await new Promise((r) => setTimeout(r, 200));
  target.dispatchEvent(new MouseEvent('mousedown', at(0)));
  const times = [];
  const start = performance.now();
  for (let i = 1; i <= count; i++) {
    const due = start + (i * 1000) / rate;
    while (performance.now() < due) await new Promise((r) => setTimeout(r, 0));
    const t0 = performance.now();
    target.dispatchEvent(new MouseEvent('mousemove', at(i)));
    times.push(performance.now() - t0);
  }
  target.dispatchEvent(new MouseEvent('mouseup', at(count)));
  await new Promise((r) => setTimeout(r, 100));
  running = false;
  let missed = 0;
  for (let k = 1; k < frames.length; k++) missed += Math.max(0, Math.round((frames[k] - frames[k - 1]) / (1000 / 60)) - 1);
  const mean = times.reduce((sum, t) => sum + t, 0) / times.length;
  times.sort((a, b) => a - b);
  const q = (p) => times[Math.min(times.length - 1, Math.floor(times.length * p))];
  return { mean, p50: q(0.5), p95: q(0.95), missed };
})()`;

const BARE_SETUP = `() => {
  document.body.style.margin = '0';
  const canvas = document.createElement('canvas');
  canvas.width = innerWidth;
  canvas.height = innerHeight;
  document.body.appendChild(canvas);
  const g = canvas.getContext('2d');
  let last = null;
  canvas.addEventListener('mousedown', (e) => (last = { x: e.clientX, y: e.clientY }));
  canvas.addEventListener('mousemove', (e) => {
    if (!last) return;
    g.lineWidth = 3; g.lineCap = 'round';
    g.beginPath(); g.moveTo(last.x, last.y); g.lineTo(e.clientX, e.clientY); g.stroke();
    last = { x: e.clientX, y: e.clientY };
  });
  canvas.addEventListener('mouseup', () => (last = null));
  return canvas;
}`;
const CANVAS_SETUP = `() => document.querySelector('#root')`;

async function pageAt(app, matches) {
  const target = await poll('the page', async () =>
    (await app.targets()).find((t) => t.type === 'page' && matches(new URL(t.url).pathname)),
  );
  return CdpPage.connect(target.webSocketDebuggerUrl);
}

const app = await AppInstance.start(exe, join(folder, 'app'));
try {
  const main = await app.page('/index.html', 120_000);
  await main.waitFor('the drawing global', "typeof window.drawingControl?.show === 'function'", 60_000);
  await main.evaluate('window.drawingControl.show()');
  const canvas = await pageAt(app, (path) => path.endsWith('/src/orvel/ui/drawingCanvas.html'));
  await canvas.waitFor('the canvas page', "!!document.querySelector('#strokes')", 30_000);
  const results = {};
  for (const [tool, settings] of [
    ['pen', { color: '#0000ff', thickness: 4, isHighlighter: false, isEraser: false, isImageTool: false }],
    ['highlighter', { color: '#ffff00', thickness: 20, isHighlighter: true, isEraser: false, isImageTool: false }],
  ]) {
    await main.evaluate(`window.__ORVEL__.event.emit('drawing:setDrawingMode', ${JSON.stringify({ enabled: true, settings })})`);
    await new Promise((r) => setTimeout(r, 300));
    results[tool] = await canvas.evaluate(MOVES(CANVAS_SETUP));
    await main.evaluate(`window.__ORVEL__.event.emit('drawing:clearRender')`);
  }
  canvas.close();
  await main.evaluate('window.drawingControl.hide()');

  await main.evaluate(`window.__ORVEL__.core.invoke('plugin:webview|create_webview_window', { label: 'bench-bare',
    options: { url: ${JSON.stringify(BARE_PATH)}, width: 1920, height: 1080, decorations: false } })`);
  const bare = await pageAt(app, (path) => path === BARE_PATH);
  await bare.waitFor('the bare page', 'document.readyState === "complete"', 30_000);
  results.bare = await bare.evaluate(MOVES(BARE_SETUP));
  bare.close();
  main.close();

  // A page's clock moves in steps of 0.1 ms with a random edge, so single times below a step read as 0 while their
  // mean stays true; a ratio to a bare time of 0 says nothing.
  const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
  console.log(`Drawing canvas, ${RATE} moves/s for ${SECONDS} s (${RATE * SECONDS}-point stroke)`);
  for (const name of ['pen', 'highlighter', 'bare']) {
    const r = results[name];
    console.log(
      `  ${name.padEnd(12)} mean ${r.mean.toFixed(4)} ms  p50 ${r.p50.toFixed(3)} ms  p95 ${r.p95.toFixed(3)} ms  missed frames ${r.missed}`,
    );
  }
  for (const name of ['pen', 'highlighter']) {
    const r = results[name];
    console.log(
      `  ${name} / bare: mean ${ratio(r.mean, results.bare.mean)}  p50 ${ratio(r.p50, results.bare.p50)}  p95 ${ratio(r.p95, results.bare.p95)}  missed ${ratio(r.missed, results.bare.missed)}`,
    );
  }
} finally {
  await app.stop();
  rmSync(folder, { recursive: true, force: true });
}
