// What the application tests that run a class share: the web engines' loopback WebRTC switches and the test for a
// page that has finished starting up. Nothing here acts on a page; the class itself is walked through the screens.

// WebRTC between web engines on loopback: host candidates on 127.0.0.1, no mDNS names, media permission granted.
export const LOOPBACK_WEBRTC_FLAGS = [
  '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
].join(' ');

// The start-up splash plays a video over the page for its first seconds: act only once it is gone.
export const START_UP_GONE =
  `!document.querySelector('#pre-app-loading') && !document.querySelector('[data-testid="loading-overlay"]')`;
