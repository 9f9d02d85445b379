// The service socket of the page.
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
export { MsgType, getMsgTypeName, type MsgTypeName, type OutgoingEnvelope, type SocketEnvelope } from './msgTypes';
export {
  OrvelSocketBridge,
  socketUrlFor,
  type BridgeDeps,
  type BridgeEventName,
  type BridgeEvents,
  type ConnectionState,
  type MessageHandler,
  type WebSocketLike,
} from './orvelSocketBridge';
export {
  adoptSocketBridgeInstance,
  createSignalingClient,
  createSocketBridge,
  destroySignalingClient,
  destroySocketBridgeInstance,
  disposeSignalingClientReference,
  disposeSocketBridgeReference,
  getSignalingClient,
  registerSignalingClientConstructor,
  resetSocketBridgeInstance,
  useNativeSocket,
  type SignalingClientConstructor,
  type SignalingClientHandle,
} from './socketFactory';
export { ConnectionManager, getConnectionManager, type ManagerState } from './connectionManager';
export {
  connectionNotice,
  createConnectionNotice,
  type ConnectionNotice,
  type ConnectionNoticeInputs,
  type ConnectionNoticeListener,
} from './connectionNotice';
