// The lesson-collection socket: the teacher hands a collection of lesson items to students (one distribution at a
// time, settled by the next LESSON_COLLECTION reply); students hear it and report receipt. Single page thread.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { errorText, successData, type FeatureSocketDeps, type FeatureTransport, type Json } from './common';
import { FeatureSocket } from './featureSocket';

const TAG = '[LessonCollectionSocket]';
const LESSON_DISTRIBUTE_TIMEOUT_MS = 15_000;
const ALREADY_DISTRIBUTING_KEY = 'lessonCollection.error.alreadyDistributing';

export class LessonCollectionSocket extends FeatureSocket {
  private readonly pending = this.newRequests<Json>();
  private readonly broadcasts = this.newSubscribers<Json>();
  private readonly received = this.newSubscribers<Json>();
  private counter = 0;

  constructor(deps: FeatureSocketDeps) {
    super(deps, TAG, 'Service cleanup');
  }

  protected listen(t: FeatureTransport): (() => void)[] {
    return [
      t.onMessageType(MsgType.LESSON_COLLECTION, (e) => this.onCollection(e)),
      t.onMessageType(MsgType.LESSON_COLLECTION_RECEIVED, this.emitSuccess(this.received)),
    ];
  }

  distribute(
    roomId: unknown,
    collectionId: unknown,
    collectionName: unknown,
    items: unknown,
    targetStudents: unknown,
  ): Promise<Json> {
    if (this.pending.size > 0) return Promise.reject(new Error(ALREADY_DISTRIBUTING_KEY));
    const body = { roomId, collectionId, collectionName, targetStudents, items };
    return this.request(
      this.pending,
      `lesson-${++this.counter}`,
      LESSON_DISTRIBUTE_TIMEOUT_MS,
      MsgType.LESSON_COLLECTION,
      body,
      {
        timeout: 'Lesson collection distribute request timeout',
        unsent: 'Failed to send lesson collection',
      },
    );
  }

  async sendReceivedResult(
    roomId: unknown,
    collectionId: unknown,
    status: unknown,
    errorMessage?: unknown,
  ): Promise<void> {
    const body = { roomId, collectionId, status, errorMessage };
    if (!this.deps.transport.sendMessage(MsgType.LESSON_COLLECTION_RECEIVED, body)) {
      throw new Error('Failed to send lesson collection received result');
    }
  }

  onCollectionBroadcast(callback: (data: Json) => void): () => void {
    return this.subscribe(this.broadcasts, callback);
  }

  onReceivedResult(callback: (data: Json) => void): () => void {
    return this.subscribe(this.received, callback);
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
