// The frame counter that the screen painter draws (16 blocks of 32 px in the top-left corner, white for a set bit,
// frame number's lowest bit first), read back from a received video in a browser page, and the latency figures
// taken from it. Shared by the capture benchmarks, so that every road is read the same way.

// Installs the reader on the <video> matched by `selector` in `page` (a playwright page): every decoded frame's
// number is kept in window.__frameArrivals with its arrival time (receiveTime) and its expected display time, both
// in Unix ms. A video element that is replaced is followed: the selector is looked up again when none is read.
export async function readFrameCounter(page, selector = 'video') {
  await page.evaluate((selector) => {
    const BLOCK = 32;
    const BITS = 16;
    const canvas = document.createElement('canvas');
    canvas.width = BITS * BLOCK;
    canvas.height = BLOCK;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    window.__frameArrivals = [];
    let watched = null;
    const onFrame = (video) => (now, metadata) => {
      if (video !== watched) return;
      context.drawImage(video, 0, 0, BITS * BLOCK, BLOCK, 0, 0, BITS * BLOCK, BLOCK);
      const pixels = context.getImageData(0, 0, BITS * BLOCK, BLOCK).data;
      let frame = 0;
      for (let bit = 0; bit < BITS; bit++) {
        const offset = ((BLOCK / 2) * (BITS * BLOCK) + bit * BLOCK + BLOCK / 2) * 4;
        const luma = (pixels[offset] + pixels[offset + 1] + pixels[offset + 2]) / 3;
        if (luma > 128) frame |= 1 << bit;
      }
      window.__frameArrivals.push({
        frame,
        receivedMs: performance.timeOrigin + (metadata.receiveTime ?? now),
        displayMs: performance.timeOrigin + (metadata.expectedDisplayTime ?? now),
      });
      video.requestVideoFrameCallback(onFrame(video));
    };
    const watch = () => {
      const video = document.querySelector(selector);
      if (video && video !== watched) {
        watched = video;
        video.requestVideoFrameCallback(onFrame(video));
      }
    };
    watch();
    setInterval(watch, 250);
  }, selector);
}

export const arrivalCount = (page) => page.evaluate(() => window.__frameArrivals.length);

export const arrivalsSince = (page, from) => page.evaluate((from) => window.__frameArrivals.slice(from), from);

// Painted frames (the painter's {"type":"painted","frame":..,"unix_ms":..} lines) as frame -> drawing time.
export function paintedTimes(lines) {
  const painted = new Map();
  for (const m of lines) if (m.type === 'painted') painted.set(m.frame, m.unix_ms);
  return painted;
}

// Milliseconds from drawing to `field` ('receivedMs' or 'displayMs') for every arrival whose frame was drawn.
export function latencies(painted, arrivals, field = 'receivedMs') {
  const values = [];
  for (const arrival of arrivals) {
    const drawnAt = painted.get(arrival.frame);
    if (drawnAt !== undefined) values.push(arrival[field] - drawnAt);
  }
  return values;
}

export function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

export const fmt = (v, digits = 2) => (Number.isFinite(v) ? v.toFixed(digits) : '-');
