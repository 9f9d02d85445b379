// The native-only road, measured once for N viewers: capture -> encode -> broadcast from the native program
// (TOVANTA_PIPELINE_PEER, which also paints the moving content and the frame counter) to N headless Chromium
// viewers that answer its peers directly. Used by this bench's run.mjs and, for the same N, beside the web road of
// bench/classroom_share.
import { launchChromium } from '../../e2e/chromium.mjs';
import { connectViewer, startPeer } from '../../e2e/tests/capture-peer.mjs';
import { arrivalCount, arrivalsSince, latencies, paintedTimes, percentile, readFrameCounter } from '../common/frame-counter.mjs';

export const WIDTH = 1920;
export const HEIGHT = 1080;
export const BITRATE = 4_500_000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function cpuSample(peer) {
  const before = peer.seen.length;
  peer.write({ type: 'cpu' });
  return peer.next((m) => m.type === 'cpu' && peer.seen.indexOf(m) >= before, 'a cpu sample');
}

async function framesDecoded(page) {
  return page.evaluate(async () => {
    const stats = await window.pc.getStats();
    for (const report of stats.values())
      if (report.type === 'inbound-rtp' && report.kind === 'video') return report.framesDecoded ?? 0;
    return 0;
  });
}

// One run with `viewers` viewers: the sender's share of a core, its frames, and the latencies from drawing to each
// viewer's arrival (receive) and expected display.
export async function measureNativeRoad(viewers, { warmUpMs = 4000, measureMs = 10_000 } = {}) {
  const peer = startPeer();
  const browser = viewers > 0 ? await launchChromium() : null;
  try {
    peer.write({ type: 'paint', counter: true });
    const started = await peer.command('wgc_pipeline_start', { options: {
      session_id: 'bench', source_kind: 'screen', width: WIDTH, height: HEIGHT, fps: 30, bitrate: BITRATE } });
    if (started !== 'null') throw new Error(`wgc_pipeline_start: ${started}`);
    const pages = [];
    for (let i = 0; i < viewers; i++) pages.push(await connectViewer(browser, peer, 'bench', `viewer-${i}`));
    for (const page of pages) await readFrameCounter(page);
    await sleep(warmUpMs);

    const decodedBefore = await Promise.all(pages.map(framesDecoded));
    const paintedFrom = peer.seen.length;
    const arrivalsFrom = await Promise.all(pages.map(arrivalCount));
    const cpuBefore = await cpuSample(peer);
    await sleep(measureMs);
    const cpuAfter = await cpuSample(peer);
    const decodedAfter = await Promise.all(pages.map(framesDecoded));

    const cpuNs = cpuAfter.process_ns - cpuBefore.process_ns;
    const wallNs = cpuAfter.wall_ns - cpuBefore.wall_ns;
    const painted = paintedTimes(peer.seen.slice(paintedFrom));
    // Frames sent: what the first viewer decoded; with no viewer, what was drawn (the screen changes every frame).
    const frames = viewers > 0 ? decodedAfter[0] - decodedBefore[0] : painted.size;
    const arrivals = [];
    for (let i = 0; i < pages.length; i++) arrivals.push(...(await arrivalsSince(pages[i], arrivalsFrom[i])));
    const received = latencies(painted, arrivals, 'receivedMs');
    const displayed = latencies(painted, arrivals, 'displayMs');
    await peer.command('wgc_pipeline_stop', { sessionId: 'bench' });
    const seconds = wallNs / 1e9;
    return {
      viewers, frames,
      corePercent: (100 * cpuNs) / wallNs,
      // The in-process painter's own share, for comparisons with senders that do not paint.
      painterCorePercent: (100 * (cpuAfter.painter_ns - cpuBefore.painter_ns)) / wallNs,
      cpuMsPerFrame: frames > 0 ? cpuNs / 1e6 / frames : NaN,
      decodedFpsPerViewer: viewers > 0
        ? decodedAfter.reduce((sum, after, i) => sum + after - decodedBefore[i], 0) / viewers / seconds : NaN,
      latencyP50: percentile(received, 50), latencyP95: percentile(received, 95), latencySamples: received.length,
      displayP50: percentile(displayed, 50), displayP95: percentile(displayed, 95),
    };
  } finally {
    if (browser) await browser.close();
    await peer.quit();
  }
}
