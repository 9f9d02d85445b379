// A service socket for the feature sockets' tests: records what is sent, delivers what the test pushes, and can
// refuse or throw on send.
import type { SocketEnvelope } from '../services/socket/msgTypes';
import type { FeatureTransport } from '../services/featureSockets/common';

export class FakeFeatureTransport implements FeatureTransport {
  readonly sent: { msgType: number; body: Record<string, unknown>; requestId?: string }[] = [];
  private readonly handlers = new Map<number, Set<(envelope: SocketEnvelope) => void>>();
  sendResult: boolean | Error = true;

  sendMessage = (msgType: number, body: unknown, requestId?: string): boolean => {
    if (this.sendResult instanceof Error) throw this.sendResult;
    this.sent.push({ msgType, body: body as Record<string, unknown>, requestId });
    return this.sendResult;
  };

  onMessageType = (msgType: number, handler: (envelope: SocketEnvelope) => void): (() => void) => {
    const set = this.handlers.get(msgType) ?? new Set();
    set.add(handler);
    this.handlers.set(msgType, set);
    return () => set.delete(handler);
  };

  deliver(msgType: number, envelope: Partial<SocketEnvelope>): void {
    for (const handler of [...(this.handlers.get(msgType) ?? [])]) handler({ msgType, ...envelope });
  }

  success(msgType: number, data: Record<string, unknown>): void {
    this.deliver(msgType, { status: 'success', data });
  }

  listenerCount(msgType: number): number {
    return this.handlers.get(msgType)?.size ?? 0;
  }

  lastBody(msgType: number): Record<string, unknown> {
    const found = this.sent.filter((m) => m.msgType === msgType).at(-1);
    if (!found) throw new Error(`nothing sent of ${msgType}`);
    return found.body;
  }
}
