// What the teacher's WebRTC service tells the network debug reporter: its connections and the native broadcast's
// statistics while this client teaches a room. That service registers its provider here; until it does, and
// whenever it answers null (not initialised, not the teacher, or room, client or session id unknown), there is no
// teacher context. Single page thread.

interface StatsReportLike {
  values(): Iterable<Record<string, unknown>>;
}

export interface PeerConnectionLike {
  connectionState?: string;
  iceConnectionState?: string;
  getStats(): Promise<StatsReportLike>;
}

export interface TeacherNetworkContext {
  platform: string;
  roomId: string | number;
  clientId: string;
  sessionId: string;
  networkMode: string;
  peerKeys: string[];
  getPeerConnection(key: string): PeerConnectionLike | null | undefined;
  // Present when the native broadcast exists.
  getNativeBroadcastStats?: () => Promise<Record<string, unknown> | null> | Record<string, unknown> | null;
  isScreenSharing: boolean;
}

export type TeacherNetworkContextProvider = () => TeacherNetworkContext | null;

let provider: TeacherNetworkContextProvider | null = null;

export function currentTeacherNetworkContext(): TeacherNetworkContext | null {
  return provider?.() ?? null;
}

// Returns the function that takes the registration back (only while it is still the registered one).
export function registerTeacherNetworkContext(next: TeacherNetworkContextProvider): () => void {
  provider = next;
  return () => {
    if (provider === next) provider = null;
  };
}
