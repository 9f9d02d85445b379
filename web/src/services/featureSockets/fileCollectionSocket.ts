// The file-collection socket: the teacher opens and closes a collection of student submissions; students report
// their submission status (matched by request id) and ask which collection is open. Single page thread.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import {
  errorText,
  replyRequestId,
  successData,
  type FeatureSocketDeps,
  type FeatureTransport,
  type Json,
} from './common';
import { FeatureSocket } from './featureSocket';

const TAG = '[FileCollectionSocket]';
const FILE_COLLECTION_TIMEOUT_MS = 15_000;

export class FileCollectionSocket extends FeatureSocket {
  private readonly opens = this.newRequests<Json>();
  private readonly statuses = this.newRequests<Json>();
  private readonly opened = this.newSubscribers<Json>();
  private readonly closed = this.newSubscribers<Json>();
  private readonly statusUpdates = this.newSubscribers<Json>();
  private readonly queryResults = this.newSubscribers<Json>();
  private counter = 0;

  constructor(deps: FeatureSocketDeps) {
    super(deps, TAG, 'Service cleanup');
  }

  protected listen(t: FeatureTransport): (() => void)[] {
    return [
      t.onMessageType(MsgType.FILE_COLLECTION_OPEN, (e) => this.onOpen(e)),
      t.onMessageType(MsgType.FILE_COLLECTION_CLOSE, (e) => {
        const data = successData(e);
        if (data && data.collectionId !== undefined) this.closed.emit(data);
      }),
      t.onMessageType(MsgType.FILE_COLLECTION_STATUS, (e) => this.onStatus(e)),
      t.onMessageType(MsgType.FILE_COLLECTION_QUERY, this.emitSuccess(this.queryResults)),
    ];
  }

  openCollection(request: Json): Promise<Json> {
    return this.request(
      this.opens,
      `open-${++this.counter}`,
      FILE_COLLECTION_TIMEOUT_MS,
      MsgType.FILE_COLLECTION_OPEN,
      request,
      {
        timeout: 'File collection open request timeout',
        unsent: 'Failed to send file collection open request',
      },
    );
  }

  async closeCollection(request: Json): Promise<void> {
    if (!this.deps.transport.sendMessage(MsgType.FILE_COLLECTION_CLOSE, request)) {
      throw new Error('Failed to send file collection close request');
    }
  }

  sendSubmissionStatus(status: Json): Promise<Json> {
    const random = this.deps.random ?? Math.random;
    const suffix = Array.from({ length: 6 }, () => Math.floor(random() * 36).toString(36)).join('');
    const requestId = `file-collection-status-${this.deps.timers.now()}-${suffix}`;
    return this.request(
      this.statuses,
      requestId,
      FILE_COLLECTION_TIMEOUT_MS,
      MsgType.FILE_COLLECTION_STATUS,
      { ...status, requestId },
      {
        timeout: 'File collection status request timeout',
        unsent: 'Failed to send file collection status',
      },
    );
  }

  queryActive(roomId: unknown): boolean {
    this.ensureListenersSetup();
    return this.deps.transport.sendMessage(MsgType.FILE_COLLECTION_QUERY, { roomId });
  }

  onCollectionOpen(callback: (data: Json) => void): () => void {
    return this.subscribe(this.opened, callback);
  }

  onCollectionClose(callback: (data: Json) => void): () => void {
    return this.subscribe(this.closed, callback);
  }

  onSubmissionStatus(callback: (data: Json) => void): () => void {
    return this.subscribe(this.statusUpdates, callback);
  }

  onQueryResult(callback: (data: Json) => void): () => void {
    return this.subscribe(this.queryResults, callback);
  }

  private onOpen(envelope: SocketEnvelope): void {
    if (envelope.status === 'error') {
      this.opens.settle(null, { error: new Error(errorText(envelope, 'File collection open failed')) });
      return;
    }
    const data = successData(envelope);
    if (!data) return;
    if (this.opens.size > 0) this.opens.settleAll({ value: data });
    if (data.teacherClientId !== undefined) this.opened.emit(data);
  }

  private onStatus(envelope: SocketEnvelope): void {
    const id = replyRequestId(envelope);
    if (id !== null && this.statuses.has(id)) {
      if (envelope.status === 'error') {
        this.statuses.settle(id, { error: new Error(errorText(envelope, 'Failed to update file collection status')) });
      } else {
        this.statuses.settle(id, { value: successData(envelope) ?? {} });
      }
      return;
    }
    const data = successData(envelope);
    if (data && data.collectionId !== undefined) this.statusUpdates.emit(data);
  }
}
