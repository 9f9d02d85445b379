// One room request on the service socket: replies carry no request id, so the first reply of the number after
// sending settles it. Single page thread; timers are injected.
import type { Timers } from '../http/timers';
import type { SocketEnvelope } from '../socket/msgTypes';

const SEND_RETRY_DELAY_MS = 1_000;
const SEND_TRIES = 3;

export interface RequestTransport {
  isConnected(): boolean;
  sendMessage(msgType: number, body: unknown): boolean;
  onMessageType(msgType: number, handler: (envelope: SocketEnvelope) => void): () => void;
}

export const sleepOn = (timers: Timers, ms: number): Promise<void> =>
  new Promise((resolve) => timers.setTimeout(resolve, ms));

/**
 * Sends a request and settles with the first reply of its number after sending, or rejects with the timeout's
 * error (null: settles with null). Sending is tried up to `tries` times, 1 s apart; a transport that is not
 * connected is waited for 1 s per try.
 */
export function roomRequest(
  t: RequestTransport,
  timers: Timers,
  msgType: number,
  body: unknown,
  timeoutMs: number,
  onTimeout: () => Error | null,
  onUnsent: (tries: number) => Error,
  tries = SEND_TRIES,
): Promise<SocketEnvelope | null> {
  return new Promise<SocketEnvelope | null>((resolve, reject) => {
    let settled = false;
    let off: () => void = () => undefined;
    const timer = timers.setTimeout(() => {
      const error = onTimeout();
      finish(() => (error ? reject(error) : resolve(null)));
    }, timeoutMs);
    const finish = (action: () => void) => {
      if (settled) return;
      settled = true;
      timers.clearTimeout(timer);
      off();
      action();
    };
    off = t.onMessageType(msgType, (envelope) => finish(() => resolve(envelope)));
    if (settled) return; // a reply queued before this request settled it already
    void (async () => {
      for (let attempt = 1; attempt <= tries && !settled; attempt += 1) {
        if (!t.isConnected()) {
          if (tries === 1) break;
          await sleepOn(timers, SEND_RETRY_DELAY_MS);
          if (!t.isConnected()) continue;
        }
        let sent: boolean;
        try {
          sent = t.sendMessage(msgType, body);
        } catch {
          sent = false;
        }
        if (sent) return;
        if (attempt < tries) await sleepOn(timers, SEND_RETRY_DELAY_MS);
      }
      finish(() => reject(onUnsent(tries)));
    })();
  });
}
