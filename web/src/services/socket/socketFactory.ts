// The page's one service socket and its one signalling client. Services never construct a bridge themselves:
// they take `createSocketBridge()`, so the room services, the signalling client and the connection manager all
// speak over the same socket. Single page thread.
//
// - `createSocketBridge()` gives the page's one `OrvelSocketBridge`. Services listen with
//   `onMessageType(MsgType.X, handler)` (returns the unsubscribe function; messages that arrived before anyone
//   listened are replayed to the first listener), send with `sendMessage(msgType, body, requestId?)`, and ask with
//   `sendAndWaitForResponse(msgType, body, timeoutMs?)`, which resolves with the reply envelope. Bridge events
//   ("open", "close", "error", "message", "reconnecting", "reconnected", "disconnected") go through `on`/`off`.
// - `getConnectionManager().ensureConnection(clientId, authToken)` opens or reuses the authenticated connection for
//   the current client; sign-in and room entry call it, never `connectToProxy` directly.
// - `connectionNotice` tells the screens whether to show that the link is degraded: `getSnapshot()` and
//   `subscribe(listener)` for the banner, the setters for the socket and the room services.
// - Signalling: the signalling area registers its constructor with `registerSignalingClientConstructor`; users
//   take the client from `createSignalingClient` / `getSignalingClient`.
import { OrvelSocketBridge } from './orvelSocketBridge';

// A signalling client as the factory knows it: built over the bridge, ended with `disconnect`.
export interface SignalingClientHandle {
  disconnect(): void;
}

export type SignalingClientConstructor<
  Options = unknown,
  Client extends SignalingClientHandle = SignalingClientHandle,
> = (bridge: OrvelSocketBridge, serverUrl: string, clientId: string, options: Options) => Client;

let bridge: OrvelSocketBridge | null = null;
let signalingClient: SignalingClientHandle | null = null;
let signalingConstructor: SignalingClientConstructor | null = null;

// Made on the first call; every later call returns the same bridge until it is reset or destroyed.
export function createSocketBridge(): OrvelSocketBridge {
  bridge ??= new OrvelSocketBridge();
  return bridge;
}

// Makes `instance` the page's bridge (the connection manager adopts the bridge it connected).
export function adoptSocketBridgeInstance(instance: OrvelSocketBridge): void {
  bridge = instance;
}

// Cleans the bridge up (disconnect, listeners and queues cleared), then forgets it.
export function destroySocketBridgeInstance(): void {
  const current = bridge;
  bridge = null;
  current?.cleanup();
}

// Forgets the bridge without touching it.
export function disposeSocketBridgeReference(): void {
  bridge = null;
}

// Inside the shell the page uses this socket; a plain browser build would not.
// The signalling area registers how its client is made; returns the function that takes the registration back.
export function registerSignalingClientConstructor<Options, Client extends SignalingClientHandle>(
  construct: SignalingClientConstructor<Options, Client>,
): () => void {
  const registered = construct as unknown as SignalingClientConstructor;
  signalingConstructor = registered;
  return () => {
    if (signalingConstructor === registered) signalingConstructor = null;
  };
}

// A new signalling client over the page's bridge; the previous client is disconnected and forgotten first.
export function createSignalingClient<Client extends SignalingClientHandle = SignalingClientHandle>(
  serverUrl: string,
  clientId: string,
  options: unknown = {},
): Client {
  if (!signalingConstructor) throw new Error('Signaling client is not available');
  destroySignalingClient();
  signalingClient = signalingConstructor(createSocketBridge(), serverUrl, clientId, options);
  return signalingClient as Client;
}

export function getSignalingClient<Client extends SignalingClientHandle = SignalingClientHandle>(): Client | null {
  return signalingClient as Client | null;
}

export function destroySignalingClient(): void {
  const current = signalingClient;
  signalingClient = null;
  try {
    current?.disconnect();
  } catch (error) {
    console.warn('[SocketFactory] Signaling client disconnect failed:', error);
  }
}

export function disposeSignalingClientReference(): void {
  signalingClient = null;
}
