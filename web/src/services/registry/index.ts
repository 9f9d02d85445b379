// The service registry and what sits around it: `ServiceManager` makes the socket services for the connected
// transport, `SocketProvider`/`useSocket` give them to the screens, and `DisconnectionHandler` turns a lost
// connection into one clean-up, a notice and the return to the class selection screen.
export {
  ServiceManager,
  SERVICE_NAMES,
  type ServiceFactories,
  type ServiceManagerDeps,
  type ServiceName,
  type SocketInstance,
} from './serviceManager';
export { DisconnectionHandler } from './disconnectionHandler';
export { DisconnectionReason } from './disconnectionReasons';
export { connectionTerminalGate, type ConnectionTerminalGate } from './connectionTerminalGate';
export { SocketConnection } from './socketConnection';
