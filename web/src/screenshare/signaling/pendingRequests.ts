// Requests of a signalling client waiting for the service's reply: matched by request id, or, for a reply without
// one, the oldest waiting request of the same message number. Single page thread; timers injected.
import type { Timers } from '../../services/http/timers';
import type { SocketEnvelope } from '../../services/socket/msgTypes';

interface PendingRequest {
  msgType: number;
  timer: unknown;
  resolve(envelope: SocketEnvelope): void;
  reject(error: Error): void;
}

export class PendingRequests {
  private readonly pending = new Map<string, PendingRequest>();

  constructor(
    private readonly timers: Timers,
    private readonly randomUUID: () => string,
  ) {}

  // Sends through `send` with a fresh request id; rejects on an error reply, a refused send or the time-out.
  request(msgType: number, timeoutMs: number, send: (requestId: string) => boolean): Promise<SocketEnvelope> {
    const requestId = this.randomUUID();
    return new Promise<SocketEnvelope>((resolve, reject) => {
      const timer = this.timers.setTimeout(() => {
        this.pending.delete(requestId);
        reject(new Error(`Request timeout: MsgType ${msgType} (${timeoutMs}ms)`));
      }, timeoutMs);
      this.pending.set(requestId, { msgType, timer, resolve, reject });
      if (!send(requestId)) {
        this.timers.clearTimeout(timer);
        this.pending.delete(requestId);
        reject(new Error(`Transport send failed: MsgType ${msgType}`));
      }
    });
  }

  has(requestId: string): boolean {
    return this.pending.has(requestId);
  }

  settle(requestId: string, envelope: SocketEnvelope): void {
    const request = this.pending.get(requestId);
    if (!request) return;
    this.pending.delete(requestId);
    this.timers.clearTimeout(request.timer);
    if (envelope.status === 'error') request.reject(new Error(envelope.message || 'Request failed'));
    else request.resolve(envelope);
  }

  settleOldest(msgType: number, envelope: SocketEnvelope): boolean {
    for (const [requestId, request] of this.pending) {
      if (request.msgType === msgType) {
        this.settle(requestId, envelope);
        return true;
      }
    }
    return false;
  }
}
