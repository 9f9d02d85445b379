// The page's one screen-share adapter and the shapes the manager and the WebRTC service see of it. Page thread.
import { orvelGlobal } from '../../orvel/shell';
import { invoke } from '../../services/bridge/invoke';
import { isOrvel } from '../../services/bridge/platform';
import { realTimers } from '../../services/http/timers';
import type { ScreenShareAdapterPort } from '../manager/ports';
import { nativeRealtimeUplinkController } from '../native-broadcast';
import type { ThumbnailAdapter } from '../orvel-webrtc/laterParts';
import { readNativeGate, studentSwitch } from '../orvel-webrtc/switches';
import { startBrowserThumbnailCapture } from './browserThumbnail';
import { OrvelScreenShareAdapter, type AdapterDeps } from './orvelScreenShareAdapter';

export function pageAdapterDeps(): AdapterDeps {
  const flags = import.meta.env as Record<string, string | undefined>;
  return {
    invoke: (command, args) => invoke(command, args),
    listen: async (event, handler) => {
      const orvel = orvelGlobal();
      if (!orvel) return () => undefined;
      return orvel.event.listen(event, (e) => handler(e.payload));
    },
    timers: realTimers,
    gate: async () => studentSwitch(flags, 'ORVEL_NATIVE_STUDENT_THUMBNAIL') && (await readNativeGate()),
    shellPresent: isOrvel,
    hasVideoEncoder: () => typeof (globalThis as { VideoEncoder?: unknown }).VideoEncoder === 'function',
    requestUplinkKeyframe: (sessionId) => nativeRealtimeUplinkController.requestKeyframe(sessionId),
    startBrowserCapture: startBrowserThumbnailCapture,
    log: console,
  };
}

let pageAdapter: OrvelScreenShareAdapter | null = null;

export function getPageScreenShareAdapter(): OrvelScreenShareAdapter {
  pageAdapter ??= new OrvelScreenShareAdapter(pageAdapterDeps());
  return pageAdapter;
}

// The manager destroys sessions and hears of a stream the user stopped.
export function managerAdapterPort(adapter: OrvelScreenShareAdapter): ScreenShareAdapterPort {
  const listeners = new Set<(reason: string) => void>();
  adapter.setOnStreamStoppedExternally((_sessionId, mode) => {
    for (const listener of [...listeners]) listener(mode === 'thumbnail' ? 'thumbnail-stopped' : 'stream-ended');
  });
  return {
    destroySession: (sessionId) => adapter.destroySession(sessionId),
    onStreamStoppedExternally(callback) {
      listeners.add(callback);
      return () => void listeners.delete(callback);
    },
  };
}

// The service's student uplink: its thumbnail session, detaching drops the sender and the acknowledgement; a freeze
// holds the thumbnail session's frames.
export function serviceThumbnailPort(adapter: () => OrvelScreenShareAdapter): ThumbnailAdapter {
  const thumbnailSession = () => adapter().thumbnailSession();
  return {
    startThumbnails: async (sessionId, clientId, profile) => {
      const current = adapter();
      if (!current.createSession(sessionId, { clientId })) return false;
      return current.startThumbnailMode(sessionId, '', 0, '', clientId, profile);
    },
    stopThumbnails: () => adapter().stopActiveThumbnailMode(),
    pauseForRealtime: () => adapter().pauseThumbnailForH264(),
    resumeAfterRealtime: () => adapter().resumeThumbnailMode(),
    detach: () => {
      adapter().setDataChannelSender(null);
      adapter().setThumbnailFirstFrameAckHandler(null);
    },
    pause: () => {
      const id = thumbnailSession();
      if (id) adapter().freezeTransmission(id);
      return id !== null;
    },
    resume: () => {
      const id = thumbnailSession();
      if (id) adapter().unfreezeTransmission(id);
      return id !== null;
    },
    bindSender: (sender) => adapter().setDataChannelSender(sender),
    setEmitHold: (hold, reason) => adapter().setClassroomThumbnailEmitHold(hold, reason),
  };
}
