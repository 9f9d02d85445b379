// A service socket for the native bridge's tests: it keeps what the bridge sends and hands it WebRTC signalling
// records as the service relays them.
import { MsgType } from '../../services/socket/msgTypes';
import type { BridgeSocket } from '../../services/fileTransfer/native/signalingBridge';

type Json = Record<string, unknown>;

export class FakeSignalSocket implements BridgeSocket {
  readonly sent: Json[] = [];
  refuses = false;
  private readonly handlers = new Set<(envelope: { data?: unknown }) => void>();
  /** Called with each record sent, after it is kept: a scripted peer answers here. */
  onSend: ((body: Json) => void) | null = null;

  sendMessage(msgType: number, body: unknown): boolean {
    if (msgType !== MsgType.WEBRTC_SIGNALING || this.refuses) return false;
    this.sent.push(body as Json);
    this.onSend?.(body as Json);
    return true;
  }

  onMessageType(msgType: number, handler: (envelope: { data?: unknown }) => void): () => void {
    if (msgType !== MsgType.WEBRTC_SIGNALING) return () => undefined;
    this.handlers.add(handler);
    return () => void this.handlers.delete(handler);
  }

  deliver(record: Json): void {
    for (const handler of [...this.handlers]) handler({ data: record });
  }

  listening(): number {
    return this.handlers.size;
  }

  ofType(type: string): Json[] {
    return this.sent.filter((body) => body.type === type);
  }
}

export const quiet = { log() {}, warn() {}, error() {} };

/** Lets queued promise work run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}
