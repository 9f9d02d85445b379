// Capture -> encode -> broadcast to N headless Chromium viewers, under Xvfb at 1920x1080 with moving content, in a
// loopback-only network namespace (see CMakeLists.txt). For each N the sender's CPU per frame and per viewer and the
// latency from drawing a frame to its arrival in a viewer (the frame number is drawn as blocks and read back from
// the decoded picture) are printed beside the same run's encode-only figures (N = 0) and the reference cost of one
// encode fanned out (3-3.5 % of one core per 1080p viewer at 4-5 Mb/s).
import { fmt } from '../common/frame-counter.mjs';
import { BITRATE, HEIGHT, WIDTH, measureNativeRoad } from './road.mjs';

const MEASURE_MS = Number(process.env.TOVANTA_BENCH_MEASURE_MS ?? 10_000);
const VIEWER_COUNTS = (process.env.TOVANTA_BENCH_VIEWERS ?? '0,1,4,8').split(',').map(Number);
const REFERENCE_PER_VIEWER = [3, 3.5];  // % of one core

const results = [];
for (const viewers of VIEWER_COUNTS) {
  results.push(await measureNativeRoad(viewers, { measureMs: MEASURE_MS }));
  const r = results.at(-1);
  console.error(`measured N=${r.viewers}: ${r.corePercent.toFixed(1)} % of a core, ${r.frames} frames`);
}
const base = results.find((r) => r.viewers === 0);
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
