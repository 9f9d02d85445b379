// The connection a room request goes out on: through the connection manager when there is one (it may hand over
// another transport, which is waited for until it is connected), else the room service's own socket.
import type { Timers } from '../http/timers';
import { sleepOn } from './roomRequest';
import type { RoomConnectionManager, RoomTransport } from './roomServiceTypes';

const CONNECTION_TIMEOUT_MS = 5_000;
const TRANSPORT_READY_WAIT_MS = 1_500;
const TRANSPORT_READY_POLL_MS = 50;

export interface RoomConnectionDeps {
  manager: RoomConnectionManager | undefined;
  current: RoomTransport;
  timers: Timers;
  notReady(message: string): void;
}

/** The connected transport to use from now on. */
export async function connectForRoom(
  deps: RoomConnectionDeps,
  clientId: string,
  authToken: string | null,
): Promise<RoomTransport> {
  const { manager, current, timers } = deps;
  if (!manager) {
    if (!current.isConnected()) await current.connectToProxy(clientId, authToken);
    return current;
  }
  let timer: unknown = null;
  const timeout = new Promise<never>((_, reject) => {
    timer = timers.setTimeout(() => reject(new Error('CONNECTION_TIMEOUT')), CONNECTION_TIMEOUT_MS);
  });
  try {
    await Promise.race([manager.ensureConnection(clientId, authToken), timeout]);
  } finally {
    timers.clearTimeout(timer);
  }
  const transport = manager.getTransport();
  if (!transport) throw new Error('TRANSPORT_NOT_READY_AFTER_ENSURE_CONNECTION');
  for (let waited = 0; !transport.isConnected(); waited += TRANSPORT_READY_POLL_MS) {
    if (waited >= TRANSPORT_READY_WAIT_MS) {
      deps.notReady(`Transport not connected ${TRANSPORT_READY_WAIT_MS}ms after ensureConnection`);
      throw new Error('TRANSPORT_NOT_READY_AFTER_ENSURE_CONNECTION');
    }
    await sleepOn(timers, TRANSPORT_READY_POLL_MS);
  }
  return transport;
}
