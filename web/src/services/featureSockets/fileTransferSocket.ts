// The file-transfer socket: delivers the signalling messages of file sending and receiving to their subscribers.
// It sends nothing itself. Single page thread.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { successData, type FeatureSocketDeps, type FeatureTransport, type Json, type Subscribers } from './common';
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
type Kind = keyof typeof KINDS;

export class FileTransferSocket extends FeatureSocket {
  private readonly subscribers = new Map<Kind, Subscribers<Json>>();

  constructor(deps: FeatureSocketDeps) {
    super(deps, TAG, 'Service cleanup');
    for (const kind of Object.keys(KINDS) as Kind[]) this.subscribers.set(kind, this.newSubscribers());
  }

  protected listen(t: FeatureTransport): (() => void)[] {
    return (Object.entries(KINDS) as [Kind, number][]).map(([kind, msgType]) =>
      t.onMessageType(msgType, (e) => this.receive(kind, e)),
    );
  }

  private receive(kind: Kind, envelope: SocketEnvelope): void {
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
