// The service registry and what sits around it: `ServiceManager` makes the socket services for the connected
// transport, `SocketProvider`/`useSocket` give them to the screens, and `DisconnectionHandler` turns a lost
// connection into one clean-up, a notice and the return to the class selection screen.
export {
  ServiceManager,
  SERVICE_NAMES,
  isBrowserReceiver,
  type ServiceFactories,
  type ServiceManagerDeps,
  type ServiceName,
  type SocketInstance,
} from './serviceManager';
export {
  DisconnectionHandler,
  SIGN_OUT_TRANSPORT_CLOSURE_WINDOW_MS,
  MAX_NAVIGATION_RETRIES,
} from './disconnectionHandler';
export { DisconnectionReason, REASON_TEXTS } from './disconnectionReasons';
export {
  connectionTerminalGate,
  createConnectionTerminalGate,
  type ConnectionTerminalGate,
} from './connectionTerminalGate';
export { SocketConnection, clientIdOfProfile, FRESH_ATTEMPT_SUPPRESSION_MS } from './socketConnection';
