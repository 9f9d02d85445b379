// `SocketProvider` and `useSocket`: the root of the screens connects the service socket, exposes the current
// services to every screen and responds when the transport is lost (see socketConnection.ts).
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import {
  pageSocketConnectionDeps,
  SocketConnection,
  type FreshAttemptRequest,
  type SocketConnectionDeps,
} from '../services/registry/socketConnection';
import type { SocketInstance } from '../services/registry/serviceManager';

export interface SocketContextValue {
  socket: SocketInstance | null;
  isConnected: boolean;
  isConnecting: boolean;
  error: Error | null;
  connect(clientId: string, authToken?: string | null): Promise<SocketInstance>;
  disconnect(): void;
  resetConnectionForFreshAttempt(request: FreshAttemptRequest): Promise<void>;
  urlSession: unknown;
}

const USE_SOCKET_OUTSIDE_TEXT = 'useSocket must be used within a SocketProvider';

const SocketContext = createContext<SocketContextValue | null>(null);

export interface SocketProviderProps {
  children?: ReactNode;
  autoConnect?: boolean;
  clientId?: string | null;
  authToken?: string | null;
  /** Tests hand in their own connection wiring. */
  deps?: SocketConnectionDeps;
}

export function SocketProvider({ children, autoConnect = false, clientId, authToken, deps }: SocketProviderProps) {
  const [connection] = useState(() => new SocketConnection(deps ?? pageSocketConnectionDeps()));
  const state = useSyncExternalStore(connection.subscribe, connection.getState);

  useEffect(() => () => connection.dispose(), [connection]);

  useEffect(() => {
    if (autoConnect) void connection.autoConnect(clientId, authToken);
  }, [autoConnect, clientId, authToken, connection]);

  const value = useMemo<SocketContextValue>(
    () => ({
      socket: state.socket,
      isConnected: state.isConnected,
      isConnecting: state.isConnecting,
      error: state.error,
      connect: (id, token) => connection.connect(id, token),
      disconnect: () => connection.disconnect(),
      resetConnectionForFreshAttempt: (request) => connection.resetConnectionForFreshAttempt(request),
      urlSession: state.socket?.urlSession ?? null,
    }),
    [state, connection],
  );

  return <SocketContext.Provider value={value}>{children}</SocketContext.Provider>;
}

export function useSocket(): SocketContextValue {
  const value = useContext(SocketContext);
  if (!value) throw new Error(USE_SOCKET_OUTSIDE_TEXT);
  return value;
}
