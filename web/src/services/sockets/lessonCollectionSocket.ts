// The lesson-collection socket: the teacher hands a collection of lesson items to students (one distribution at a
// time, settled by the next LESSON_COLLECTION reply); students hear it and report receipt. Single page thread.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { errorText, HandlerSet, PendingRequests, Subscribers, successData, type FeatureSocketDeps, type Json } from './common';

const TAG = '[LessonCollectionSocket]';
export const LESSON_DISTRIBUTE_TIMEOUT_MS = 15_000;
export const ALREADY_DISTRIBUTING_KEY = 'lessonCollection.error.alreadyDistributing';

export class LessonCollectionSocket {
  private readonly pending: PendingRequests<Json>;
  private readonly broadcasts: Subscribers<Json>;
  private readonly received: Subscribers<Json>;
  private readonly handlers: HandlerSet;
  private counter = 0;

  constructor(private readonly deps: FeatureSocketDeps) {
    this.pending = new PendingRequests(deps.timers);
    this.broadcasts = new Subscribers(TAG, deps.log);
    this.received = new Subscribers(TAG, deps.log);
    const t = deps.transport;
    this.handlers = new HandlerSet(() => [
      t.onMessageType(MsgType.LESSON_COLLECTION, (e) => this.onCollection(e)),
      t.onMessageType(MsgType.LESSON_COLLECTION_RECEIVED, (e) => {
        const data = successData(e);
        if (data) this.received.emit(data);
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
    this.pending.rejectAll('Service cleanup');
    this.broadcasts.clear();
    this.received.clear();
  }

  distribute(roomId: unknown, collectionId: unknown, collectionName: unknown, items: unknown, targetStudents: unknown): Promise<Json> {
    if (this.pending.size > 0) return Promise.reject(new Error(ALREADY_DISTRIBUTING_KEY));
    this.ensureListenersSetup();
    return this.pending.send(
      `lesson-${++this.counter}`,
      LESSON_DISTRIBUTE_TIMEOUT_MS,
      () => ({ error: new Error('Lesson collection distribute request timeout') }),
      () =>
        this.deps.transport.sendMessage(MsgType.LESSON_COLLECTION, { roomId, collectionId, collectionName, targetStudents, items }),
      'Failed to send lesson collection',
    );
  }

  async sendReceivedResult(roomId: unknown, collectionId: unknown, status: unknown, errorMessage?: unknown): Promise<void> {
    const body = { roomId, collectionId, status, errorMessage };
    if (!this.deps.transport.sendMessage(MsgType.LESSON_COLLECTION_RECEIVED, body)) {
      throw new Error('Failed to send lesson collection received result');
    }
  }

  onCollectionBroadcast(callback: (data: Json) => void): () => void {
    this.ensureListenersSetup();
    return this.broadcasts.add(callback);
  }

  onReceivedResult(callback: (data: Json) => void): () => void {
    this.ensureListenersSetup();
    return this.received.add(callback);
  }

  private onCollection(envelope: SocketEnvelope): void {
    if (envelope.status === 'error') {
      this.pending.settleAll({ error: new Error(errorText(envelope, 'Lesson collection failed')) });
      return;
    }
    const data = successData(envelope);
    if (!data) return;
    if (this.pending.size > 0) this.pending.settleAll({ value: data });
    else if (Array.isArray(data.items)) this.broadcasts.emit(data);
  }
}
