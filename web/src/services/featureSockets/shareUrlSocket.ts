// The link-sharing socket: the teacher shares a link with the class; every client keeps the links shared with it
// (newest first, at most 50) and students report whether they opened them. Single page thread; timers injected.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import {
  replyRequestId,
  successData,
  dataOf,
  type FeatureSocketDeps,
  type FeatureTransport,
  type Json,
} from './common';
import { FeatureSocket } from './featureSocket';

const TAG = '[ShareUrlSocket]';
const SHARE_HISTORY_TIMEOUT_MS = 10_000;
const MAX_LOCAL_HISTORY = 50;

export interface ShareUrlOptions {
  faviconUrl?: unknown;
  autoLoginConfig?: unknown;
  smartLoginConfig?: unknown;
  pinRoomConfig?: unknown;
  targetStudents?: unknown;
  browserType?: string;
}

export interface SharedUrlEntry {
  sharedUrlId: unknown;
  url: unknown;
  name: unknown;
  type: unknown;
  faviconUrl: unknown;
  autoLoginConfig: unknown;
  smartLoginConfig: unknown;
  pinRoomConfig: unknown;
  browserType: unknown;
  sharedBy: unknown;
  sharedByProfile: unknown;
  sharedAt: unknown;
  /** The sender the service stamped. */
  fromId?: unknown;
}

export class ShareUrlSocket extends FeatureSocket {
  private readonly historyRequests = this.newRequests<Json>();
  private readonly shared = this.newSubscribers<SharedUrlEntry>();
  private readonly results = this.newSubscribers<Json>();
  private history: SharedUrlEntry[] = [];
  private counter = 0;

  constructor(deps: FeatureSocketDeps) {
    super(deps, TAG, 'Service cleanup');
  }

  protected listen(t: FeatureTransport): (() => void)[] {
    return [
      t.onMessageType(MsgType.SHARE_URL, (e) => this.onShared(e)),
      t.onMessageType(MsgType.SHARE_URL_HISTORY, (e) => this.onHistoryReply(e)),
      t.onMessageType(MsgType.SHARE_URL_RESULT, this.emitSuccess(this.results)),
    ];
  }

  private nextRequestId(kind: string): string {
    return `${kind}-${this.deps.timers.now()}-${++this.counter}`;
  }

  shareUrl(
    roomId: unknown,
    sharedUrlId: unknown,
    url: unknown,
    name: unknown,
    type: unknown,
    options: ShareUrlOptions = {},
  ) {
    const body = {
      requestId: this.nextRequestId('share-url'),
      roomId,
      sharedUrlId,
      url,
      name,
      type,
      faviconUrl: options.faviconUrl,
      autoLoginConfig: options.autoLoginConfig,
      smartLoginConfig: options.smartLoginConfig,
      pinRoomConfig: options.pinRoomConfig,
      targetStudents: options.targetStudents,
      browserType: options.browserType ?? 'inapp',
    };
    let failure: unknown = null;
    try {
      if (!this.deps.transport.sendMessage(MsgType.SHARE_URL, body))
        failure = new Error('Failed to send share URL request');
    } catch (error) {
      failure = error;
    }
    if (failure) {
      this.deps.log.error(`${TAG} Share URL send failed:`, failure);
      throw failure instanceof Error ? failure : new Error('Failed to send share URL request');
    }
    return {
      sharedUrlId,
      url,
      name,
      type,
      faviconUrl: options.faviconUrl,
      autoLoginConfig: options.autoLoginConfig,
      sharedAt: new Date(this.deps.timers.now()).toISOString(),
    };
  }

  getHistory(roomId: unknown, limit = 10): Promise<Json> {
    this.ensureListenersSetup();
    const requestId = this.nextRequestId('share-url-history');
    const local = () => ({ value: { roomId, history: this.getLocalHistory(), total: this.history.length } });
    return this.historyRequests.send(
      requestId,
      SHARE_HISTORY_TIMEOUT_MS,
      local,
      () => this.deps.transport.sendMessage(MsgType.SHARE_URL_HISTORY, { requestId, roomId, limit }),
      'Failed to send share URL history request',
      local,
    );
  }

  sendUrlResult(
    roomId: unknown,
    sharedUrlId: unknown,
    url: unknown,
    success: boolean,
    error: unknown,
    browserType: unknown,
  ): void {
    const body = {
      roomId,
      sharedUrlId,
      url,
      success,
      error,
      openedAt: new Date(this.deps.timers.now()).toISOString(),
      browserType,
    };
    try {
      if (!this.deps.transport.sendMessage(MsgType.SHARE_URL_RESULT, body))
        this.deps.log.warn(`${TAG} Failed to send URL result`);
    } catch (caught) {
      this.deps.log.warn(`${TAG} Failed to send URL result:`, caught);
    }
  }

  onUrlShared(callback: (entry: SharedUrlEntry) => void): () => void {
    return this.subscribe(this.shared, callback);
  }

  onUrlResult(callback: (data: Json) => void): () => void {
    return this.subscribe(this.results, callback);
  }

  getLocalHistory(): SharedUrlEntry[] {
    return [...this.history];
  }

  clearLocalHistory(): void {
    this.history = [];
  }

  private onShared(envelope: SocketEnvelope): void {
    const data = successData(envelope);
    if (!data || !data.url || !data.name) return;
    const entry: SharedUrlEntry = {
      sharedUrlId: data.sharedUrlId,
      url: data.url,
      name: data.name,
      type: data.type,
      faviconUrl: data.faviconUrl,
      autoLoginConfig: data.autoLoginConfig,
      smartLoginConfig: data.smartLoginConfig,
      pinRoomConfig: data.pinRoomConfig,
      browserType: data.browserType,
      sharedBy: data.sharedBy,
      sharedByProfile: data.sharedByProfile,
      sharedAt: data.sharedAt ?? new Date(this.deps.timers.now()).toISOString(),
      fromId: data.fromId,
    };
    this.history = [entry, ...this.history].slice(0, MAX_LOCAL_HISTORY);
    this.shared.emit(entry);
  }

  private onHistoryReply(envelope: SocketEnvelope): void {
    const id = replyRequestId(envelope);
    if (id === null || !this.historyRequests.has(id)) return;
    this.historyRequests.settle(id, { value: dataOf(envelope) ?? {} });
  }
}
