// The file-collection socket: the teacher opens and closes a collection of student submissions; students report
// their submission status (matched by request id) and ask which collection is open. Single page thread.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import {
  errorText,
  HandlerSet,
  PendingRequests,
  replyRequestId,
  Subscribers,
  successData,
  type FeatureSocketDeps,
  type Json,
} from './common';

const TAG = '[FileCollectionSocket]';
export const FILE_COLLECTION_TIMEOUT_MS = 15_000;

export class FileCollectionSocket {
  private readonly opens: PendingRequests<Json>;
  private readonly statuses: PendingRequests<Json>;
  private readonly opened: Subscribers<Json>;
  private readonly closed: Subscribers<Json>;
  private readonly statusUpdates: Subscribers<Json>;
  private readonly queryResults: Subscribers<Json>;
  private readonly handlers: HandlerSet;
  private counter = 0;

  constructor(private readonly deps: FeatureSocketDeps) {
    this.opens = new PendingRequests(deps.timers);
    this.statuses = new PendingRequests(deps.timers);
    this.opened = new Subscribers(TAG, deps.log);
    this.closed = new Subscribers(TAG, deps.log);
    this.statusUpdates = new Subscribers(TAG, deps.log);
    this.queryResults = new Subscribers(TAG, deps.log);
    const t = deps.transport;
    this.handlers = new HandlerSet(() => [
      t.onMessageType(MsgType.FILE_COLLECTION_OPEN, (e) => this.onOpen(e)),
      t.onMessageType(MsgType.FILE_COLLECTION_CLOSE, (e) => {
        const data = successData(e);
        if (data && data.collectionId !== undefined) this.closed.emit(data);
      }),
      t.onMessageType(MsgType.FILE_COLLECTION_STATUS, (e) => this.onStatus(e)),
      t.onMessageType(MsgType.FILE_COLLECTION_QUERY, (e) => {
        const data = successData(e);
        if (data) this.queryResults.emit(data);
      }),
    ]);
  }

  ensureListenersSetup(): void {
    this.handlers.ensure();
  }

  reinitializeListeners(): void {
    this.handlers.reinstall();
  }

  cleanup(): void {
    this.handlers.remove();
    this.opens.rejectAll('Service cleanup');
    this.statuses.rejectAll('Service cleanup');
    for (const set of [this.opened, this.closed, this.statusUpdates, this.queryResults]) set.clear();
  }

  openCollection(request: Json): Promise<Json> {
    this.ensureListenersSetup();
    return this.opens.send(
      `open-${++this.counter}`,
      FILE_COLLECTION_TIMEOUT_MS,
      () => ({ error: new Error('File collection open request timeout') }),
      () => this.deps.transport.sendMessage(MsgType.FILE_COLLECTION_OPEN, request),
      'Failed to send file collection open request',
    );
  }

  async closeCollection(request: Json): Promise<void> {
    if (!this.deps.transport.sendMessage(MsgType.FILE_COLLECTION_CLOSE, request)) {
      throw new Error('Failed to send file collection close request');
    }
  }

  sendSubmissionStatus(status: Json): Promise<Json> {
    this.ensureListenersSetup();
    const random = this.deps.random ?? Math.random;
    const suffix = Array.from({ length: 6 }, () => Math.floor(random() * 36).toString(36)).join('');
    const requestId = `file-collection-status-${this.deps.timers.now()}-${suffix}`;
    return this.statuses.send(
      requestId,
      FILE_COLLECTION_TIMEOUT_MS,
      () => ({ error: new Error('File collection status request timeout') }),
      () => this.deps.transport.sendMessage(MsgType.FILE_COLLECTION_STATUS, { ...status, requestId }),
      'Failed to send file collection status',
    );
  }

  queryActive(roomId: unknown): boolean {
    this.ensureListenersSetup();
    return this.deps.transport.sendMessage(MsgType.FILE_COLLECTION_QUERY, { roomId });
  }

  onCollectionOpen(callback: (data: Json) => void): () => void {
    this.ensureListenersSetup();
    return this.opened.add(callback);
  }

  onCollectionClose(callback: (data: Json) => void): () => void {
    this.ensureListenersSetup();
    return this.closed.add(callback);
  }

  onSubmissionStatus(callback: (data: Json) => void): () => void {
    this.ensureListenersSetup();
    return this.statusUpdates.add(callback);
  }

  onQueryResult(callback: (data: Json) => void): () => void {
    this.ensureListenersSetup();
    return this.queryResults.add(callback);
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
