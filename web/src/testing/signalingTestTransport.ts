// A socket bridge stand-in for signalling tests: records sends, delivers envelopes to listeners by number, and
// fires "open" on demand.
import type { SocketEnvelope } from '../services/socket/msgTypes';
import type { SignalingTransport } from '../screenshare/signaling/signalingClient';

export interface Sent {
  msgType: number;
  body: Record<string, unknown>;
  requestId?: string;
}

export class TestTransport implements SignalingTransport {
  connected = true;
  accept = true;
  readonly sent: Sent[] = [];
  private readonly handlers = new Map<number, Set<(envelope: SocketEnvelope) => void>>();
  private readonly openHandlers = new Set<(payload: Record<string, never>) => void>();

  sendMessage(msgType: number, body: unknown, requestId?: string): boolean {
    if (!this.accept) return false;
    this.sent.push({ msgType, body: body as Record<string, unknown>, requestId });
    return true;
  }

  onMessageType(msgType: number, handler: (envelope: SocketEnvelope) => void): () => void {
    const set = this.handlers.get(msgType) ?? new Set();
    set.add(handler);
    this.handlers.set(msgType, set);
    return () => set.delete(handler);
  }

  on(_event: 'open', handler: (payload: Record<string, never>) => void): void {
    this.openHandlers.add(handler);
  }

  off(_event: 'open', handler?: (payload: Record<string, never>) => void): void {
    if (handler) this.openHandlers.delete(handler);
    else this.openHandlers.clear();
  }

  isConnected(): boolean {
    return this.connected;
  }

  listened(): number[] {
    return [...this.handlers].filter(([, set]) => set.size > 0).map(([msgType]) => msgType);
  }

  deliver(envelope: SocketEnvelope): void {
    for (const handler of [...(this.handlers.get(envelope.msgType) ?? [])]) handler(envelope);
  }

  open(): void {
    for (const handler of [...this.openHandlers]) handler({});
  }

  last(): Sent {
    return this.sent[this.sent.length - 1];
  }
}

// Lets queued promise callbacks run.
export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
