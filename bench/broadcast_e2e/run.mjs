// Capture -> encode -> broadcast to N headless Chromium viewers, under Xvfb at 1920x1080 with moving content, in a
// loopback-only network namespace (see CMakeLists.txt). For each N the sender's CPU per frame and per viewer and the
// latency from drawing a frame to its arrival in a viewer (the frame number is drawn as blocks and read back from
// the decoded picture) are printed beside the same run's encode-only figures (N = 0) and the reference cost of one
// encode fanned out (3-3.5 % of one core per 1080p viewer at 4-5 Mb/s).
import { launchChromium } from '../../e2e/chromium.mjs';
import { connectViewer, startPeer } from '../../e2e/tests/capture-peer.mjs';

const WIDTH = 1920;
const HEIGHT = 1080;
const BITRATE = 4_500_000;
const WARM_UP_MS = 4000;
const MEASURE_MS = Number(process.env.TOVANTA_BENCH_MEASURE_MS ?? 10_000);
const VIEWER_COUNTS = (process.env.TOVANTA_BENCH_VIEWERS ?? '0,1,4,8').split(',').map(Number);
const REFERENCE_PER_VIEWER = [3, 3.5];  // % of one core

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function cpuSample(peer) {
  const before = peer.seen.length;
  peer.write({ type: 'cpu' });
  return peer.next((m) => m.type === 'cpu' && peer.seen.indexOf(m) >= before, 'a cpu sample');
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
        const luma = (pixels[offset] + pixels[offset + 1] + pixels[offset + 2]) / 3;
        if (luma > 128) frame |= 1 << bit;
      }
      const received = metadata.receiveTime ?? now;
      window.arrivals.push({ frame, unixMs: performance.timeOrigin + received });
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  });
}

async function framesDecoded(page) {
  return page.evaluate(async () => {
    const stats = await window.pc.getStats();
    for (const report of stats.values())
      if (report.type === 'inbound-rtp' && report.kind === 'video') return report.framesDecoded ?? 0;
    return 0;
  });
}

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function runOnce(viewers) {
  const peer = startPeer();
  const browser = viewers > 0 ? await launchChromium() : null;
  try {
    peer.write({ type: 'paint', counter: true });
    const started = await peer.command('wgc_pipeline_start', { options: {
      session_id: 'bench', source_kind: 'screen', width: WIDTH, height: HEIGHT, fps: 30, bitrate: BITRATE } });
    if (started !== 'null') throw new Error(`wgc_pipeline_start: ${started}`);
    const pages = [];
    for (let i = 0; i < viewers; i++) pages.push(await connectViewer(browser, peer, 'bench', `viewer-${i}`));
    for (const page of pages) await instrument(page);
    await sleep(WARM_UP_MS);

    const decodedBefore = await Promise.all(pages.map(framesDecoded));
    const paintedFrom = peer.seen.length;
    const arrivalsFrom = await Promise.all(pages.map((p) => p.evaluate(() => window.arrivals.length)));
    const cpuBefore = await cpuSample(peer);
    await sleep(MEASURE_MS);
    const cpuAfter = await cpuSample(peer);
    const decodedAfter = await Promise.all(pages.map(framesDecoded));

    const cpuNs = cpuAfter.process_ns - cpuBefore.process_ns;
    const wallNs = cpuAfter.wall_ns - cpuBefore.wall_ns;
    const painted = new Map();
    for (const m of peer.seen.slice(paintedFrom)) if (m.type === 'painted') painted.set(m.frame, m.unix_ms);
    // Frames sent: what the first viewer decoded; with no viewer, what was drawn (the screen changes every frame).
    const frames = viewers > 0 ? decodedAfter[0] - decodedBefore[0] : painted.size;
    const latencies = [];
    for (let i = 0; i < pages.length; i++) {
      const arrivals = (await pages[i].evaluate(() => window.arrivals)).slice(arrivalsFrom[i]);
      for (const { frame, unixMs } of arrivals) {
        const drawnAt = painted.get(frame);
        if (drawnAt !== undefined) latencies.push(unixMs - drawnAt);
      }
    }
    await peer.command('wgc_pipeline_stop', { sessionId: 'bench' });
    return {
      viewers, frames,
      corePercent: (100 * cpuNs) / wallNs,
      cpuMsPerFrame: frames > 0 ? cpuNs / 1e6 / frames : NaN,
      latencyP50: percentile(latencies, 50), latencyP95: percentile(latencies, 95), latencySamples: latencies.length,
    };
  } finally {
    if (browser) await browser.close();
    await peer.quit();
  }
}

const results = [];
for (const viewers of VIEWER_COUNTS) {
  results.push(await runOnce(viewers));
  const r = results.at(-1);
  console.error(`measured N=${r.viewers}: ${r.corePercent.toFixed(1)} % of a core, ${r.frames} frames`);
}
const base = results.find((r) => r.viewers === 0);
const fmt = (v, digits = 2) => (Number.isFinite(v) ? v.toFixed(digits) : '-');
console.log(`capture -> encode -> broadcast, ${WIDTH}x${HEIGHT} at 30 fps, ${BITRATE / 1e6} Mb/s, ` +
  `${MEASURE_MS / 1000} s per run`);
console.log('viewers  frames  core%   cpu-ms/frame  per-viewer-core%  per-viewer/reference  latency-p50-ms  p95-ms  samples');
for (const r of results) {
  const perViewer = base && r.viewers > 0 ? (r.corePercent - base.corePercent) / r.viewers : NaN;
  const reference = (REFERENCE_PER_VIEWER[0] + REFERENCE_PER_VIEWER[1]) / 2;
  console.log([
    String(r.viewers).padStart(7), String(r.frames).padStart(7), fmt(r.corePercent, 1).padStart(6),
    fmt(r.cpuMsPerFrame).padStart(13), fmt(perViewer).padStart(17), fmt(perViewer / reference).padStart(21),
    fmt(r.latencyP50, 0).padStart(15), fmt(r.latencyP95, 0).padStart(7), String(r.latencySamples).padStart(8),
  ].join(' '));
}
console.log('per-viewer-core%: (core% - core% with no viewer) / viewers, the same run\'s encode-only cost taken out; ' +
  `reference: ${REFERENCE_PER_VIEWER.join('-')} % per 1080p viewer`);
