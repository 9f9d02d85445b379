// Debian's Chromium, headless, with what WebRTC on loopback needs: host candidates on 127.0.0.1 (no mDNS hiding) and
// media permission granted through the fake UI and devices.
import { chromium } from 'playwright-core';

// `extraArgs` go to the engine after these (such as --host-resolver-rules, or flags that keep a benchmark's pages
// rendering).
export function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns', ...extraArgs],
  });
}

// Answers a broadcast offer in `page` as a student's browser does, after ICE gathering completes (at most 5 s).
// With `showVideo` the received track plays in a muted <video> kept as window.video. The connection stays as
// window.pc. Returns the answer SDP and the gathered candidates.
export function answerOffer(page, offerSdp, { showVideo = false } = {}) {
  return page.evaluate(async ({ sdp, showVideo }) => {
    const pc = new RTCPeerConnection();
    window.pc = pc;
    if (showVideo) {
      const video = document.createElement('video');
      video.muted = true;
      video.autoplay = true;
      video.playsInline = true;
      document.body.appendChild(video);
      window.video = video;
      pc.addEventListener('track', (e) => { video.srcObject = new MediaStream([e.track]); video.play().catch(() => {}); });
    }
    // The stream ids each received track arrived with, as window.trackStreamIds.
    window.trackStreamIds = [];
    pc.addEventListener('track', (e) => window.trackStreamIds.push(e.streams.map((stream) => stream.id)));
    const gathered = [];
    pc.addEventListener('icecandidate', (e) => e.candidate && gathered.push(e.candidate.toJSON()));
    await pc.setRemoteDescription({ type: 'offer', sdp });
    await pc.setLocalDescription(await pc.createAnswer());
    await new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') return resolve();
      pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && resolve());
      setTimeout(resolve, 5000);
    });
    return { answer: pc.localDescription.sdp, candidates: gathered };
  }, { sdp: offerSdp, showVideo });
}
