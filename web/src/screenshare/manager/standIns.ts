// Stand-in for a neighbour of the manager that is built later: the platform screen-share adapter (its session
// destroy resolves; nothing stops a stream from outside yet). Page thread.
import type { ScreenShareAdapterPort } from './ports';

export function createScreenShareAdapterStandIn(): ScreenShareAdapterPort {
  return {
    destroySession: async () => undefined,
    onStreamStoppedExternally: () => () => undefined,
  };
}
