// The product's sender against the VNC broadcast a school would otherwise use, on the same screen: one generated
// 1080p30 scrolling page (pipeline_peer paints it, with the frame number drawn as blocks in the top-left corner) on
// an Xvfb of its own, then for every N of viewers, alternating: x11vnc with its default settings and N headless
// libvncclient viewers (vnc_viewer), and the product's capture pipeline and broadcast engine with N headless
// Chromium viewers. Per run: the sender's CPU (all its threads, the painting thread taken out, plus the X server's),
// delivered frames per second per viewer, bytes per viewer, capture-to-display latency from the drawn frame
// number, CPU per 100 delivered viewer-frames/s, and the product/VNC ratios. Runs inside a loopback-only network
// namespace (see CMakeLists.txt); every process it starts is bounded in time and stopped by its pid.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { createInterface } from 'node:readline';
import { launchChromium } from '../../e2e/chromium.mjs';
import { connectViewer, startPeer } from '../../e2e/tests/capture-peer.mjs';

const WIDTH = 1920;
const HEIGHT = 1080;
const BITRATE = 4_000_000;
const WARM_UP_MS = 4000;
const MEASURE_MS = Number(process.env.TOVANTA_BENCH_MEASURE_MS ?? 10_000);
const VIEWER_COUNTS = (process.env.TOVANTA_BENCH_VIEWERS ?? '0,1,4,8').split(',').map(Number);
const VNC_VIEWER = process.env.TOVANTA_VNC_VIEWER;
const VNC_PORT = 5931;
const TICKS_PER_S = 100;  // USER_HZ of /proc/<pid>/stat
const PROCESS_LIMIT_MS = WARM_UP_MS + MEASURE_MS + 30_000;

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
    {}, 60 * 60_000);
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

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function cpuSample(peer) {
  const before = peer.seen.length;
  peer.write({ type: 'cpu' });
  return peer.next((m) => m.type === 'cpu' && peer.seen.indexOf(m) >= before, 'a cpu sample');
}

function paintedTimes(peer, from) {
  const painted = new Map();
  for (const m of peer.seen.slice(from)) if (m.type === 'painted') painted.set(m.frame, m.unix_ms);
  return painted;
}

function summary(kind, viewers, senderCpuS, xCpuS, frames, bytes, latencies) {
  const seconds = MEASURE_MS / 1000;
  const corePercent = (100 * (senderCpuS + xCpuS)) / seconds;
  const fps = viewers > 0 ? frames.reduce((a, b) => a + b, 0) / viewers / seconds : NaN;
  return {
    kind, viewers, corePercent, senderPercent: (100 * senderCpuS) / seconds, xPercent: (100 * xCpuS) / seconds, fps,
    kbitPerViewer: viewers > 0 ? (bytes.reduce((a, b) => a + b, 0) * 8) / 1000 / viewers / seconds : NaN,
    cpuPer100ViewerFps: viewers > 0 ? (corePercent / (fps * viewers)) * 100 : NaN,
    p50: percentile(latencies, 50), p95: percentile(latencies, 95),
  };
}

async function runVnc(x, viewers) {
  const peer = startPeer();
  const vnc = launch('x11vnc', ['-display', process.env.DISPLAY, '-rfbport', String(VNC_PORT), '-localhost',
    '-shared', '-forever', '-nopw', '-quiet']);
  const clients = [];
  try {
    peer.write({ type: 'paint', counter: true, scroll: true });
    await waitForPort(VNC_PORT);
    const runSeconds = Math.ceil((WARM_UP_MS + MEASURE_MS) / 1000) + 2;
    for (let i = 0; i < viewers; i++) {
      const client = launch(VNC_VIEWER, ['127.0.0.1', String(VNC_PORT), String(runSeconds)]);
      const lines = [];
      createInterface({ input: client.stdout }).on('line', (line) => lines.push(JSON.parse(line)));
      clients.push({ client, lines });
    }
    await sleep(WARM_UP_MS);
    const from = Date.now();
    const paintedFrom = peer.seen.length;
    const vncBefore = cpuSeconds(vnc.pid);
    const xBefore = cpuSeconds(x.pid);
    await sleep(MEASURE_MS);
    const vncCpu = cpuSeconds(vnc.pid) - vncBefore;
    const xCpu = cpuSeconds(x.pid) - xBefore;
    const to = Date.now();
    const painted = paintedTimes(peer, paintedFrom);
    const frames = [];
    const bytes = [];
    const latencies = [];
    for (const { lines } of clients) {
      const shown = lines.filter((l) => l.frame !== undefined && l.unix_ms >= from && l.unix_ms < to);
      frames.push(shown.length);
      for (const { frame, unix_ms: at } of shown) if (painted.has(frame)) latencies.push(at - painted.get(frame));
      const counts = lines.filter((l) => l.bytes !== undefined);
      const first = counts.find((l) => l.unix_ms >= from);
      const last = counts.findLast((l) => l.unix_ms < to);
      bytes.push(first && last && last.unix_ms > first.unix_ms
        ? ((last.bytes - first.bytes) * (to - from)) / (last.unix_ms - first.unix_ms) : 0);
    }
    return summary('vnc', viewers, vncCpu, xCpu, frames, bytes, latencies);
  } finally {
    for (const { client } of clients) await stopAndWait(client);
    await stopAndWait(vnc);
    await peer.quit();
  }
}

