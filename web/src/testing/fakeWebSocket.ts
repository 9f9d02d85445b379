// A scripted service socket for tests of the socket bridge: the hub makes one FakeWebSocket per connection attempt
// and plays the service's part as scripted (open or refuse, answer INIT_CONNECTION, answer pings). Everything
// happens synchronously or on the next microtask; the bridge's own timers are the test's fake timers.
import type { Timers } from '../services/http/timers';
import type { BridgeDeps, WebSocketLike } from '../services/socket/orvelSocketBridge';

export type OpenBehaviour = 'open' | 'refuse' | 'hang';

export interface HubScript {
  open: OpenBehaviour;
  // Answer INIT_CONNECTION: 'reply' with data, 'ack-then-reply' a bare ack first, 'error', or 'none'.
  init: 'reply' | 'ack-then-reply' | 'error' | 'none';
  pong: boolean;
}

export class FakeWebSocket implements WebSocketLike {
  readyState = 0;
  onopen: WebSocketLike['onopen'] = null;
  onmessage: WebSocketLike['onmessage'] = null;
  onerror: WebSocketLike['onerror'] = null;
  onclose: WebSocketLike['onclose'] = null;
  readonly sent: Record<string, unknown>[] = [];
  closedWith: { code?: number; reason?: string } | null = null;

  constructor(
    readonly url: string,
    private readonly hub: FakeSocketHub,
  ) {}

  send(data: string): void {
    if (this.readyState !== 1) throw new Error('InvalidStateError: not open');
    const message = JSON.parse(data) as Record<string, unknown>;
    this.sent.push(message);
    this.hub.answer(this, message);
  }

  close(code?: number, reason?: string): void {
    this.closedWith = { code, reason };
    if (this.readyState >= 2) return;
    const wasOpen = this.readyState === 1;
    this.readyState = 3;
    this.onclose?.({ code: code ?? (wasOpen ? 1005 : 1006), reason: reason ?? '', wasClean: wasOpen });
  }

  // ---- the service's side

  serverOpen(): void {
    this.readyState = 1;
    this.onopen?.({});
  }

  serverRefuse(): void {
    this.readyState = 3;
    this.onerror?.({ type: 'error' });
    this.onclose?.({ code: 1006, reason: '', wasClean: false });
  }

  serverSend(envelope: Record<string, unknown> | string): void {
    this.onmessage?.({ data: typeof envelope === 'string' ? envelope : JSON.stringify(envelope) });
  }

  serverDrop(code = 1006, reason = ''): void {
    this.readyState = 3;
    this.onclose?.({ code, reason, wasClean: false });
  }

  sentOfType(msgType: number): Record<string, unknown>[] {
    return this.sent.filter((message) => message.msgType === msgType);
  }
}

export class FakeSocketHub {
  readonly sockets: FakeWebSocket[] = [];
  script: HubScript = { open: 'open', init: 'reply', pong: true };

  create = (url: string): FakeWebSocket => {
    const socket = new FakeWebSocket(url, this);
    this.sockets.push(socket);
    const behaviour = this.script.open;
    // The bridge sets its handlers right after construction: act on the next microtask.
    queueMicrotask(() => {
      if (behaviour === 'open') socket.serverOpen();
      else if (behaviour === 'refuse') socket.serverRefuse();
    });
    return socket;
  };

  latest(): FakeWebSocket {
    const socket = this.sockets.at(-1);
    if (!socket) throw new Error('no socket was made');
    return socket;
  }

  answer(socket: FakeWebSocket, message: Record<string, unknown>): void {
    const requestId = message.requestId;
    const withId = (envelope: Record<string, unknown>) => (requestId ? { ...envelope, requestId } : envelope);
    if (message.msgType === 0) {
      const body = message.body as { clientId?: string };
      const reply = withId({ msgType: 0, status: 'success', data: { clientId: body.clientId } });
      switch (this.script.init) {
        case 'reply':
          queueMicrotask(() => socket.serverSend(reply));
          break;
        case 'ack-then-reply':
          queueMicrotask(() => socket.serverSend({ msgType: 0, status: 'success' }));
          break;
        case 'error':
          queueMicrotask(() => socket.serverSend(withId({ msgType: 0, status: 'error', message: 'Invalid token' })));
          break;
        case 'none':
          break;
      }
    } else if (message.msgType === 99 && this.script.pong) {
      queueMicrotask(() => socket.serverSend({ msgType: 99, status: 'success', data: { pong: true } }));
    }
  }
}

// Lets every promise chain that is ready run to its end.
export async function settle(rounds = 30): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export const quietLog: BridgeDeps['log'] = { log: () => undefined, warn: () => undefined, error: () => undefined };

// Bridge dependencies that reach nothing beyond the socket the test names: no token source, no lane rebuild, no
// notice, no telemetry, no log lines, unless the test hands in its own.
export function isolatedBridgeDeps(
  deps: Pick<BridgeDeps, 'createWebSocket' | 'socketUrl'> & { timers: Timers } & Partial<BridgeDeps>,
): BridgeDeps {
  return {
    freshAuthToken: async () => null,
    rebuildSurveillanceLanes: () => undefined,
    setSocketDegraded: () => undefined,
    monitor: () => undefined,
    log: quietLog,
    ...deps,
  };
}
