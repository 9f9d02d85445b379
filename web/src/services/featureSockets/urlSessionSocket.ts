// The shared-link session socket: the teacher starts, ends and queries a timed session on a shared link; students
// hear when one starts or ends. Message numbers 85-87 are shared with the drawing relay, so replies are matched by
// their request id. Single page thread; timers injected.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import {
  errorText,
  isSuccess,
  replyRequestId,
  successData,
  dataOf,
  type FeatureSocketDeps,
  type FeatureTransport,
  type Json,
} from './common';
import { FeatureSocket } from './featureSocket';

const TAG = '[UrlSessionSocket]';
const URL_SESSION_START_TIMEOUT_MS = 15_000;
const URL_SESSION_QUERY_TIMEOUT_MS = 10_000;

export interface StartSessionOptions {
  autoLoginEnabled?: boolean;
  timeoutMinutes?: number;
}

export class UrlSessionSocket extends FeatureSocket {
  private readonly starts = this.newRequests<Json>();
  private readonly queries = this.newRequests<Json>();
  private readonly started = this.newSubscribers<Json>();
  private readonly ended = this.newSubscribers<Json>();
  private requestCounter = 0;
  private currentSession: Json | null = null;

  constructor(deps: FeatureSocketDeps) {
    super(deps, TAG, 'Service cleanup');
  }

  protected listen(t: FeatureTransport): (() => void)[] {
    return [
      t.onMessageType(MsgType.URL_SESSION_START, (e) => this.onStartReply(e)),
      t.onMessageType(MsgType.URL_SESSION_STARTED, this.emitSuccess(this.started)),
      t.onMessageType(MsgType.URL_SESSION_ENDED, this.emitSuccess(this.ended)),
      t.onMessageType(MsgType.URL_SESSION_QUERY, (e) => this.onQueryReply(e)),
    ];
  }

  startSession(
    roomId: unknown,
    urlId: unknown,
    urlName: unknown,
    urlType: unknown,
    targetUrl: unknown,
    options: StartSessionOptions = {},
  ): Promise<Json> {
    const requestId = this.requestCounter++;
    const body = {
      requestId,
      roomId,
      urlId,
      urlName,
      urlType,
      targetUrl,
      autoLoginEnabled: options.autoLoginEnabled ?? false,
      timeoutMinutes: options.timeoutMinutes ?? 30,
    };
    return this.request(this.starts, String(requestId), URL_SESSION_START_TIMEOUT_MS, MsgType.URL_SESSION_START, body, {
      timeout: 'URL session start request timeout',
      unsent: 'Failed to send session start request',
    });
  }

  endSession(sessionId: unknown, reason = 'teacher_closed'): boolean {
    this.currentSession = null;
    try {
      return this.deps.transport.sendMessage(MsgType.URL_SESSION_END, { sessionId, reason });
    } catch (error) {
      this.deps.log.error(`${TAG} Session end send failed:`, error);
      return false;
    }
  }

  queryActiveSession(roomId: unknown): Promise<Json> {
    this.ensureListenersSetup();
    const requestId = this.requestCounter++;
    return this.queries.send(
      String(requestId),
      URL_SESSION_QUERY_TIMEOUT_MS,
      () => ({ value: { success: true, hasActiveSession: false } }),
      () => this.deps.transport.sendMessage(MsgType.URL_SESSION_QUERY, { requestId, roomId }),
      'Failed to send session query request',
      (error) => ({ value: { success: false, hasActiveSession: false, error: error.message } }),
    );
  }

  onSessionStarted(callback: (data: Json) => void): () => void {
    return this.subscribe(this.started, callback);
  }

  onSessionEnded(callback: (data: Json) => void): () => void {
    return this.subscribe(this.ended, callback);
  }

  setCurrentSession(session: Json | null): void {
    this.currentSession = session;
  }

  getCurrentSession(): Json | null {
    return this.currentSession;
  }

  private onStartReply(envelope: SocketEnvelope): void {
    if (envelope.status === 'error') {
      const id = replyRequestId(envelope);
      const target = id !== null && this.starts.has(id) ? id : null;
      this.starts.settle(target, { error: new Error(errorText(envelope, 'Session start failed')) });
      return;
    }
    const data = successData(envelope);
    const id = replyRequestId(envelope);
    if (data && id !== null && this.starts.has(id)) this.starts.settle(id, { value: data });
  }

  private onQueryReply(envelope: SocketEnvelope): void {
    const id = replyRequestId(envelope);
    if (id === null || !this.queries.has(id)) return;
    const data = dataOf(envelope);
    this.queries.settle(id, { value: data ?? { success: isSuccess(envelope), hasActiveSession: false } });
  }
}
