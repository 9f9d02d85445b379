// Screen sharing as the start-up path reaches it without loading it: the WebRTC service and the share manager come
// with the page's service factories, a chunk loaded after "app-ready" or when the first connection makes its
// services. Until that chunk has run, no WebRTC service exists and so nothing can be sharing. Page thread.
import type { GlobalScreenShareManager } from '../screenshare/manager/globalScreenShareManager';
import type { OrvelWebRTCService } from '../screenshare/orvel-webrtc/orvelWebRTCService';

export interface LoadedScreenShare {
  existingService(): OrvelWebRTCService | null;
  manager(): GlobalScreenShareManager;
}

let loaded: LoadedScreenShare | null = null;

/** Called once by the service factories' chunk as it runs. */
export function installLoadedScreenShare(screenShare: LoadedScreenShare): void {
  loaded = screenShare;
}

/** The page's WebRTC service once it exists, else null. */
export const existingWebrtcService = (): OrvelWebRTCService | null => loaded?.existingService() ?? null;

/** The page's share manager once the WebRTC service exists, else null (no share can be running then). */
export function existingShareManager(): GlobalScreenShareManager | null {
  return loaded && loaded.existingService() ? loaded.manager() : null;
}

/** The share manager, for callers inside the service factories' chunk (it has run, so the manager can be made). */
export function loadedShareManager(): GlobalScreenShareManager {
  if (!loaded) throw new Error('screen sharing is not loaded');
  return loaded.manager();
}