// Reads the frame number out of every decoded frame and keeps its arrival time (Unix ms).
async function instrument(page) {
  await page.evaluate(() => {
    const video = window.video;
    const canvas = document.createElement('canvas');
    canvas.width = 16 * 32;
    canvas.height = 32;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    window.arrivals = [];
    const onFrame = (now, metadata) => {
      context.drawImage(video, 0, 0, 16 * 32, 32, 0, 0, 16 * 32, 32);
      const pixels = context.getImageData(0, 0, 16 * 32, 32).data;
      let frame = 0;
      for (let bit = 0; bit < 16; bit++) {
        const offset = (16 * (16 * 32) + bit * 32 + 16) * 4;
        if ((pixels[offset] + pixels[offset + 1] + pixels[offset + 2]) / 3 > 128) frame |= 1 << bit;
      }
      window.arrivals.push({ frame, unixMs: performance.timeOrigin + (metadata.receiveTime ?? now) });
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  });
}

async function inbound(page) {
  return page.evaluate(async () => {
    const stats = await window.pc.getStats();
    for (const report of stats.values()) {
      if (report.type === 'inbound-rtp' && report.kind === 'video')
        return { frames: report.framesDecoded ?? 0, bytes: report.bytesReceived ?? 0 };
    }
    return { frames: 0, bytes: 0 };
  });
}

async function runProduct(x, viewers) {
  const peer = startPeer();
  const browser = viewers > 0 ? await launchChromium() : null;
  try {
    peer.write({ type: 'paint', counter: true, scroll: true });
    const reply = await peer.command('wgc_pipeline_start', { options: {
      session_id: 'bench', source_kind: 'screen', width: WIDTH, height: HEIGHT, fps: 30, bitrate: BITRATE } });
    if (reply !== 'null') throw new Error(`wgc_pipeline_start: ${reply}`);
    const pages = [];
    for (let i = 0; i < viewers; i++) pages.push(await connectViewer(browser, peer, 'bench', `viewer-${i}`));
    for (const page of pages) await instrument(page);
    await sleep(WARM_UP_MS);

    const before = await Promise.all(pages.map(inbound));
    const arrivalsFrom = await Promise.all(pages.map((p) => p.evaluate(() => window.arrivals.length)));
    const paintedFrom = peer.seen.length;
    const cpuBefore = await cpuSample(peer);
    const xBefore = cpuSeconds(x.pid);
    await sleep(MEASURE_MS);
    const cpuAfter = await cpuSample(peer);
    const xCpu = cpuSeconds(x.pid) - xBefore;
    const after = await Promise.all(pages.map(inbound));
    const painted = paintedTimes(peer, paintedFrom);
    const latencies = [];
    for (let i = 0; i < pages.length; i++) {
      const arrivals = (await pages[i].evaluate(() => window.arrivals)).slice(arrivalsFrom[i]);
      for (const { frame, unixMs } of arrivals) if (painted.has(frame)) latencies.push(unixMs - painted.get(frame));
    }
    const senderNs = (cpuAfter.process_ns - cpuBefore.process_ns) - (cpuAfter.painter_ns - cpuBefore.painter_ns);
    await peer.command('wgc_pipeline_stop', { sessionId: 'bench' });
    return summary('product', viewers, senderNs / 1e9, xCpu, after.map((a, i) => a.frames - before[i].frames),
      after.map((a, i) => a.bytes - before[i].bytes), latencies);
  } finally {
    if (browser) await browser.close();
    await peer.quit();
  }
}

const x = await startX();
const results = [];
try {
  for (const [index, viewers] of VIEWER_COUNTS.entries()) {
    // Alternating which goes first, so that a drift in the machine's load falls on both alike.
    const order = index % 2 === 0 ? [runVnc, runProduct] : [runProduct, runVnc];
    const pair = {};
    for (const run of order) {
      const r = await run(x, viewers);
      pair[r.kind] = r;
      console.error(`measured ${r.kind} N=${viewers}: ${r.corePercent.toFixed(1)} % of a core, ${r.fps.toFixed(1)} fps`);
    }
    results.push(pair);
  }
} finally {
  for (const child of [...started]) await stopAndWait(child);
}

const f = (v, digits = 2) => (Number.isFinite(v) ? v.toFixed(digits) : '-');
console.log(`product vs VNC, ${WIDTH}x${HEIGHT} scrolling page at 30 fps, product at ${BITRATE / 1e6} Mb/s, ` +
  `${MEASURE_MS / 1000} s per run; core% = sender (all threads) + X server`);
console.log('N  sender   core%  (sender+X)  fps/viewer  kbit/s/viewer  latency-p50  p95   core%/100 viewer-fps');
for (const pair of results) {
  for (const r of [pair.vnc, pair.product]) {
    console.log([String(r.viewers).padStart(1), r.kind.padEnd(7), f(r.corePercent, 1).padStart(7),
      `(${f(r.senderPercent, 1)}+${f(r.xPercent, 1)})`.padStart(12), f(r.fps, 1).padStart(11),
      f(r.kbitPerViewer, 0).padStart(14), f(r.p50, 0).padStart(12), f(r.p95, 0).padStart(5),
      f(r.cpuPer100ViewerFps).padStart(22)].join(' '));
  }
}
console.log('\nratios product/VNC');
console.log('N  core%  fps/viewer  kbit/s/viewer  latency-p50  core% per 100 viewer-fps');
for (const { vnc, product } of results) {
  console.log([String(vnc.viewers).padStart(1), f(product.corePercent / vnc.corePercent).padStart(6),
    f(product.fps / vnc.fps).padStart(11), f(product.kbitPerViewer / vnc.kbitPerViewer, 3).padStart(14),
    f(product.p50 / vnc.p50).padStart(12), f(product.cpuPer100ViewerFps / vnc.cpuPer100ViewerFps).padStart(25)]
    .join(' '));
}
