// What the application tests that run a class share: the web engines' loopback WebRTC switches, the media permission
// that lets an engine offer host candidates, and the test for a page that has finished starting up. The class itself
// is walked through the screens.

// WebRTC between web engines on loopback: host candidates on 127.0.0.1, no mDNS names, media permission granted.
export const LOOPBACK_WEBRTC_FLAGS = [
  '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
].join(' ');

// In a page (through `call`): the web engine enumerates host addresses for a page that holds a media permission.
export async function allowHostCandidates() {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: false, video: true });
  for (const track of stream.getTracks()) track.stop();
  return true;
}

// The start-up splash plays a video over the page for its first seconds: act only once it is gone.
export const START_UP_GONE =
  `!document.querySelector('#pre-app-loading') && !document.querySelector('[data-testid="loading-overlay"]')`;
