// The product's sender against the VNC broadcast a school would otherwise use, on the same screen: one generated
// 1080p page (pipeline_peer paints it: text in grey levels and photograph-like pictures, repeating every 8 s, with
// the frame number drawn as blocks at the left of the top and bottom edges) on an Xvfb of its own. Two scenes:
// "scroll", the page scrolling at 30 frames a second, and "still", the same page standing still. For every N of
// viewers, in alternating windows (VNC first, then the product first, ...), each window long enough to cover the
// page's whole cycle: x11vnc with its default settings and N headless libvncclient viewers (vnc_viewer), and the
// product's capture pipeline and broadcast engine with N headless Chromium viewers that ask for the smallest jitter
// buffer, as the product's receivers do.
//
// What a student sees is measured on both sides: a frame counts when it is decoded and shown (on VNC only when both
// counter copies agree: an update that mixes two drawn frames is torn, not a frame), and its latency runs from the
// painter's drawing of the top counter to the display (the VNC viewer's finished update; the browser's expected
// display time of the frame).
// Per point: the sender's CPU (all its threads, the painting thread taken out, plus the X server's), whole frames a
// second per viewer, bytes per viewer, latency p50/p95, CPU per 100 delivered viewer-frames/s, and product/VNC
// ratios. Runs inside a loopback-only network namespace (see CMakeLists.txt); every process it starts is bounded in
// time and stopped by its pid.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { loadavg } from 'node:os';
import { createInterface } from 'node:readline';
import { launchChromium } from '../../e2e/chromium.mjs';
import { connectViewer, startPeer } from '../../e2e/tests/capture-peer.mjs';
import { fmt as f, paintedTimes, percentile } from '../common/frame-counter.mjs';

const WIDTH = 1920;
const HEIGHT = 1080;
const BITRATE = 4_000_000;
const WARM_UP_MS = 4000;
// The page repeats every 240 drawn frames; the painter draws one about every 34 ms, so a cycle takes about 8.2 s.
const PAGE_CYCLE_MS = 240 * 34;
const MEASURE_MS = Math.max(PAGE_CYCLE_MS, Number(process.env.TOVANTA_BENCH_MEASURE_MS ?? 9000));
const REPEATS = Number(process.env.TOVANTA_BENCH_REPEATS ?? 2);
const list = (text) => text.split(',').filter((v) => v !== '').map(Number);
const SCROLL_VIEWERS = list(process.env.TOVANTA_BENCH_VIEWERS ?? '0,1,4,8');
const STILL_VIEWERS = list(process.env.TOVANTA_BENCH_STILL_VIEWERS ?? '0,1,8');
const VNC_VIEWER = process.env.TOVANTA_VNC_VIEWER;
const VNC_PORT = 5931;
const TICKS_PER_S = 100;  // USER_HZ of /proc/<pid>/stat
const PROCESS_LIMIT_MS = WARM_UP_MS + MEASURE_MS + 60_000;
const BLOCK = 32;
const BITS = 16;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const started = new Set();

// Starts a program that is killed by its pid when it outlives `limitMs` or the bench.
function launch(command, args, options = {}, limitMs = PROCESS_LIMIT_MS) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'ignore'], ...options });
  started.add(child);
  const timer = setTimeout(() => stop(child), limitMs);
  child.on('exit', () => { clearTimeout(timer); started.delete(child); });
  return child;
}

function stop(child) {
  if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGTERM');
}

async function stopAndWait(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.on('exit', resolve));
  stop(child);
  const timer = setTimeout(() => { if (child.exitCode === null) process.kill(child.pid, 'SIGKILL'); }, 5000);
  await exited;
  clearTimeout(timer);
}

// CPU seconds of a process, every thread included.
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_S;
}

