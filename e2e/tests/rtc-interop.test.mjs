// Debian's headless Chromium receives the native broadcast video and decodes it at the sent size. Run inside a
// loopback-only network namespace; TOVANTA_RTC_SENDER names the native sender program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { answerOffer, launchChromium } from '../chromium.mjs';

const WIDTH = 640;
const HEIGHT = 480;

function lines(stream) {
  const queue = [];
  const waiters = [];
  createInterface({ input: stream }).on('line', (line) => {
    const waiter = waiters.shift();
    if (waiter) waiter(line); else queue.push(line);
  });
  return () => new Promise((resolve) => (queue.length ? resolve(queue.shift()) : waiters.push(resolve)));
}

test('chromium decodes the native H.264 broadcast', { timeout: 90_000 }, async () => {
  const senderPath = process.env.TOVANTA_RTC_SENDER;
  assert.ok(senderPath, 'TOVANTA_RTC_SENDER must name the native sender');
  const sender = spawn(senderPath, [String(WIDTH), String(HEIGHT)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const nextLine = lines(sender.stdout);
  const browser = await launchChromium();
  try {
    const offer = JSON.parse(await nextLine());
    assert.equal(offer.type, 'offer');
    // The offer names the broadcast's stream and track in its video section, in CRLF lines.
    const videoSection = offer.sdp.slice(offer.sdp.indexOf('m=video '));
    assert.match(videoSection.split('\r\nm=')[0], /\r\na=msid:halvorn-broadcast-interop teacher-broadcast-video\r\n/);
    assert.doesNotMatch(offer.sdp, /[^\r]\n/);
    assert.ok(offer.sdp.endsWith('\r\n'));
    const page = await browser.newPage();
    const { answer: answerSdp } = await answerOffer(page, offer.sdp);
    sender.stdin.write(JSON.stringify({ type: 'answer', sdp: answerSdp }) + '\n');
    assert.equal(JSON.parse(await nextLine()).type, 'streaming');

    // The receiving page tells the broadcast by its stream id.
    assert.deepEqual(await page.evaluate(() => window.trackStreamIds), [['halvorn-broadcast-interop']]);

    let video = null;
    for (let i = 0; i < 100; i++) {
      video = await page.evaluate(async () => {
        const stats = await window.pc.getStats();
        for (const entry of stats.values())
          if (entry.type === 'inbound-rtp' && entry.kind === 'video')
            return { framesDecoded: entry.framesDecoded ?? 0, frameWidth: entry.frameWidth, frameHeight: entry.frameHeight };
        return null;
      });
      if (video && video.framesDecoded > 0 && video.frameWidth) break;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.ok(video && video.framesDecoded > 0, `no decoded frames: ${JSON.stringify(video)}`);
    assert.equal(video.frameWidth, WIDTH);
    assert.equal(video.frameHeight, HEIGHT);
  } finally {
    await browser.close();
    sender.kill();
  }
});
