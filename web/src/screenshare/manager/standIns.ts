// Stand-ins for neighbours of the manager that are built later: the platform screen-share adapter (its session
// destroy resolves; nothing stops a stream from outside yet) and the monitoring layer's projection stream adapter
// (it keeps lists as given and has no committed thumbnails yet). Page thread.
import type { ActiveStreamRecord } from './activeStreams';
import type { ManagerBridge, ProjectionStreamsPort, ScreenShareAdapterPort } from './ports';

export function createScreenShareAdapterStandIn(): ScreenShareAdapterPort {
  return {
    destroySession: async () => undefined,
    onStreamStoppedExternally: () => () => undefined,
  };
}

export function createProjectionStreamsStandIn(): ProjectionStreamsPort & {
  commitActiveStreams(streams: unknown[], reason: string): void;
} {
  let bridge: ManagerBridge | null = null;
  return {
    registerManagerBridge(next) {
      bridge = next;
      return () => {
        if (bridge === next) bridge = null;
      };
    },
    canonicalize: (list) => list,
    lastCommittedFrameAt: () => null,
    commitActiveStreams(streams, reason) {
      const records = streams.filter(
        (s): s is ActiveStreamRecord =>
          typeof s === 'object' && s !== null && typeof (s as { clientId?: unknown }).clientId === 'string',
      );
      bridge?.setActiveStreams(records, reason);
    },
  };
}
