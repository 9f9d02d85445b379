// The file-transfer socket: delivers the signalling messages of file sending and receiving to their subscribers,
// and sends the file requests that wait for the service's reply of the same type. Single page thread.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import {
  errorText,
  successData,
  type FeatureSocketDeps,
  type FeatureTransport,
  type Json,
  type PendingRequests,
  type Subscribers,
} from './common';
import { FeatureSocket } from './featureSocket';
import { withStampedSender } from './senderStamp';

const TAG = '[FileTransferSocket]';

const KINDS = {
  FILE_PREPARE: MsgType.FILE_PREPARE,
  FILE_READY: MsgType.FILE_READY,
  FILE_METADATA: MsgType.FILE_METADATA,
  FILE_TRANSMISSION_COMPLETE: MsgType.FILE_TRANSMISSION_COMPLETE,
  FILE_NACK: MsgType.FILE_NACK,
  FILE_COMPLETE: MsgType.FILE_COMPLETE,
  FILE_ERROR: MsgType.FILE_ERROR,
  FILE_CANCEL: MsgType.FILE_CANCEL,
} as const;
export type FileMessageKind = keyof typeof KINDS;
type Kind = FileMessageKind;

// Reply waits by message type; the transmission completion waits less and the cancel names no time.
const REPLY_WAIT_MS: Partial<Record<Kind, number>> = { FILE_TRANSMISSION_COMPLETE: 5_000 };
const DEFAULT_REPLY_WAIT_MS = 10_000;

/** Which replies a request takes: a relayed message of the same type may arrive meanwhile. */
export type ReplyFilter = (data: Json) => boolean;

export class FileTransferSocket extends FeatureSocket {
  private readonly subscribers = new Map<Kind, Subscribers<Json>>();
  private readonly requests = new Map<Kind, PendingRequests<Json>>();
  private readonly filters = new Map<string, ReplyFilter>();
  private serial = 0;

  constructor(deps: FeatureSocketDeps) {
    super(deps, TAG, 'Service cleanup');
    for (const kind of Object.keys(KINDS) as Kind[]) {
      this.subscribers.set(kind, this.newSubscribers());
      this.requests.set(kind, this.newRequests());
    }
  }

  /**
   * Sends `body` as `kind` and waits for the service's reply of that type that `accept` takes: no reply in time
   * fails with "<kind> timeout (10s)", a refused send with "Failed to send <kind>", an error reply with its message
   * (else "<kind> failed").
   */
  sendRequest(kind: Kind, body: Json, accept: ReplyFilter = () => true): Promise<Json> {
    const waitMs = REPLY_WAIT_MS[kind] ?? DEFAULT_REPLY_WAIT_MS;
    const id = `${kind}-${++this.serial}`;
    this.filters.set(id, accept);
    const timeout = kind === 'FILE_CANCEL' ? 'FILE_CANCEL timeout' : `${kind} timeout (${waitMs / 1000}s)`;
    const reply = this.request(this.requests.get(kind)!, id, waitMs, KINDS[kind], body, {
      timeout,
      unsent: `Failed to send ${kind}`,
    });
    return reply.finally(() => this.filters.delete(id));
  }

  /** Sends without waiting for any reply; false when the socket refused it. */
  post(kind: Kind, body: Json): boolean {
    try {
      return this.deps.transport.sendMessage(KINDS[kind], body);
    } catch (error) {
      this.deps.log.warn(`${TAG} ${kind} send failed:`, error);
      return false;
    }
  }

  // The oldest waiting request of `kind` that takes this reply.
  private settleReply(kind: Kind, envelope: SocketEnvelope): boolean {
    const requests = this.requests.get(kind)!;
    if (requests.size === 0) return false;
    const data = successData(envelope);
    for (const [id, accept] of this.filters) {
      if (!id.startsWith(`${kind}-`) || !requests.has(id)) continue;
      if (envelope.status === 'error') {
        return requests.settle(id, { error: new Error(errorText(envelope, `${kind} failed`)) });
      }
      if (!data || !accept(data)) continue;
      if (data.success === false) {
        const message = typeof data.error === 'string' && data.error ? data.error : `${kind} failed`;
        return requests.settle(id, { error: new Error(message) });
      }
      return requests.settle(id, { value: data });
    }
    return false;
  }

  protected listen(t: FeatureTransport): (() => void)[] {
    return (Object.entries(KINDS) as [Kind, number][]).map(([kind, msgType]) =>
      t.onMessageType(msgType, (e) => this.receive(kind, e)),
    );
  }

  private receive(kind: Kind, envelope: SocketEnvelope): void {
    if (this.settleReply(kind, envelope)) return;
    if (envelope.status === 'error') {
      this.deps.log.warn(`${TAG} ${kind} error:`, envelope.message);
      return;
    }
    const data = successData(envelope);
    if (!data) return;
    if (kind === 'FILE_PREPARE' && !Array.isArray(data.targetClientIds)) return;
    this.subscribers.get(kind)!.emit(withStampedSender(kind, data));
  }

  private on(kind: Kind, callback: (data: Json) => void): () => void {
    return this.subscribe(this.subscribers.get(kind)!, callback);
  }

  onFilePrepare = (callback: (data: Json) => void) => this.on('FILE_PREPARE', callback);
  onFileReady = (callback: (data: Json) => void) => this.on('FILE_READY', callback);
  onFileMetadata = (callback: (data: Json) => void) => this.on('FILE_METADATA', callback);
  onTransmissionComplete = (callback: (data: Json) => void) => this.on('FILE_TRANSMISSION_COMPLETE', callback);
  onFileNack = (callback: (data: Json) => void) => this.on('FILE_NACK', callback);
  onFileComplete = (callback: (data: Json) => void) => this.on('FILE_COMPLETE', callback);
  onFileError = (callback: (data: Json) => void) => this.on('FILE_ERROR', callback);
  onFileCancel = (callback: (data: Json) => void) => this.on('FILE_CANCEL', callback);
}
