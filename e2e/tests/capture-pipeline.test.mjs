// End to end under Xvfb in a loopback-only network namespace: the native peer (TOVANTA_PIPELINE_PEER) captures
// the screen through "wgc_pipeline_start", Debian's headless Chromium answers its broadcast peer through the
// signalling commands and decodes the picture at the screen's size; a window source ends with
// "wgc-pipeline-ended" when its window is destroyed. TOVANTA_SCREEN_SIZE is the Xvfb screen ("1280x720").
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from '../chromium.mjs';
import { connectViewer, startPeer } from './capture-peer.mjs';

const [WIDTH, HEIGHT] = (process.env.TOVANTA_SCREEN_SIZE ?? '1280x720').split('x').map(Number);

// The decoded picture's size once a few frames have been decoded.
async function decodedSize(page) {
  return page.evaluate(async () => {
    const deadline = Date.now() + 30_000;
    while (Date.now() < deadline) {
      const stats = await window.pc.getStats();
      for (const report of stats.values()) {
        if (report.type === 'inbound-rtp' && report.kind === 'video' && (report.framesDecoded ?? 0) >= 5) {
          return { width: report.frameWidth, height: report.frameHeight, videoWidth: window.video.videoWidth,
            videoHeight: window.video.videoHeight, framesDecoded: report.framesDecoded };
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    return null;
  });
}

test('chromium decodes the captured screen at its size', { timeout: 120_000 }, async () => {
  const peer = startPeer();
  const browser = await launchChromium();
  try {
    peer.write({ type: 'paint', counter: false });
    const started = await peer.command('wgc_pipeline_start', { options: {
      session_id: 'room.1', source_kind: 'screen', width: WIDTH, height: HEIGHT, fps: 30, bitrate: 4_000_000 } });
    assert.equal(started, 'null');
    assert.equal(await peer.command('wgc_pipeline_is_running', { sessionId: 'room.1' }), 'true');
    const identity = JSON.parse(await peer.command('screenshare_encoder_identity', {}));
    assert.equal(identity.width, WIDTH);
    assert.equal(identity.height, HEIGHT);

    const page = await connectViewer(browser, peer, 'room.1', 'student-1');
    const size = await decodedSize(page);
    assert.ok(size, 'the viewer decoded no frames');
    assert.equal(size.width, WIDTH);
    assert.equal(size.height, HEIGHT);
    assert.equal(size.videoWidth, WIDTH);
    assert.equal(size.videoHeight, HEIGHT);

    assert.equal(await peer.command('wgc_pipeline_stop', { sessionId: 'room.1' }), 'null');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.ok(!peer.seen.some((m) => m.type === 'event' && m.name === 'wgc-pipeline-ended'),
      'a stopped pipeline reported its end');
  } finally {
    await browser.close();
    await peer.quit();
  }
});

test('a window source ends with wgc-pipeline-ended when its window is destroyed', { timeout: 60_000 }, async () => {
  const peer = startPeer();
  try {
    peer.write({ type: 'window', action: 'create' });
    const { id } = await peer.next((m) => m.type === 'window' && m.id !== undefined, 'the test window');
    const started = await peer.command('wgc_pipeline_start', { options: {
      session_id: 'room.2', source_kind: 'window', hwnd: id, width: 320, height: 240, fps: 15 } });
    assert.equal(started, 'null');
    peer.write({ type: 'window', action: 'destroy', id });
    const ended = await peer.next((m) => m.type === 'event' && m.name === 'wgc-pipeline-ended',
      'wgc-pipeline-ended');
    assert.equal(ended.payload, 'room.2');
    await peer.next((m) => m.type === 'log' && /WGC_CAPTURE_THREAD_EXIT reason=source_window_closed/.test(m.message),
      'the exit line');
    assert.equal(await peer.command('wgc_pipeline_is_running', { sessionId: 'room.2' }), 'true');
    assert.equal(await peer.command('wgc_pipeline_stop', { sessionId: 'room.2' }), 'null');
  } finally {
    await peer.quit();
  }
});
