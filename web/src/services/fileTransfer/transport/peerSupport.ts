// What the peer-to-peer data channels take from the layers above the services: a signalling client of their own
// over the page's service socket, and the page's shared WebRTC configuration. The page's start-up installs both.
export interface IceCandidateRecord {
  candidate: string;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
  usernameFragment?: string | null;
}

// A signalling record as the client hands it over.
export interface PeerSignal {
  type: string;
  sessionId?: string;
  fromId: string;
  toId: string;
  sdp?: string;
  candidate?: Record<string, unknown>;
}

export interface PeerSignalHandlers {
  onOffer(record: PeerSignal): void | Promise<void>;
  onAnswer(record: PeerSignal): void | Promise<void>;
  onIceCandidate(record: PeerSignal): void | Promise<void>;
  onRequestOffer(record: PeerSignal): void | Promise<void>;
}

export interface PeerSignaling {
  setRoomId(roomId: string | null): void;
  sendOfferAsync(
    sessionId: string,
    toId: string,
    description: { type?: string; sdp?: string | null },
  ): Promise<boolean>;
  sendAnswerAsync(
    sessionId: string,
    toId: string,
    description: { type?: string; sdp?: string | null },
  ): Promise<boolean>;
  sendIceCandidate(sessionId: string, toId: string, candidate: IceCandidateRecord): boolean;
  sendRequestOffer(sessionId: string, toId: string): boolean;
  disconnect(): void;
}

export interface FileTransferPeerSupport {
  createSignaling(serverUrl: string, clientId: string, handlers: PeerSignalHandlers): PeerSignaling;
  rtcConfiguration(): RTCConfiguration;
}

let installed: FileTransferPeerSupport | null = null;

// Returns the function that takes the installation back.
export function installFileTransferPeerSupport(support: FileTransferPeerSupport): () => void {
  installed = support;
  return () => {
    if (installed === support) installed = null;
  };
}

export function fileTransferPeerSupport(): FileTransferPeerSupport {
  if (!installed) throw new Error('File-transfer peer support is not installed');
  return installed;
}