async function startX() {
  const display = 40 + (process.pid % 50);
  const x = launch('Xvfb', [`:${display}`, '-screen', '0', `${WIDTH}x${HEIGHT}x24`, '-noreset', '-nolisten', 'tcp'],
    {}, 3 * 60 * 60_000);
  for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${display}`); i++) await sleep(100);
  process.env.DISPLAY = `:${display}`;
  return x;
}

async function waitForPort(port) {
  for (let i = 0; i < 100; i++) {
    const open = await new Promise((resolve) => {
      const socket = connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await sleep(100);
  }
  throw new Error(`nothing listens on port ${port}`);
}

async function cpuSample(peer) {
  const before = peer.seen.length;
  peer.write({ type: 'cpu' });
  return peer.next((m) => m.type === 'cpu' && peer.seen.indexOf(m) >= before, 'a cpu sample');
}

const paintMessage = (scene) => ({ type: 'paint', counter: true, scroll: true, still: scene === 'still' });

// Whole frames shown in [from, to): the first showing of each frame number, with its latency when it was drawn in
// the window's record.
function shownFrames(arrivals, painted, from, to) {
  const frames = new Set();
  const latencies = [];
  for (const { frame, atMs } of arrivals) {
    if (atMs < from || atMs >= to || frames.has(frame)) continue;
    frames.add(frame);
    if (painted.has(frame)) latencies.push(atMs - painted.get(frame));
  }
  return { count: frames.size, latencies };
}

// One window of one sender: CPU seconds, whole frames and bytes per viewer, latencies, torn updates.
function windowResult(senderCpuS, xCpuS, frames, bytes, latencies, torn, shown) {
  return { seconds: MEASURE_MS / 1000, senderCpuS, xCpuS, frames, bytes, latencies, torn, shown };
}

async function runVnc(x, viewers, scene) {
  const peer = startPeer();
  const vnc = launch('x11vnc', ['-display', process.env.DISPLAY, '-rfbport', String(VNC_PORT), '-localhost',
    '-shared', '-forever', '-nopw', '-quiet']);
  const clients = [];
  try {
    const paintedFrom = peer.seen.length;
    peer.write(paintMessage(scene));
    await waitForPort(VNC_PORT);
    const runSeconds = Math.ceil((WARM_UP_MS + MEASURE_MS) / 1000) + 4;
    for (let i = 0; i < viewers; i++) {
      const client = launch(VNC_VIEWER, ['127.0.0.1', String(VNC_PORT), String(runSeconds)]);
      const lines = [];
      createInterface({ input: client.stdout }).on('line', (line) => lines.push(JSON.parse(line)));
      clients.push({ client, lines });
    }
    await sleep(WARM_UP_MS);
    const from = Date.now();
    const vncBefore = cpuSeconds(vnc.pid);
    const xBefore = cpuSeconds(x.pid);
    await sleep(MEASURE_MS);
    const vncCpu = cpuSeconds(vnc.pid) - vncBefore;
    const xCpu = cpuSeconds(x.pid) - xBefore;
    const to = Date.now();
    const painted = paintedTimes(peer.seen.slice(paintedFrom));
    const frames = [];
    const bytes = [];
    const latencies = [];
    let torn = 0;
    let shown = 0;
    for (const { lines } of clients) {
      const arrivals = lines.filter((l) => l.frame !== undefined).map((l) => ({ frame: l.frame, atMs: l.unix_ms }));
      const inWindow = shownFrames(arrivals, painted, from, to);
      frames.push(inWindow.count);
      latencies.push(...inWindow.latencies);
      if (arrivals.length > 0) shown++;
      const tornLines = lines.filter((l) => l.torn !== undefined);
      torn += tornLines.length > 0 ? tornLines.at(-1).torn : 0;
      const counts = lines.filter((l) => l.bytes !== undefined);
      const first = counts.findLast((l) => l.unix_ms <= from) ?? counts.find((l) => l.unix_ms >= from);
      const last = counts.findLast((l) => l.unix_ms < to);
      bytes.push(first && last && last.unix_ms > first.unix_ms
        ? ((last.bytes - first.bytes) * (to - from)) / (last.unix_ms - first.unix_ms) : 0);
    }
    return windowResult(vncCpu, xCpu, frames, bytes, latencies, torn, shown);
  } finally {
    for (const { client } of clients) await stopAndWait(client);
    await stopAndWait(vnc);
    await peer.quit();
  }
}

// The page's receiver asks for the smallest jitter buffer, as the product's teacher-share receivers do, then every
// displayed frame is kept with its top counter's number and its expected display time (Unix ms). The encoder sends
// whole pictures, so a decoded frame is a frame; pictures whose two counter copies disagree (the encoder left a
// region behind) are counted apart, as "mixed".
async function instrument(page) {
  await page.evaluate(({ BLOCK, BITS }) => {
    for (const receiver of window.pc.getReceivers()) {
      for (const knob of ['jitterBufferTarget', 'playoutDelayHint']) {
        try { if (knob in receiver) receiver[knob] = 0; } catch { /* the engine keeps its own */ }
      }
    }
    const video = window.video;
    const canvas = document.createElement('canvas');
    canvas.width = BITS * BLOCK;
    canvas.height = 2 * BLOCK;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    window.arrivals = [];
    window.torn = 0;
    const read = (pixels, top) => {
      let frame = 0;
      for (let bit = 0; bit < BITS; bit++) {
        const offset = ((top + BLOCK / 2) * (BITS * BLOCK) + bit * BLOCK + BLOCK / 2) * 4;
        if ((pixels[offset] + pixels[offset + 1] + pixels[offset + 2]) / 3 > 128) frame |= 1 << bit;
      }
      return frame;
    };
    const onFrame = (now, metadata) => {
      const height = video.videoHeight;
      context.drawImage(video, 0, 0, BITS * BLOCK, BLOCK, 0, 0, BITS * BLOCK, BLOCK);
      context.drawImage(video, 0, height - BLOCK, BITS * BLOCK, BLOCK, 0, BLOCK, BITS * BLOCK, BLOCK);
      const pixels = context.getImageData(0, 0, BITS * BLOCK, 2 * BLOCK).data;
      const frame = read(pixels, 0);
      window.arrivals.push({ frame, atMs: performance.timeOrigin + (metadata.expectedDisplayTime ?? now) });
      if (frame !== read(pixels, BLOCK)) window.torn++;
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  }, { BLOCK, BITS });
}

async function bytesReceived(page) {
  return page.evaluate(async () => {
    const stats = await window.pc.getStats();
    for (const report of stats.values()) {
      if (report.type === 'inbound-rtp' && report.kind === 'video') return report.bytesReceived ?? 0;
    }
    return 0;
  });
}

async function runProduct(x, viewers, scene) {
  const peer = startPeer();
  // Every viewer page keeps rendering, not only the one in front: a page left in the background shows no frames.
  const browser = viewers > 0 ? await launchChromium(['--disable-background-timer-throttling',
    '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows']) : null;
  try {
    const paintedFrom = peer.seen.length;
    peer.write(paintMessage(scene));
    const reply = await peer.command('wgc_pipeline_start', { options: {
      session_id: 'bench', source_kind: 'screen', width: WIDTH, height: HEIGHT, fps: 30, bitrate: BITRATE } });
    if (reply !== 'null') throw new Error(`wgc_pipeline_start: ${reply}`);
    const pages = [];
    for (let i = 0; i < viewers; i++) pages.push(await connectViewer(browser, peer, 'bench', `viewer-${i}`));
    for (const page of pages) await instrument(page);
    await sleep(WARM_UP_MS);

    const before = await Promise.all(pages.map(bytesReceived));
    const tornBefore = await Promise.all(pages.map((p) => p.evaluate(() => window.torn)));
    const from = Date.now();
    const cpuBefore = await cpuSample(peer);
    const xBefore = cpuSeconds(x.pid);
    await sleep(MEASURE_MS);
    const cpuAfter = await cpuSample(peer);
    const xCpu = cpuSeconds(x.pid) - xBefore;
    const to = Date.now();
    const after = await Promise.all(pages.map(bytesReceived));
    const painted = paintedTimes(peer.seen.slice(paintedFrom));
    const frames = [];
    const latencies = [];
    let torn = 0;
    let shown = 0;
    for (const [i, page] of pages.entries()) {
      const arrivals = await page.evaluate(() => window.arrivals);
      const inWindow = shownFrames(arrivals, painted, from, to);
      frames.push(inWindow.count);
      latencies.push(...inWindow.latencies);
      if (arrivals.length > 0) shown++;
      torn += (await page.evaluate(() => window.torn)) - tornBefore[i];
    }
    const senderNs = (cpuAfter.process_ns - cpuBefore.process_ns) - (cpuAfter.painter_ns - cpuBefore.painter_ns);
    await peer.command('wgc_pipeline_stop', { sessionId: 'bench' });
    return windowResult(senderNs / 1e9, xCpu, frames, after.map((a, i) => a - before[i]), latencies, torn, shown);
  } finally {
    if (browser) await browser.close();
    await peer.quit();
  }
}

// The windows of one sender at one point, added up.
function summary(kind, viewers, windows) {
  const seconds = windows.reduce((a, w) => a + w.seconds, 0);
  const senderCpuS = windows.reduce((a, w) => a + w.senderCpuS, 0);
  const xCpuS = windows.reduce((a, w) => a + w.xCpuS, 0);
  const frames = windows.reduce((a, w) => a + w.frames.reduce((b, c) => b + c, 0), 0);
  const bytes = windows.reduce((a, w) => a + w.bytes.reduce((b, c) => b + c, 0), 0);
  const latencies = windows.flatMap((w) => w.latencies);
  const corePercent = (100 * (senderCpuS + xCpuS)) / seconds;
  const fps = viewers > 0 ? frames / viewers / seconds : NaN;
  return {
    kind, viewers, corePercent, senderPercent: (100 * senderCpuS) / seconds, xPercent: (100 * xCpuS) / seconds, fps,
    kbitPerViewer: viewers > 0 ? (bytes * 8) / 1000 / viewers / seconds : NaN,
    cpuPer100ViewerFps: viewers > 0 ? (corePercent / (fps * viewers)) * 100 : NaN,
    p50: percentile(latencies, 50), p95: percentile(latencies, 95),
    tornPerS: windows.reduce((a, w) => a + w.torn, 0) / Math.max(1, viewers) / seconds,
    shown: windows.map((w) => w.shown), windows: windows.length,
  };
}

async function measure(x, scene, points) {
  const results = [];
  for (const viewers of points) {
    const windows = { vnc: [], product: [] };
    for (let repeat = 0; repeat < REPEATS; repeat++) {
      // Alternating which goes first, so that a drift in the machine's load falls on both alike.
      const order = (results.length + repeat) % 2 === 0 ? ['vnc', 'product'] : ['product', 'vnc'];
      for (const kind of order) {
        const w = await (kind === 'vnc' ? runVnc : runProduct)(x, viewers, scene);
        windows[kind].push(w);
        console.error(`measured ${scene} ${kind} N=${viewers} window ${repeat + 1}/${REPEATS}: ` +
          `${(100 * (w.senderCpuS + w.xCpuS) / w.seconds).toFixed(1)} % of a core, ` +
          `${viewers > 0 ? (w.frames.reduce((a, b) => a + b, 0) / viewers / w.seconds).toFixed(1) : '-'} fps`);
      }
    }
    results.push({ vnc: summary('vnc', viewers, windows.vnc), product: summary('product', viewers, windows.product) });
  }
  return results;
}

const load = () => loadavg().map((v) => v.toFixed(2)).join(' ');
const loadBefore = load();
const x = await startX();
let scroll = [];
let still = [];
try {
  scroll = await measure(x, 'scroll', SCROLL_VIEWERS);
  still = await measure(x, 'still', STILL_VIEWERS);
} finally {
  for (const child of [...started]) await stopAndWait(child);
}

console.log(`product vs VNC, ${WIDTH}x${HEIGHT} page of text and pictures, product at ${BITRATE / 1e6} Mb/s; ` +
  `${REPEATS} alternating windows of ${MEASURE_MS / 1000} s per point (page cycle ${PAGE_CYCLE_MS / 1000} s); ` +
  `core% = sender (all threads) + X server; load average ${loadBefore} before, ${load()} after`);
console.log('\nscroll: the page scrolling at 30 fps; frames = whole frames shown, latency = drawn to displayed (ms)');
console.log('N  sender   core%  (sender+X)  fps/viewer  kbit/s/viewer  latency-p50  p95  torn|mixed/s/viewer  ' +
  'core%/100 viewer-fps');
for (const pair of scroll) {
  for (const r of [pair.vnc, pair.product]) {
    console.log([String(r.viewers).padStart(1), r.kind.padEnd(7), f(r.corePercent, 1).padStart(7),
      `(${f(r.senderPercent, 1)}+${f(r.xPercent, 1)})`.padStart(12), f(r.fps, 1).padStart(11),
      f(r.kbitPerViewer, 0).padStart(14), f(r.p50, 0).padStart(12), f(r.p95, 0).padStart(4),
      f(r.tornPerS, 1).padStart(14), f(r.cpuPer100ViewerFps).padStart(21)].join(' '));
  }
}
console.log('\nscroll ratios product/VNC');
console.log('N  core%  fps/viewer  kbit/s/viewer  latency-p50  latency-p95  core% per 100 viewer-fps');
for (const { vnc, product } of scroll) {
  console.log([String(vnc.viewers).padStart(1), f(product.corePercent / vnc.corePercent).padStart(6),
    f(product.fps / vnc.fps).padStart(11), f(product.kbitPerViewer / vnc.kbitPerViewer, 3).padStart(14),
    f(product.p50 / vnc.p50).padStart(12), f(product.p95 / vnc.p95).padStart(12),
    f(product.cpuPer100ViewerFps / vnc.cpuPer100ViewerFps).padStart(25)].join(' '));
}
console.log('\nstill: the same page standing still; viewers shown a picture = viewers that displayed the page, ' +
  'per window');
console.log('N  sender   core%  (sender+X)  kbit/s/viewer  viewers shown a picture');
for (const pair of still) {
  for (const r of [pair.vnc, pair.product]) {
    console.log([String(r.viewers).padStart(1), r.kind.padEnd(7), f(r.corePercent, 1).padStart(7),
      `(${f(r.senderPercent, 1)}+${f(r.xPercent, 1)})`.padStart(12), f(r.kbitPerViewer, 0).padStart(14),
      (r.viewers > 0 ? r.shown.map((s) => `${s}/${r.viewers}`).join(' ') : '-').padStart(24)].join(' '));
  }
}
console.log('\nstill ratios product/VNC');
console.log('N  sender core%  core% (sender+X)  kbit/s/viewer');
for (const { vnc, product } of still) {
  console.log([String(vnc.viewers).padStart(1), f(product.senderPercent / vnc.senderPercent).padStart(12),
    f(product.corePercent / vnc.corePercent).padStart(17), f(product.kbitPerViewer / vnc.kbitPerViewer, 3).padStart(14)]
    .join(' '));
}
