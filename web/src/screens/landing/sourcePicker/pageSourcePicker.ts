// The page's source picker parts: whether the shell captures natively (read once, then kept), and the sources and
// thumbnails of the shell's screen-share bridge.
import { getPlatformInfo } from '../../../services/bridge/platform';
import { readNativeGate } from '../../../screenshare/orvel-webrtc/switches';
import { getGlobalScreenShareManager } from '../../../screenshare/manager/instance';
import { screenShareBridge } from '../../../screenshare/native-broadcast/screenShareBridge';
import type { LoaderDeps } from './sourcePicker';

export type SourceLoader = Omit<LoaderDeps, 't'>;

export function pageSourcePicker(): { needed(): boolean; loader: SourceLoader } {
  let nativeCapture = false;
  const gate = readNativeGate().then((open) => (nativeCapture = open));
  return {
    // The share asks for a source where the shell captures screens and windows itself and shares peer to peer.
    needed: () => nativeCapture && getGlobalScreenShareManager().getNetworkMode() === 'webrtc_p2p',
    loader: {
      bridge: screenShareBridge,
      isDesktop: () => getPlatformInfo().isDesktop,
      nativeCapture: () => gate,
    },
  };
}
